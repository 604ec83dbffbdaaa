#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWindow;

// Keeps a window inside the available area of its screen (the screen less its panels and docks), in the
// window's own logical pixels, whatever the scale.
namespace WindowPlacement {

// Where a window of that geometry goes: no larger than the area (but never below its minimum size), and
// moved as little as it takes to lie inside it, its frame included. Centred instead when asked. A window
// larger than the area even at its minimum size keeps its top left corner in the area's, so that its title
// and first row can be reached.
QRect fitted(const QRect& available, const QRect& geometry, const QSize& minimum, const QMargins& frame,
             bool centre);

// Applies it on the window's screen, or the primary screen; does nothing without a screen.
void fitInsideScreen(QWindow* window, bool centre);

} // namespace WindowPlacement
