#include "app/TrayController.h"

#include "app/JournalWindow.h"
#include "app/ProgressWindow.h"
#include "app/SettingsWindow.h"
#include "app/TrayControllerItemLabel.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/TimeProgress.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

const QString kProductName = QStringLiteral("诺维日记");
const QString kWidgetId = QStringLiteral("norvel.progress");
const QString kPluginFile = QStringLiteral("/.config/omarchy/plugins/norvel.progress/Panel.qml");
const QString kBarLayoutFile = QStringLiteral("/.config/omarchy/shell.json");
const QString kCandleResource = QStringLiteral(":/candle.svg");
// The candle's extent in the drawing's 18-unit square, widened to a square around its axis: drawn
// through it the candle reaches from the top of the icon to the bottom.
const QRectF kCandleExtent(1.2, 0.95, 15.6, 15.6);
const QColor kLightInk(Qt::white);
const QColor kDarkInk(0x22, 0x22, 0x22);
// The longest label the host has to make room for.
const QString kLabelGuide = QStringLiteral("100.0%");

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
constexpr int kPortalTimeoutMs = 3000;

// Whether one section of the bar layout is an array holding the widget's entry.
bool layoutHasNorvelProgress(const QJsonValue& section) {
    if (!section.isArray())
        return false;
    const QJsonArray entries = section.toArray();
    return std::any_of(entries.begin(), entries.end(), [](const QJsonValue& entry) {
        const QJsonValue id = entry.toObject().value(QStringLiteral("id"));
        return entry.isObject() && id.isString() && id.toString() == kWidgetId;
    });
}

QStringList desktopNames(const QProcessEnvironment& environment) {
    return environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"))
        .split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// A value as the portal sends it: the older Read wraps it in one more variant.
QVariant unwrapped(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

TrayController::TrayController(TimeProgress* progress, JournalLibrary* library, AppSettings* settings,
                               QObject* parent)
    : QObject(parent), progress(progress), library(library), settings(settings),
      mode(decideTrayMode(QProcessEnvironment::systemEnvironment(), QDir::homePath())) {
    const bool normal = mode == TrayMode::normal;

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    desktopShade = shadeFromDesktop(environment,
                                    QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    desktopBarFixed = desktopNames(environment).contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);

    trayMenu = new QMenu;
    rebuildMenu();

    tray = new QSystemTrayIcon(this);
    tray->setIcon(makeCandleIcon());
    tray->setContextMenu(trayMenu);
    tray->setVisible(normal);
    if (normal)
        itemLabel = TrayItemLabel::attachToQtItem();
    refreshTrayLabel();

    if (normal)
        connect(tray, &QSystemTrayIcon::activated, this, &TrayController::onActivated);
    if (progress)
        connect(progress, &TimeProgress::updated, this, &TrayController::refreshTrayLabel);
    // The candle is drawn for the screens' pixel ratio.
    connect(qApp, &QGuiApplication::screenAdded, this, &TrayController::refreshTrayIcon);
    connect(qApp, &QGuiApplication::screenRemoved, this, &TrayController::refreshTrayIcon);
    if (settings) {
        connect(settings, &AppSettings::showMenuBarPercentageChanged, this, &TrayController::refreshTrayLabel);
        connect(settings, &AppSettings::languageChanged, this, &TrayController::rebuildMenu);
    }
    // Made after the entry point's own hook, so this one runs second.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TrayController::writeAndHideAll);

    if (normal) {
        // The portal answers later; until then the icon is drawn from what the desktop's files say.
        if (!desktopBarFixed) {
            xfcePanel = new XfcePanelShade(this);
            connect(xfcePanel, &XfcePanelShade::changed, this, &TrayController::refreshTrayIcon);
            QDBusConnection::sessionBus().connect(
                kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
            askPortalForColorScheme(QStringLiteral("ReadOne"));
        }
        // Bars often start beside the programs of a session, and a tray appears a moment later. Asked
        // only then: asking takes a connection of its own to the bus, and the icon would wait for it.
        QTimer::singleShot(kTrayHostGraceMs, this, &TrayController::warnUnlessTrayHostAppeared);
        // The panel and its page take longer than the icon itself, and nobody can click the icon
        // before the host shows it: the icon goes up first, and the host's questions about it are
        // answered before the panel is made, else they would wait for it. A host that never asks
        // leaves it to the grace's end; a click that comes sooner makes it at once.
        if (itemLabel) {
            itemLabel->whenFirstAnswered([this] { makePanel(); });
            QTimer::singleShot(kTrayHostGraceMs, this, &TrayController::makePanel);
        } else {
            QTimer::singleShot(0, this, &TrayController::makePanel);
        }
    }
}

void TrayController::makePanel() {
    if (!progressPanel && mode == TrayMode::normal)
        progressPanel = new ProgressWindow(progress);
}

TrayController::~TrayController() {
    tray->setContextMenu(nullptr);
    tray->hide();
    delete std::exchange(journal, nullptr);
    delete std::exchange(settingsDialog, nullptr);
    delete std::exchange(progressPanel, nullptr);
    delete std::exchange(trayMenu, nullptr);
}

TrayController::TrayMode TrayController::decideTrayMode(const QProcessEnvironment& environment,
                                                        const QString& homeDirectory) {
    if (environment.contains(QStringLiteral("NORVEL_FORCE_TRAY")))
        return TrayMode::normal;
    if (environment.contains(QStringLiteral("NORVEL_HEADLESS_TRAY")))
        return TrayMode::headless;
    if (!QFileInfo::exists(homeDirectory + kPluginFile))
        return TrayMode::normal;
    QFile barLayout(homeDirectory + kBarLayoutFile);
    if (!barLayout.open(QIODevice::ReadOnly))
        return TrayMode::normal;
    const QJsonObject layout = QJsonDocument::fromJson(barLayout.readAll())
                                   .object()
                                   .value(QStringLiteral("bar"))
                                   .toObject()
                                   .value(QStringLiteral("layout"))
                                   .toObject();
    for (const char* section : {"left", "center", "right"}) {
        if (layoutHasNorvelProgress(layout.value(QLatin1String(section))))
            return TrayMode::headless;
    }
    return TrayMode::normal;
}

QList<int> TrayController::candleSizes(qreal devicePixelRatio) {
    const int slot = std::max(18, int(std::lround(22 * devicePixelRatio)));
    // Hosts pick the nearest size and scale it: a panel at twice the program's scale asks for twice the slot.
    QList<int> sizes = {16, 22, 24, 32, 44, 48, 64, slot, 2 * slot};
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

namespace {

// The candle's coverage, taking the ink.
QImage inked(const QImage& coverage, const QColor& ink) {
    QImage image = coverage;
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), ink);
    return image;
}

// The candle drawn for a square of that side: rendered at the size itself, so that its edges fall on the
// size's own pixels rather than on a scaled copy's.
QPixmap candleOfSide(QSvgRenderer& candle, int side, const QColor& ink, const QColor& edge) {
    // The edge takes a pixel at the slot's size, and as much more as the size grows.
    const int width = edge.isValid() ? std::max(1, int(std::lround(side / 22.0))) : 0;
    QImage coverage(side, side, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        candle.render(&painter, QRectF(width, width, side - 2 * width, side - 2 * width));
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (width > 0) {
        // The candle's shape grown by the edge's width, under the candle.
        const QImage rim = inked(coverage, edge);
        for (int dy = -width; dy <= width; ++dy)
            for (int dx = -width; dx <= width; ++dx)
                if ((dx || dy) && dx * dx + dy * dy <= width * width + 1)
                    painter.drawImage(QPoint(dx, dy), rim);
    }
    painter.drawImage(QPoint(0, 0), inked(coverage, ink));
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

QIcon TrayController::drawCandleIcon(qreal devicePixelRatio, const QColor& ink, const QColor& edge) {
    QSvgRenderer candle(kCandleResource);
    candle.setViewBox(kCandleExtent);
    QIcon icon;
    for (const int side : candleSizes(devicePixelRatio))
        icon.addPixmap(candleOfSide(candle, side, ink, edge), QIcon::Normal, QIcon::Off);
    // One ink is a template for hosts that recolour icons to suit their bar; two inks are meant as drawn.
    icon.setIsMask(!edge.isValid());
    return icon;
}

QColor TrayController::inkFor(PanelShade shade) {
    return shade == PanelShade::light ? kDarkInk : kLightInk;
}

QColor TrayController::edgeFor(PanelShade shade) {
    return shade == PanelShade::unknown ? kDarkInk : QColor();
}

TrayController::PanelShade TrayController::shadeFromDesktop(const QProcessEnvironment& environment,
                                                            const QString& configHome) {
    const QStringList desktops = desktopNames(environment);
    if (desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        return PanelShade::dark;
    // Other desktops' programs leave kdeglobals behind too; only KDE's own bar follows it.
    if (!desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive) || configHome.isEmpty())
        return PanelShade::unknown;
    const QSettings kdeGlobals(configHome + QStringLiteral("/kdeglobals"), QSettings::IniFormat);
    const QStringList rgb = kdeGlobals.value(QStringLiteral("Colors:Window/BackgroundNormal")).toStringList();
    if (rgb.size() < 3)
        return PanelShade::unknown;
    int channels[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        channels[i] = rgb[i].trimmed().toInt(&ok);
        if (!ok || channels[i] < 0 || channels[i] > 255)
            return PanelShade::unknown;
    }
    const QColor window(channels[0], channels[1], channels[2]);
    return window.lightnessF() >= 0.5 ? PanelShade::light : PanelShade::dark;
}

TrayController::PanelShade TrayController::shadeFromColorScheme(uint colorScheme) {
    switch (colorScheme) {
    case 1:
        return PanelShade::dark;
    case 2:
        return PanelShade::light;
    default:
        return PanelShade::unknown;
    }
}

// The panel's own word first, then the desktop's colour scheme, then its files.
TrayController::PanelShade TrayController::panelShade() const {
    if (desktopBarFixed)
        return desktopShade;
    if (xfcePanel && xfcePanel->shade() != PanelShade::unknown)
        return xfcePanel->shade();
    if (portalShade != PanelShade::unknown)
        return portalShade;
    return desktopShade;
}

QIcon TrayController::makeCandleIcon() const {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const qreal ratio = app ? app->devicePixelRatio() : 1.0;
    const PanelShade shade = panelShade();
    return drawCandleIcon(ratio, inkFor(shade), edgeFor(shade));
}

void TrayController::askPortalForColorScheme(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, method);
    call << kAppearance << kColorScheme;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kPortalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError()) {
            // Portals before version 2 of the settings interface know only Read.
            if (reply.error().type() == QDBusError::UnknownMethod && method != QLatin1String("Read"))
                askPortalForColorScheme(QStringLiteral("Read"));
            return;
        }
        portalShade = shadeFromColorScheme(unwrapped(reply.value().variant()).toUInt());
        refreshTrayIcon();
    });
}

void TrayController::onPortalSettingChanged(const QString& group, const QString& key,
                                            const QDBusVariant& value) {
    if (group != kAppearance || key != kColorScheme)
        return;
    portalShade = shadeFromColorScheme(unwrapped(value.variant()).toUInt());
    refreshTrayIcon();
}

void TrayController::warnUnlessTrayHostAppeared() {
    if (tray->isVisible() && !QSystemTrayIcon::isSystemTrayAvailable())
        qWarning("norvel: no StatusNotifierItem host. On Omarchy, install the norvel.progress bar widget; "
                 "elsewhere, a tray host is required.");
}

// The candle changes only with the panel's shade: a new icon makes every tray host fetch it again.
void TrayController::refreshTrayIcon() {
    if (!tray || !tray->isVisible())
        return;
    tray->setIcon(makeCandleIcon());
}

void TrayController::refreshTrayLabel() {
    if (!tray || !tray->isVisible())
        return;
    label =
        settings && settings->showMenuBarPercentage() && progress ? progress->dayPercentText() : QString();
    if (itemLabel)
        itemLabel->setLabel(label, label.isEmpty() ? QString() : kLabelGuide);
    QString tip = kProductName;
    if (progress) {
        tip += QStringLiteral(" · ") + progress->dayPercentText();
        if (settings && settings->language() != QLatin1String("en"))
            tip += QStringLiteral(" 剩余");
    }
    tray->setToolTip(tip);
}

void TrayController::rebuildMenu() {
    trayMenu->clear();
    const bool english = settings && settings->language() == QLatin1String("en");
    auto text = [english](const char* zh, const char* en) {
        return english ? QString::fromUtf8(en) : QString::fromUtf8(zh);
    };
    trayMenu->addAction(text("日记", "Journal"), this, &TrayController::openJournal);
    trayMenu->addAction(text("设置", "Settings"), this, &TrayController::openSettings);
    trayMenu->addSeparator();
    trayMenu->addAction(text("退出", "Quit"), this, &TrayController::quitApp);
}

void TrayController::onActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick &&
        reason != QSystemTrayIcon::MiddleClick)
        return;
    // A click may come before the panel's turn.
    makePanel();
    if (!progressPanel)
        return;
    progressPanel->toggleNear(tray->geometry());
}

bool TrayController::libraryBound() const {
    return !library || library->isBootstrapped();
}

void TrayController::libraryReady() {
    if (std::exchange(journalAwaited, false))
        openJournal();
    if (std::exchange(settingsAwaited, false))
        openSettings();
}

void TrayController::openJournal() {
    if (!libraryBound()) {
        journalAwaited = true;
        return;
    }
    if (!journal) {
        journal = new JournalWindow(library);
        connect(journal, &JournalWindow::openSettingsRequested, this, &TrayController::openSettings);
    }
    journal->openOrRaise();
}

void TrayController::openSettings() {
    if (!libraryBound()) {
        settingsAwaited = true;
        return;
    }
    if (!settingsDialog)
        settingsDialog = new SettingsWindow(settings, library, sync, exchange);
    settingsDialog->openOrRaise();
}

void TrayController::writeAndHideAll() {
    if (library)
        library->flushNow();
    if (journal)
        journal->hide();
    if (settingsDialog)
        settingsDialog->hide();
    if (progressPanel)
        progressPanel->hidePanel();
    tray->hide();
}

void TrayController::quitApp() {
    if (lossPrompt) {
        lossPrompt->raise();
        lossPrompt->activateWindow();
        return;
    }
    if (library)
        library->flushForQuit();
    if (library && (library->holdsUnwritableEdits() || !library->changeWaitingForDisk().isEmpty())) {
        askBeforeLosingEdits();
        return;
    }
    endProgram();
}

void TrayController::quitUnasked() {
    if (library)
        library->flushForQuit();
    if (library && !library->changeWaitingForDisk().isEmpty()) {
        // Each step of a change is whole on disk: the next start shows it made or not made. In English,
        // as the line about unwritten edits.
        std::fprintf(stderr, "norvel: quitting while a change still waits for the disk: %s\n",
                     qPrintable(library->changeWaitingForDisk(true)));
        std::fflush(stderr);
    }
    endProgram();
}

void TrayController::keepUnwrittenWords() {
    if (!library || !library->holdsUnwritableEdits())
        return;
    QString kept;
    QString failure;
    if (library->keepUnwrittenWords(&kept, &failure))
        return;
    // Only where even the rescue file cannot be written. The line is English, so the reasons are the
    // system's own words rather than the window's.
    std::fprintf(stderr,
                 "norvel: quitting with edits to the journal \"%s\" that could not be written: %s; nor could "
                 "they be kept in %s: %s\n",
                 qPrintable(library->activeJournalName()), qPrintable(library->lastSaveSystemError()),
                 qPrintable(library->rescueFile()), qPrintable(failure));
    std::fflush(stderr);
}

void TrayController::endProgram() {
    delete lossPrompt.data();
    writeAndHideAll();
    // Before the end's own waits: the rescue file is on the home disk, not on the journals' drive.
    keepUnwrittenWords();
    // exit() rather than quit(): a quit request may be refused by windows that veto closing, and
    // ours turn every close into hiding.
    QCoreApplication::exit(0);
}

QMessageBox* TrayController::unwrittenEditsPrompt() const {
    return lossPrompt.data();
}

bool TrayController::english() const {
    return settings && settings->language() == QLatin1String("en");
}

// Asked without a nested event loop: the program goes on (and a signal may still end it) while the
// question is open.
void TrayController::askBeforeLosingEdits() {
    const bool en = english();
    QString name = library->activeJournalName();
    if (name.isEmpty())
        name = en ? QStringLiteral("Main Journal") : QStringLiteral("主日记本");
    const bool edits = library->holdsUnwritableEdits();
    // A journal change (a new journal, a rename, a deletion...) the disk has not answered: the words
    // of the journal are not at stake, but the change is.
    const QString change = library->changeWaitingForDisk();
    QString title;
    QStringList lines;
    if (edits) {
        title = en ? QStringLiteral("Edits to \u201C%1\u201D could not be saved").arg(name)
                   : QStringLiteral("「%1」有编辑未能保存").arg(name);
        lines << (en ? QStringLiteral("The journal could not be written: %1").arg(library->lastSaveError())
                     : QStringLiteral("日记无法写入：%1").arg(library->lastSaveError()));
    } else {
        title = en ? QStringLiteral("A change still waits for the disk") : QStringLiteral("有一项更改仍在等待磁盘");
    }
    if (!change.isEmpty())
        lines << (en ? QStringLiteral("Not yet on the disk: %1.").arg(change)
                     : QStringLiteral("尚未写入磁盘：%1。").arg(change));
    const QString rescue = library->rescueFile();
    if (edits && rescue.isEmpty())
        lines << (en ? QStringLiteral("If Norvel quits now, these edits are lost.")
                     : QStringLiteral("现在退出，这些编辑将会丢失。"));
    else if (edits)
        lines << (en ? QStringLiteral("If Norvel quits now, these edits are kept in %1 and go back into their "
                                      "days at a later start, once the journal can be written.")
                           .arg(rescue)
                     : QStringLiteral("现在退出，这些编辑会保存在 %1，以后启动、日记本能够写入时放回原来的日子。")
                           .arg(rescue));
    if (!change.isEmpty())
        lines << (en ? QStringLiteral("If Norvel quits now, the change may not be made.")
                     : QStringLiteral("现在退出，这项更改可能不会完成。"));
    auto* box = new QMessageBox(QMessageBox::Warning, kProductName, title);
    box->setObjectName(QStringLiteral("unwrittenEditsPrompt"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setInformativeText(lines.join(QLatin1Char('\n')));
    QPushButton* keep =
        box->addButton(en ? QStringLiteral("Keep Norvel Open") : QStringLiteral("保持诺维日记打开"),
                       QMessageBox::RejectRole);
    QPushButton* lose = box->addButton(
        edits && rescue.isEmpty() ? (en ? QStringLiteral("Quit and Lose Them") : QStringLiteral("退出并丢弃编辑"))
        : edits                   ? (en ? QStringLiteral("Quit and Keep Them There") : QStringLiteral("退出并另存编辑"))
                                  : (en ? QStringLiteral("Quit Anyway") : QStringLiteral("仍然退出")),
        QMessageBox::DestructiveRole);
    keep->setObjectName(QStringLiteral("keepOpenButton"));
    lose->setObjectName(QStringLiteral("quitAndLoseButton"));
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    connect(box, &QMessageBox::finished, this, [this, box, lose] {
        lossPrompt.clear(); // answered: the next Quit asks afresh
        if (box->clickedButton() == lose)
            QTimer::singleShot(0, this, &TrayController::endProgram);
    });
    lossPrompt = box;
    box->show();
    box->raise();
    box->activateWindow();
}
