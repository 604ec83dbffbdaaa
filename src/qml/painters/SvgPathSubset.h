#pragma once

#include <QPainterPath>
#include <QStringView>

// Absolute SVG path data with M, L, H, V, Q, C and Z, numbers separated by spaces or commas: the
// forms the program's own glyph tables are written in. Anything else ends the path where it stands.
QPainterPath svgPathSubset(QStringView data);
