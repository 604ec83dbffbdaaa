#include "app/TrayControllerItemLabel.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QMetaClassInfo>

#include <utility>

namespace {

const char* const kItemInterface = "org.kde.StatusNotifierItem";
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// How many unused instance numbers in a row end the search: tray icons that were never shown have
// numbers but no connection.
constexpr int kNumberGap = 32;

// Qt's adaptor for the item interface on that object, when it has one that is not ours.
QObject* qtItemAdaptor(QObject* item) {
    for (QObject* child : item->children()) {
        const QMetaObject* meta = child->metaObject();
        const int info = meta->indexOfClassInfo("D-Bus Interface");
        if (qobject_cast<QDBusAbstractAdaptor*>(child) && !qobject_cast<TrayItemLabel*>(child) && info >= 0 &&
            qstrcmp(meta->classInfo(info).value(), kItemInterface) == 0)
            return child;
    }
    return nullptr;
}

} // namespace

// One image of an icon, (width, height, ARGB bytes): gives empty image lists their signature.
struct TrayItemImage {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
Q_DECLARE_METATYPE(TrayItemImage)

QDBusArgument& operator<<(QDBusArgument& argument, const TrayItemImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TrayItemImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.bytes;
    argument.endStructure();
    return argument;
}

namespace {

// Writes Qt's value with Qt's marshaller; false when there is none to write.
bool marshallQtValue(QDBusArgument& argument, const QVariant& value) {
    return value.isValid() && QDBusMetaType::marshall(argument, value.metaType(), value.constData());
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PassedImages& images) {
    if (!marshallQtValue(argument, images.value))
        argument << QList<TrayItemImage>();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PassedImages&) {
    QList<TrayItemImage> ignored;
    argument >> ignored;
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PassedToolTip& toolTip) {
    if (!marshallQtValue(argument, toolTip.value)) {
        argument.beginStructure();
        argument << QString() << QList<TrayItemImage>() << QString() << QString();
        argument.endStructure();
    }
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PassedToolTip&) {
    QString iconName, title, description;
    QList<TrayItemImage> images;
    argument.beginStructure();
    argument >> iconName >> images >> title >> description;
    argument.endStructure();
    return argument;
}

TrayItemLabel::TrayItemLabel(QObject* item, QObject* qtAdaptor) : QDBusAbstractAdaptor(item), qt(qtAdaptor) {
    // The bus answers for one adaptor per interface, the last one made: from now on this one. Qt keeps
    // emitting on its own, so its signals are passed on.
    setAutoRelaySignals(false);
    static const bool registered = [] {
        qDBusRegisterMetaType<TrayItemImage>();
        qDBusRegisterMetaType<QList<TrayItemImage>>();
        qDBusRegisterMetaType<PassedImages>();
        qDBusRegisterMetaType<PassedToolTip>();
        return true;
    }();
    Q_UNUSED(registered)
    connect(qtAdaptor, SIGNAL(NewTitle()), this, SIGNAL(NewTitle()));
    connect(qtAdaptor, SIGNAL(NewIcon()), this, SIGNAL(NewIcon()));
    connect(qtAdaptor, SIGNAL(NewAttentionIcon()), this, SIGNAL(NewAttentionIcon()));
    connect(qtAdaptor, SIGNAL(NewOverlayIcon()), this, SIGNAL(NewOverlayIcon()));
    connect(qtAdaptor, SIGNAL(NewMenu()), this, SIGNAL(NewMenu()));
    connect(qtAdaptor, SIGNAL(NewToolTip()), this, SIGNAL(NewToolTip()));
    connect(qtAdaptor, SIGNAL(NewStatus(QString)), this, SIGNAL(NewStatus(QString)));
}

TrayItemLabel* TrayItemLabel::attachToQtItem() {
    // Qt gives every tray icon's item a connection of its own, named after the process and a running
    // number, and puts the item object on it when the icon is shown.
    const QString prefix =
        QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid());
    QObject* newest = nullptr;
    QObject* adaptor = nullptr;
    for (int number = 1, lastConnected = 0; number <= lastConnected + kNumberGap; ++number) {
        const QDBusConnection connection(prefix + QString::number(number));
        if (!connection.isConnected())
            continue;
        lastConnected = number;
        QObject* item = connection.objectRegisteredAt(kItemPath);
        if (!item || item->findChild<TrayItemLabel*>(QString(), Qt::FindDirectChildrenOnly))
            continue;
        if (QObject* found = qtItemAdaptor(item)) {
            newest = item;
            adaptor = found;
        }
    }
    return newest ? new TrayItemLabel(newest, adaptor) : nullptr;
}

void TrayItemLabel::setLabel(const QString& label, const QString& guide) {
    if (label == text && guide == guideText)
        return;
    text = label;
    guideText = guide;
    emit XAyatanaNewLabel(text, guideText);
}

QVariant TrayItemLabel::passed(const char* name) const {
    // Queued: it runs once this read's answer is on its way.
    if (firstAnswered)
        QMetaObject::invokeMethod(const_cast<TrayItemLabel*>(this), std::exchange(firstAnswered, {}),
                                  Qt::QueuedConnection);
    return qt ? qt->property(name) : QVariant();
}

void TrayItemLabel::ContextMenu(int x, int y) {
    if (qt)
        QMetaObject::invokeMethod(qt, "ContextMenu", Q_ARG(int, x), Q_ARG(int, y));
}

void TrayItemLabel::Activate(int x, int y) {
    if (qt)
        QMetaObject::invokeMethod(qt, "Activate", Q_ARG(int, x), Q_ARG(int, y));
}

void TrayItemLabel::SecondaryActivate(int x, int y) {
    if (qt)
        QMetaObject::invokeMethod(qt, "SecondaryActivate", Q_ARG(int, x), Q_ARG(int, y));
}

void TrayItemLabel::Scroll(int delta, const QString& orientation) {
    if (qt)
        QMetaObject::invokeMethod(qt, "Scroll", Q_ARG(int, delta), Q_ARG(QString, orientation));
}

void TrayItemLabel::ProvideXdgActivationToken(const QString& token) {
    if (qt)
        QMetaObject::invokeMethod(qt, "ProvideXdgActivationToken", Q_ARG(QString, token));
}
