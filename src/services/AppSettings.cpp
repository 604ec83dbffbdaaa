/*
 * Keeps the user's settings in memory, backed by a QSettings store, and tells the interface of
 * changes by signals. The constructor brings over an older store, loads the values, registers
 * fonts and starts to follow the desktop theme. From then on a setter normalises its value where
 * it has a rule for it, returns if nothing changed, and otherwise stores it, writes it and
 * signals, in that order. The same object runs the settings page's actions: importing a font,
 * checking for updates, opening the data folder and applying launch at login. Work done elsewhere,
 * on the font thread or the network, comes back as an event on this object's thread.
 */
#include "services/AppSettings.h"

#include "core/JournalPaths.h"
#include "services/ApplicationFonts.h"
#include "services/DataFolder.h"
#include "services/LaunchAtLogin.h"
#include "services/OmarchyTheme.h"
#include "services/UpdateCheck.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace {

const QString english = QStringLiteral("en");
const QString chinese = QStringLiteral("zh-Hans");
const QString lightScheme = QStringLiteral("light");
const QString darkScheme = QStringLiteral("dark");
const QString systemAppearance = QStringLiteral("system");
const QString greenUp = QStringLiteral("greenUp");
const QString redUp = QStringLiteral("redUp");
const QString defaultPhase = QStringLiteral("night");
const QString defaultExchangeVenue = QStringLiteral("binance");
const QString fallbackAppVersion = QStringLiteral("0.1.0");
constexpr int themeDebounceMs = 80;
// How long the start waits for the imported fonts before it goes on without them: a disk that
// answers at all answers within it.
constexpr std::chrono::milliseconds kFontsAwaitedFor{250};

// The general configuration folder plus a folder of its own; the language file written here is
// separate from the QSettings store.
QString languageFileDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/norvel");
}

} // namespace

AppSettings::AppSettings(QObject* parent)
    : QObject(parent), m_settings(organizationName, applicationName),
      m_releasesApiBase(UpdateCheck::defaultApiBase()) {
    migrateLegacySettings();
    // The store above was opened before a migrated file could exist; read it again.
    m_settings.sync();
    // Fills the members directly without signals, as nothing can be connected to the object yet.
    load();
    loadApplicationFonts();
    initOmarchyWatcher();
}

// Shared between the settings and the font thread, which may outlive them. The pointer is read and
// cleared under the mutex, and null means the settings are gone.
struct AppSettings::FontsArrival {
    std::mutex mutex;
    AppSettings* settings = nullptr;
};

// Clearing the pointer keeps a late font thread from calling into a destroyed object. If that
// thread is just posting its call, the lock makes the destructor wait until it is done.
AppSettings::~AppSettings() {
    if (m_fontsArrival) {
        std::lock_guard lock(m_fontsArrival->mutex);
        m_fontsArrival->settings = nullptr;
    }
}

// Made on the first call as a child of the application object, which deletes it with its other
// children. The application therefore has to exist before the first call.
AppSettings* AppSettings::instance() {
    static AppSettings* settings = nullptr;
    if (!settings)
        settings = new AppSettings(QCoreApplication::instance());
    return settings;
}

// Any tag that begins with "en" counts as English, such as "en-GB"; everything else, an empty
// string included, becomes Chinese.
QString AppSettings::normalizeLanguage(const QString& language) {
    return language.startsWith(english) ? english : chinese;
}

// An unknown or empty value becomes dark, so the member holds one of three known names.
QString AppSettings::normalizeAppearance(const QString& appearance) {
    if (appearance == lightScheme || appearance == systemAppearance)
        return appearance;
    return darkScheme;
}

QString AppSettings::normalizePhase(const QString& phase) {
    static const QStringList phases = {QStringLiteral("dawn"), QStringLiteral("day"), QStringLiteral("dusk"),
                                       defaultPhase};
    return phases.contains(phase) ? phase : defaultPhase;
}

QString AppSettings::normalizePnlColorConvention(const QString& convention) {
    return convention == redUp ? redUp : greenUp;
}

// Copies the old store only when no current one exists, so newer settings are not overwritten, and
// leaves the old file where it is. If the copy fails, loading goes on with the defaults.
void AppSettings::migrateLegacySettings() {
    // These two stores are opened just to learn where QSettings keeps their files.
    const QString legacyFile = QSettings(organizationName, legacyApplicationName).fileName();
    const QString currentFile = QSettings(organizationName, applicationName).fileName();
    if (legacyFile == currentFile)
        return;
    if (!QFileInfo::exists(legacyFile) || QFileInfo::exists(currentFile))
        return;
    // QFile::copy does not create the target's folder.
    QDir().mkpath(QFileInfo(currentFile).absolutePath());
    if (QFile::copy(legacyFile, currentFile))
        qInfo("norvel: migrated settings from %s", legacyFile.toLocal8Bit().constData());
}

// Stored values pass through the same normalising and clamping as in the setters, so a file edited
// by hand cannot bring in an unknown scheme or an hour of 30, which becomes 23.
void AppSettings::load() {
    assignLanguage(normalizeLanguage(m_settings.value(languageKey, chinese).toString()));
    m_appearance = normalizeAppearance(m_settings.value(appearanceKey, darkScheme).toString());
    m_phase = normalizePhase(m_settings.value(phaseKey, defaultPhase).toString());
    m_pnlColorConvention =
        normalizePnlColorConvention(m_settings.value(pnlColorConventionKey, greenUp).toString());
    m_journalFontName = m_settings.value(journalFontNameKey, QString()).toString();
    m_reminderEnabled = m_settings.value(reminderEnabledKey, true).toBool();
    // The default of 21 stands in for a missing key; a stored text that is no number converts to 0
    // and so means midnight.
    m_reminderHour = std::clamp(m_settings.value(reminderHourKey, 21).toInt(), 0, 23);
    m_reminderMinute = std::clamp(m_settings.value(reminderMinuteKey, 0).toInt(), 0, 59);
    m_showMenuBarPercentage = m_settings.value(showMenuBarPercentageKey, true).toBool();
    m_weekStartsOnMonday = m_settings.value(weekStartsOnMondayKey, false).toBool();
    m_launchAtLogin = m_settings.value(launchAtLoginKey, false).toBool();
    m_checkForUpdatesAutomatically = m_settings.value(checkForUpdatesAutomaticallyKey, true).toBool();
    m_syncEnabled = m_settings.value(syncEnabledKey, false).toBool();
    m_syncTradingSnapshots = m_settings.value(syncTradingSnapshotsKey, false).toBool();
    // The journal and the venue are taken as stored, with no check against known ones.
    m_exchangeJournalId = m_settings.value(exchangeJournalIdKey, QString()).toString();
    m_exchangeVenue = m_settings.value(exchangeVenueKey, defaultExchangeVenue).toString();
    // Rewritten on every start, so the file exists and agrees with the store even if the language
    // was never changed.
    syncLanguageFile();
}

// The one place that sets the language, so that the string and the flag go together. The string
// needs the mutex because other threads may copy it meanwhile; the flag is atomic and can be read
// without it.
void AppSettings::assignLanguage(const QString& language) {
    {
        QMutexLocker lock(&m_languageMutex);
        m_language = language;
    }
    m_english.store(language == english, std::memory_order_release);
}

// Copies the string while the lock is held, so a caller on another thread never sees it half
// replaced.
QString AppSettings::language() const {
    QMutexLocker lock(&m_languageMutex);
    return m_language;
}

// Picks the text at the moment of the call; a string kept from it does not follow a later change
// of language.
QString AppSettings::t(const QString& zh, const QString& en) const {
    return isEnglish() ? en : zh;
}

QString AppSettings::appVersion() const {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? fallbackAppVersion : version;
}

// Tells a value the user has stored from a default, since loading does not write defaults back.
bool AppSettings::hasKey(const QString& key) const {
    return m_settings.contains(key);
}

// QSettings takes the value at once but writes the file later, from the event loop or when it is
// destroyed.
void AppSettings::write(const QString& key, const QVariant& value) {
    m_settings.setValue(key, value);
}

// Replaces the file with one line, "en" or "zh-Hans". A file that cannot be opened is passed over,
// and the setting itself still holds.
void AppSettings::syncLanguageFile() {
    const QString directory = languageFileDirectory();
    QDir().mkpath(directory);
    QFile file(directory + QStringLiteral("/language"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream << language() << '\n';
}

void AppSettings::setLanguage(const QString& language) {
    const QString normalized = normalizeLanguage(language);
    // Compared after normalising, so "en-US" while "en" is set changes nothing and signals
    // nothing.
    if (normalized == this->language())
        return;
    // Has to come before the file is written, which reads the language back from the member.
    assignLanguage(normalized);
    write(languageKey, normalized);
    syncLanguageFile();
    emit languageChanged();
}

void AppSettings::setAppearance(const QString& appearance) {
    const QString normalized = normalizeAppearance(appearance);
    if (normalized == m_appearance)
        return;
    m_appearance = normalized;
    write(appearanceKey, normalized);
    emit appearanceChanged();
}

void AppSettings::setPhase(const QString& phase) {
    const QString normalized = normalizePhase(phase);
    if (normalized == m_phase)
        return;
    m_phase = normalized;
    write(phaseKey, normalized);
    emit phaseChanged();
}

void AppSettings::setPnlColorConvention(const QString& convention) {
    const QString normalized = normalizePnlColorConvention(convention);
    if (normalized == m_pnlColorConvention)
        return;
    m_pnlColorConvention = normalized;
    write(pnlColorConventionKey, normalized);
    emit pnlColorConventionChanged();
}

void AppSettings::setJournalFontName(const QString& fontName) {
    if (fontName == m_journalFontName)
        return;
    m_journalFontName = fontName;
    write(journalFontNameKey, fontName);
    emit journalFontNameChanged();
}

void AppSettings::setReminderEnabled(bool enabled) {
    if (enabled == m_reminderEnabled)
        return;
    m_reminderEnabled = enabled;
    write(reminderEnabledKey, enabled);
    emit reminderChanged();
}

void AppSettings::setReminderHour(int hour) {
    // Clamped before the comparison: 25 while 23 is set counts as no change. The three reminder
    // setters share one signal, so a listener reads all three values again.
    const int clamped = std::clamp(hour, 0, 23);
    if (clamped == m_reminderHour)
        return;
    m_reminderHour = clamped;
    write(reminderHourKey, clamped);
    emit reminderChanged();
}

void AppSettings::setReminderMinute(int minute) {
    const int clamped = std::clamp(minute, 0, 59);
    if (clamped == m_reminderMinute)
        return;
    m_reminderMinute = clamped;
    write(reminderMinuteKey, clamped);
    emit reminderChanged();
}

void AppSettings::setShowMenuBarPercentage(bool show) {
    if (show == m_showMenuBarPercentage)
        return;
    m_showMenuBarPercentage = show;
    write(showMenuBarPercentageKey, show);
    emit showMenuBarPercentageChanged();
}

void AppSettings::setWeekStartsOnMonday(bool mondayFirst) {
    if (mondayFirst == m_weekStartsOnMonday)
        return;
    m_weekStartsOnMonday = mondayFirst;
    write(weekStartsOnMondayKey, mondayFirst);
    emit weekStartsOnMondayChanged();
}

void AppSettings::setLaunchAtLogin(bool enabled) {
    // Setting the switch always re-applies the unit, so the user can repair it by toggling.
    if (enabled == m_launchAtLogin) {
        applyLaunchAtLogin();
        return;
    }
    m_launchAtLogin = enabled;
    write(launchAtLoginKey, enabled);
    // Runs after the member is set, because it takes the wanted state from there.
    applyLaunchAtLogin();
    emit launchAtLoginChanged();
}

void AppSettings::setCheckForUpdatesAutomatically(bool enabled) {
    if (enabled == m_checkForUpdatesAutomatically)
        return;
    m_checkForUpdatesAutomatically = enabled;
    write(checkForUpdatesAutomaticallyKey, enabled);
    emit checkForUpdatesAutomaticallyChanged();
}

void AppSettings::setSyncEnabled(bool enabled) {
    if (enabled == m_syncEnabled)
        return;
    m_syncEnabled = enabled;
    write(syncEnabledKey, enabled);
    // Shared with the snapshot switch below, so a listener cannot tell from the signal which of
    // the two changed.
    emit syncChanged();
}

void AppSettings::setSyncTradingSnapshots(bool enabled) {
    if (enabled == m_syncTradingSnapshots)
        return;
    m_syncTradingSnapshots = enabled;
    write(syncTradingSnapshotsKey, enabled);
    emit syncChanged();
}

void AppSettings::setExchangeJournalId(const QString& journalId) {
    if (journalId == m_exchangeJournalId)
        return;
    m_exchangeJournalId = journalId;
    write(exchangeJournalIdKey, journalId);
    emit exchangeChanged();
}

void AppSettings::setExchangeVenue(const QString& venue) {
    if (venue == m_exchangeVenue)
        return;
    m_exchangeVenue = venue;
    write(exchangeVenueKey, venue);
    emit exchangeChanged();
}

// Data page

void AppSettings::setDataStatus(const QString& text) {
    if (text == m_dataStatusText)
        return;
    m_dataStatusText = text;
    emit dataStatusChanged();
}

void AppSettings::stubExport() {
    m_dataStatusText = t(QStringLiteral("即将支持"), QStringLiteral("Coming soon"));
    emit dataStatusChanged();
}

void AppSettings::stubImport() {
    m_dataStatusText = t(QStringLiteral("即将支持"), QStringLiteral("Coming soon"));
    emit dataStatusChanged();
}

// Makes the folder first, since a fresh installation may not have one to show. Only a failure to
// open it puts a message in the data status.
void AppSettings::revealDataDirectory() {
    const norvel::JournalPaths paths = norvel::JournalPaths::defaultPaths();
    const QString root = QString::fromStdString(paths.root.string());
    // Not on a bare mount point where the journals' drive belongs.
    DataFolder(paths.root.parent_path()).makeFolder(QString::fromStdString(paths.root.filename().string()));
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(root)))
        return;
    m_dataStatusText = t(QStringLiteral("无法打开文件管理器"), QStringLiteral("Could not open file manager"));
    emit dataStatusChanged();
}

// Desktop theme colours

QString AppSettings::resolvedScheme() const {
    // An explicit light or dark wins over the desktop. With "system" the theme's mode decides,
    // where anything but "light" counts as dark, and without a theme or a mode the result is dark.
    if (m_appearance == lightScheme || m_appearance == darkScheme)
        return m_appearance;
    if (m_omarchyAvailable && m_omarchyColors.contains(QStringLiteral("mode")))
        return m_omarchyColors.value(QStringLiteral("mode")).toString() == lightScheme ? lightScheme
                                                                                       : darkScheme;
    return darkScheme;
}

// Ends with a direct reload, so the theme is known when the constructor returns and not only after
// the first change on disk.
void AppSettings::initOmarchyWatcher() {
    m_themeDebounce = new QTimer(this);
    m_themeDebounce->setSingleShot(true);
    m_themeDebounce->setInterval(themeDebounceMs);
    connect(m_themeDebounce, &QTimer::timeout, this, &AppSettings::reloadOmarchyTheme);

    m_themeWatcher = new QFileSystemWatcher(this);
    watchExistingThemePaths();
    // A theme switch touches several files at once; one reload after the burst is enough.
    auto restartDebounce = [this] { m_themeDebounce->start(); };
    connect(m_themeWatcher, &QFileSystemWatcher::directoryChanged, this, restartDebounce);
    connect(m_themeWatcher, &QFileSystemWatcher::fileChanged, this, restartDebounce);

    reloadOmarchyTheme();
}

// Adds what exists and is not yet watched, so it can be called again at any time. The watcher
// cannot take a missing path; a file that appears later is noticed through its folder once that is
// watched.
void AppSettings::watchExistingThemePaths() {
    const OmarchyTheme::Paths paths = OmarchyTheme::currentPaths();
    const QStringList watchedDirectories = m_themeWatcher->directories();
    const QStringList watchedFiles = m_themeWatcher->files();
    for (const QString& directory : paths.directories()) {
        if (QFileInfo(directory).isDir() && !watchedDirectories.contains(directory))
            m_themeWatcher->addPath(directory);
    }
    for (const QString& file : paths.files()) {
        if (QFileInfo::exists(file) && !watchedFiles.contains(file))
            m_themeWatcher->addPath(file);
    }
}

// Runs at the start and after each burst of changes. The watches are renewed before the files are
// read, so a change during the reading brings another reload.
void AppSettings::reloadOmarchyTheme() {
    const OmarchyTheme::Paths paths = OmarchyTheme::currentPaths();
    // Replaced files and directories drop out of the watcher; take them back in.
    if (m_themeWatcher)
        watchExistingThemePaths();

    // Without a colours file there is no theme: the old one is forgotten and signalled once, and
    // later calls find nothing to clear.
    if (!QFileInfo::exists(paths.colorsFile)) {
        if (m_omarchyAvailable) {
            m_omarchyAvailable = false;
            m_omarchyThemeName.clear();
            m_omarchyColors.clear();
            emit omarchyChanged();
            // The resolved scheme depends on the theme when the appearance is "system", so
            // listeners have to ask for it again.
            emit appearanceChanged();
        }
        return;
    }

    const QString name = OmarchyTheme::readName(paths.nameFile);
    QFile colorsFile(paths.colorsFile);
    // A file that cannot be opened also leaves the present theme in place.
    if (!colorsFile.open(QIODevice::ReadOnly))
        return;
    const QVariantMap colors = OmarchyTheme::parseColors(QString::fromUtf8(colorsFile.readAll()));
    // A file caught half-written, or one without colours, keeps the theme shown so far.
    if (colors.isEmpty())
        return;

    // Worked out before the members are overwritten, as it compares them with the new values. A
    // theme file touched without a real change causes no signal.
    const bool changed = !m_omarchyAvailable || m_omarchyThemeName != name || m_omarchyColors != colors;
    m_omarchyAvailable = true;
    m_omarchyThemeName = name;
    m_omarchyColors = colors;
    if (changed) {
        emit omarchyChanged();
        emit appearanceChanged();
    }
}

// Fonts

void AppSettings::loadApplicationFonts() {
    ApplicationFonts::substituteFallbacks();
    // The fonts folder lies in the data folder, which may be on a drive that hangs: it is made and
    // read on a thread of its own, which the start waits for only a moment. Fonts registered later
    // join the picker's list then.
    m_fontsArrival = std::make_shared<FontsArrival>();
    m_fontsArrival->settings = this;
    // Shared, because the thread may still need the promise after this method has returned. The
    // future of a promise does not block when destroyed, as one from std::async would, so the wait
    // below really ends at its limit.
    auto registered = std::make_shared<std::promise<void>>();
    std::future<void> done = registered->get_future();
    std::thread([arrival = m_fontsArrival, registered, dataFolder = DataFolder(DataFolder::defaultFolder())] {
        ApplicationFonts::registerAll(dataFolder);
        // Ends the start's wait before the lock is taken and the refresh posted.
        registered->set_value();
        // Held while the call is posted, so the settings cannot be destroyed between the check and
        // the call. Being queued, the refresh runs on the settings' own thread, and Qt drops it if
        // they are destroyed first.
        std::lock_guard lock(arrival->mutex);
        if (arrival->settings)
            QMetaObject::invokeMethod(arrival->settings, &AppSettings::refreshFontFamilies, Qt::QueuedConnection);
    }).detach();
    // The result is not looked at: the start goes on either way, and the posted refresh brings the
    // list up to date.
    done.wait_for(kFontsAwaitedFor);
}

// Sorting the families is put off until somebody asks and then kept until refreshFontFamilies()
// drops the list.
QStringList AppSettings::fontFamilies() const {
    if (!m_fontFamilies)
        m_fontFamilies = ApplicationFonts::sortedFamilies();
    return *m_fontFamilies;
}

void AppSettings::refreshFontFamilies() {
    // Listed again when next asked for.
    m_fontFamilies.reset();
    emit fontFamiliesChanged();
}

// Copies the font into the fonts folder, registers that copy and makes its first family the
// journal font. Returns that family's name, or an empty string when a step fails.
QString AppSettings::importFontFile(const QUrl& fileUrl) {
    const QString source = fileUrl.isLocalFile() ? fileUrl.toLocalFile() : fileUrl.toString();
    if (source.isEmpty() || !QFileInfo(source).isFile())
        return {};

    const QString fontsDirectory = ApplicationFonts::directory();
    if (!ApplicationFonts::makeDirectory(DataFolder(DataFolder::defaultFolder())))
        return {};
    const QFileInfo sourceInfo(source);
    const QString destination = QDir(fontsDirectory).absoluteFilePath(sourceInfo.fileName());
    // A file picked from the fonts folder itself is used where it lies; without this test it would
    // be removed as the old copy before it could be copied.
    if (sourceInfo.absoluteFilePath() != destination) {
        // QFile::copy does not overwrite, so an earlier import of the same name has to go first.
        if (QFileInfo::exists(destination))
            QFile::remove(destination);
        if (!QFile::copy(source, destination))
            return {};
    }

    const int fontId = QFontDatabase::addApplicationFont(destination);
    if (fontId < 0)
        return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    // Comes before the font is chosen, so a listener to the name change already finds the family
    // in the list.
    refreshFontFamilies();
    if (families.isEmpty())
        return {};
    setJournalFontName(families.first());
    return families.first();
}

// Update check

void AppSettings::checkForUpdates() {
    // One check at a time: the flag stays up until the reply has finished, and calls in between do
    // nothing.
    if (m_isCheckingUpdates)
        return;
    m_isCheckingUpdates = true;
    m_updateStatusText = t(QStringLiteral("正在检查…"), QStringLiteral("Checking…"));
    emit updateStatusChanged();

    // Made on the first check and kept for later ones.
    if (!m_updateNetwork)
        m_updateNetwork = new QNetworkAccessManager(this);
    QNetworkReply* reply =
        m_updateNetwork->get(UpdateCheck::latestReleaseRequest(m_releasesApiBase, appVersion()));
    // The finished signal comes after a network error too, so the flag is lowered either way. With
    // this object as context the lambda does not run once the settings are destroyed.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        finishUpdateCheck(reply);
        // Deleted later and not here, because the reply is still in the middle of emitting its
        // signal.
        reply->deleteLater();
    });
}

void AppSettings::finishUpdateCheck(QNetworkReply* reply) {
    // Lowered before the signal at the end, so listeners find the check over and may start
    // another.
    m_isCheckingUpdates = false;
    const UpdateCheck::Result result = UpdateCheck::evaluate(reply, appVersion());
    switch (result.outcome) {
    case UpdateCheck::Outcome::noRelease:
        m_updateStatusText = t(QStringLiteral("暂无发布"), QStringLiteral("No releases yet"));
        break;
    case UpdateCheck::Outcome::newer:
        // The version is put in after the language is chosen, so both texts need the %1.
        m_updateStatusText =
            t(QStringLiteral("发现新版本 %1"), QStringLiteral("Update available: %1")).arg(result.version);
        break;
    case UpdateCheck::Outcome::upToDate:
        m_updateStatusText = t(QStringLiteral("已是最新版本"), QStringLiteral("Up to date"));
        break;
    case UpdateCheck::Outcome::failed:
        m_updateStatusText = t(QStringLiteral("检查更新失败"), QStringLiteral("Update check failed"));
        break;
    }
    emit updateStatusChanged();
}

void AppSettings::openReleasesPage() {
    QDesktopServices::openUrl(UpdateCheck::releasesPageUrl());
}

// Launch at login

void AppSettings::applyLaunchAtLogin() {
    m_launchAtLoginNote = LaunchAtLogin::setEnabled(m_launchAtLogin);
    emit launchAtLoginChanged();
}
