/*
 * Works out over the session bus whether XFCE's panel is dark or light, from a local copy of the
 * panel's settings and the theme's name. Replies to askAll and later change signals both write
 * into that copy and then go through settle, which derives the shade afresh and announces it only
 * when it differs. The calls are asynchronous, so the shade stays unknown until panel settings
 * arrive.
 */
#include "app/XfcePanelShade.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.xfce.Xfconf");
const QString kPath = QStringLiteral("/org/xfce/Xfconf");
const QString kInterface = QStringLiteral("org.xfce.Xfconf");
const QString kPanelChannel = QStringLiteral("xfce4-panel");
const QString kPanels = QStringLiteral("/panels");
const QString kDarkMode = QStringLiteral("/panels/dark-mode");
const QString kThemeChannel = QStringLiteral("xsettings");
const QString kThemeName = QStringLiteral("/Net/ThemeName");
constexpr int kTimeoutMs = 3000;

// Peels nested D-Bus variants down to the plain value; an invalid value passes through and later
// reads as false or an empty string.
QVariant unwrapped(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

QDBusMessage call(const QString& method, const QString& channel, const QString& property) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message << channel << property;
    // Outside XFCE the settings service may be installed yet not running: it is not started for us.
    message.setAutoStartService(false);
    return message;
}

} // namespace

XfcePanelShade::XfcePanelShade(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before askAll, so that a change made while the first questions are under way is
    // not missed.
    bus.connect(kService, kPath, kInterface, QStringLiteral("PropertyChanged"), this,
                SLOT(onPropertyChanged(QString, QString, QDBusVariant)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("PropertyRemoved"), this,
                SLOT(onPropertyRemoved(QString, QString)));
    // The panel and its settings service may start after the program, as at a login.
    auto* watcher = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &XfcePanelShade::askAll);
    askAll();
}

PanelShade XfcePanelShade::shadeFrom(const QVariantMap& panelSettings, const QString& themeName) {
    // An error reply leaves the map empty too, so a theme name alone never yields a shade.
    if (panelSettings.isEmpty())
        return PanelShade::unknown;
    // A missing switch reads as false, and false leaves the choice to the theme: with
    // "Adwaita-dark" the panel is still dark, with an empty name it is light.
    if (unwrapped(panelSettings.value(kDarkMode)).toBool())
        return PanelShade::dark;
    if (themeName.contains(QLatin1String("dark"), Qt::CaseInsensitive))
        return PanelShade::dark;
    return PanelShade::light;
}

// The two replies may come in either order and each one settles. With the switch off, panel
// settings arriving before the name "Adwaita-dark" give light first, then dark, and changed is
// emitted twice.
void XfcePanelShade::askAll() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto* panelCall = new QDBusPendingCallWatcher(
        bus.asyncCall(call(QStringLiteral("GetAllProperties"), kPanelChannel, kPanels), kTimeoutMs), this);
    connect(panelCall, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        const QDBusPendingReply<QVariantMap> properties = *reply;
        // Replaces the whole map; an error drops what was known, and the shade goes back to
        // unknown.
        panel = properties.isError() ? QVariantMap() : properties.value();
        settle();
    });
    auto* themeCall = new QDBusPendingCallWatcher(
        bus.asyncCall(call(QStringLiteral("GetProperty"), kThemeChannel, kThemeName), kTimeoutMs), this);
    connect(themeCall, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        const QDBusPendingReply<QDBusVariant> name = *reply;
        theme = name.isError() ? QString() : unwrapped(name.value().variant()).toString();
        settle();
    });
}

void XfcePanelShade::onPropertyChanged(const QString& channel, const QString& property,
                                       const QDBusVariant& value) {
    if (channel == kPanelChannel && property.startsWith(kPanels))
        panel.insert(property, unwrapped(value.variant()));
    else if (channel == kThemeChannel && property == kThemeName)
        theme = unwrapped(value.variant()).toString();
    else
        return;
    settle();
}

void XfcePanelShade::onPropertyRemoved(const QString& channel, const QString& property) {
    // Removing the last entry makes the shade unknown; removing just the switch hands the choice
    // to the theme.
    if (channel == kPanelChannel && property.startsWith(kPanels))
        panel.remove(property);
    else if (channel == kThemeChannel && property == kThemeName)
        theme.clear();
    else
        return;
    settle();
}

void XfcePanelShade::settle() {
    const PanelShade next = shadeFrom(panel, theme);
    if (next == current)
        return;
    // Stored before the signal, so that a slot calling shade() gets the new value.
    current = next;
    emit changed();
}
