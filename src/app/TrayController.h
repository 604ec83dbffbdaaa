#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include "app/XfcePanelShade.h"

class AppSettings;
class JournalLibrary;
class JournalWindow;
class QMessageBox;
class ProgressWindow;
class QDBusVariant;
class QMenu;
class QProcessEnvironment;
class SettingsWindow;
class TimeProgress;
class TrayItemLabel;

// The program's hub on the desktop: the candle in the tray with its menu and progress panel, and the
// journal and settings windows, made on first use. Every way of opening a window or quitting ends
// in openJournal, openSettings or quitApp.
class TrayController : public QObject {
    Q_OBJECT

  public:
    enum class TrayMode { normal, headless };
    // What the desktop says about the bar the icon sits on.
    using PanelShade = ::PanelShade;
    // How long a tray host may take to appear after start before the program says there is none.
    static constexpr int kTrayHostGraceMs = 4000;

    // The sync coordinator and the exchange coordinator join these arguments, for the settings
    // window, once they exist.
    TrayController(TimeProgress* progress, JournalLibrary* library, AppSettings* settings,
                   QObject* parent = nullptr);
    ~TrayController() override;

    // Headless beside an Omarchy bar that shows the "norvel.progress" widget, or when the environment
    // asks for it; NORVEL_FORCE_TRAY wins over everything.
    static TrayMode decideTrayMode(const QProcessEnvironment& environment, const QString& homeDirectory);

    // The candle filling a square slot on a screen of that pixel ratio, offered at every size a tray host
    // may ask for (the slot's and twice it among them), each drawn at its own size. In one ink, or with an
    // edge of a second one around it.
    static QIcon drawCandleIcon(qreal devicePixelRatio, const QColor& ink, const QColor& edge = QColor());
    // The sizes, in device pixels, of the candle's pixmaps on a screen of that pixel ratio.
    static QList<int> candleSizes(qreal devicePixelRatio);
    QIcon makeCandleIcon() const;
    // Light ink on dark bars, dark ink on light; where nothing is known, light ink with a dark edge, which
    // reads on either.
    static QColor inkFor(PanelShade shade);
    static QColor edgeFor(PanelShade shade);
    // The shade the desktop publishes without being asked: GNOME's top bar is always dark; KDE writes
    // its colour scheme's window colours to kdeglobals in the configuration folder.
    static PanelShade shadeFromDesktop(const QProcessEnvironment& environment, const QString& configHome);
    // The freedesktop colour-scheme preference: 1 prefers dark, 2 prefers light, anything else is none.
    static PanelShade shadeFromColorScheme(uint colorScheme);
    PanelShade panelShade() const;
    // The day's share left as the tray host may show it beside the icon; empty when switched off.
    QString trayLabel() const { return label; }

    // The coordinators the settings window hands to its pages; set before the window is first made.
    void setCoordinators(QObject* syncCoordinator, QObject* exchangeCoordinator) {
        sync = syncCoordinator;
        exchange = exchangeCoordinator;
    }

    // The library was bound after the tray was made: the windows asked for meanwhile open now.
    void libraryReady();

    TrayMode trayMode() const { return mode; }
    QSystemTrayIcon* trayIcon() const { return tray; }
    QMenu* menu() const { return trayMenu; }
    // Null in the headless mode, and in the normal one until the event loop's first turns after the
    // icon went up (or the first click, if sooner).
    ProgressWindow* panel() const { return progressPanel; }
    JournalWindow* journalWindow() const { return journal; }
    SettingsWindow* settingsWindow() const { return settingsDialog; }
    // The question the tray's Quit asks while edits cannot be written or a change waits for the disk;
    // null when none is open.
    QMessageBox* unwrittenEditsPrompt() const;

  public slots:
    void openJournal();
    void openSettings();
    // The tray's Quit and a forwarded "--quit": edits that cannot be written, and a journal change
    // or an export the disk has not answered, are not dropped without asking first. A write the disk
    // does not answer is waited for a few seconds, then asked about.
    void quitApp();
    // A signal's quit (a logout, a closed terminal): nobody can be asked. Edits that cannot be written,
    // or whose write the disk does not answer within a few seconds, are kept in the library's rescue
    // file, as with every quit; only where that file cannot be written either are they named on
    // standard error.
    void quitUnasked();
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void refreshTrayIcon();
    // The day's percentage beside the candle and in the tooltip.
    void refreshTrayLabel();

  private slots:
    void onPortalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

  private:
    void askPortalForColorScheme(const QString& method);
    void warnUnlessTrayHostAppeared();
    void makePanel();
    QObject* sync = nullptr;
    QObject* exchange = nullptr;
    void rebuildMenu();
    bool libraryBound() const;
    // Writes pending edits and hides windows, panel and icon: the quit paths share it.
    void writeAndHideAll();
    void endProgram();
    void keepUnwrittenWords();
    void askBeforeLosingEdits();
    bool english() const;

    TimeProgress* progress = nullptr;
    JournalLibrary* library = nullptr;
    AppSettings* settings = nullptr;
    TrayMode mode = TrayMode::normal;
    QSystemTrayIcon* tray = nullptr;
    QMenu* trayMenu = nullptr;
    ProgressWindow* progressPanel = nullptr;
    JournalWindow* journal = nullptr;
    SettingsWindow* settingsDialog = nullptr;
    PanelShade desktopShade = PanelShade::unknown;
    PanelShade portalShade = PanelShade::unknown;
    // XFCE's panel, which tells its own look; null where the bar's shade is fixed.
    XfcePanelShade* xfcePanel = nullptr;
    // GNOME's bar is dark whatever the colour scheme says.
    bool desktopBarFixed = false;
    QString label;
    // Windows asked for before the library was bound.
    bool journalAwaited = false;
    bool settingsAwaited = false;
    // Qt's tray item with the label added, when Qt puts the icon on the bus.
    QPointer<TrayItemLabel> itemLabel;
    QPointer<QMessageBox> lossPrompt;
};
