/*
 * Checks version comparison on its own, then the whole update check as AppSettings runs it against
 * a loopback HTTP server. Each network test routes the release path to a canned reply, points the
 * settings at the server's base URL, runs the event loop until the check is over and compares the
 * status text or the recorded request. The application version is process-wide state, so tests
 * that depend on it set it for their own scope. The last test covers opening the releases page.
 */
#include "services/UpdateCheck.h"
#include "services/AppSettings.h"

#include "SettingsSandbox.h"
#include "support/qt/LoopbackHttpServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString releasePath = QStringLiteral("/repos/velto/norvel/releases/latest");

// Restores the previous version when the scope ends, including when a failed ASSERT returns early,
// so one test's version doesn't reach the next.
class ScopedAppVersion {
  public:
    explicit ScopedAppVersion(const QString& version) : m_saved(QCoreApplication::applicationVersion()) {
        QCoreApplication::setApplicationVersion(version);
    }
    ~ScopedAppVersion() { QCoreApplication::setApplicationVersion(m_saved); }

  private:
    QString m_saved;
};

// Runs one check against the server and returns the status text it ends with.
QString runCheck(AppSettings& settings) {
    settings.checkForUpdates();
    // The check ends through the event loop, so events must run here. This relies on
    // checkForUpdates setting the busy flag before it returns, or the wait would end at once.
    // After a timeout the text is still returned, and the caller's comparison runs too.
    EXPECT_TRUE(processEventsUntil([&] { return !settings.isCheckingUpdates(); }, 10000));
    return settings.updateStatusText();
}

} // namespace

struct VersionCase {
    const char* release;
    bool newer; // than 1.10.33
};

TEST(UpdateVersionTest, FourPartComparison) {
    const std::vector<VersionCase> cases = {
        {"v1.11.0", true},
        {"1.10.33", false},
        {"v1.10.33", false},
        {"1.10.33-beta", false},
        {"V2", true},
        {"1.10.33.1", true},
        {"1.10.33.0.9", false},
        {"1.x.5", false},
        {"1.9.99", false},
        {"v2.0.0-rc1", true},
        {"", false},
        {"  v1.10.34 ", true},
        {"1..34", false},
        {"1.10.99999999999", false},
        {"1.10.34-2.0", true},
        {"2-1.10", true},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(UpdateCheck::isNewerVersion(QString::fromLatin1(c.release), QStringLiteral("1.10.33")),
                  c.newer);
    }
}

struct ReplyCase {
    const char* name;
    LoopbackHttpResponse response;
    const char* english;
    const char* chinese;
};

TEST(UpdateCheckTest, ReplyDecidesTheStatusText) {
    LoopbackHttpResponse dropped;
    dropped.dropConnection = true;
    // The array and the 500 reply carry v9.0.0 on purpose: a check that read the tag in spite of
    // the wrong shape or status would report an update and fail the row.
    const std::vector<ReplyCase> cases = {
        {"newer", LoopbackHttpResponse::json(200, R"({"tag_name":"v1.11.0","name":"Norvel 1.11"})"),
         "Update available: 1.11.0", "发现新版本 1.11.0"},
        {"newer keeps its suffix", LoopbackHttpResponse::json(200, R"({"tag_name":"v2.0.0-rc1"})"),
         "Update available: 2.0.0-rc1", "发现新版本 2.0.0-rc1"},
        {"same version", LoopbackHttpResponse::json(200, R"({"tag_name":"v1.10.33"})"), "Up to date",
         "已是最新版本"},
        {"no tag name", LoopbackHttpResponse::json(200, R"({"draft":false})"), "Up to date", "已是最新版本"},
        {"tag name not a text", LoopbackHttpResponse::json(200, R"({"tag_name":2})"), "Up to date",
         "已是最新版本"},
        {"no release", LoopbackHttpResponse::json(404, R"({"message":"Not Found"})"), "No releases yet",
         "暂无发布"},
        {"array body", LoopbackHttpResponse::json(200, R"([{"tag_name":"v9.0.0"}])"), "Update check failed",
         "检查更新失败"},
        {"not json", LoopbackHttpResponse::text(200, "<html>maintenance</html>"), "Update check failed",
         "检查更新失败"},
        {"server error", LoopbackHttpResponse::json(500, R"({"tag_name":"v9.0.0"})"), "Update check failed",
         "检查更新失败"},
        {"rate limited", LoopbackHttpResponse::json(403, R"({"message":"rate limit"})"),
         "Update check failed", "检查更新失败"},
        {"connection dropped", dropped, "Update check failed", "检查更新失败"},
    };
    ScopedAppVersion version(QStringLiteral("1.10.33"));
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so the language set to English below doesn't carry over to the
        // next row's Chinese check.
        SettingsSandbox sandbox;
        LoopbackHttpServer server;
        ASSERT_TRUE(server.isListening());
        server.route("GET", releasePath, c.response);
        AppSettings settings;
        settings.setReleasesApiBase(server.baseUrl());

        // No language has been set yet, so this expects the default, Chinese. The second check
        // then repeats the same reply in English.
        EXPECT_EQ(runCheck(settings), QString::fromUtf8(c.chinese));
        settings.setLanguage("en");
        EXPECT_EQ(runCheck(settings), QString::fromUtf8(c.english));
        EXPECT_GE(server.requestCount(), 2); // Qt resends once when a kept-alive connection drops
    }
}

TEST(UpdateCheckTest, RequestCarriesVersionAndMediaType) {
    SettingsSandbox sandbox;
    LoopbackHttpServer server;
    server.route("GET", releasePath, LoopbackHttpResponse::json(200, R"({"tag_name":"v1.0.0"})"));
    ScopedAppVersion version(QStringLiteral("1.10.33"));
    AppSettings settings;
    settings.setReleasesApiBase(server.baseUrl());

    runCheck(settings);
    // Stops here when nothing arrived, since first() below needs a non-empty list.
    ASSERT_EQ(server.requestCount(), 1);
    const LoopbackHttpRequest request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, releasePath.toUtf8());
    EXPECT_EQ(request.header("User-Agent"), "Norvel/1.10.33 (Linux)");
    EXPECT_EQ(request.header("Accept"), "application/vnd.github+json");
}

TEST(UpdateCheckTest, EmptyApplicationVersionCountsAsZeroOneZero) {
    SettingsSandbox sandbox;
    LoopbackHttpServer server;
    server.route("GET", releasePath, LoopbackHttpResponse::json(200, R"({"tag_name":"0.1.1"})"));
    // An empty version makes the settings fall back to 0.1.0, which must show up both in the
    // comparison, where 0.1.1 is newer by its third part, and in the User-Agent.
    ScopedAppVersion version(QString{});
    AppSettings settings;
    settings.setLanguage("en");
    settings.setReleasesApiBase(server.baseUrl());

    EXPECT_EQ(settings.appVersion(), "0.1.0");
    EXPECT_EQ(runCheck(settings), "Update available: 0.1.1");
    EXPECT_EQ(server.requests().first().header("User-Agent"), "Norvel/0.1.0 (Linux)");
}

TEST(UpdateCheckTest, SecondCheckWhileOneRunsIsIgnored) {
    SettingsSandbox sandbox;
    LoopbackHttpServer server;
    LoopbackHttpResponse slow = LoopbackHttpResponse::json(200, R"({"tag_name":"v1.0.0"})");
    slow.delayMs = 300;
    server.route("GET", releasePath, slow);
    ScopedAppVersion version(QStringLiteral("1.10.33"));
    AppSettings settings;
    settings.setLanguage("en");
    settings.setReleasesApiBase(server.baseUrl());
    QStringList statuses;
    QObject::connect(&settings, &AppSettings::updateStatusChanged, [&] {
        // The busy flag is sampled inside the signal, so the list shows the state a listener sees
        // at that moment.
        statuses.append(settings.updateStatusText() + (settings.isCheckingUpdates() ? " (busy)" : ""));
    });

    settings.checkForUpdates();
    settings.checkForUpdates();
    EXPECT_TRUE(settings.isCheckingUpdates());
    ASSERT_TRUE(processEventsUntil([&] { return !settings.isCheckingUpdates(); }));
    // Gives a wrongly started second request, or a late status change, time to show up before the
    // counts are compared.
    processEventsFor(100);

    EXPECT_EQ(server.requestCount(), 1);
    // Exactly two changes: the ignored call announces nothing, and the flag is already down when
    // the result is announced, or the last entry would end in "(busy)".
    EXPECT_EQ(statuses, (QStringList{"Checking… (busy)", "Up to date"}));
}

TEST(UpdateCheckTest, ReleasesPageOpensInTheBrowser) {
    SettingsSandbox sandbox;
    AppSettings settings;
    UrlOpenRecorder recorder;
    // Takes over https links for this scope, so the URL lands in the recorder. The recorder is
    // declared first and so outlives the handler.
    ScopedUrlHandler handler(QStringLiteral("https"), &recorder);

    settings.openReleasesPage();
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened.first().scheme(), "https");
    EXPECT_EQ(recorder.opened.first().path(), "/velto/norvel/releases");
}
