#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

// Values of Qt's item adaptor that have types of Qt's own: they go onto the bus through Qt's marshaller,
// each wrapped in a type of the same D-Bus signature so that the bus lists them.
struct PassedImages { // a(iiay)
    QVariant value;
};
struct PassedToolTip { // (sa(iiay)ss)
    QVariant value;
};
Q_DECLARE_METATYPE(PassedImages)
Q_DECLARE_METATYPE(PassedToolTip)

// Qt's StatusNotifierItem has no label, yet the AppIndicator hosts show one beside the icon. This
// adaptor takes the place of Qt's own on the item object Qt put on the bus: it answers for the item's
// interface by handing every property, method and signal through to Qt's adaptor, and adds the label.
class TrayItemLabel : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.kde.StatusNotifierItem\">\n"
                "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
                "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
                "    <property name=\"XAyatanaLabel\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"XAyatanaLabelGuide\" type=\"s\" access=\"read\"/>\n"
                "    <method name=\"ProvideXdgActivationToken\">\n"
                "      <arg name=\"token\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"ContextMenu\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Activate\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SecondaryActivate\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Scroll\">\n"
                "      <arg name=\"delta\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"orientation\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"NewTitle\"/>\n"
                "    <signal name=\"NewIcon\"/>\n"
                "    <signal name=\"NewAttentionIcon\"/>\n"
                "    <signal name=\"NewOverlayIcon\"/>\n"
                "    <signal name=\"NewMenu\"/>\n"
                "    <signal name=\"NewToolTip\"/>\n"
                "    <signal name=\"NewStatus\">\n"
                "      <arg name=\"status\" type=\"s\"/>\n"
                "    </signal>\n"
                "    <signal name=\"XAyatanaNewLabel\">\n"
                "      <arg name=\"label\" type=\"s\"/>\n"
                "      <arg name=\"guide\" type=\"s\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(QString Category READ readCategory)
    Q_PROPERTY(QString Id READ readId)
    Q_PROPERTY(QString Title READ readTitle)
    Q_PROPERTY(QString Status READ readStatus)
    Q_PROPERTY(QDBusObjectPath Menu READ readMenu)
    Q_PROPERTY(bool ItemIsMenu READ readItemIsMenu)
    Q_PROPERTY(QString IconName READ readIconName)
    Q_PROPERTY(PassedImages IconPixmap READ readIconPixmap)
    Q_PROPERTY(QString OverlayIconName READ readOverlayIconName)
    Q_PROPERTY(PassedImages OverlayIconPixmap READ readOverlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ readAttentionIconName)
    Q_PROPERTY(PassedImages AttentionIconPixmap READ readAttentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ readAttentionMovieName)
    Q_PROPERTY(PassedToolTip ToolTip READ readToolTip)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ guide)

  public:
    // Takes over the item of the newest visible Qt tray icon of this process; null when Qt shows its
    // icons another way (an embedded tray window) or none at all.
    static TrayItemLabel* attachToQtItem();

    QString label() const { return text; }
    QString guide() const { return guideText; }
    // The label beside the icon, and the longest text it takes, so the host can keep its width.
    void setLabel(const QString& label, const QString& guide);
    // Run once a host has read the item for the first time and has had its answer. Not a signal: an
    // adaptor's signals go onto the bus.
    void whenFirstAnswered(std::function<void()> run) { firstAnswered = std::move(run); }

  public slots:
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);
    void ProvideXdgActivationToken(const QString& token);

  signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewMenu();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

  private:
    TrayItemLabel(QObject* item, QObject* qtAdaptor);
    QVariant passed(const char* name) const;

#define NORVEL_PASSED(Type, Name)                                                                            \
    Type read##Name() const {                                                                                \
        return Type{passed(#Name)};                                                                          \
    }
#define NORVEL_PASSED_AS(Type, Name)                                                                         \
    Type read##Name() const {                                                                                \
        return passed(#Name).value<Type>();                                                                  \
    }
    NORVEL_PASSED_AS(QString, Category)
    NORVEL_PASSED_AS(QString, Id)
    NORVEL_PASSED_AS(QString, Title)
    NORVEL_PASSED_AS(QString, Status)
    NORVEL_PASSED_AS(QDBusObjectPath, Menu)
    NORVEL_PASSED_AS(bool, ItemIsMenu)
    NORVEL_PASSED_AS(QString, IconName)
    NORVEL_PASSED(PassedImages, IconPixmap)
    NORVEL_PASSED_AS(QString, OverlayIconName)
    NORVEL_PASSED(PassedImages, OverlayIconPixmap)
    NORVEL_PASSED_AS(QString, AttentionIconName)
    NORVEL_PASSED(PassedImages, AttentionIconPixmap)
    NORVEL_PASSED_AS(QString, AttentionMovieName)
    NORVEL_PASSED(PassedToolTip, ToolTip)
#undef NORVEL_PASSED_AS
#undef NORVEL_PASSED

    QPointer<QObject> qt;
    mutable std::function<void()> firstAnswered;
    QString text;
    QString guideText;
};
