#pragma once

#include <QPoint>
#include <QQuickView>
#include <QRect>
#include <QSize>

class TimeProgress;

// The small frameless panel beside the tray icon with the day, week, month and year figures. It hides
// as soon as it loses the focus, so a click anywhere else closes it.
class ProgressWindow : public QQuickView {
    Q_OBJECT

  public:
    explicit ProgressWindow(TimeProgress* progress, QWindow* parent = nullptr);

    void hidePanel();
    // Beside the anchor (the tray icon's geometry), inside the screen's available area.
    void placeNear(const QRect& anchor);
    void toggleNear(const QRect& anchor);

    // Where a panel of this size goes for this anchor within this area; an invalid anchor (a tray
    // host that reports no geometry) puts it in the area's top right corner.
    static QPoint panelPosition(const QRect& anchor, const QRect& available, const QSize& size);

  protected:
    bool event(QEvent* event) override;
};
