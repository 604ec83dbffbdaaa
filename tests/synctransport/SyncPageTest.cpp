// The sync page of the settings window, bound to a live coordinator: its rows and status line in
// each state, in both languages, with screenshots for people to look at.
#include "SyncTransportRig.h"
#include "qml/QmlTestSupport.h"

#include "services/AppSettings.h"
#include "sync/transport/JournalSyncCoordinator.h"

#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

namespace {

// Runs the settings window's sync page against a real coordinator and reads back what the rows
// show. A test usually sets the language, starts the coordinator, waits for its first pass and
// then loads the QML, which receives the objects as context properties. Rows are found by object
// name and clicked with mouse events. The coordinator reports from a worker thread, so the tests
// poll with a limit instead of expecting instant changes.
const QString kPlaceholder = QString::fromStdString(*norvel::FakeSyncBackend().accountEmail());

class SyncPageTest : public ::testing::Test {
  protected:
    // The journal goes to disk first because the library loads from there. The catalog entry and
    // the journal's folder share fixedId(1).
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "Futures")}, fixedId(1));
        root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "idea")})});
        library.bootstrap();
        settings = std::make_unique<AppSettings>();
    }
    void TearDown() override {
        // One test never starts a coordinator. Otherwise a running pass gets up to ten seconds to
        // end before its objects go.
        if (coordinator) {
            EXPECT_TRUE(waitUntil([&] { return !coordinator->syncing(); }, 10000));
        }
        // The view goes before the coordinator, because its QML context holds a plain pointer to
        // it. The warnings are checked last, so messages from tearing down the page count too.
        view.reset();
        coordinator.reset();
        EXPECT_TRUE(warnings.warnings().filter(QStringLiteral("qml")).isEmpty())
            << qPrintable(warnings.warnings().join('\n'));
    }

    void startCoordinator() {
        SyncCoordinatorOptions options;
        // With both intervals at an hour, no timer starts a pass during a test: after the first
        // one, passes come only from clicks.
        options.debounce = std::chrono::hours(1);
        options.periodic = std::chrono::hours(1);
        options.tokenStore = std::make_shared<norvel::test::MemoryTokenStore>();
        // Opens nothing and reports failure, so clicking Connect cannot launch a browser on the
        // machine running the tests.
        options.signIn.openBrowser = [](const QUrl&) { return false; };
        // With the variable set, makeBackend stays empty and the coordinator picks its own
        // backend; TheInMemoryBackendSaysSo relies on this.
        if (!qEnvironmentVariableIsSet("NORVEL_FAKE_SYNC"))
            options.makeBackend = [] { return std::make_unique<norvel::FakeSyncBackend>(); };
        coordinator = std::make_unique<JournalSyncCoordinator>(&library, settings.get(), options);
    }
    // Until the first pass has ended.
    void waitForQuiet() {
        // Not syncing is also true before the first pass begins, so the finished text is required
        // as well, in either language.
        ASSERT_TRUE(waitUntil([&] {
            const QString status = coordinator->statusText();
            return !coordinator->syncing() &&
                   (status == QStringLiteral("Synced just now") || status == QStringLiteral("刚刚已同步"));
        }));
    }
    void open() {
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Context properties must be in place before setSource, since bindings are evaluated while
        // the page loads. The coordinator may be null here.
        view->rootContext()->setContextProperty(QStringLiteral("appSettings"), settings.get());
        view->rootContext()->setContextProperty(QStringLiteral("journalLibrary"), &library);
        view->rootContext()->setContextProperty(QStringLiteral("syncCoordinator"), coordinator.get());
        view->rootContext()->setContextProperty(QStringLiteral("exchangeCoordinator"), nullptr);
        view->setSource(QUrl(QStringLiteral("qrc:/qml/settings/SettingsWindow.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready);
        view->resize(780, 580);
        view->show();
        ASSERT_TRUE(waitUntil([this] { return view->isExposed(); }));
        view->rootObject()->setProperty("currentGroup", 3);
        runEventsFor(30);
    }
    QQuickItem* item(const char* name) const {
        const QList<QQuickItem*> found = itemsNamed(view->contentItem(), QString::fromLatin1(name));
        return found.isEmpty() ? nullptr : found.first();
    }
    // The row's label, or "(hidden)".
    QString rowText(const char* name) const {
        // A row that does not exist reads differently from a hidden one, so a renamed object
        // cannot pass for a hidden row. Visibility includes that of the parents.
        QQuickItem* row = item(name);
        if (!row)
            return QStringLiteral("(missing)");
        return row->isVisible() ? row->property("text").toString() : QStringLiteral("(hidden)");
    }
    bool rowEnabled(const char* name) const { return item(name) && item(name)->isEnabled(); }
    void click(const char* name) {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target);
        // Scene coordinates are the window's own. A 200 by 40 row placed at (100, 60) is clicked
        // at (200, 80).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
        runEventsFor(20);
    }
    void screenshot(const QString& name) {
        runEventsFor(30);
        saveScreenshot(*view, name);
    }

    // Members are built in this order and destroyed in reverse: warnings are collected throughout,
    // and the sandbox redirects the home and settings paths before the library exists.
    WarningCollector warnings;
    synctest::Sandbox sandbox;
    LibraryRoot root;
    TestLibrary library{root.paths};
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<JournalSyncCoordinator> coordinator;
    std::unique_ptr<QQuickView> view;
};

TEST_F(SyncPageTest, SignedInAndOutInBothLanguages) {
    struct Language {
        QString code;
        QString syncNow, disconnect, connect, signedIn;
    };
    const std::vector<Language> languages = {
        {"zh-Hans", "立即同步", "断开 Dropbox", "连接 Dropbox", "已连接 · " + kPlaceholder + " · 刚刚已同步"},
        {"en", "Sync Now", "Disconnect Dropbox", "Connect Dropbox",
         "Connected · " + kPlaceholder + " · Synced just now"},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.code.toStdString());
        settings->setLanguage(language.code);
        // A fresh start: the in-memory backend reports a stored sign-in and the first pass follows.
        if (view)
            view->rootContext()->setContextProperty(QStringLiteral("syncCoordinator"), nullptr);
        coordinator.reset();
        startCoordinator();
        waitForQuiet();
        if (view)
            view->rootContext()->setContextProperty(QStringLiteral("syncCoordinator"), coordinator.get());
        else
            open();
        runEventsFor(20);

        EXPECT_EQ(rowText("syncNowRow"), language.syncNow);
        EXPECT_EQ(rowText("connectRow"), language.disconnect);
        EXPECT_TRUE(item("connectRow")->property("destructive").toBool());
        EXPECT_EQ(rowText("syncStatus"), language.signedIn);
        screenshot(QStringLiteral("sync-page-signed-in-") + language.code);

        // Right after the click the coordinator may still be idle, so idleness alone proves
        // nothing. Two status changes, counted from before the click, show that the pass started
        // and ended.
        QSignalSpy statusSpy(coordinator.get(), &JournalSyncCoordinator::statusChanged);
        click("syncNowRow");
        ASSERT_TRUE(waitUntil([&] { return statusSpy.count() >= 2 && !coordinator->syncing(); }));

        click("connectRow");
        EXPECT_FALSE(coordinator->connected());
        EXPECT_FALSE(settings->syncEnabled());
        runEventsFor(50);
        EXPECT_EQ(rowText("syncNowRow"), QStringLiteral("(hidden)"));
        EXPECT_EQ(rowText("connectRow"), language.connect);
        EXPECT_FALSE(item("connectRow")->property("destructive").toBool());
        EXPECT_EQ(rowText("syncStatus"), QStringLiteral("(hidden)"));
        screenshot(QStringLiteral("sync-page-signed-out-") + language.code);

        // A sign-in that cannot start leaves its reason on the line.
        click("connectRow");
        // The reason is expected in the same English words in both language rounds.
        EXPECT_EQ(rowText("syncStatus"), QStringLiteral("no running Norvel instance for OAuth callback"));
    }
}

TEST_F(SyncPageTest, WhileAPassRunsBothRowsWait) {
    settings->setLanguage(QStringLiteral("en"));
    startCoordinator();
    waitForQuiet();
    open();
    // Kept so that the simulated pass can end with the text the page showed before it.
    const QString before = coordinator->statusText();
    // The worker's own report of a running pass, as the page sees it.
    QMetaObject::invokeMethod(coordinator->syncWorker(), [worker = coordinator->syncWorker()] {
        emit worker->syncingChanged(true);
        emit worker->statusTextChanged(QStringLiteral("Syncing…"));
    });
    ASSERT_TRUE(waitUntil([&] { return coordinator->syncing(); }));
    runEventsFor(20);
    EXPECT_EQ(rowText("syncNowRow"), QStringLiteral("Syncing…"));
    EXPECT_FALSE(rowEnabled("syncNowRow"));
    EXPECT_FALSE(rowEnabled("connectRow"));
    EXPECT_EQ(rowText("syncStatus"), "Connected · " + kPlaceholder + " · Syncing…");
    screenshot(QStringLiteral("sync-page-syncing-en"));
    // A click on the disabled row must not disconnect.
    click("connectRow");
    EXPECT_TRUE(coordinator->connected());

    // Back to idle, or the wait in TearDown would run out.
    QMetaObject::invokeMethod(coordinator->syncWorker(), [worker = coordinator->syncWorker(), before] {
        emit worker->syncingChanged(false);
        emit worker->statusTextChanged(before);
    });
    ASSERT_TRUE(waitUntil([&] { return !coordinator->syncing(); }));
}

TEST_F(SyncPageTest, TheInMemoryBackendSaysSo) {
    settings->setLanguage(QStringLiteral("en"));
    // Set only while the coordinator is built; the page must keep naming the debug backend
    // afterwards.
    qputenv("NORVEL_FAKE_SYNC", "1");
    startCoordinator();
    qunsetenv("NORVEL_FAKE_SYNC");
    waitForQuiet();
    open();
    EXPECT_EQ(rowText("syncStatus"),
              "Connected (debug fake backend) · " + kPlaceholder + " · Synced just now");
    // This disconnects, yet the status line stays visible with an explanation, unlike the ordinary
    // signed-out page.
    click("connectRow");
    EXPECT_EQ(
        rowText("syncStatus"),
        QStringLiteral("NORVEL_FAKE_SYNC=1: run the engine against an in-memory fake, no real Dropbox."));
    // The open page must change its text without being reloaded.
    settings->setLanguage(QStringLiteral("zh-Hans"));
    runEventsFor(20);
    EXPECT_EQ(rowText("syncStatus"),
              QStringLiteral("NORVEL_FAKE_SYNC=1：用内存假后端跑同步循环，不访问真实 Dropbox。"));
    screenshot(QStringLiteral("sync-page-in-memory-zh-Hans"));
}

TEST_F(SyncPageTest, WithoutACoordinatorOnlyTheDisabledConnectRowShows) {
    open();
    settings->setLanguage(QStringLiteral("en"));
    runEventsFor(20);
    EXPECT_EQ(rowText("syncNowRow"), QStringLiteral("(hidden)"));
    EXPECT_EQ(rowText("connectRow"), QStringLiteral("Connect Dropbox"));
    EXPECT_FALSE(rowEnabled("connectRow"));
    EXPECT_EQ(rowText("syncStatus"), QStringLiteral("(hidden)"));
}

} // namespace
