import QtQuick
import qml.painters

// Elapsed time as the stain a candle left on the paper, the present as a glowing ember line
// (with a small flame if asked), the future as clean ruled paper.
Item {
    id: root

    property var theme: null
    property real elapsed: 0.0
    property int ticks: 24
    property bool showsFlame: false

    readonly property real fraction: Math.max(0, Math.min(1, elapsed))
    readonly property real frontier: width * fraction
    readonly property bool isFrontierActive: fraction > 0.002

    // Strips are many (one per journal day), so a strip makes its own theme only when given none.
    property var ownTheme: null
    readonly property var th: theme ? theme : ownTheme

    Component {
        id: themeMaker
        Theme {}
    }
    Component.onCompleted: if (!theme) ownTheme = themeMaker.createObject(root)
    onThemeChanged: if (!theme && !ownTheme) ownTheme = themeMaker.createObject(root)

    // The stain shows once its edge is past half a pixel.
    readonly property bool showsStain: isFrontierActive && frontier > 0.5

    StripPainter {
        anchors.fill: parent
        paper: root.th ? root.th.paperHi : "transparent"
        rule: root.th ? root.th.rule : "transparent"
        stainFrom: root.th ? root.th.stain1 : "transparent"
        stainTo: root.th ? root.th.stain2 : "transparent"
        ticks: root.ticks
        frontier: root.frontier
        showsStain: root.showsStain
    }

    GlowPainter {
        id: halo
        objectName: "halo"
        readonly property real side: Math.max(2.8 * root.height, 16)
        width: side
        height: side
        x: root.frontier - side / 2
        y: root.height / 2 - side / 2
        visible: root.isFrontierActive
        color: root.th ? Qt.alpha(root.th.ember, 0.4) : "transparent"
    }

    Item {
        id: emberLine
        objectName: "emberLine"
        width: 2.5
        height: root.height + 2
        x: root.frontier - width / 2
        y: -1
        visible: root.isFrontierActive

        Rectangle {
            x: -3
            y: -2
            width: parent.width + 6
            height: parent.height + 4
            radius: 3
            color: "transparent"
            border.width: 2
            border.color: root.th ? root.th.glow : "transparent"
            opacity: 0.55
        }
        Rectangle {
            anchors.fill: parent
            radius: 1
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop {
                    position: 0
                    color: root.th ? Qt.alpha(root.th.ember, 0.25) : "transparent"
                }
                GradientStop {
                    position: 0.5
                    color: root.th ? root.th.ember : "transparent"
                }
                GradientStop {
                    position: 1
                    color: root.th ? root.th.emberHi : "transparent"
                }
            }
        }
    }

    Canvas {
        id: flame
        objectName: "flame"
        readonly property real boxWidth: Math.max(8, Math.min(12, 0.9 * root.height))
        readonly property real boxHeight: 1.15 * boxWidth
        readonly property real margin: 4
        readonly property color ember: root.th ? root.th.ember : "transparent"
        readonly property color emberHi: root.th ? root.th.emberHi : "transparent"
        readonly property color glow: root.th ? root.th.glow : "transparent"
        width: boxWidth + 2 * margin
        height: boxHeight + 2 * margin
        x: root.frontier - width / 2
        y: root.height / 2 - height / 2
        visible: root.showsFlame && root.isFrontierActive

        onEmberChanged: requestPaint()
        onEmberHiChanged: requestPaint()
        onGlowChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = boxWidth
            const h = boxHeight
            ctx.translate(margin, margin)
            ctx.beginPath()
            ctx.moveTo(0.5 * w, 0)
            ctx.bezierCurveTo(-0.05 * w, 0.42 * h, 0.12 * w, 0.8 * h, 0.5 * w, h)
            ctx.bezierCurveTo(0.88 * w, 0.8 * h, 1.05 * w, 0.42 * h, 0.5 * w, 0)
            ctx.closePath()
            const g = ctx.createRadialGradient(0.5 * w, 0.35 * h, 0, 0.5 * w, 0.5 * h, 0.65 * Math.max(w, h))
            g.addColorStop(0, "#FFF0C7")
            g.addColorStop(0.45, emberHi)
            g.addColorStop(1, ember)
            ctx.fillStyle = g
            ctx.shadowColor = glow
            ctx.shadowBlur = 5
            ctx.shadowOffsetX = 0
            ctx.shadowOffsetY = 0
            ctx.fill()
        }
    }
}
