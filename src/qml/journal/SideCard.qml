import QtQuick
import QtQuick.Controls.Basic

// The side card: today with its almanac, today's macro events and earnings, and the month's
// calendar with its result.
Rectangle {
    id: card

    required property var theme
    required property var library

    // The market calendar store, when the window has one.
    readonly property var store: typeof calendarStore !== "undefined" ? calendarStore : null

    property string eventTab: "macro"
    property bool sortImportance: false
    property bool eventsCollapsed: false
    property bool pnlCollapsed: false
    property var expandedEventIds: ({})
    property var expandedEarningIds: ({})

    readonly property bool zh: appSettings.isChinese
    readonly property var events: store ? store.events : []
    readonly property var earnings: store ? store.earnings : []
    readonly property bool loading: store ? store.loading : false
    readonly property string storeError: store ? store.error : ""
    readonly property string earningsError: store && typeof store.earningsError === "string" ? store.earningsError : ""
    // What failed of the list on the tab shown.
    readonly property string tabError: eventTab === "earnings" ? earningsError : storeError
    // The card's day comes from the store, so that its date, weekday and lunar line name the same day as
    // the almanac and the lists below them, also across midnight; without a store that keeps a day, the
    // library's today.
    readonly property bool storeKeepsDay: store !== null && typeof store.dateLabel === "string"
    readonly property string dayLabel: storeKeepsDay ? store.dateLabel : library.todayDateLabel
    readonly property string dayWeekday: storeKeepsDay ? store.weekday : library.todayWeekday
    readonly property string dayLunar: storeKeepsDay ? store.lunar : library.todayLunar
    readonly property int macroLimit: pnlCollapsed ? events.length : 8
    readonly property int earningsLimit: pnlCollapsed ? earnings.length : 8
    readonly property color stampInk: theme.pnlUp

    function t(zhText, enText) {
        return zh ? zhText : enText
    }

    // A new map, so the bindings that read it see the change.
    function flipped(map, id) {
        const copy = Object.assign({}, map)
        copy[id] = !copy[id]
        return copy
    }

    color: theme.paper
    clip: true

    Component.onCompleted: {
        if (store)
            store.loadIfNeeded()
    }

    Item {
        id: header
        width: parent.width
        height: 36
        Text {
            id: headerTitle
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            text: card.t("交易日历", "TRADING CALENDAR")
            color: card.theme.ink1
            font.family: card.theme.fontPrint
            font.pixelSize: 12
            font.bold: true
        }
        Text {
            objectName: "cardWeekday"
            anchors.left: headerTitle.right
            anchors.leftMargin: 8
            anchors.baseline: headerTitle.baseline
            text: card.dayWeekday
            color: card.theme.ink3
            font.family: card.theme.fontMono
            font.pixelSize: 9
        }
        NorvelIcon {
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: card.eventsCollapsed ? "chevron.right" : "chevron.down"
            size: 9
            color: card.theme.ink3
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.eventsCollapsed = !card.eventsCollapsed
        }
    }

    Flickable {
        id: body
        objectName: "inspectorBody"
        anchors.top: header.bottom
        anchors.bottom: pinned.visible ? pinned.top : parent.bottom
        width: parent.width
        clip: true
        contentWidth: width
        contentHeight: bodyColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }

        Column {
            id: bodyColumn
            width: body.width

            Column {
                id: eventsSection
                visible: !card.eventsCollapsed
                x: 14
                width: parent.width - 28
                topPadding: 4
                bottomPadding: 12
                spacing: 8

                // Masthead: today's date, its lunar line and the almanac's stamp word.
                Item {
                    width: parent.width
                    height: Math.max(todayDate.implicitHeight, sealStamp.height)
                    Text {
                        id: todayDate
                        objectName: "cardDate"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.dayLabel
                        color: card.theme.ink1
                        font.family: card.theme.fontPrint
                        font.pixelSize: 21
                        font.weight: Font.Black
                    }
                    Text {
                        objectName: "cardLunar"
                        anchors.left: todayDate.right
                        anchors.leftMargin: 8
                        anchors.right: sealStamp.visible ? sealStamp.left : parent.right
                        anchors.rightMargin: 6
                        anchors.baseline: todayDate.baseline
                        visible: text !== ""
                        elide: Text.ElideRight
                        text: card.dayLunar
                        color: card.theme.ink2
                        font.family: card.theme.fontPrint
                        font.pixelSize: 10
                    }
                    Rectangle {
                        id: sealStamp
                        anchors.right: parent.right
                        anchors.rightMargin: 2
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.store !== null && card.store.seal !== ""
                        width: sealText.implicitWidth + 8
                        height: 18
                        radius: 3
                        rotation: -3
                        antialiasing: true
                        color: "transparent"
                        border.color: card.stampInk
                        border.width: 1.2
                        opacity: 0.9
                        Text {
                            id: sealText
                            anchors.centerIn: parent
                            text: card.store ? card.store.seal : ""
                            color: card.stampInk
                            font.family: card.theme.fontPrint
                            font.pixelSize: 9
                            font.weight: Font.Black
                            font.letterSpacing: 1
                        }
                    }
                }

                Repeater {
                    model: [
                        { badge: card.t("宜", "DO"), fill: card.theme.pnlUp, ink: "#FAEBD7",
                          text: card.store ? card.store.yi : "" },
                        { badge: card.t("忌", "AVOID"), fill: card.theme.ink1, ink: card.theme.paper,
                          text: card.store ? card.store.ji : "" }
                    ]
                    delegate: Item {
                        required property var modelData
                        width: eventsSection.width
                        height: Math.max(badge.height, almanacText.implicitHeight)
                        Rectangle {
                            id: badge
                            width: badgeText.implicitWidth + 10
                            height: 16
                            radius: 2
                            color: modelData.fill
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: modelData.badge
                                color: modelData.ink
                                font.family: card.theme.fontPrint
                                font.pixelSize: 9
                                font.bold: true
                            }
                        }
                        Text {
                            id: almanacText
                            anchors.left: badge.right
                            anchors.leftMargin: 8
                            anchors.right: parent.right
                            y: Math.max(0, (badge.height - lineHeightPx) / 2)
                            readonly property real lineHeightPx: fontMetrics.height
                            wrapMode: Text.Wrap
                            text: modelData.text
                            color: card.theme.ink2
                            font.family: card.theme.fontPrint
                            font.pixelSize: 10
                            FontMetrics {
                                id: fontMetrics
                                font: almanacText.font
                            }
                        }
                    }
                }

                // Lucky and evil directions: one line in Chinese, two in English.
                Column {
                    width: parent.width
                    spacing: 2
                    visible: card.store !== null && (card.store.lucky !== "" || card.store.sha !== "")
                    Repeater {
                        model: {
                            if (!card.store)
                                return []
                            const lucky = card.store.lucky
                            const sha = card.store.sha
                            if (card.zh) {
                                const parts = []
                                if (lucky !== "")
                                    parts.push("吉神 " + lucky)
                                if (sha !== "")
                                    parts.push("煞方 " + sha)
                                return [parts.join("  ·  ")]
                            }
                            const lines = []
                            if (lucky !== "")
                                lines.push("LUCKY " + lucky)
                            if (sha !== "")
                                lines.push("AVOID " + sha)
                            return lines
                        }
                        delegate: Text {
                            required property var modelData
                            width: eventsSection.width
                            elide: Text.ElideRight
                            text: modelData
                            color: card.theme.ink3
                            font.family: card.theme.fontPrint
                            font.pixelSize: 9
                        }
                    }
                }

                // Tabs, and the sort order of the macro list.
                Item {
                    width: parent.width
                    height: 20
                    Row {
                        spacing: 6
                        Repeater {
                            model: [
                                { value: "macro", label: card.t("宏观", "Macro") },
                                { value: "earnings", label: card.t("财报", "Earnings") }
                            ]
                            delegate: Rectangle {
                                required property var modelData
                                readonly property bool shown: card.eventTab === modelData.value
                                objectName: "tab-" + modelData.value
                                width: tabText.implicitWidth + 18
                                height: 20
                                radius: 2
                                color: shown ? card.stampInk : "transparent"
                                border.color: card.stampInk
                                border.width: 1
                                Text {
                                    id: tabText
                                    anchors.centerIn: parent
                                    text: modelData.label
                                    color: parent.shown ? "#FAEBD7" : card.stampInk
                                    font.family: card.theme.fontPrint
                                    font.pixelSize: 10
                                    font.weight: parent.shown ? Font.Bold : Font.Medium
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: card.eventTab = modelData.value
                                }
                            }
                        }
                    }
                    Rectangle {
                        id: sortButton
                        objectName: "sortButton"
                        visible: card.eventTab === "macro"
                        anchors.right: parent.right
                        width: sortRow.implicitWidth + 12
                        height: 20
                        radius: 2
                        border.color: card.theme.rule
                        border.width: 1
                        color: sortHover.hovered ? Qt.rgba(100 / 255, 100 / 255, 100 / 255, 0.08) : "transparent"
                        Row {
                            id: sortRow
                            anchors.centerIn: parent
                            spacing: 3
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: card.sortImportance ? "★" : "🕒"
                                color: card.theme.ink3
                                font.pixelSize: 8
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: card.sortImportance ? card.t("按重要", "By Stars") : card.t("按时间", "By Time")
                                color: card.theme.ink2
                                font.family: card.theme.fontPrint
                                font.pixelSize: 10
                                font.weight: Font.Medium
                            }
                        }
                        HoverHandler {
                            id: sortHover
                            cursorShape: Qt.PointingHandCursor
                        }
                        TapHandler {
                            onTapped: {
                                card.sortImportance = !card.sortImportance
                                if (card.store)
                                    card.store.setSortByImportance(card.sortImportance)
                            }
                        }
                    }
                }

                Text {
                    visible: card.loading
                    text: card.t("加载中…", "Loading…")
                    color: card.theme.ink3
                    font.family: card.theme.fontUi
                    font.pixelSize: 11
                }
                Text {
                    objectName: "tabError"
                    visible: !card.loading && card.tabError !== ""
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: card.tabError
                    color: card.theme.cinnabar
                    font.family: card.theme.fontUi
                    font.pixelSize: 11
                }

                // Macro events.
                Column {
                    id: macroList
                    width: parent.width
                    // A list on the card stays while a load runs, until a reply replaces it.
                    visible: card.eventTab === "macro" && card.store !== null && (!card.loading || card.events.length > 0)
                    Repeater {
                        model: Math.min(card.macroLimit, card.events.length)
                        delegate: Item {
                            id: eventRow
                            required property int index
                            readonly property var event: card.events[index] || ({})
                            readonly property bool expanded: card.expandedEventIds[event.id] === true
                            objectName: "macroRow"
                            width: macroList.width
                            height: eventContent.implicitHeight + 8

                            Column {
                                id: eventContent
                                y: 4
                                width: parent.width
                                spacing: 2
                                Row {
                                    spacing: 7
                                    Column {
                                        width: 34
                                        spacing: 2
                                        Text {
                                            text: eventRow.event.time || ""
                                            color: card.stampInk
                                            font.family: card.theme.fontMono
                                            font.pixelSize: 10
                                            font.bold: true
                                        }
                                        Row {
                                            spacing: 1
                                            Repeater {
                                                model: {
                                                    const importance = eventRow.event.importance || 0
                                                    return Math.max(1, Math.min(3, importance))
                                                }
                                                delegate: NorvelIcon {
                                                    name: "star.fill"
                                                    size: 6.5
                                                    color: card.theme.ember
                                                }
                                            }
                                        }
                                    }
                                    Text {
                                        width: 32
                                        elide: Text.ElideRight
                                        text: eventRow.event.country || ""
                                        color: card.theme.ink2
                                        font.family: card.theme.fontPrint
                                        font.pixelSize: 10
                                    }
                                    Text {
                                        width: Math.max(40, eventRow.width - 34 - 32 - 14)
                                        wrapMode: Text.Wrap
                                        maximumLineCount: eventRow.expanded ? 99 : 2
                                        elide: Text.ElideRight
                                        text: eventRow.event.title || ""
                                        color: card.theme.ink1
                                        font.family: card.theme.fontPrint
                                        font.pixelSize: 11
                                    }
                                }
                                Text {
                                    x: 41
                                    width: parent.width - 41
                                    visible: text !== ""
                                    wrapMode: Text.Wrap
                                    text: eventRow.event.values || ""
                                    color: card.theme.ink3
                                    font.family: card.theme.fontMono
                                    font.pixelSize: 9
                                }
                            }
                            Rectangle {
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 1
                                color: card.theme.rule
                                opacity: 0.7
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: card.expandedEventIds = card.flipped(card.expandedEventIds, eventRow.event.id)
                            }
                        }
                    }
                    MoreRows {
                        hidden: card.events.length - card.macroLimit
                    }
                    NothingToday {
                        visible: card.events.length === 0 && card.storeError === ""
                        word: card.store && card.store.isWeekend ? "休市" : "本日无事"
                    }
                }

                // Earnings reports.
                Column {
                    id: earningsList
                    width: parent.width
                    spacing: 7
                    visible: card.eventTab === "earnings" && card.store !== null && (!card.loading || card.earnings.length > 0)
                    Repeater {
                        model: Math.min(card.earningsLimit, card.earnings.length)
                        delegate: Item {
                            id: earningRow
                            required property int index
                            readonly property var report: card.earnings[index] || ({})
                            readonly property bool expanded: card.expandedEarningIds[report.id] === true
                            objectName: "earningsRow"
                            width: earningsList.width
                            height: Math.max(28, company.implicitHeight + 12)
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                anchors.verticalCenterOffset: -1
                                spacing: 6
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 30
                                    elide: Text.ElideRight
                                    text: earningRow.report.mark || ""
                                    color: card.stampInk
                                    font.family: card.theme.fontPrint
                                    font.pixelSize: 9
                                    font.bold: true
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: earningRow.report.code || ""
                                    color: card.theme.ink1
                                    font.family: card.theme.fontMono
                                    font.pixelSize: 10
                                    font.bold: true
                                }
                                Text {
                                    id: company
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.max(40, earningRow.width - 160)
                                    wrapMode: earningRow.expanded ? Text.Wrap : Text.NoWrap
                                    maximumLineCount: earningRow.expanded ? 99 : 1
                                    elide: Text.ElideRight
                                    text: earningRow.report.company || ""
                                    color: card.theme.ink1
                                    font.family: card.theme.fontPrint
                                    font.pixelSize: 11
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: earningRow.report.eps || ""
                                    color: card.theme.ink3
                                    font.family: card.theme.fontMono
                                    font.pixelSize: 9
                                }
                            }
                            Rectangle {
                                anchors.bottom: parent.bottom
                                width: parent.width
                                height: 1
                                color: card.theme.rule
                                opacity: 0.7
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: card.expandedEarningIds = card.flipped(card.expandedEarningIds, earningRow.report.id)
                            }
                        }
                    }
                    MoreRows {
                        hidden: card.earnings.length - card.earningsLimit
                    }
                    NothingToday {
                        visible: card.earnings.length === 0 && card.earningsError === ""
                        word: "本日无事"
                    }
                }
            }

            Rectangle {
                visible: !card.eventsCollapsed && !card.pnlCollapsed
                width: parent.width
                height: 1
                color: card.theme.rule
            }

            MonthHeader {
                visible: !card.pnlCollapsed
                chevron: "chevron.down"
                onActivated: card.pnlCollapsed = true
            }

            // The month calendar.
            Column {
                id: month
                visible: !card.pnlCollapsed
                x: 14
                width: parent.width - 28
                bottomPadding: 12
                spacing: 8

                Item {
                    width: parent.width
                    height: 22
                    Repeater {
                        model: [-1, 1]
                        delegate: Rectangle {
                            required property int modelData
                            objectName: modelData < 0 ? "previousMonth" : "nextMonth"
                            x: modelData < 0 ? 0 : parent.width - width
                            width: 22
                            height: 22
                            radius: 3
                            color: arrowHover.hovered ? Qt.rgba(100 / 255, 100 / 255, 100 / 255, 0.1) : "transparent"
                            NorvelIcon {
                                anchors.centerIn: parent
                                name: modelData < 0 ? "chevron.left" : "chevron.right"
                                size: 11
                                color: card.theme.ink2
                            }
                            HoverHandler {
                                id: arrowHover
                                cursorShape: Qt.PointingHandCursor
                            }
                            TapHandler {
                                onTapped: card.library.shiftCalendarMonth(modelData)
                            }
                        }
                    }
                    Text {
                        anchors.centerIn: parent
                        text: card.library.calendarMonthLabel
                        color: card.theme.ink1
                        font.family: card.theme.fontPrint
                        font.pixelSize: 12
                        font.bold: true
                    }
                }

                Item {
                    visible: card.library.hasCalendarMonthPnl
                    width: parent.width
                    height: monthTotal.implicitHeight
                    Text {
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.t("已实现合计", "Realized Total")
                        color: card.theme.ink3
                        font.family: card.theme.fontMono
                        font.pixelSize: 10
                    }
                    Text {
                        id: monthTotal
                        anchors.right: parent.right
                        text: card.library.calendarMonthPnlText
                        color: card.library.calendarMonthPnl >= 0 ? card.theme.gain : card.theme.loss
                        font.family: card.theme.fontMono
                        font.pixelSize: 13
                        font.bold: true
                    }
                }

                Grid {
                    id: grid
                    columns: 7
                    spacing: 3
                    readonly property real cellWidth: (width - 6 * spacing) / 7
                    width: parent.width

                    Repeater {
                        model: card.zh ? ["一", "二", "三", "四", "五", "六", "日"] : ["M", "T", "W", "T", "F", "S", "S"]
                        delegate: Text {
                            required property var modelData
                            width: grid.cellWidth
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData
                            color: card.theme.ink3
                            font.family: card.theme.fontUi
                            font.pixelSize: 9
                        }
                    }
                    Repeater {
                        model: card.library.calendarDays
                        delegate: Rectangle {
                            id: cell
                            required property var modelData
                            objectName: "calendarCell"
                            width: grid.cellWidth
                            height: 24
                            radius: 4
                            color: modelData.state === "up" ? card.theme.gainSoft
                                 : modelData.state === "down" ? card.theme.lossSoft
                                 : modelData.state === "journaled" ? card.theme.stain1 : "transparent"
                            border.width: modelData.isToday ? 1.5 : 0
                            border.color: card.theme.ember
                            opacity: modelData.isFuture ? 0.4 : 1
                            Text {
                                anchors.centerIn: parent
                                visible: cell.modelData.inMonth === true
                                text: cell.modelData.dayNumber || ""
                                color: cell.modelData.isToday ? card.theme.ink1
                                     : cell.modelData.state === "up" ? card.theme.gain
                                     : cell.modelData.state === "down" ? card.theme.loss
                                     : cell.modelData.state === "journaled" ? card.theme.ink2 : card.theme.ink3
                                font.family: card.theme.fontMono
                                font.pixelSize: 10
                                font.weight: cell.modelData.isToday ? Font.Black : Font.Medium
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: cell.modelData.hasEntry === true
                                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                                onClicked: card.library.selectCalendarDay(cell.modelData.dayKey)
                            }
                        }
                    }
                }
            }
        }
    }

    Column {
        id: pinned
        visible: card.pnlCollapsed
        anchors.bottom: parent.bottom
        width: parent.width
        Rectangle {
            width: parent.width
            height: 1
            color: card.theme.rule
        }
        MonthHeader {
            objectName: "pinnedMonthHeader"
            chevron: "chevron.right"
            onActivated: card.pnlCollapsed = false
        }
    }

    component MonthHeader: Item {
        id: monthHeader
        property string chevron: "chevron.down"
        signal activated
        width: parent ? parent.width : 0
        height: 36
        Text {
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            text: card.t("月度总览", "MONTHLY OVERVIEW")
            color: card.theme.ink1
            font.family: card.theme.fontPrint
            font.pixelSize: 12
            font.bold: true
        }
        NorvelIcon {
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: monthHeader.chevron
            size: 9
            color: card.theme.ink3
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: monthHeader.activated()
        }
    }

    component MoreRows: Item {
        id: more
        property int hidden: 0
        objectName: "moreRows"
        visible: hidden > 0
        width: parent ? parent.width : 0
        height: visible ? moreText.implicitHeight + 4 : 0
        Text {
            id: moreText
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            text: "还有 " + more.hidden + " 项 ›"
            color: card.stampInk
            font.family: card.theme.fontPrint
            font.pixelSize: 10
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: card.pnlCollapsed = true
            }
        }
    }

    component NothingToday: Item {
        id: nothing
        property string word: ""
        width: parent ? parent.width : 0
        height: visible ? 48 : 0
        Rectangle {
            objectName: "nothingStamp"
            y: 8 + (40 - height) / 2
            anchors.horizontalCenter: parent.horizontalCenter
            width: stampText.implicitWidth + 24
            height: 28
            radius: 3
            rotation: -3
            antialiasing: true
            color: "transparent"
            border.color: card.stampInk
            border.width: 1.2
            Text {
                id: stampText
                anchors.centerIn: parent
                text: nothing.word
                color: card.stampInk
                font.family: card.theme.fontPrint
                font.pixelSize: 11
                font.bold: true
                font.letterSpacing: 2
            }
        }
    }
}
