#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkReply;

// The latest-release request to the releases API and the reading of its reply.
class UpdateCheck {
  public:
    enum class Outcome { failed, noRelease, newer, upToDate };

    struct Result {
        Outcome outcome = Outcome::failed;
        QString version; // the release's version as shown: one leading "v" dropped, suffix kept
    };

    static inline const QString latestReleasePath = QStringLiteral("/repos/velto/norvel/releases/latest");
    static inline const QString releasesPagePath = QStringLiteral("/velto/norvel/releases");
    static constexpr int transferTimeoutMs = 15000;

    static QUrl defaultApiBase();
    static QUrl releasesPageUrl();

    static QNetworkRequest latestReleaseRequest(const QUrl& apiBase, const QString& appVersion);
    // Reads a finished reply (null counts as failed).
    static Result evaluate(QNetworkReply* reply, const QString& appVersion);

    // Compares the first four dot-separated numbers; a leading "v" and a "-suffix" are ignored.
    static bool isNewerVersion(const QString& release, const QString& current);
};
