#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <QString>

// The program's small vector glyphs, chosen by name and drawn in a 16 × 16 design box stretched to
// the item. A painted item, because a page shows dozens of glyphs and each as vector shapes costs a
// dozen objects and an offscreen layer. A name it does not know draws nothing.
class GlyphPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

  public:
    explicit GlyphPainter(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

  signals:
    void nameChanged();
    void colorChanged();

  private:
    QString name_;
    QColor color_{0x33, 0x29, 0x1A};
};
