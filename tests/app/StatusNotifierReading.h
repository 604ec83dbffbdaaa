#pragma once

// Reading a StatusNotifierItem and its menu the way a tray host does, over the test's private bus.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <utility>
#include <vector>

inline QVariant getProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                            const QString& interface, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

struct ItemPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes; // ARGB32 in network order
};

// An array of (width, height, bytes), as IconPixmap and a tooltip's icon carry it.
inline std::vector<ItemPixmap> readPixmaps(const QDBusArgument& argument) {
    std::vector<ItemPixmap> pixmaps;
    argument.beginArray();
    while (!argument.atEnd()) {
        ItemPixmap pixmap;
        argument.beginStructure();
        argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
        argument.endStructure();
        pixmaps.push_back(std::move(pixmap));
    }
    argument.endArray();
    return pixmaps;
}

// The title of an item's tooltip: (icon name, icon pixmaps, title, description).
inline QString toolTipTitle(const QVariant& value) {
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString iconName, title, description;
    argument.beginStructure();
    argument >> iconName;
    readPixmaps(argument);
    argument >> title >> description;
    argument.endStructure();
    return title;
}

// The top level of a com.canonical.dbusmenu layout: each item's id and properties.
inline std::vector<std::pair<int, QVariantMap>> menuItems(const QDBusArgument& layout) {
    std::vector<std::pair<int, QVariantMap>> items;
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProperties;
        item.beginStructure();
        item >> childId >> childProperties;
        item.endStructure();
        items.emplace_back(childId, childProperties);
    }
    layout.endArray();
    layout.endStructure();
    return items;
}

// The labels of the visible top-level items; a separator reads "|".
inline QStringList menuLabels(const QDBusArgument& layout) {
    QStringList labels;
    for (const auto& [id, properties] : menuItems(layout))
        if (properties.value(QStringLiteral("visible"), true).toBool())
            labels.append(properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                              ? QStringLiteral("|")
                              : properties.value(QStringLiteral("label")).toString());
    return labels;
}

// The id of the top-level item with that label; 0 when none has it.
inline int menuItemId(const QDBusArgument& layout, const QString& label) {
    int found = 0;
    for (const auto& [id, properties] : menuItems(layout))
        if (properties.value(QStringLiteral("label")).toString() == label)
            found = id;
    return found;
}

// Clicks the item's top-level menu entry with that label as a tray host does, without waiting for
// what it sets off; `justBefore` runs as the click is sent. An empty text when it was sent, otherwise
// why not.
inline QString clickMenuItem(const QDBusConnection& bus, const QString& service, const QString& itemPath,
                             const QString& label, const std::function<void()>& justBefore = {}) {
    const QString menuPath = getProperty(bus, service, itemPath, QStringLiteral("org.kde.StatusNotifierItem"),
                                         QStringLiteral("Menu"))
                                 .value<QDBusObjectPath>()
                                 .path();
    QDBusMessage getLayout = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                            QStringLiteral("GetLayout"));
    getLayout << 0 << -1 << QStringList();
    // A loaded machine may still be busy with the keys just typed.
    const QDBusMessage layout = bus.call(getLayout, QDBus::Block, 20000);
    if (layout.arguments().size() != 2)
        return QStringLiteral("no menu layout: ") + layout.errorMessage();
    const int id = menuItemId(layout.arguments().at(1).value<QDBusArgument>(), label);
    if (id <= 0)
        return QStringLiteral("no menu item ") + label;
    QDBusMessage click = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                        QStringLiteral("Event"));
    click << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    if (justBefore)
        justBefore();
    bus.call(click, QDBus::NoBlock);
    return {};
}
