#include "qml/painters/SvgPathSubset.h"

#include <gtest/gtest.h>

#include <QList>
#include <QPointF>

namespace {

struct Element {
    QPainterPath::ElementType type;
    QPointF at;
    bool operator==(const Element&) const = default;
};

QList<Element> elementsOf(const QPainterPath& path) {
    QList<Element> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.append({path.elementAt(i).type, QPointF(path.elementAt(i).x, path.elementAt(i).y)});
    return out;
}

std::ostream& operator<<(std::ostream& os, const Element& e) {
    return os << int(e.type) << "@(" << e.at.x() << "," << e.at.y() << ")";
}

} // namespace

// The glyph tables are written in this subset; a command read wrongly bends or drops part of a glyph
// without failing anything else.
TEST(SvgPathSubset, ReadsEveryCommandOfTheGlyphTables) {
    using E = QPainterPath::ElementType;
    struct Case {
        const char* data;
        QList<Element> expected;
    };
    const Case cases[] = {
        {"M1 2 L3 4", {{E::MoveToElement, {1, 2}}, {E::LineToElement, {3, 4}}}},
        {"M1 2 H5 V-6.5", {{E::MoveToElement, {1, 2}}, {E::LineToElement, {5, 2}}, {E::LineToElement, {5, -6.5}}}},
        // Pairs after a move are lines; commas separate like spaces.
        {"M1,2 3,4 5 6", {{E::MoveToElement, {1, 2}}, {E::LineToElement, {3, 4}}, {E::LineToElement, {5, 6}}}},
        {"M0 0 C1 2 3 4 5 6",
         {{E::MoveToElement, {0, 0}}, {E::CurveToElement, {1, 2}}, {E::CurveToDataElement, {3, 4}},
          {E::CurveToDataElement, {5, 6}}}},
        // A closed figure returns to its start; the next move starts another.
        {"M1 1 L2 1 Z M5 5 L6 6",
         {{E::MoveToElement, {1, 1}}, {E::LineToElement, {2, 1}}, {E::LineToElement, {1, 1}},
          {E::MoveToElement, {5, 5}}, {E::LineToElement, {6, 6}}}},
        {"M0 0 L1e1 2.5E-1", {{E::MoveToElement, {0, 0}}, {E::LineToElement, {10, 0.25}}}},
        // Anything outside the subset ends the path where it stands.
        {"M1 2 L3 4 A1 1 0 1 0 5 5 L9 9", {{E::MoveToElement, {1, 2}}, {E::LineToElement, {3, 4}}}},
        {"M1 2 L3", {{E::MoveToElement, {1, 2}}}},
        {"4 5 L1 1", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(elementsOf(svgPathSubset(QString::fromLatin1(c.data))), c.expected) << c.data;

    // A quadratic segment ends where it says, through its control point's pull.
    const QPainterPath quad = svgPathSubset(u"M0 0 Q5 10 10 0");
    EXPECT_EQ(quad.currentPosition(), QPointF(10, 0));
    EXPECT_NEAR(quad.pointAtPercent(0.5).y(), 5, 1e-9);
}
