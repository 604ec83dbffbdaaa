#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class AppSettings;
class JournalLibrary;
class JournalWindow;
class ProgressWindow;
class QMenu;
class QProcessEnvironment;
class SettingsWindow;
class TimeProgress;

// The program's hub on the desktop: the candle in the tray with its menu and progress panel, and the
// journal and settings windows, made on first use. Every way of opening a window or quitting ends
// in openJournal, openSettings or quitApp.
class TrayController : public QObject {
    Q_OBJECT

  public:
    enum class TrayMode { normal, headless };

    // The sync coordinator and the exchange coordinator join these arguments, for the settings
    // window, once they exist.
    TrayController(TimeProgress* progress, JournalLibrary* library, AppSettings* settings,
                   QObject* parent = nullptr);
    ~TrayController() override;

    // Headless beside an Omarchy bar that shows the "norvel.progress" widget, or when the environment
    // asks for it; NORVEL_FORCE_TRAY wins over everything.
    static TrayMode decideTrayMode(const QProcessEnvironment& environment, const QString& homeDirectory);

    // The candle tinted in one colour, for a screen of that pixel ratio; the day's share left is
    // written beside it when a number is given.
    static QIcon drawCandleIcon(qreal devicePixelRatio, const QColor& tint, const QString& percentNumber);
    QIcon makeCandleIcon() const;

    // The coordinators the settings window hands to its pages; set before the window is first made.
    void setCoordinators(QObject* syncCoordinator, QObject* exchangeCoordinator) {
        sync = syncCoordinator;
        exchange = exchangeCoordinator;
    }

    TrayMode trayMode() const { return mode; }
    QSystemTrayIcon* trayIcon() const { return tray; }
    QMenu* menu() const { return trayMenu; }
    ProgressWindow* panel() const { return progressPanel; }
    JournalWindow* journalWindow() const { return journal; }
    SettingsWindow* settingsWindow() const { return settingsDialog; }

  public slots:
    void openJournal();
    void openSettings();
    void quitApp();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void refreshTrayIcon();

  private:
    QObject* sync = nullptr;
    QObject* exchange = nullptr;
    void rebuildMenu();
    // Writes pending edits and hides windows, panel and icon: the quit paths share it.
    void writeAndHideAll();

    TimeProgress* progress = nullptr;
    JournalLibrary* library = nullptr;
    AppSettings* settings = nullptr;
    TrayMode mode = TrayMode::normal;
    QSystemTrayIcon* tray = nullptr;
    QMenu* trayMenu = nullptr;
    ProgressWindow* progressPanel = nullptr;
    JournalWindow* journal = nullptr;
    SettingsWindow* settingsDialog = nullptr;
};
