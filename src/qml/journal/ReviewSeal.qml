import QtQuick

// A verdict pressed into the page like a chop: a chipped square of ink with a brushed check or
// cross. The large one stamps itself in when it appears; the mini one sits still in lists.
Item {
    id: seal

    property var theme: null
    property string verdict: "correct"
    property real size: 56
    property bool mini: false
    property bool floating: false
    property bool dimmed: false
    property real stamp: mini ? 1 : 0

    readonly property color ink: theme ? (verdict === "correct" ? theme.gain : theme.loss)
                                       : (verdict === "correct" ? "#3E5C50" : "#B0341E")
    readonly property color glyphInk: theme ? theme.sealInk : "#F7E7D2"

    readonly property string checkPath: "M 7.5,14.5 C 8.2,13.5 9.6,13.0 10.8,14.2 L 12.8,18.2 C 15.5,13.5 19.2,8.6 24.5,5.0 "
        + "C 25.8,4.1 26.8,4.8 26.6,5.8 C 26.2,7.0 25.0,8.8 23.4,11.0 C 19.0,16.5 15.2,23.0 13.6,26.2 "
        + "C 12.8,27.5 11.4,27.5 10.4,25.6 C 8.8,22.4 7.4,18.6 5.6,16.2 C 5.0,15.4 6.2,14.2 7.5,14.5 Z"
    readonly property string crossPath: "M 7.2,8.4 C 7.8,7.0 9.2,6.5 10.6,7.6 L 16.0,13.6 L 21.4,7.6 C 22.8,6.5 24.2,7.0 24.8,8.4 "
        + "C 25.4,9.8 24.6,11.2 23.2,12.6 L 18.2,16.0 L 23.6,21.4 C 25.0,22.8 25.4,24.2 24.6,25.4 "
        + "C 23.8,26.4 22.2,26.2 20.8,24.8 L 16.0,18.4 L 11.2,24.8 C 9.8,26.2 8.2,26.4 7.4,25.4 "
        + "C 6.6,24.2 7.0,22.8 8.4,21.4 L 13.8,16.0 L 8.6,12.6 C 7.2,11.2 6.6,9.8 7.2,8.4 Z"

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    rotation: mini ? 0 : -6
    scale: mini ? 1 : 0.4 + 0.6 * stamp
    opacity: dimmed ? 0.3 : (floating ? 0.82 * stamp : stamp)

    NumberAnimation on stamp {
        id: stamping
        running: !seal.mini
        from: 0
        to: 1
        duration: 300
        easing.type: Easing.OutBack
        easing.overshoot: 1.15
    }

    // Replays the press, for a verdict that changes under an existing seal.
    function restamp() {
        if (!mini)
            stamping.restart()
    }

    onVerdictChanged: canvas.requestPaint()
    onInkChanged: canvas.requestPaint()
    onGlyphInkChanged: canvas.requestPaint()
    onSizeChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        anchors.fill: parent
        antialiasing: true

        function chip(t, p) {
            return 0.9 * Math.sin(21 * t + p) + 0.55 * Math.sin(47 * t + 2.2 * p) + 0.8 * Math.sin(8 * t + 0.7 * p)
        }

        // The chipped outline, fitted into the square [lo, hi] on both axes.
        function outline(ctx, lo, hi) {
            const s = seal.size
            const k = (hi - lo) / s
            const cut = 0.08 * s
            const steps = 14
            const mapX = x => lo + x * k
            const mapY = y => lo + y * k
            // The chips are drawn at the seal's own scale, so a mini seal is no rougher than a large one.
            const amp = Math.min(1, s / 56) * k
            ctx.beginPath()
            for (let i = 0; i <= steps; ++i) {
                const t = i / steps
                const x = cut + (s - 2 * cut) * t
                const y = chip(t, 9) * amp
                if (i === 0)
                    ctx.moveTo(mapX(x), mapY(0) + y)
                else
                    ctx.lineTo(mapX(x), mapY(0) + y)
            }
            for (let i = 0; i <= steps; ++i) {
                const t = i / steps
                ctx.lineTo(mapX(s) + chip(t, 12) * amp, mapY(cut + (s - 2 * cut) * t))
            }
            for (let i = 0; i <= steps; ++i) {
                const t = i / steps
                ctx.lineTo(mapX(s - cut - (s - 2 * cut) * t), mapY(s) + chip(t, 15) * amp)
            }
            for (let i = 0; i <= steps; ++i) {
                const t = i / steps
                ctx.lineTo(mapX(0) + chip(t, 18) * amp, mapY(s - cut - (s - 2 * cut) * t))
            }
            ctx.closePath()
        }

        onPaint: {
            const ctx = getContext("2d")
            const s = seal.size
            ctx.reset()
            if (s <= 0)
                return
            // Room for the chips and the shadow inside the canvas.
            const margin = Math.max(1.5, 0.05 * s)

            // A soft shadow of the ink, drawn as a faint offset copy: the canvas's blurred shadow is slow.
            ctx.save()
            ctx.translate(0, 1)
            outline(ctx, margin, s - margin)
            ctx.fillStyle = Qt.rgba(seal.ink.r, seal.ink.g, seal.ink.b, 0.2)
            ctx.fill()
            ctx.lineWidth = 1.5
            ctx.strokeStyle = Qt.rgba(seal.ink.r, seal.ink.g, seal.ink.b, 0.1)
            ctx.stroke()
            ctx.restore()

            outline(ctx, margin, s - margin)
            const fill = ctx.createRadialGradient(0.3 * s, 0.22 * s, 0, 0.5 * s, 0.55 * s, 1.15 * s)
            fill.addColorStop(0, Qt.lighter(seal.ink, 1.12))
            fill.addColorStop(0.45, seal.ink)
            fill.addColorStop(1, Qt.darker(seal.ink, 1.35))
            ctx.fillStyle = fill
            ctx.fill()

            outline(ctx, 0.09 * s, 0.91 * s)
            ctx.strokeStyle = Qt.rgba(seal.glyphInk.r, seal.glyphInk.g, seal.glyphInk.b, 0.38)
            ctx.lineWidth = Math.max(1, 0.03 * s)
            ctx.stroke()

            ctx.save()
            const g = 0.54 * s
            ctx.translate((s - g) / 2, (s - g) / 2)
            ctx.scale(g / 32, g / 32)
            ctx.path = seal.verdict === "correct" ? seal.checkPath : seal.crossPath
            ctx.fillStyle = seal.glyphInk
            ctx.fill()
            ctx.restore()
        }
    }
}
