/*
 * Keeps the user's preferences in typed members backed by a QSettings store, so getters answer
 * from memory and the store is needed for loading and saving. QML reads the members through
 * properties, changes them through the setters, and re-evaluates its bindings when the matching
 * notify signal fires; several properties share one signal. Beside the stored preferences the
 * object carries state for the running session: status texts, the update check, the desktop theme
 * and the list of font families. The language is held twice, as a string under a mutex and as an
 * atomic flag, which is what lets other threads ask for it.
 */
#pragma once

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

// Forward declarations are enough because the class holds and receives these types by pointer;
// code that uses or deletes them needs the full Qt headers.
class QFileSystemWatcher;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The process-wide preferences: every "norvel." key with its default, normalised on load and in the
// setters, persisted at once, and published to QML. Lives on the GUI thread; only the language may be
// read from other threads (through language(), isEnglish() and t()).
class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(QString phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(QString pnlColorConvention READ pnlColorConvention WRITE setPnlColorConvention NOTIFY
                   pnlColorConventionChanged)
    Q_PROPERTY(
        QString journalFontName READ journalFontName WRITE setJournalFontName NOTIFY journalFontNameChanged)
    Q_PROPERTY(bool reminderEnabled READ reminderEnabled WRITE setReminderEnabled NOTIFY reminderChanged)
    Q_PROPERTY(int reminderHour READ reminderHour WRITE setReminderHour NOTIFY reminderChanged)
    Q_PROPERTY(int reminderMinute READ reminderMinute WRITE setReminderMinute NOTIFY reminderChanged)
    Q_PROPERTY(bool showMenuBarPercentage READ showMenuBarPercentage WRITE setShowMenuBarPercentage NOTIFY
                   showMenuBarPercentageChanged)
    Q_PROPERTY(bool weekStartsOnMonday READ weekStartsOnMonday WRITE setWeekStartsOnMonday NOTIFY
                   weekStartsOnMondayChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(QString launchAtLoginNote READ launchAtLoginNote NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool checkForUpdatesAutomatically READ checkForUpdatesAutomatically WRITE
                   setCheckForUpdatesAutomatically NOTIFY checkForUpdatesAutomaticallyChanged)
    Q_PROPERTY(bool syncEnabled READ syncEnabled WRITE setSyncEnabled NOTIFY syncChanged)
    Q_PROPERTY(
        bool syncTradingSnapshots READ syncTradingSnapshots WRITE setSyncTradingSnapshots NOTIFY syncChanged)
    Q_PROPERTY(
        QString exchangeJournalId READ exchangeJournalId WRITE setExchangeJournalId NOTIFY exchangeChanged)
    Q_PROPERTY(QString exchangeVenue READ exchangeVenue WRITE setExchangeVenue NOTIFY exchangeChanged)
    Q_PROPERTY(QString resolvedScheme READ resolvedScheme NOTIFY appearanceChanged)
    Q_PROPERTY(bool isChinese READ isChinese NOTIFY languageChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString dataStatusText READ dataStatusText NOTIFY dataStatusChanged)
    Q_PROPERTY(QString updateStatusText READ updateStatusText NOTIFY updateStatusChanged)
    Q_PROPERTY(bool isCheckingUpdates READ isCheckingUpdates NOTIFY updateStatusChanged)
    Q_PROPERTY(QStringList fontFamilies READ fontFamilies NOTIFY fontFamiliesChanged)
    Q_PROPERTY(bool omarchyAvailable READ omarchyAvailable NOTIFY omarchyChanged)
    Q_PROPERTY(QString omarchyThemeName READ omarchyThemeName NOTIFY omarchyChanged)
    Q_PROPERTY(QVariantMap omarchyColors READ omarchyColors NOTIFY omarchyChanged)

  public:
    static inline const QString organizationName = QStringLiteral("norvel");
    static inline const QString applicationName = QStringLiteral("norvel");
    // The name the settings file bore in earlier releases; only ever copied.
    static inline const QString legacyApplicationName = QStringLiteral("诺维");

    // These strings are the names under which values are stored on users' machines. Changing one
    // leaves the saved value behind under the old name, and the preference falls back to its
    // default. QSettings forms groups at a slash, not at a dot, so "norvel.journal.reminderHour"
    // is one flat key.
    static inline const QString languageKey = QStringLiteral("norvel.language");
    static inline const QString appearanceKey = QStringLiteral("norvel.appearance");
    static inline const QString phaseKey = QStringLiteral("norvel.phase");
    static inline const QString pnlColorConventionKey = QStringLiteral("norvel.pnlColorConvention");
    static inline const QString journalFontNameKey = QStringLiteral("norvel.journal.fontName");
    static inline const QString reminderEnabledKey = QStringLiteral("norvel.journal.reminderEnabled");
    static inline const QString reminderHourKey = QStringLiteral("norvel.journal.reminderHour");
    static inline const QString reminderMinuteKey = QStringLiteral("norvel.journal.reminderMinute");
    static inline const QString showMenuBarPercentageKey = QStringLiteral("norvel.menubar.showPercentage");
    static inline const QString weekStartsOnMondayKey = QStringLiteral("norvel.calendar.weekStartsOnMonday");
    static inline const QString launchAtLoginKey = QStringLiteral("norvel.launchAtLogin");
    static inline const QString checkForUpdatesAutomaticallyKey =
        QStringLiteral("norvel.updates.checkAutomatically");
    static inline const QString syncEnabledKey = QStringLiteral("norvel.sync.enabled");
    static inline const QString syncTradingSnapshotsKey = QStringLiteral("norvel.sync.tradingSnapshots");
    static inline const QString exchangeJournalIdKey = QStringLiteral("norvel.exchange.journalId");
    static inline const QString exchangeVenueKey = QStringLiteral("norvel.exchange.venue");

    // Code that wants the shared preferences goes through instance(). A second object would have
    // its own copies of the members and its own signals, so a change made on one would not update
    // the fields of the other.
    explicit AppSettings(QObject* parent = nullptr);
    ~AppSettings() override;

    // The one object of the program, parented to the application; created on the first call, which the
    // entry point makes on the GUI thread before any other thread exists.
    static AppSettings* instance();

    // Copies the settings file of the earlier application name into place when there is no current one.
    static void migrateLegacySettings();

    // The four normalisers are static, so a value can be checked without an AppSettings object.
    static QString normalizeLanguage(const QString& language);
    static QString normalizeAppearance(const QString& appearance);
    static QString normalizePhase(const QString& phase);
    static QString normalizePnlColorConvention(const QString& convention);

    // Safe from any thread.
    QString language() const;
    // Reads the atomic flag without taking the mutex, which keeps frequent calls cheap. The flag
    // and the string are separate reads: a caller that asks isEnglish() and then language() can
    // get answers from either side of a language change.
    bool isEnglish() const { return m_english.load(std::memory_order_acquire); }

    // From here on the getters read plain members without a lock. Calling them from another thread
    // while a setter assigns the same member would be a data race, for a QString as much as for a
    // bool.
    QString appearance() const { return m_appearance; }
    QString phase() const { return m_phase; }
    QString pnlColorConvention() const { return m_pnlColorConvention; }
    QString journalFontName() const { return m_journalFontName; }
    bool reminderEnabled() const { return m_reminderEnabled; }
    int reminderHour() const { return m_reminderHour; }
    int reminderMinute() const { return m_reminderMinute; }
    bool showMenuBarPercentage() const { return m_showMenuBarPercentage; }
    bool weekStartsOnMonday() const { return m_weekStartsOnMonday; }
    bool launchAtLogin() const { return m_launchAtLogin; }
    QString launchAtLoginNote() const { return m_launchAtLoginNote; }
    bool checkForUpdatesAutomatically() const { return m_checkForUpdatesAutomatically; }
    bool syncEnabled() const { return m_syncEnabled; }
    bool syncTradingSnapshots() const { return m_syncTradingSnapshots; }
    QString exchangeJournalId() const { return m_exchangeJournalId; }
    QString exchangeVenue() const { return m_exchangeVenue; }
    // The property's notify signal is appearanceChanged, so a QML binding picks up a new result
    // when that signal fires. Anything else that alters the result has to emit it too.
    QString resolvedScheme() const;
    // The negation of isEnglish(), so a language that leaves the flag false counts as Chinese.
    bool isChinese() const { return !isEnglish(); }
    // Declared CONSTANT for QML, which reads it without watching for changes; the result must stay
    // the same for the life of the object.
    QString appVersion() const;
    QString dataStatusText() const { return m_dataStatusText; }
    QString updateStatusText() const { return m_updateStatusText; }
    bool isCheckingUpdates() const { return m_isCheckingUpdates; }
    // Const to callers, yet it can fill the mutable cache, so two threads calling it at once would
    // not be harmless. The std::optional tells "not listed yet" from a list that is empty.
    QStringList fontFamilies() const;
    bool omarchyAvailable() const { return m_omarchyAvailable; }
    QString omarchyThemeName() const { return m_omarchyThemeName; }
    QVariantMap omarchyColors() const { return m_omarchyColors; }

    void setLanguage(const QString& language);
    void setAppearance(const QString& appearance);
    void setPhase(const QString& phase);
    void setPnlColorConvention(const QString& convention);
    void setJournalFontName(const QString& fontName);
    void setReminderEnabled(bool enabled);
    // Hour and minute are set separately, so going from 21:00 to 8:30 passes through 8:00 or
    // 21:30, depending on which call comes first. A listener on reminderChanged must cope with
    // that halfway time.
    void setReminderHour(int hour);
    void setReminderMinute(int minute);
    void setShowMenuBarPercentage(bool show);
    void setWeekStartsOnMonday(bool mondayFirst);
    void setLaunchAtLogin(bool enabled);
    void setCheckForUpdatesAutomatically(bool enabled);
    void setSyncEnabled(bool enabled);
    void setSyncTradingSnapshots(bool enabled);
    void setExchangeJournalId(const QString& journalId);
    void setExchangeVenue(const QString& venue);

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void openReleasesPage();
    Q_INVOKABLE void revealDataDirectory();
    Q_INVOKABLE void stubExport();
    Q_INVOKABLE void stubImport();
    // The dataStatusText property has no WRITE, so QML cannot assign to it and calls this instead.
    Q_INVOKABLE void setDataStatus(const QString& text);
    // English when the language is "en", else Chinese; safe from any thread.
    Q_INVOKABLE QString t(const QString& zh, const QString& en) const;
    Q_INVOKABLE QString importFontFile(const QUrl& fileUrl);

    // Where the update check asks for the latest release (scheme, host and port; the path is fixed).
    QUrl releasesApiBase() const { return m_releasesApiBase; }
    // Changes the member alone: nothing is saved and no signal is emitted, so the new base lasts
    // as long as the object or until the next call.
    void setReleasesApiBase(const QUrl& base) { m_releasesApiBase = base; }

    bool hasKey(const QString& key) const;
    void write(const QString& key, const QVariant& value);
    void syncLanguageFile();

    // This group is public for C++ callers but not marked Q_INVOKABLE, so QML cannot call it.
    void initOmarchyWatcher();
    void reloadOmarchyTheme();
    void loadApplicationFonts();
    // A list of families is a snapshot. Fonts registered after it was taken are missing until the
    // families are listed again.
    void refreshFontFamilies();
    // By default Qt leaves a finished reply for its receiver to dispose of. In a handler of the
    // reply's own finished signal that means deleteLater(), since a direct delete would destroy
    // the object still emitting.
    void finishUpdateCheck(QNetworkReply* reply);
    void applyLaunchAtLogin();

  signals:
    void languageChanged();
    void appearanceChanged();
    void phaseChanged();
    void pnlColorConventionChanged();
    void journalFontNameChanged();
    // Shared by the enabled flag, the hour and the minute: a change to one makes QML re-read
    // bindings to all three.
    void reminderChanged();
    void showMenuBarPercentageChanged();
    void weekStartsOnMondayChanged();
    void launchAtLoginChanged();
    void checkForUpdatesAutomaticallyChanged();
    void syncChanged();
    void exchangeChanged();
    void dataStatusChanged();
    void updateStatusChanged();
    void fontFamiliesChanged();
    // Covers the availability flag, the theme name and the colours. All three members need their
    // new values before the emit, because directly connected handlers run during it and would
    // otherwise see a mix of old and new theme.
    void omarchyChanged();

  private:
    void load();
    void assignLanguage(const QString& language);
    // QFileSystemWatcher accepts only paths that exist, and it stops watching a file once that
    // file is renamed or removed. Paths therefore have to be added again after such a replacement.
    void watchExistingThemePaths();

    // The first member, so it is constructed before the others and destroyed after them. Values
    // read through it before migrateLegacySettings() has copied the earlier file would miss what
    // that file holds.
    QSettings m_settings;
    mutable QMutex m_languageMutex; // guards m_language against readers off the GUI thread
    QString m_language;
    // The same choice as m_language in a form readable without a lock, so both must change
    // together. It starts false, which makes isChinese() true until a language is assigned.
    std::atomic<bool> m_english{false};
    QString m_appearance;
    QString m_phase;
    QString m_pnlColorConvention;
    QString m_journalFontName;
    bool m_reminderEnabled = true;
    // With the minute below, the initial reminder time is 21:00 on the 24-hour clock.
    int m_reminderHour = 21;
    int m_reminderMinute = 0;
    bool m_showMenuBarPercentage = true;
    bool m_weekStartsOnMonday = false;
    bool m_launchAtLogin = false;
    // Has no key among those above and no setter; it changes under launchAtLoginChanged together
    // with the flag.
    QString m_launchAtLoginNote;
    bool m_checkForUpdatesAutomatically = true;
    bool m_syncEnabled = false;
    bool m_syncTradingSnapshots = false;
    QString m_exchangeJournalId;
    QString m_exchangeVenue;
    QString m_dataStatusText;
    QString m_updateStatusText;
    // Has to return to false on every way out of a check, failures included, or QML would go on
    // showing one in progress.
    bool m_isCheckingUpdates = false;
    // Listed when first asked for: the list reads every font of the system, which the start to the
    // tray does not need.
    mutable std::optional<QStringList> m_fontFamilies;
    bool m_omarchyAvailable = false;
    QString m_omarchyThemeName;
    QVariantMap m_omarchyColors;
    // This pointer and the two after it start null, so code that can run before their objects are
    // created has to test them.
    QFileSystemWatcher* m_themeWatcher = nullptr;
    QTimer* m_themeDebounce = nullptr;
    QNetworkAccessManager* m_updateNetwork = nullptr;
    QUrl m_releasesApiBase;
    // Where the fonts' thread hands its outcome; cleared when the object goes.
    struct FontsArrival;
    // Shared ownership lets the thread keep its own reference, so the block can outlive this
    // object if the thread finishes later. A shared_ptr can also be declared here while
    // FontsArrival is still an incomplete type.
    std::shared_ptr<FontsArrival> m_fontsArrival;
};
