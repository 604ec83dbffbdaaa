import QtQuick
import qml.painters

// Small vector glyphs chosen by name (`name`, `color`), drawn in a 16 × 16 box scaled to `size`, so
// the program ships no icon images. A name it does not know draws nothing.
GlyphPainter {
    property real size: 16

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
}
