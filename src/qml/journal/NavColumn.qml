import QtQuick
import QtQuick.Controls.Basic

// The left column: the journals, reordered by dragging, and the tags of the active journal.
Rectangle {
    id: nav

    required property var theme
    required property var library

    signal newJournalRequested
    signal renameJournalRequested(string id, string name)
    signal deleteJournalRequested(string id, string name)

    property int draggingIndex: -1
    property int dropTargetIndex: -1
    property bool dropAbove: true

    readonly property var journals: library.journals
    readonly property bool canReorder: !library.isCatalogReadOnly && journals.length > 1
    readonly property int rowHeight: 32

    color: theme.sidebar

    // Where a release would put the dragged row; -1 when it would change nothing. A release away
    // from every row keeps the order.
    function dropDestination() {
        if (draggingIndex < 0 || dropTargetIndex < 0)
            return -1
        let target = dropTargetIndex + (dropAbove ? 0 : 1)
        if (draggingIndex < target)
            target -= 1
        if (target === draggingIndex || target < 0 || target >= journals.length)
            return -1
        return target
    }

    // A point beside the rows, in the column or out of it to either side, is away from every row.
    function trackDrop(xInRows, yInRows) {
        const index = Math.floor(yInRows / rowHeight)
        if (yInRows < 0 || index >= journals.length || xInRows < 0 || xInRows > rows.width) {
            dropTargetIndex = -1
            return
        }
        dropTargetIndex = index
        dropAbove = yInRows - index * rowHeight < rowHeight / 2
    }

    function finishDrag(commit) {
        const target = commit ? dropDestination() : -1
        const from = draggingIndex
        draggingIndex = -1
        dropTargetIndex = -1
        if (target >= 0)
            library.moveJournal(from, target)
    }

    component SectionTitle: Text {
        color: nav.theme.ink3
        font.family: nav.theme.fontUi
        font.pixelSize: 11
        font.bold: true
        font.letterSpacing: 1.2
    }

    Column {
        id: sections
        anchors.fill: parent
        anchors.topMargin: 14
        anchors.bottomMargin: 12
        spacing: 16

        Column {
            id: journalSection
            width: parent.width
            spacing: 6

            Item {
                width: parent.width
                height: 18
                SectionTitle {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: appSettings.isChinese ? "日记本" : "JOURNALS"
                }
                Text {
                    id: plus
                    objectName: "newJournalButton"
                    visible: !nav.library.isCatalogReadOnly
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: "+"
                    color: plusArea.containsMouse ? nav.theme.ember : nav.theme.ink3
                    font.family: nav.theme.fontUi
                    font.pixelSize: 14
                    MouseArea {
                        id: plusArea
                        anchors.fill: parent
                        anchors.margins: -6
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: nav.newJournalRequested()
                    }
                }
            }

            Item {
                id: rows
                width: parent.width
                height: nav.journals.length * nav.rowHeight

                Repeater {
                    model: nav.journals
                    delegate: Item {
                        id: row
                        required property int index
                        required property var modelData
                        readonly property bool active: modelData.isActive === true
                        objectName: "journalRow"
                        y: index * nav.rowHeight
                        width: rows.width
                        height: nav.rowHeight

                        Rectangle {
                            anchors.fill: parent
                            anchors.leftMargin: 4
                            anchors.rightMargin: 4
                            radius: 6
                            color: row.active ? nav.theme.ember
                                 : rowArea.containsMouse && nav.draggingIndex < 0 ? Qt.rgba(240 / 255, 227 / 255, 198 / 255, 0.05)
                                 : "transparent"
                            opacity: nav.draggingIndex === row.index ? 0.35 : 1

                            JournalRowContent {
                                anchors.fill: parent
                                journal: row.modelData
                            }
                        }

                        // The drop point.
                        Rectangle {
                            readonly property bool above: nav.dropAbove && nav.dropTargetIndex === row.index
                                                          && nav.draggingIndex !== row.index && nav.draggingIndex !== row.index - 1
                            readonly property bool below: !nav.dropAbove && nav.dropTargetIndex === row.index
                                                          && nav.draggingIndex !== row.index && nav.draggingIndex !== row.index + 1
                            visible: nav.draggingIndex >= 0 && (above || below)
                            x: 6
                            width: parent.width - 12
                            height: 2
                            radius: 1
                            y: above ? -1 : parent.height - 1
                            z: 2
                            color: nav.theme.ember
                        }

                        MouseArea {
                            id: rowArea
                            property real pressY: 0
                            property bool dragged: false
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            cursorShape: nav.draggingIndex >= 0 ? Qt.ClosedHandCursor : Qt.PointingHandCursor
                            preventStealing: nav.draggingIndex >= 0

                            onPressed: mouse => {
                                pressY = mouse.y
                                dragged = false
                            }
                            onPositionChanged: mouse => {
                                if (!pressed || !(pressedButtons & Qt.LeftButton))
                                    return
                                if (nav.draggingIndex < 0) {
                                    if (!nav.canReorder || Math.abs(mouse.y - pressY) < Qt.styleHints.startDragDistance)
                                        return
                                    dragged = true
                                    nav.draggingIndex = row.index
                                    nav.dropTargetIndex = row.index
                                    nav.dropAbove = false
                                    ghost.journal = row.modelData
                                }
                                const inRows = mapToItem(rows, mouse.x, mouse.y)
                                ghost.y = mapToItem(nav, mouse.x, mouse.y).y - ghost.height / 2
                                nav.trackDrop(inRows.x, inRows.y)
                            }
                            onReleased: mouse => {
                                if (nav.draggingIndex >= 0)
                                    nav.finishDrag(true)
                            }
                            onCanceled: {
                                if (nav.draggingIndex >= 0)
                                    nav.finishDrag(false)
                            }
                            onClicked: mouse => {
                                if (dragged)
                                    return
                                if (mouse.button === Qt.RightButton)
                                    menu.openFor(row.modelData, mouse.x, mouse.y, row)
                                else
                                    nav.library.selectJournal(row.modelData.id)
                            }
                        }
                    }
                }
            }
        }

        Column {
            id: tagSection
            width: parent.width
            spacing: 8
            visible: tagRepeater.count > 0

            SectionTitle {
                id: tagTitle
                x: 10
                text: appSettings.isChinese ? "标签" : "TAGS"
            }
            // The chips take what the column has left below the journals, and scroll within it.
            Flickable {
                id: tagScroller
                objectName: "tagScroller"
                width: parent.width
                height: Math.max(0, Math.min(tagFlow.height,
                                             sections.height - journalSection.height - sections.spacing
                                             - tagTitle.height - tagSection.spacing))
                contentWidth: width
                contentHeight: tagFlow.height
                clip: true
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    objectName: "tagScrollBar"
                    policy: tagScroller.contentHeight > tagScroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }
                Flow {
                    id: tagFlow
                    x: 10
                    width: parent.width - 20
                    spacing: 6
                    Repeater {
                        id: tagRepeater
                        model: nav.library.tags
                        delegate: Rectangle {
                            required property var modelData
                            objectName: "tagChip"
                            width: chipText.implicitWidth + 16
                            height: 22
                            radius: 2
                            color: chipArea.containsMouse ? Qt.rgba(nav.theme.cinnabar.r, nav.theme.cinnabar.g, nav.theme.cinnabar.b, 0.08)
                                                          : "transparent"
                            border.width: 1
                            border.color: nav.theme.cinnabar
                            Text {
                                id: chipText
                                anchors.centerIn: parent
                                text: modelData.tag
                                color: nav.theme.cinnabar
                                font.family: nav.theme.fontPrint
                                font.pixelSize: 11
                            }
                            MouseArea {
                                id: chipArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: nav.library.searchText = modelData.tag
                            }
                        }
                    }
                }
            }
        }
    }

    // The row's name, count badge and today mark; shared by the rows and the dragged copy.
    component JournalRowContent: Item {
        property var journal: ({})
        readonly property bool active: journal.isActive === true
        Text {
            id: name
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.right: badge.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            text: journal.name || ""
            color: active ? "#FFF3E0" : nav.theme.ink1
            font.family: nav.theme.fontUi
            font.pixelSize: 13
            font.weight: active ? Font.DemiBold : Font.Normal
        }
        Text {
            id: badge
            anchors.right: mark.visible ? mark.left : parent.right
            anchors.rightMargin: mark.visible ? 6 : 10
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - 10 - 8 - 20 - (mark.visible ? mark.width + 16 : 10))
            elide: Text.ElideRight
            text: {
                if (journal.statsText)
                    return journal.statsText
                const n = journal.entryCount || 0
                return appSettings.isChinese ? n + " 篇" : n + (n === 1 ? " entry" : " entries")
            }
            color: active ? Qt.rgba(1, 0.95, 0.88, 0.65) : Qt.rgba(nav.theme.ink3.r, nav.theme.ink3.g, nav.theme.ink3.b, nav.theme.ink3.a * 0.7)
            font.family: nav.theme.fontMono
            font.pixelSize: 10
        }
        Text {
            id: mark
            visible: active
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: journal.todayMark ? journal.todayMark : (appSettings.isChinese ? "今" : "NOW")
            color: Qt.rgba(1, 0.95, 0.88, 0.85)
            font.family: nav.theme.fontMono
            font.pixelSize: 10
            font.weight: Font.Medium
        }
    }

    // The copy of a dragged row that follows the pointer.
    Rectangle {
        id: ghost
        property var journal: ({})
        visible: nav.draggingIndex >= 0
        x: 4
        width: nav.width - 8
        height: nav.rowHeight
        radius: 6
        z: 10
        opacity: 0.92
        color: journal.isActive === true ? nav.theme.ember : nav.theme.paperHi
        border.width: 1
        border.color: nav.theme.ember
        JournalRowContent {
            anchors.fill: parent
            journal: ghost.journal
        }
    }

    Menu {
        id: menu
        property var journal: ({})

        function openFor(journal, x, y, item) {
            menu.journal = journal
            popup(item, x, y)
        }

        topPadding: 4
        bottomPadding: 4
        background: Rectangle {
            implicitWidth: 140
            color: nav.theme.paperHi
            border.color: nav.theme.rule
            radius: 6
        }
        delegate: MenuItem {
            id: menuItem
            implicitHeight: 28
            contentItem: Text {
                leftPadding: 6
                text: menuItem.text
                color: menuItem.enabled ? nav.theme.ink1 : nav.theme.ink3
                font.family: nav.theme.fontUi
                font.pixelSize: 12
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                color: menuItem.highlighted && menuItem.enabled ? Qt.rgba(nav.theme.ember.r, nav.theme.ember.g, nav.theme.ember.b, 0.14)
                                                                : "transparent"
                radius: 4
                anchors.fill: parent
                anchors.margins: 2
            }
        }

        Action {
            text: appSettings.isChinese ? "重命名" : "Rename"
            enabled: !nav.library.isCatalogReadOnly
            onTriggered: nav.renameJournalRequested(menu.journal.id, menu.journal.name)
        }
        Action {
            text: appSettings.isChinese ? "删除" : "Delete"
            enabled: !nav.library.isCatalogReadOnly && nav.journals.length > 1
            onTriggered: nav.deleteJournalRequested(menu.journal.id, menu.journal.name)
        }
    }
}
