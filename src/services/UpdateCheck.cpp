/*
 * Builds the request for the latest GitHub release and turns the finished reply into an outcome.
 * The caller sends the request and later hands the reply to evaluate, which sorts out failures
 * before it reads the tag and compares it with the running version. Versions are compared as four
 * integers, not as text. Nothing is kept between calls.
 */
#include "services/UpdateCheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <array>

namespace {

constexpr int versionPartCount = 4;

QString withoutLeadingV(const QString& text) {
    if (text.startsWith(QLatin1Char('v')) || text.startsWith(QLatin1Char('V')))
        return text.mid(1);
    return text;
}

// Fills all `count` slots; missing or non-numeric pieces become 0, so "v1.2-beta" gives 1, 2, 0,
// 0.
void versionParts(const QString& text, int* parts, int count) {
    QString version = withoutLeadingV(text.trimmed());
    const qsizetype dash = version.indexOf(QLatin1Char('-'));
    // Cut before splitting, or the dots of a suffix would count as version parts.
    if (dash >= 0)
        version.truncate(dash);
    const QStringList pieces = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (int i = 0; i < count; ++i)
        parts[i] = 0;
    for (int i = 0; i < count && i < pieces.size(); ++i) {
        bool ok = false;
        const int value = pieces[i].toInt(&ok, 10);
        parts[i] = ok ? value : 0;
    }
}

} // namespace

QUrl UpdateCheck::defaultApiBase() {
    return QUrl(QStringLiteral("https://api.github.com"));
}

QUrl UpdateCheck::releasesPageUrl() {
    return QUrl(QStringLiteral("https://github.com") + releasesPagePath);
}

QNetworkRequest UpdateCheck::latestReleaseRequest(const QUrl& apiBase, const QString& appVersion) {
    QUrl url = apiBase;
    // Replaces whatever path the base has; its scheme, host and port stay.
    url.setPath(latestReleasePath);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Norvel/%1 (Linux)").arg(appVersion));
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}

bool UpdateCheck::isNewerVersion(const QString& release, const QString& current) {
    std::array<int, versionPartCount> releaseParts{};
    std::array<int, versionPartCount> currentParts{};
    versionParts(release, releaseParts.data(), versionPartCount);
    versionParts(current, currentParts.data(), versionPartCount);
    // Arrays compare left to right, so 1.10.0 is newer than 1.9.9, while 1.2.0 is not newer than
    // 1.2.0-beta.
    return releaseParts > currentParts;
}

UpdateCheck::Result UpdateCheck::evaluate(QNetworkReply* reply, const QString& appVersion) {
    if (!reply)
        return {};
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested before the error check, because Qt reports a 404 as a network error too.
    if (status == 404)
        return {Outcome::noRelease, {}};
    // Without an HTTP response the status is 0, which also counts as failed.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    if (!document.isObject())
        return {};
    const QString version = withoutLeadingV(document.object().value(QStringLiteral("tag_name")).toString());
    if (isNewerVersion(version, appVersion))
        return {Outcome::newer, version};
    return {Outcome::upToDate, version};
}
