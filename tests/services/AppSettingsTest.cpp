/*
 * Checks how the settings object loads, normalises, stores and announces its values, and what it
 * does to the files around it. The tests that build one first set up a sandbox, then compare three
 * views of a change: the getter, the signals emitted and the text left on disk. Two tables carry
 * most of the rules, one for values read from a prepared file and one for setters. Where a test
 * needs the finished file, the settings object lives in an inner scope and is gone before the file
 * is read.
 */
#include "services/AppSettings.h"

#include "SettingsSandbox.h"

#include <QMetaProperty>
#include <QSettings>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

// Every notify signal of the settings object, by name, in the order emitted.
void recordSignals(AppSettings& settings, QStringList& log) {
    // Builds one slot per signal. The name is captured by value because the parameter is gone once
    // this call returns; the log is captured by reference, so the caller's list must still exist
    // whenever a signal fires.
    auto record = [&log](const char* name) {
        return [&log, name] { log.append(QString::fromLatin1(name)); };
    };
    QObject::connect(&settings, &AppSettings::languageChanged, record("language"));
    QObject::connect(&settings, &AppSettings::appearanceChanged, record("appearance"));
    QObject::connect(&settings, &AppSettings::phaseChanged, record("phase"));
    QObject::connect(&settings, &AppSettings::pnlColorConventionChanged, record("pnlColorConvention"));
    QObject::connect(&settings, &AppSettings::journalFontNameChanged, record("journalFontName"));
    // One signal serves the enabled flag, the hour and the minute, so a change to any of the three
    // is logged as "reminder".
    QObject::connect(&settings, &AppSettings::reminderChanged, record("reminder"));
    QObject::connect(&settings, &AppSettings::showMenuBarPercentageChanged, record("showMenuBarPercentage"));
    QObject::connect(&settings, &AppSettings::weekStartsOnMondayChanged, record("weekStartsOnMonday"));
    QObject::connect(&settings, &AppSettings::launchAtLoginChanged, record("launchAtLogin"));
    QObject::connect(&settings, &AppSettings::checkForUpdatesAutomaticallyChanged,
                     record("checkForUpdatesAutomatically"));
    // Shared by the sync switch and the trading snapshots switch, as the exchange signal below is
    // by journal and venue.
    QObject::connect(&settings, &AppSettings::syncChanged, record("sync"));
    QObject::connect(&settings, &AppSettings::exchangeChanged, record("exchange"));
    QObject::connect(&settings, &AppSettings::dataStatusChanged, record("dataStatus"));
    QObject::connect(&settings, &AppSettings::updateStatusChanged, record("updateStatus"));
    QObject::connect(&settings, &AppSettings::fontFamiliesChanged, record("fontFamilies"));
    QObject::connect(&settings, &AppSettings::omarchyChanged, record("omarchy"));
}

// The value a key holds in the settings file on disk, read by a separate store.
QVariant storedValue(const SettingsSandbox& sandbox, const QString& key) {
    // Opened by path, without going through AppSettings, so a getter that returns a remembered
    // value cannot hide a missing write. A missing key gives an invalid variant.
    QSettings file(sandbox.settingsFile(), QSettings::IniFormat);
    return file.value(key);
}

} // namespace

TEST(AppSettingsTest, DefaultsWithoutSettingsFile) {
    // The sandbox has to come first: AppSettings takes no path, and its constructor already reads
    // the settings and writes the language file.
    SettingsSandbox sandbox;
    AppSettings settings;

    EXPECT_EQ(settings.language(), "zh-Hans");
    EXPECT_EQ(settings.appearance(), "dark");
    EXPECT_EQ(settings.phase(), "night");
    EXPECT_EQ(settings.pnlColorConvention(), "greenUp");
    EXPECT_EQ(settings.journalFontName(), "");
    EXPECT_TRUE(settings.reminderEnabled());
    EXPECT_EQ(settings.reminderHour(), 21);
    EXPECT_EQ(settings.reminderMinute(), 0);
    EXPECT_TRUE(settings.showMenuBarPercentage());
    EXPECT_FALSE(settings.weekStartsOnMonday());
    EXPECT_FALSE(settings.launchAtLogin());
    EXPECT_EQ(settings.launchAtLoginNote(), "");
    EXPECT_TRUE(settings.checkForUpdatesAutomatically());
    EXPECT_FALSE(settings.syncEnabled());
    EXPECT_FALSE(settings.syncTradingSnapshots());
    EXPECT_EQ(settings.exchangeJournalId(), "");
    EXPECT_EQ(settings.exchangeVenue(), "binance");
    // Follows from the dark default above; no system scheme is involved.
    EXPECT_EQ(settings.resolvedScheme(), "dark");
    EXPECT_TRUE(settings.isChinese());
    EXPECT_EQ(settings.dataStatusText(), "");
    EXPECT_EQ(settings.updateStatusText(), "");
    EXPECT_FALSE(settings.isCheckingUpdates());
    EXPECT_FALSE(settings.omarchyAvailable());
    // The families depend on the fonts installed, so the test asks for at least one and names
    // none.
    EXPECT_FALSE(settings.fontFamilies().isEmpty());

    // Starting up writes this file even when no language was ever stored: the default in effect,
    // ended by a newline.
    EXPECT_EQ(readAllOf(sandbox.languageFile()), QByteArray("zh-Hans\n"));
    // Loading writes nothing back.
    EXPECT_FALSE(settings.hasKey(AppSettings::languageKey));
    EXPECT_FALSE(settings.hasKey(AppSettings::reminderHourKey));
}

// Pins the names and the order of what the class offers to QML. The lists are compared whole, so
// adding, removing, renaming or moving a property or an invokable fails here until the list is
// updated too.
TEST(AppSettingsTest, PropertiesAndInvokablesAreOrderedForQml) {
    const QMetaObject& meta = AppSettings::staticMetaObject;
    const QStringList expected = {"language",
                                  "appearance",
                                  "phase",
                                  "pnlColorConvention",
                                  "journalFontName",
                                  "reminderEnabled",
                                  "reminderHour",
                                  "reminderMinute",
                                  "showMenuBarPercentage",
                                  "weekStartsOnMonday",
                                  "launchAtLogin",
                                  "launchAtLoginNote",
                                  "checkForUpdatesAutomatically",
                                  "syncEnabled",
                                  "syncTradingSnapshots",
                                  "exchangeJournalId",
                                  "exchangeVenue",
                                  "resolvedScheme",
                                  "isChinese",
                                  "appVersion",
                                  "dataStatusText",
                                  "updateStatusText",
                                  "isCheckingUpdates",
                                  "fontFamilies",
                                  "omarchyAvailable",
                                  "omarchyThemeName",
                                  "omarchyColors"};
    QStringList actual;
    // Starting at the offset leaves out what QObject itself declares, such as objectName.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        actual.append(QString::fromLatin1(meta.property(i).name()));
    EXPECT_EQ(actual, expected);

    QStringList invokables;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        // Signals and slots are in the same method table, and this keeps the plain invokables. One
        // declared with default arguments would show up once for each way of calling it.
        if (meta.method(i).methodType() == QMetaMethod::Method)
            invokables.append(QString::fromLatin1(meta.method(i).name()));
    }
    EXPECT_EQ(invokables, (QStringList{"checkForUpdates", "openReleasesPage", "revealDataDirectory",
                                       "stubExport", "stubImport", "setDataStatus", "t", "importFontFile"}));
}

// One stored text and the value the getter must give for it. The getters return text, numbers or
// flags; std::function turns each result into a QVariant, so one table can hold them all.
struct StoredValueCase {
    const char* key;
    const char* storedText; // as it stands in the settings file
    std::function<QVariant(const AppSettings&)> read;
    QVariant expected;
};

// Covers values that were edited by hand or are out of range. Language goes by a lower-case "en"
// at the start: "en-US" and "english" give en, while "EN" and an empty text give zh-Hans.
// Appearance, phase and colour convention must match exactly or they fall back to the default. The
// hour is held to 0 to 23 and the minute to 0 to 59, so 99 becomes 23 and 75 becomes 59; a minute
// that is no number becomes 0.
TEST(AppSettingsTest, LoadNormalisesStoredValues) {
    const std::vector<StoredValueCase> cases = {
        {"norvel.language", "en-US", &AppSettings::language, QString("en")},
        {"norvel.language", "english", &AppSettings::language, QString("en")},
        {"norvel.language", "EN", &AppSettings::language, QString("zh-Hans")},
        {"norvel.language", "English", &AppSettings::language, QString("zh-Hans")},
        {"norvel.language", "", &AppSettings::language, QString("zh-Hans")},
        {"norvel.appearance", "System", &AppSettings::appearance, QString("dark")},
        {"norvel.appearance", "system", &AppSettings::appearance, QString("system")},
        {"norvel.appearance", "light", &AppSettings::appearance, QString("light")},
        {"norvel.phase", "noon", &AppSettings::phase, QString("night")},
        {"norvel.phase", "dusk", &AppSettings::phase, QString("dusk")},
        {"norvel.pnlColorConvention", "redup", &AppSettings::pnlColorConvention, QString("greenUp")},
        {"norvel.pnlColorConvention", "redUp", &AppSettings::pnlColorConvention, QString("redUp")},
        {"norvel.journal.reminderHour", "99", &AppSettings::reminderHour, 23},
        {"norvel.journal.reminderHour", "-4", &AppSettings::reminderHour, 0},
        {"norvel.journal.reminderHour", "7", &AppSettings::reminderHour, 7},
        {"norvel.journal.reminderMinute", "abc", &AppSettings::reminderMinute, 0},
        {"norvel.journal.reminderMinute", "75", &AppSettings::reminderMinute, 59},
        {"norvel.journal.reminderEnabled", "false", &AppSettings::reminderEnabled, false},
        {"norvel.menubar.showPercentage", "false", &AppSettings::showMenuBarPercentage, false},
        {"norvel.calendar.weekStartsOnMonday", "true", &AppSettings::weekStartsOnMonday, true},
        {"norvel.launchAtLogin", "true", &AppSettings::launchAtLogin, true},
        {"norvel.updates.checkAutomatically", "false", &AppSettings::checkForUpdatesAutomatically, false},
        {"norvel.sync.enabled", "true", &AppSettings::syncEnabled, true},
        {"norvel.sync.tradingSnapshots", "true", &AppSettings::syncTradingSnapshots, true},
        {"norvel.journal.fontName", "DejaVu Serif", &AppSettings::journalFontName, QString("DejaVu Serif")},
        {"norvel.exchange.journalId", "0F1E2D3C", &AppSettings::exchangeJournalId, QString("0F1E2D3C")},
        // Any venue text is kept as stored.
        {"norvel.exchange.venue", "kraken", &AppSettings::exchangeVenue, QString("kraken")},
    };
    for (const StoredValueCase& c : cases) {
        // Names the row in a failure, since the checks below are the same lines for each one.
        SCOPED_TRACE(std::string(c.key) + " = " + c.storedText);
        SettingsSandbox sandbox;
        // The file is written as raw text before the settings object exists, because values are
        // loaded in its constructor. QSettings reads keys under [General] without a group prefix,
        // so the dotted name is the whole key.
        ASSERT_TRUE(writeAllTo(sandbox.settingsFile(),
                               QByteArray("[General]\n") + c.key + "=" + c.storedText + "\n"));
        AppSettings settings;
        EXPECT_EQ(c.read(settings), c.expected);
    }
}

// The file may hold keys that this class does not manage, and they must survive a save.
TEST(AppSettingsTest, LoadLeavesTheDeviceIdentifierAlone) {
    SettingsSandbox sandbox;
    ASSERT_TRUE(writeAllTo(sandbox.settingsFile(), "[General]\nsync.deviceID=ABC\nnorvel.language=en\n"));
    {
        // Changing the phase forces a real write; loading alone would leave the file as it was and
        // prove nothing. The scope closes before the file is read again.
        AppSettings settings;
        settings.setPhase("day");
    }
    EXPECT_EQ(storedValue(sandbox, "sync.deviceID").toString(), "ABC");
    EXPECT_EQ(storedValue(sandbox, "norvel.phase").toString(), "day");
}

// One setter call with its expected effects: the key on disk and the exact list of signals.
// prepare brings the object into a starting state other than the defaults.
struct SetterCase {
    const char* name;
    std::function<void(AppSettings&)> prepare; // may be empty
    std::function<void(AppSettings&)> act;
    const char* key;
    QVariant written; // invalid: the key must stay unwritten (or keep what prepare wrote)
    QStringList signalsEmitted;
};

// A setter normalises its argument first and then compares it with the current value; an equal one
// neither writes nor signals. Hour 30 becomes 23: from the default 21 that is a change, stored and
// signalled once, but when 23 is already set nothing is emitted and the key keeps its 23. The
// comparison is with the value in effect, not the stored one, so setting minute 0 on fresh
// settings leaves the key unwritten.
TEST(AppSettingsTest, SettersNormaliseWriteAndSignalOnlyOnChange) {
    const std::vector<SetterCase> cases = {
        {"language en-GB",
         {},
         [](AppSettings& s) { s.setLanguage("en-GB"); },
         "norvel.language",
         "en",
         {"language"}},
        {"language zh-Hans unchanged",
         {},
         [](AppSettings& s) { s.setLanguage("zh-Hans"); },
         "norvel.language",
         {},
         {}},
        {"language fr normalises to current",
         {},
         [](AppSettings& s) { s.setLanguage("fr"); },
         "norvel.language",
         {},
         {}},
        {"appearance light",
         {},
         [](AppSettings& s) { s.setAppearance("light"); },
         "norvel.appearance",
         "light",
         {"appearance"}},
        {"appearance System normalises to current",
         {},
         [](AppSettings& s) { s.setAppearance("System"); },
         "norvel.appearance",
         {},
         {}},
        {"phase dawn", {}, [](AppSettings& s) { s.setPhase("dawn"); }, "norvel.phase", "dawn", {"phase"}},
        {"phase noon normalises to current",
         {},
         [](AppSettings& s) { s.setPhase("noon"); },
         "norvel.phase",
         {},
         {}},
        {"pnl redUp",
         {},
         [](AppSettings& s) { s.setPnlColorConvention("redUp"); },
         "norvel.pnlColorConvention",
         "redUp",
         {"pnlColorConvention"}},
        {"pnl redup normalises to current",
         {},
         [](AppSettings& s) { s.setPnlColorConvention("redup"); },
         "norvel.pnlColorConvention",
         {},
         {}},
        {"font name",
         {},
         [](AppSettings& s) { s.setJournalFontName("DejaVu Sans"); },
         "norvel.journal.fontName",
         "DejaVu Sans",
         {"journalFontName"}},
        {"font name back to empty",
         [](AppSettings& s) { s.setJournalFontName("DejaVu Sans"); },
         [](AppSettings& s) { s.setJournalFontName(""); },
         "norvel.journal.fontName",
         "",
         {"journalFontName"}},
        {"reminder off",
         {},
         [](AppSettings& s) { s.setReminderEnabled(false); },
         "norvel.journal.reminderEnabled",
         false,
         {"reminder"}},
        {"reminder hour 30 clamps",
         {},
         [](AppSettings& s) { s.setReminderHour(30); },
         "norvel.journal.reminderHour",
         23,
         {"reminder"}},
        {"reminder hour 30 while 23",
         [](AppSettings& s) { s.setReminderHour(23); },
         [](AppSettings& s) { s.setReminderHour(30); },
         "norvel.journal.reminderHour",
         23,
         {}},
        {"reminder minute -1 clamps",
         [](AppSettings& s) { s.setReminderMinute(30); },
         [](AppSettings& s) { s.setReminderMinute(-1); },
         "norvel.journal.reminderMinute",
         0,
         {"reminder"}},
        {"reminder minute default",
         {},
         [](AppSettings& s) { s.setReminderMinute(0); },
         "norvel.journal.reminderMinute",
         {},
         {}},
        {"tray percentage off",
         {},
         [](AppSettings& s) { s.setShowMenuBarPercentage(false); },
         "norvel.menubar.showPercentage",
         false,
         {"showMenuBarPercentage"}},
        {"week on monday",
         {},
         [](AppSettings& s) { s.setWeekStartsOnMonday(true); },
         "norvel.calendar.weekStartsOnMonday",
         true,
         {"weekStartsOnMonday"}},
        {"automatic update check off",
         {},
         [](AppSettings& s) { s.setCheckForUpdatesAutomatically(false); },
         "norvel.updates.checkAutomatically",
         false,
         {"checkForUpdatesAutomatically"}},
        {"sync on",
         {},
         [](AppSettings& s) { s.setSyncEnabled(true); },
         "norvel.sync.enabled",
         true,
         {"sync"}},
        {"sync off unchanged",
         {},
         [](AppSettings& s) { s.setSyncEnabled(false); },
         "norvel.sync.enabled",
         {},
         {}},
        {"trading snapshots on",
         {},
         [](AppSettings& s) { s.setSyncTradingSnapshots(true); },
         "norvel.sync.tradingSnapshots",
         true,
         {"sync"}},
        {"exchange journal",
         {},
         [](AppSettings& s) { s.setExchangeJournalId("A1"); },
         "norvel.exchange.journalId",
         "A1",
         {"exchange"}},
        {"exchange venue any text",
         {},
         [](AppSettings& s) { s.setExchangeVenue("kraken"); },
         "norvel.exchange.venue",
         "kraken",
         {"exchange"}},
        {"exchange venue unchanged",
         {},
         [](AppSettings& s) { s.setExchangeVenue("binance"); },
         "norvel.exchange.venue",
         {},
         {}},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsSandbox sandbox;
        {
            AppSettings settings;
            // An empty std::function tests false here; calling it would throw.
            if (c.prepare)
                c.prepare(settings);
            QStringList log;
            // Connected after prepare, so the log holds just what the tested call emits.
            recordSignals(settings, log);
            c.act(settings);
            // The whole list is compared, which also catches a signal sent twice or an unrelated
            // one sent along.
            EXPECT_EQ(log, c.signalsEmitted);
            // A row with a prepare step may have stored the key already, so its absence can be
            // asked for only without one.
            if (!c.written.isValid() && !c.prepare) {
                EXPECT_FALSE(settings.hasKey(QString::fromLatin1(c.key)));
            }
            // Needed beside the comparison on disk: for the font name set back to empty, a missing
            // key and a stored empty text both read as "".
            if (c.written.isValid()) {
                EXPECT_TRUE(settings.hasKey(QString::fromLatin1(c.key)));
            }
        }
        // What reached the file on disk, read back by a fresh store.
        if (c.written.isValid()) {
            // Compared as text, since an INI file keeps text: false has to match "false" and 23
            // has to match "23".
            EXPECT_EQ(storedValue(sandbox, c.key).toString(), c.written.toString());
        }
    }
}

// Each value set here differs from its default, such as hour 6 against 21 and okx against binance,
// so a write that got lost would show up as the default after reopening.
TEST(AppSettingsTest, ChangesSurviveARestart) {
    SettingsSandbox sandbox;
    {
        AppSettings settings;
        settings.setLanguage("en");
        settings.setReminderHour(6);
        settings.setReminderMinute(45);
        settings.setAppearance("system");
        settings.setExchangeVenue("okx");
    }
    // Built after the first object is gone, so it has to load its values anew.
    AppSettings reopened;
    EXPECT_EQ(reopened.language(), "en");
    EXPECT_EQ(reopened.reminderHour(), 6);
    EXPECT_EQ(reopened.reminderMinute(), 45);
    EXPECT_EQ(reopened.appearance(), "system");
    EXPECT_EQ(reopened.exchangeVenue(), "okx");
}

TEST(AppSettingsTest, LanguageFileFollowsTheLanguage) {
    SettingsSandbox sandbox;
    AppSettings settings;
    // Fixes the starting state; without it the later change to "en" would not show that the file
    // was rewritten.
    ASSERT_EQ(readAllOf(sandbox.languageFile()), QByteArray("zh-Hans\n"));

    QString languageInFileWhenSignalled;
    // Reads the file from inside the signal. The slot runs during the emit, so this proves the
    // order: the file is written first, then listeners are told, and a listener may rely on the
    // new content.
    QObject::connect(&settings, &AppSettings::languageChanged, [&] {
        languageInFileWhenSignalled = QString::fromUtf8(readAllOf(sandbox.languageFile()));
    });
    settings.setLanguage("en");
    EXPECT_EQ(languageInFileWhenSignalled, "en\n");
    EXPECT_FALSE(settings.isChinese());

    // A normalised value equal to the current one touches nothing, the file included.
    QFile::remove(sandbox.languageFile());
    // "en-GB" becomes "en", which is already set. With the file removed beforehand, any write
    // would bring it back and be noticed.
    settings.setLanguage("en-GB");
    EXPECT_FALSE(QFileInfo::exists(sandbox.languageFile()));

    // A real change creates the missing file again.
    settings.setLanguage("zh-Hans");
    EXPECT_EQ(readAllOf(sandbox.languageFile()), QByteArray("zh-Hans\n"));
}

TEST(AppSettingsTest, LanguageFileIsRewrittenAtStart) {
    SettingsSandbox sandbox;
    ASSERT_TRUE(writeAllTo(sandbox.settingsFile(), "[General]\nnorvel.language=en\n"));
    // The old content is longer than the new and names another language, so the check below fails
    // if the file is left alone, appended to or overwritten just in part.
    ASSERT_TRUE(writeAllTo(sandbox.languageFile(), "zh-Hans\nstale text\n"));
    AppSettings settings;
    EXPECT_EQ(readAllOf(sandbox.languageFile()), QByteArray("en\n"));
}

// The first argument is the Chinese text and the second the English one. "en-US" is stored as
// "en", so the chooser works on the normalised language and not on the text passed in.
TEST(AppSettingsTest, TextChooserPicksEnglishOnlyForEn) {
    SettingsSandbox sandbox;
    AppSettings settings;
    EXPECT_EQ(settings.t("中文", "English"), "中文");
    settings.setLanguage("en-US");
    EXPECT_EQ(settings.t("中文", "English"), "English");
    EXPECT_TRUE(settings.isEnglish());
}

// One thread reads the language while this one keeps switching it. A reader may see the old or the
// new value, but nothing else.
TEST(AppSettingsTest, LanguageReadsFromAnotherThreadSeeWholeValues) {
    SettingsSandbox sandbox;
    AppSettings settings;
    std::atomic<bool> stop{false};
    // Bad reads are counted and judged once after the thread has ended, so a burst of them gives
    // one failure.
    std::atomic<int> badReads{0};
    // The thread's function holds references to the locals above, so it must have finished before
    // any of them goes out of scope.
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!stop.load()) {
            const QString language = settings.language();
            if (language != "en" && language != "zh-Hans")
                ++badReads;
            const QString text = settings.t("中文", "English");
            if (text != "中文" && text != "English")
                ++badReads;
        }
    }));
    reader->start();
    // The default is zh-Hans and the first call sets en, so each of the 200 calls is a real change
    // and none is skipped as equal.
    for (int i = 0; i < 200; ++i)
        settings.setLanguage(i % 2 == 0 ? "en" : "zh-Hans");
    // The flag must be set before the wait, or the reader would loop on and the wait would never
    // return. The wait in turn must come before the QThread is destroyed, which is fatal while it
    // runs.
    stop = true;
    reader->wait();
    EXPECT_EQ(badReads.load(), 0);
}

// Settings under the older file name are taken over when there is no current file. The legacy file
// is copied, not moved, and the copy is announced by one info message.
TEST(AppSettingsTest, LegacySettingsFileIsCopiedOnce) {
    SettingsSandbox sandbox;
    const QString legacyFile = sandbox.configHome() + QStringLiteral("/norvel/诺维.conf");
    ASSERT_TRUE(writeAllTo(legacyFile, "[General]\nnorvel.language=en\nnorvel.journal.reminderHour=8\n"));

    // Static because a message handler is a plain function pointer: its lambda cannot capture, but
    // it can reach a static. The list is cleared next, as it would keep its content if the test
    // ran again in the same process.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            // Other kinds of message are dropped here while the handler is installed, so the list
            // compared below holds info messages alone.
            if (type == QtInfoMsg)
                messages.append(message);
        });
    {
        AppSettings settings;
        EXPECT_EQ(settings.language(), "en");
        EXPECT_EQ(settings.reminderHour(), 8);
    }
    // Put back before the ASSERT below, which may leave the test early and would otherwise keep
    // this handler in place for later tests.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(QFileInfo::exists(sandbox.settingsFile()));
    EXPECT_EQ(messages, QStringList{QStringLiteral("norvel: migrated settings from ") + legacyFile});

    // Once the current file exists the legacy one is never copied again.
    ASSERT_TRUE(writeAllTo(legacyFile, "[General]\nnorvel.journal.reminderHour=9\n"));
    // Called directly, and the constructor that follows starts up anew as well. The legacy file
    // now says 9, so an hour of 8 shows that neither of them copied it over the current file.
    AppSettings::migrateLegacySettings();
    AppSettings again;
    EXPECT_EQ(again.reminderHour(), 8);
    EXPECT_TRUE(QFileInfo::exists(legacyFile));
}

TEST(AppSettingsTest, DataStatusTexts) {
    SettingsSandbox sandbox;
    AppSettings settings;
    SignalCounter changes(&settings, &AppSettings::dataStatusChanged);

    settings.setDataStatus("Exported");
    settings.setDataStatus("Exported");
    // The second call repeats the text already shown, so it sends no signal.
    EXPECT_EQ(changes.count(), 1);

    // The placeholders announce themselves every time.
    settings.stubExport();
    settings.stubImport();
    // Two placeholder calls take the count from 1 to 3, although the text they leave may be the
    // same.
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(settings.dataStatusText(), "即将支持");
    settings.setLanguage("en");
    settings.stubExport();
    EXPECT_EQ(settings.dataStatusText(), "Coming soon");
}

TEST(AppSettingsTest, RevealDataDirectoryCreatesTheJournalRoot) {
    SettingsSandbox sandbox;
    AppSettings settings;
    UrlOpenRecorder recorder;
    // Sends file URLs to the recorder for the life of this object, so the test opens no real file
    // manager and can see what was asked for.
    ScopedUrlHandler handler(QStringLiteral("file"), &recorder);
    SignalCounter changes(&settings, &AppSettings::dataStatusChanged);

    settings.revealDataDirectory();

    const QString root = sandbox.dataHome() + QStringLiteral("/norvel/Journals");
    // Nothing made this directory beforehand, so the call itself has to create it before asking
    // for it to be opened.
    EXPECT_TRUE(QFileInfo(root).isDir());
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(recorder.opened.first(), QUrl::fromLocalFile(root));
    // Success is silent: the status text is for failures and notices, and stays untouched here.
    EXPECT_EQ(changes.count(), 0);
}

TEST(AppSettingsTest, RevealDataDirectoryReportsAFileManagerThatWillNotOpen) {
    SettingsSandbox sandbox;
    // Nothing to open folders with: no handler and no desktop helpers on PATH.
    const QString emptyBin = sandbox.root() + QStringLiteral("/empty-bin");
    // The directory is real but empty, so a search along PATH finds no program to start.
    QDir().mkpath(emptyBin);
    qputenv("PATH", emptyBin.toLocal8Bit());
    AppSettings settings;
    settings.setLanguage("en");
    // Attached after the language change, so the count covers the two calls below and nothing from
    // the setup.
    SignalCounter changes(&settings, &AppSettings::dataStatusChanged);

    settings.revealDataDirectory();
    settings.revealDataDirectory();
    EXPECT_EQ(settings.dataStatusText(), "Could not open file manager");
    // Both attempts fail with the same text, yet each one signals. This differs from
    // setDataStatus, which stays quiet on a repeat, and lets the user see that a second try failed
    // too.
    EXPECT_EQ(changes.count(), 2);
}
