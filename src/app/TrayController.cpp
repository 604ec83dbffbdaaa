#include "app/TrayController.h"

#include "app/JournalWindow.h"
#include "app/ProgressWindow.h"
#include "app/SettingsWindow.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/TimeProgress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString kProductName = QStringLiteral("诺维日记");
const QString kWidgetId = QStringLiteral("norvel.progress");
const QString kPluginFile = QStringLiteral("/.config/omarchy/plugins/norvel.progress/Panel.qml");
const QString kBarLayoutFile = QStringLiteral("/.config/omarchy/shell.json");
const QString kCandleResource = QStringLiteral(":/candle.svg");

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

} // namespace

TrayController::TrayController(TimeProgress* progress, JournalLibrary* library, AppSettings* settings,
                               QObject* parent)
    : QObject(parent), progress(progress), library(library), settings(settings),
      mode(decideTrayMode(QProcessEnvironment::systemEnvironment(), QDir::homePath())) {
    const bool normal = mode == TrayMode::normal;
    if (normal)
        progressPanel = new ProgressWindow(progress);

    trayMenu = new QMenu;
    rebuildMenu();

    tray = new QSystemTrayIcon(this);
    tray->setIcon(makeCandleIcon());
    tray->setContextMenu(trayMenu);
    tray->setVisible(normal);
    refreshTrayIcon();

    if (normal)
        connect(tray, &QSystemTrayIcon::activated, this, &TrayController::onActivated);
    if (progress)
        connect(progress, &TimeProgress::updated, this, &TrayController::refreshTrayIcon);
    if (settings) {
        connect(settings, &AppSettings::showMenuBarPercentageChanged, this, &TrayController::refreshTrayIcon);
        connect(settings, &AppSettings::languageChanged, this, &TrayController::rebuildMenu);
    }
    // Made after the entry point's own hook, so this one runs second.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TrayController::writeAndHideAll);

    if (normal && !QSystemTrayIcon::isSystemTrayAvailable())
        qWarning("norvel: no StatusNotifierItem host. On Omarchy, install the norvel.progress bar widget; "
                 "elsewhere, a tray host is required.");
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

QIcon TrayController::drawCandleIcon(qreal devicePixelRatio, const QColor& tint,
                                     const QString& percentNumber) {
    QSvgRenderer candle(kCandleResource);
    const int h = std::max(18, int(std::lround(22 * devicePixelRatio)));
    const bool withPercent = !percentNumber.isEmpty();
    const int t = withPercent ? int(1.7 * h) : 0;

    QPixmap pixmap(h + t, h);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    candle.render(&painter, QRectF(0, 0, h, h));
    // Keeps the candle's coverage and takes the tint, so one drawing reads on dark and light bars.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, h, h), tint);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (withPercent) {
        QFont font = painter.font();
        font.setPixelSize(9 * h <= 197 ? 8 : 9 * h / 22);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(tint);
        painter.drawText(QRect(h - 2, 0, t + 2, h), Qt::AlignLeft | Qt::AlignVCenter,
                         percentNumber + QLatin1Char('%'));
    }
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);

    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    // A bare candle is a template the tray host may recolour; with text it is a picture.
    icon.setIsMask(!withPercent);
    return icon;
}

QIcon TrayController::makeCandleIcon() const {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const qreal ratio = app ? app->devicePixelRatio() : 1.0;
    QColor tint = app ? QGuiApplication::palette().color(QPalette::WindowText) : QColor();
    if (!tint.isValid() || tint.alpha() == 0)
        tint = Qt::white;
    const bool withPercent = settings && settings->showMenuBarPercentage() && progress;
    return drawCandleIcon(ratio, tint, withPercent ? progress->dayPercentNumber() : QString());
}

void TrayController::refreshTrayIcon() {
    if (!tray || !tray->isVisible())
        return;
    tray->setIcon(makeCandleIcon());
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
    if (!progressPanel)
        return;
    progressPanel->toggleNear(tray->geometry());
}

void TrayController::openJournal() {
    if (!journal) {
        journal = new JournalWindow(library);
        connect(journal, &JournalWindow::openSettingsRequested, this, &TrayController::openSettings);
    }
    journal->openOrRaise();
}

void TrayController::openSettings() {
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
    writeAndHideAll();
    // exit() rather than quit(): a quit request may be refused by windows that veto closing, and
    // ours turn every close into hiding.
    QCoreApplication::exit(0);
}
