/*
 * Holds plain theme settings behind Qt properties that share one change signal, so a single write
 * makes QML re-read whatever is bound to any of them.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// The few settings the theme reads, set freely by a test (the real object normalises and persists).
class SettingsStandIn : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appearance MEMBER appearance NOTIFY changed)
    Q_PROPERTY(QString resolvedScheme MEMBER resolvedScheme NOTIFY changed)
    Q_PROPERTY(QString phase MEMBER phase NOTIFY changed)
    Q_PROPERTY(QString pnlColorConvention MEMBER pnlColorConvention NOTIFY changed)
    Q_PROPERTY(QString journalFontName MEMBER journalFontName NOTIFY changed)
    Q_PROPERTY(bool omarchyAvailable MEMBER omarchyAvailable NOTIFY changed)
    Q_PROPERTY(QVariantMap omarchyColors MEMBER omarchyColors NOTIFY changed)
    Q_PROPERTY(bool isChinese MEMBER isChinese NOTIFY changed)

  public:
    QString appearance = QStringLiteral("dark");
    QString resolvedScheme = QStringLiteral("dark");
    QString phase = QStringLiteral("night");
    QString pnlColorConvention = QStringLiteral("greenUp");
    QString journalFontName;
    bool omarchyAvailable = false;
    QVariantMap omarchyColors;
    bool isChinese = true;

    // Tests should change values through here after QML has bound to them, since assigning a field
    // directly emits nothing. The name must match a declared property exactly; setProperty would
    // otherwise create a dynamic property and leave the field as it was.
    template <typename T> void set(const char* name, const T& value) {
        setProperty(name, QVariant::fromValue(value)); // MEMBER properties announce the change
    }

  signals:
    void changed();
};
