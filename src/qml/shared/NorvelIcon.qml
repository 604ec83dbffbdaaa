import QtQuick
import QtQuick.Shapes

// Small vector glyphs chosen by name, drawn in a 16 × 16 box scaled to `size`, so the program
// ships no icon images. A name it does not know draws nothing.
Item {
    id: root

    property string name: ""
    property color color: "#33291A"
    property real size: 16

    // Each glyph is up to four layers: an SVG path, its stroke width (0: none) and how it fills.
    readonly property var layers: glyph(name)

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    // Qt 6.4's shapes are not antialiased on their own; a multisampled layer smooths the edges. A
    // hidden layer is not redrawn when the colour changes, so it is made afresh each time it shows.
    layer.enabled: layers.length > 0 && visible
    layer.samples: 4
    layer.smooth: true

    function circle(cx, cy, r) {
        return "M" + (cx - r) + " " + cy + " A" + r + " " + r + " 0 1 0 " + (cx + r) + " " + cy + " A" + r + " " + r
               + " 0 1 0 " + (cx - r) + " " + cy + " Z"
    }

    function roundedRect(x1, y1, x2, y2, r) {
        return "M" + (x1 + r) + " " + y1 + " H" + (x2 - r) + " Q" + x2 + " " + y1 + " " + x2 + " " + (y1 + r) + " V" + (y2 - r)
               + " Q" + x2 + " " + y2 + " " + (x2 - r) + " " + y2 + " H" + (x1 + r) + " Q" + x1 + " " + y2 + " " + x1 + " "
               + (y2 - r) + " V" + (y1 + r) + " Q" + x1 + " " + y1 + " " + (x1 + r) + " " + y1 + " Z"
    }

    function stroke(d, w) {
        return { "d": d, "w": w, "fill": "" }
    }

    function filled(d) {
        return { "d": d, "w": 0, "fill": "ink" }
    }

    function glyph(n) {
        const frame = roundedRect(2, 2.6, 14, 13.4, 1.8)
        switch (n) {
        case "trash":
            return [stroke("M6 3 V2.4 Q6 1.4 7 1.4 H9 Q10 1.4 10 2.4 V3 M2.4 3.2 H13.6 "
                           + "M3.8 3.2 L4.6 13.6 Q4.7 14.8 5.9 14.8 H10.1 Q11.3 14.8 11.4 13.6 L12.2 3.2 "
                           + "M6.8 6.2 V12 M9.2 6.2 V12", 1.25)]
        case "photo.badge.plus":
            return [stroke(roundedRect(1.5, 2.2, 13.5, 11.8, 1.6) + " M1.5 10.2 L5 7 L7.8 9.4 L9.6 8 L11.4 9.6", 1.2),
                    stroke(circle(4.8, 5, 1), 1.0),
                    { "d": circle(12, 12, 3.6), "w": 1.1, "fill": "white" },
                    stroke("M10 12 H14 M12 10 V14", 1.1)]
        case "photo":
            return [stroke(roundedRect(1.5, 2.2, 14.5, 13.8, 1.6) + " M1.5 11.6 L5.6 7.8 L8.6 10.6 L10.8 8.8 L14.5 12", 1.2),
                    stroke(circle(4.9, 5.2, 1.1), 1.0)]
        case "minus.circle":
            return [stroke(circle(8, 8, 6.6) + " M4.6 8 H11.4", 1.25)]
        case "plus.circle":
            return [stroke(circle(8, 8, 6.6) + " M4.6 8 H11.4 M8 4.6 V11.4", 1.25)]
        case "plus":
            return [stroke("M3.2 8 H12.8 M8 3.2 V12.8", 1.3)]
        case "xmark.circle.fill":
            return [filled(circle(8, 8, 7)), { "d": "M5.2 5.2 L10.8 10.8 M10.8 5.2 L5.2 10.8", "w": 1.2, "fill": "", "ink": "white" }]
        case "checkmark.seal":
            return [stroke("M8 1.2 L9.86 2.65 L12.2 2.58 L12.86 4.85 L14.8 6.18 L14.01 8.4 L14.8 10.62 L12.86 11.95 "
                           + "L12.2 14.22 L9.86 14.15 L8 15.6 L6.14 14.15 L3.8 14.22 L3.14 11.95 L1.2 10.62 L1.99 8.4 "
                           + "L1.2 6.18 L3.14 4.85 L3.8 2.58 L6.14 2.65 Z M4.8 8.2 L7 10.4 L11.4 5.8", 1.15)]
        case "chevron.right":
            return [stroke("M5.5 3.2 L10.5 8 L5.5 12.8", 1.4)]
        case "chevron.left":
            return [stroke("M10.5 3.2 L5.5 8 L10.5 12.8", 1.4)]
        case "chevron.down":
            return [stroke("M3.2 5.5 L8 10.5 L12.8 5.5", 1.4)]
        case "chevron.up":
            return [stroke("M3.2 10.5 L8 5.5 L12.8 10.5", 1.4)]
        case "magnifyingglass":
            return [stroke(circle(6.5, 6.5, 4) + " M9.5 9.5 L13.8 13.8", 1.3)]
        case "checkmark":
            return [stroke("M3.2 8 L6.5 11.3 L12.8 4.7", 1.4)]
        case "rectangle":
            return [stroke(frame, 1.2)]
        case "sidebar.left":
            return [stroke(frame + " M5.8 2.6 V13.4", 1.2)]
        case "rectangle.split.2x1":
            return [stroke(frame + " M8 2.6 V13.4", 1.2)]
        case "sidebar.right":
            return [stroke(frame + " M10.2 2.6 V13.4", 1.2)]
        case "square.and.pencil":
            return [stroke("M8.4 2.6 H3.8 Q2 2.6 2 4.4 V12.2 Q2 14 3.8 14 H11.6 Q13.4 14 13.4 12.2 V7.6 "
                           + "M5.2 9.2 L7.69 8.75 L14.4 3.16 L12.8 1.24 L6.09 6.83 Z M7.69 8.75 L6.09 6.83", 1.2)]
        case "star":
        case "star.fill":
            return [filled("M8 1.2 L9.88 6.2 L15.2 6.5 L11.01 9.73 L12.5 14.8 L8 11.92 L3.5 14.8 L4.99 9.73 L0.8 6.5 "
                           + "L6.12 6.2 Z")]
        case "seal.checkmark":
        case "checkmark.brush":
            return [filled("M1.8 8.6 Q2.7 7.5 3.9 8.3 L6.4 10.3 Q9.6 5.8 14.1 2.4 Q14.9 2.1 14.6 2.9 "
                           + "Q10.5 7.3 7.5 12.9 Q6.8 14 5.8 13.2 L2.1 9.9 Q1.4 9.2 1.8 8.6 Z")]
        case "seal.xmark":
        case "xmark.brush":
            return [filled("M3.1 2.3 Q4 1.7 4.9 2.5 L13.6 11.9 Q14.3 12.9 13.4 13.5 Q12.6 14.1 11.8 13.3 L2.6 4 "
                           + "Q1.9 3 3.1 2.3 Z M12.9 2.2 Q14 2.4 13.7 3.5 L4.5 13.4 Q3.6 14.2 2.8 13.4 "
                           + "Q2.1 12.6 2.9 11.9 L11.8 2.6 Q12.3 2.1 12.9 2.2 Z")]
        case "sparkles":
        case "sparkle":
            return [filled("M8 1.5 Q8.6 7.4 12.5 8 Q8.6 8.6 8 14.5 Q7.4 8.6 3.5 8 Q7.4 7.4 8 1.5 Z "
                           + "M13 1.5 Q13.3 4.2 15 4.5 Q13.3 4.8 13 7.5 Q12.7 4.8 11 4.5 Q12.7 4.2 13 1.5 Z")]
        }
        return []
    }

    component Layer: ShapePath {
        id: layerPath
        property var spec: null
        readonly property bool present: spec !== null
        strokeWidth: present && spec.w > 0 ? spec.w : -1
        strokeColor: present && spec.ink === "white" ? "white" : root.color
        fillColor: !present || spec.fill === "" ? "transparent" : spec.fill === "white" ? "white" : root.color
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        PathSvg {
            path: layerPath.present ? layerPath.spec.d : ""
        }
    }

    Shape {
        width: 16
        height: 16
        visible: root.layers.length > 0
        transform: Scale {
            xScale: root.size / 16
            yScale: root.size / 16
        }

        Layer {
            spec: root.layers.length > 0 ? root.layers[0] : null
        }
        Layer {
            spec: root.layers.length > 1 ? root.layers[1] : null
        }
        Layer {
            spec: root.layers.length > 2 ? root.layers[2] : null
        }
        Layer {
            spec: root.layers.length > 3 ? root.layers[3] : null
        }
    }
}
