#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class QDBusVariant;

// What the bar the tray icon sits on looks like, as far as the desktop tells.
enum class PanelShade { unknown, dark, light };

// XFCE's panel keeps its look in the session's settings service (xfconf): its dark-mode switch, and
// otherwise the GTK theme. Read once it is on the bus and followed while the program runs; never started
// by asking, so that other desktops are left alone.
class XfcePanelShade : public QObject {
    Q_OBJECT

  public:
    explicit XfcePanelShade(QObject* parent = nullptr);

    PanelShade shade() const { return current; }
    // From the panel's settings (null when the panel has none) and the GTK theme's name: the dark-mode
    // switch makes it dark, and without it the panel takes the theme's colours.
    static PanelShade shadeFrom(const QVariantMap& panelSettings, const QString& themeName);

  signals:
    void changed();

  private slots:
    void onPropertyChanged(const QString& channel, const QString& property, const QDBusVariant& value);
    void onPropertyRemoved(const QString& channel, const QString& property);

  private:
    void askAll();
    void settle();

    QVariantMap panel;
    QString theme;
    PanelShade current = PanelShade::unknown;
};
