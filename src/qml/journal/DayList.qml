import QtQuick
import QtQuick.Controls.Basic

// The compact list of days between the journal list and the page.
Rectangle {
    id: list

    required property var theme
    required property var library

    readonly property var days: library.dayList
    readonly property bool zh: appSettings.isChinese

    color: theme.paper

    Text {
        anchors.centerIn: parent
        width: parent.width - 40
        // With the journals away or not answering there is nothing to write in: no invitation.
        visible: list.days.count === 0 && !list.library.isJournalsFolderMissing
                 && !list.library.isJournalsFolderUnanswered
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        lineHeight: 1.3
        text: list.library.searchText !== "" ? (list.zh ? "无匹配条目" : "No matching entries")
                                             : (list.zh ? "还没有日记\n点 ＋ 写下今天" : "No journals yet\nClick + to write today")
        color: list.theme.ink3
        font.family: list.theme.fontPrint
        font.pixelSize: 13
    }

    ListView {
        id: view
        objectName: "dayListView"
        anchors.fill: parent
        visible: list.days.count > 0
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Rows are made as they come into view. A new day list of the same length updates the rows in
        // place instead of throwing the scroll position away.
        model: list.days
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }

        delegate: Item {
            id: row

            required property int index
            required property var model
            // A row lists its day; it never reads the day's items.
            readonly property var day: model.summary || ({})
            readonly property bool selected: day.isSelected === true

            width: view.width
            height: (day.showMonthHeader ? 28 : 0) + 52

            // Made only where it shows: the first row of each month.
            Loader {
                id: monthHeader
                active: row.day.showMonthHeader === true
                width: parent.width
                height: active ? 28 : 0
                sourceComponent: Item {
                    Text {
                        id: monthText
                        x: 14
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 4
                        text: row.day.monthLabel || ""
                        color: list.theme.ink1
                        font.family: list.theme.fontPrint
                        font.pixelSize: 12
                        font.bold: true
                    }
                    Text {
                        anchors.left: monthText.right
                        anchors.leftMargin: 6
                        anchors.baseline: monthText.baseline
                        text: row.day.year !== undefined ? String(row.day.year) : ""
                        color: list.theme.ink3
                        font.family: list.theme.fontMono
                        font.preferShaping: false
                        font.pixelSize: 10
                    }
                }
            }

            Rectangle {
                id: dayRow
                objectName: "dayRow"
                y: monthHeader.height
                width: parent.width
                height: 52
                color: row.selected ? list.theme.paperHi : "transparent"

                Rectangle {
                    visible: row.selected
                    width: 2
                    height: parent.height
                    color: list.theme.ember
                }

                Column {
                    id: labels
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.right: figures.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Item {
                        width: parent.width
                        height: dateText.implicitHeight
                        Text {
                            id: dateText
                            text: row.day.dateLabel || ""
                            color: list.theme.ink1
                            font.family: list.theme.fontUi
                            font.pixelSize: 13
                            font.bold: true
                        }
                        Text {
                            anchors.left: dateText.right
                            anchors.leftMargin: 6
                            anchors.right: parent.right
                            anchors.baseline: dateText.baseline
                            elide: Text.ElideRight
                            text: row.day.weekday || ""
                            color: list.theme.ink3
                            font.family: list.theme.fontUi
                            font.pixelSize: 11
                        }
                    }
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: {
                            if (row.day.statsLine)
                                return row.day.statsLine
                            const n = row.day.itemCount || 0
                            return list.zh ? n + " 条" : n + (n === 1 ? " item" : " items")
                        }
                        color: list.theme.ink3
                        font.family: list.theme.fontMono
                        font.preferShaping: false
                        font.pixelSize: 10
                    }
                }

                Column {
                    id: figures
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Text {
                        anchors.right: parent.right
                        text: row.day.pnlText ? row.day.pnlText : "—"
                        color: !row.day.hasPnl ? list.theme.ink3 : ((row.day.dayPnl || 0) >= 0 ? list.theme.gain : list.theme.loss)
                        font.family: list.theme.fontMono
                        font.preferShaping: false
                        font.pixelSize: 11
                        font.bold: row.day.hasPnl === true
                    }
                    Row {
                        anchors.right: parent.right
                        spacing: 3
                        visible: row.day.hasCorrect === true || row.day.hasWrong === true
                        // Made only when shown: every row of a long list carries these two.
                        Repeater {
                            model: (row.day.hasCorrect === true ? ["correct"] : []).concat(row.day.hasWrong === true ? ["wrong"] : [])
                            delegate: ReviewSeal {
                                required property string modelData
                                objectName: "rowSeal"
                                theme: list.theme
                                verdict: modelData
                                size: 18
                                mini: true
                            }
                        }
                    }
                }

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Qt.rgba(240 / 255, 227 / 255, 198 / 255, 0.08)
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: list.library.selectDay(row.day.entryId)
                }
            }
        }
    }
}
