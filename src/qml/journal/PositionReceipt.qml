import QtQuick

// One imported position as a paper slip taped under its journal item.
Item {
    id: receipt

    property var position: null
    property var theme: null
    property real tilt: 0
    property bool showsBreakdown: false

    readonly property var d: position ? position : ({})
    readonly property bool zh: appSettings.isChinese
    readonly property bool closed: d.isClosed === true

    // Without a theme the slip keeps its own paper colours; with one, the theme's inks for slips.
    readonly property color paperColor: theme ? theme.receipt : "#F5EEDC"
    readonly property color inkColor: theme ? theme.receiptInk : "#33291A"
    readonly property color ruleColor: theme ? theme.slipRule : Qt.rgba(0.2, 0.16, 0.1, 0.35)
    readonly property color edgeColor: theme ? theme.slipEdge : Qt.rgba(0.17, 0.125, 0.08, 0.16)
    readonly property color cinnabarColor: theme ? theme.slipCinnabar : "#B0341E"
    readonly property color daiColor: theme ? theme.slipDai : "#3E5C50"
    readonly property color gainColor: theme ? theme.slipGain : daiColor
    readonly property color lossColor: theme ? theme.slipLoss : cinnabarColor
    readonly property color labelColor: theme ? theme.slipLabel : Qt.alpha(inkColor, 0.68)
    readonly property color faintColor: theme ? theme.slipFaint : Qt.alpha(inkColor, 0.5)
    readonly property string fontUi: theme ? theme.fontUi : "Inter"
    readonly property string fontMono: theme ? theme.fontMono : "JetBrains Mono"

    function signed(value) {
        return (value >= 0 ? "+" : "") + Number(value).toFixed(2) + " USDT"
    }

    readonly property color tapeColor: theme ? theme.tape : Qt.rgba(0.933, 0.831, 0.6, 0.58)
    readonly property color tapeEdge: theme ? theme.tapeBorder : Qt.rgba(0.851, 0.722, 0.451, 0.45)

    function dashes(ctx, left, y, width, dash, gap) {
        ctx.strokeStyle = ruleColor
        ctx.lineWidth = 0.8
        ctx.beginPath()
        for (let x = 0; x < width; x += dash + gap) {
            ctx.moveTo(left + x, y)
            ctx.lineTo(left + Math.min(width, x + dash), y)
        }
        ctx.stroke()
    }

    implicitHeight: card.height + 16
    implicitWidth: 320

    Connections {
        target: receipt.theme
        ignoreUnknownSignals: true
        function onPalChanged() {
            paper.requestPaint()
            if (breakdown.item)
                breakdown.item.repaintRule()
        }
    }

    // A label and its figure on one line of the slip.
    component ReceiptLine: Item {
        property string label
        property string value
        property color tone
        property color labelColor
        property string fontUi
        property string fontMono
        height: Math.max(labelText.implicitHeight, valueText.implicitHeight)
        Text {
            id: labelText
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: parent.label
            color: parent.labelColor
            font.family: parent.fontUi
            font.pixelSize: 10
        }
        Text {
            id: valueText
            anchors.right: parent.right
            anchors.left: labelText.right
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideLeft
            text: parent.value
            color: parent.tone
            font.family: parent.fontMono
            font.preferShaping: false
            font.pixelSize: 10
        }
    }

    Item {
        id: card
        y: 10
        width: receipt.width
        height: content.implicitHeight + 20
        rotation: typeof receipt.d.tilt === "number" && receipt.d.tilt !== 0 ? receipt.d.tilt : receipt.tilt
        antialiasing: true

        Canvas {
            id: paper
            x: -4
            y: -4
            width: card.width + 8
            height: card.height + 8
            antialiasing: true
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()

            function tear(t, p) {
                return 0.7 * Math.sin(24 * t + p) + 0.448 * Math.sin(57 * t + 2.1 * p) + 0.588 * Math.sin(8 * t + 0.8 * p)
            }

            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const w = width
                const h = height
                const inset = 5.4
                const steps = 32
                ctx.beginPath()
                for (let i = 0; i <= steps; ++i) {
                    const t = i / steps
                    const x = 4 + (w - 8) * t
                    const y = inset + tear(t, 11)
                    if (i === 0)
                        ctx.moveTo(x, y)
                    else
                        ctx.lineTo(x, y)
                }
                for (let i = 0; i <= steps; ++i) {
                    const t = i / steps
                    ctx.lineTo(w - 4 - (w - 8) * t, h - inset + tear(1 - t, 16))
                }
                ctx.closePath()
                // The shadow is two faint copies of the paper a little lower: the canvas's own
                // blurred shadow costs more than the rest of the page together.
                const shades = [[2.6, 0.045], [1.3, 0.07]]
                for (let i = 0; i < shades.length; ++i) {
                    ctx.save()
                    ctx.translate(0, shades[i][0])
                    ctx.fillStyle = Qt.rgba(0, 0, 0, shades[i][1])
                    ctx.fill()
                    ctx.restore()
                }
                ctx.fillStyle = receipt.paperColor
                ctx.fill()
                ctx.strokeStyle = receipt.edgeColor
                ctx.lineWidth = 0.8
                ctx.stroke()
                receipt.dashes(ctx, 4 + content.x, 4 + content.y + headerRule.y + 1.5, content.width, 3, 2.5)
            }
        }

        Rectangle {
            x: 16
            y: -6
            width: 46
            height: 13
            radius: 1.5
            rotation: -4
            antialiasing: true
            color: receipt.tapeColor
            border.width: 0.5
            border.color: receipt.tapeEdge
        }
        Rectangle {
            x: card.width - 16 - width
            y: -6
            width: 46
            height: 13
            radius: 1.5
            rotation: 3
            antialiasing: true
            color: receipt.tapeColor
            border.width: 0.5
            border.color: receipt.tapeEdge
        }

        Column {
            id: content
            x: 12
            y: 10
            width: card.width - 24
            spacing: 3

            Item {
                width: parent.width
                height: Math.max(title.implicitHeight, lane.height, range.implicitHeight)
                Text {
                    id: title
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - lane.width - range.implicitWidth - 20)
                    elide: Text.ElideRight
                    text: receipt.d.headerTitle ? receipt.d.headerTitle : (receipt.d.symbol || "")
                    color: receipt.inkColor
                    font.family: receipt.fontMono
                    font.preferShaping: false
                    font.pixelSize: 11
                    font.bold: true
                }
                Rectangle {
                    id: lane
                    readonly property color tone: receipt.d.isLong ? receipt.cinnabarColor : receipt.daiColor
                    anchors.left: title.right
                    anchors.leftMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: laneText.implicitWidth + 8
                    height: laneText.implicitHeight + 2
                    radius: 2
                    color: Qt.rgba(tone.r, tone.g, tone.b, 0.16)
                    Text {
                        id: laneText
                        anchors.centerIn: parent
                        text: receipt.d.laneLabel ? receipt.d.laneLabel
                                                  : (receipt.d.isLong ? (receipt.zh ? "多" : "Long") : (receipt.zh ? "空" : "Short"))
                        color: lane.tone
                        font.family: receipt.fontUi
                        font.pixelSize: 9
                        font.bold: true
                    }
                }
                Text {
                    id: range
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: receipt.d.dateRange || ""
                    color: receipt.faintColor
                    font.family: receipt.fontMono
                    font.preferShaping: false
                    font.pixelSize: 9
                }
            }

            // The paper's canvas draws the dashed rule here.
            Item {
                id: headerRule
                width: parent.width
                height: 3
            }

            ReceiptLine {
                width: parent.width
                label: receipt.zh ? "开仓 → 平仓 VWAP" : "Open → Close VWAP"
                value: receipt.d.priceText || ""
                tone: receipt.inkColor
                labelColor: receipt.labelColor
                fontUi: receipt.fontUi
                fontMono: receipt.fontMono
            }
            ReceiptLine {
                width: parent.width
                label: receipt.zh ? "数量 · 持有" : "Size · Duration"
                value: receipt.d.sizeText || ""
                tone: receipt.inkColor
                labelColor: receipt.labelColor
                fontUi: receipt.fontUi
                fontMono: receipt.fontMono
            }

            Item {
                id: total
                width: parent.width
                height: Math.max(caption.implicitHeight, net.implicitHeight) + 2
                Row {
                    id: caption
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        visible: receipt.closed
                        text: receipt.showsBreakdown ? "▾" : "▸"
                        color: receipt.labelColor
                        font.family: receipt.fontUi
                        font.pixelSize: 10
                    }
                    Text {
                        text: receipt.closed ? (receipt.zh ? "净盈亏" : "Net PnL") : (receipt.zh ? "持仓中" : "Open")
                        color: receipt.labelColor
                        font.family: receipt.fontUi
                        font.pixelSize: 10
                    }
                    TapHandler {
                        enabled: receipt.closed
                        onTapped: receipt.showsBreakdown = !receipt.showsBreakdown
                    }
                    HoverHandler {
                        enabled: receipt.closed
                        cursorShape: Qt.PointingHandCursor
                    }
                }
                Text {
                    id: net
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: receipt.closed ? (receipt.d.netPnlText || "")
                                         : (receipt.d.dateRange ? receipt.d.dateRange : (receipt.zh ? "持仓中" : "Open"))
                    color: receipt.closed ? ((receipt.d.netPnl || 0) >= 0 ? receipt.gainColor : receipt.lossColor)
                                          : receipt.faintColor
                    font.family: receipt.fontMono
                    font.preferShaping: false
                    font.pixelSize: receipt.closed ? 12 : 10
                    font.weight: receipt.closed ? Font.Bold : Font.Medium
                }
            }

            // Made when opened: most receipts are never opened.
            Loader {
                id: breakdown
                active: receipt.closed && receipt.showsBreakdown
                visible: active
                width: parent.width
                sourceComponent: Column {
                    function repaintRule() {
                        breakdownRule.requestPaint()
                    }
                    width: parent ? parent.width : 0
                    spacing: 3
                    Canvas {
                        id: breakdownRule
                        width: parent.width
                        height: 3
                        onWidthChanged: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            receipt.dashes(ctx, 0, 1.5, width, 2, 2)
                        }
                    }
                    Repeater {
                        model: {
                            const realized = receipt.d.realizedPnl || 0
                            const fees = receipt.d.commissionTotal || 0
                            const funding = receipt.d.fundingPnl || 0
                            return [
                                { label: receipt.zh ? "  已实现盈亏" : "  Realized PnL", value: receipt.signed(realized),
                                  tone: realized >= 0 ? receipt.gainColor : receipt.lossColor },
                                { label: receipt.zh ? "  手续费" : "  Commission", value: receipt.signed(fees),
                                  tone: fees <= 0 ? receipt.lossColor : receipt.gainColor },
                                { label: receipt.zh ? "  资金费" : "  Funding", value: receipt.signed(funding),
                                  tone: funding >= 0 ? receipt.gainColor : receipt.lossColor }
                            ]
                        }
                        delegate: ReceiptLine {
                            required property var modelData
                            width: parent ? parent.width : 0
                            label: modelData.label
                            value: modelData.value
                            tone: modelData.tone
                            labelColor: receipt.labelColor
                            fontUi: receipt.fontUi
                            fontMono: receipt.fontMono
                        }
                    }
                }
            }
        }
    }
}
