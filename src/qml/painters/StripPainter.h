#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The ruled paper of a burn strip with the stain of the elapsed share: a rounded track, its hour
// ticks, the stain up to an irregular burnt edge at `frontier`, and the border. One painted item
// in place of a tick object per hour and a vector shape, which the software renderer also drew
// outside the clip of a scrolled list.
class StripPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor paper READ paper WRITE setPaper NOTIFY looksChanged)
    Q_PROPERTY(QColor rule READ rule WRITE setRule NOTIFY looksChanged)
    Q_PROPERTY(QColor stainFrom READ stainFrom WRITE setStainFrom NOTIFY looksChanged)
    Q_PROPERTY(QColor stainTo READ stainTo WRITE setStainTo NOTIFY looksChanged)
    Q_PROPERTY(int ticks READ ticks WRITE setTicks NOTIFY looksChanged)
    Q_PROPERTY(qreal frontier READ frontier WRITE setFrontier NOTIFY looksChanged)
    Q_PROPERTY(bool showsStain READ showsStain WRITE setShowsStain NOTIFY looksChanged)

  public:
    explicit StripPainter(QQuickItem* parent = nullptr);

    QColor paper() const { return paper_; }
    QColor rule() const { return rule_; }
    QColor stainFrom() const { return stainFrom_; }
    QColor stainTo() const { return stainTo_; }
    int ticks() const { return ticks_; }
    qreal frontier() const { return frontier_; }
    bool showsStain() const { return showsStain_; }
    void setPaper(const QColor& c) { change(paper_, c); }
    void setRule(const QColor& c) { change(rule_, c); }
    void setStainFrom(const QColor& c) { change(stainFrom_, c); }
    void setStainTo(const QColor& c) { change(stainTo_, c); }
    void setTicks(int n) { change(ticks_, n); }
    void setFrontier(qreal x) { change(frontier_, x); }
    void setShowsStain(bool shows) { change(showsStain_, shows); }

    void paint(QPainter* painter) override;

  signals:
    void looksChanged();

  private:
    template <typename T> void change(T& member, const T& value) {
        if (member == value)
            return;
        member = value;
        emit looksChanged();
        update();
    }

    QColor paper_{Qt::transparent};
    QColor rule_{Qt::transparent};
    QColor stainFrom_{Qt::transparent};
    QColor stainTo_{Qt::transparent};
    int ticks_ = 24;
    qreal frontier_ = 0;
    bool showsStain_ = false;
};

// A soft round glow: `color` at the centre fading to nothing at the edge of the item.
class GlowPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

  public:
    explicit GlowPainter(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

  signals:
    void colorChanged();

  private:
    QColor color_{Qt::transparent};
};
