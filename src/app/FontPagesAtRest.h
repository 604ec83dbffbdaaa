#pragma once

#include <QtGlobal>

class QObject;
class QWindow;

// While every window of the program is hidden, the font files' pages that drawing its pages read stay
// mapped into the program: CJK fonts are large, and reading a few glyphs brings in megabytes around
// them. They are the file's own bytes, read-only, so the program lets go of them at rest; the next
// window shown reads again what it needs, from the system's file cache.
namespace FontPagesAtRest {

// From now on, each time the window hides and no window of the program is left shown.
void letGoWhenAllHidden(QWindow* window);

// On the event loop's next turn, if no window of the program is shown then: a page made hidden, as the
// tray's panel is at start, read its fonts too.
void letGoSoonIfAllHidden(QObject* context);

// Lets go of the pages of every read-only font file mapping of the process; how many bytes it covered.
qint64 letGoNow();

} // namespace FontPagesAtRest
