import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts

// The page the day is written on: every listed day as a sheet of paper, newest at the top, with
// its items, images, reviews and position receipts. All edits go straight to the library.
Rectangle {
    id: page

    required property var theme
    required property var library

    // What a dialog was opened for, with the journal it was in: a copy of that journal holds items
    // and days of the same ids.
    property string pendingImageItemId: ""
    property string pendingImageJournalId: ""
    property string pendingDeleteItemId: ""
    property string pendingDeleteItemJournalId: ""
    property string pendingDeleteEntryId: ""
    property string pendingDeleteEntryJournalId: ""
    property bool lightboxVisible: false
    property var lightboxImages: []
    property int lightboxIndex: 0
    property string lastScrolledEntryId: ""
    // The tag field last typed in. A tag goes to the library when its editing finishes, or sooner
    // when the library asks for it, before anything leaves the page.
    property Item tagInEdit: null
    // Counts the library's fieldsRenewed: each item shows its words afresh, the field being typed in too.
    property int renewal: 0

    readonly property var days: library.dayList
    readonly property bool readOnly: library.isReadOnly
    readonly property real columnWidth: Math.max(0, Math.min(width - 48, 760))
    // Sheets are made once the page has its width: a sheet made before the window is laid out
    // shapes every body once more at the passing width.
    property bool laidOut: false
    onColumnWidthChanged: if (columnWidth > 0) laidOut = true
    // Set just after the window's first frame; until then sheets make only the items that show.
    property bool settled: false

    function t(zh, en) {
        return appSettings.isChinese ? zh : en
    }

    function openLightbox(images, index) {
        lightboxImages = images
        lightboxIndex = index
        lightboxVisible = true
        lightbox.forceActiveFocus()
    }

    function closeLightbox() {
        lightboxVisible = false
    }

    function nextLightbox() {
        const n = lightboxImages.length
        if (n > 0)
            lightboxIndex = (lightboxIndex + 1) % n
    }

    function prevLightbox() {
        const n = lightboxImages.length
        if (n > 0)
            lightboxIndex = (lightboxIndex - 1 + n) % n
    }

    function indexOfEntry(entryId) {
        return days.indexOf(entryId)
    }

    // The content position that puts a sheet 20 below the top, within the list's bounds.
    function sheetTarget(index) {
        timeline.positionViewAtIndex(index, ListView.Beginning)
        const sheet = timeline.itemAtIndex(index)
        if (!sheet)
            return timeline.contentY
        const lowest = timeline.originY - timeline.topMargin
        const highest = Math.max(lowest, timeline.originY + timeline.contentHeight + timeline.bottomMargin - timeline.height)
        return Math.max(lowest, Math.min(highest, sheet.y - 20))
    }

    function scrollToSelection(animated) {
        const entryId = library.selectedEntryId
        if (entryId === "" || entryId === lastScrolledEntryId)
            return
        lastScrolledEntryId = entryId
        const index = indexOfEntry(entryId)
        if (index < 0)
            return
        scroller.stop()
        const from = timeline.contentY
        const to = sheetTarget(index)
        if (!animated) {
            timeline.contentY = to
            return
        }
        timeline.contentY = from
        scroller.index = index
        scroller.from = from
        scroller.to = to
        scroller.start()
    }

    color: theme.paper
    clip: true

    Connections {
        target: page.library
        function onSelectionChanged() {
            page.scrollToSelection(true)
        }
        function onDaysChanged() {
            Qt.callLater(page.scrollToSelection, true)
        }
        // Receipts arriving make the sheets longer: go back to the chosen day. Animated, so the
        // scroll settles on the sheet once the sheets have been laid out again.
        function onPositionsShown() {
            page.lastScrolledEntryId = ""
            Qt.callLater(page.scrollToSelection, true)
        }
        function onCommitFieldsRequested() {
            if (page.tagInEdit)
                page.tagInEdit.commitIfEditing()
        }
        function onFieldsRenewed() {
            page.renewal++
        }
    }

    Connections {
        target: page.settled ? null : page.Window.window
        // On the window's thread, before the frame is handed to the renderer: settled once it is.
        function onAfterAnimating() {
            Qt.callLater(page.settle)
        }
    }

    function settle() {
        settled = true
    }

    Component.onCompleted: {
        laidOut = laidOut || columnWidth > 0
        Qt.callLater(page.scrollToSelection, false)
    }

    NumberAnimation {
        id: scroller
        objectName: "pageScroller"
        property int index: -1
        target: timeline
        property: "contentY"
        duration: 250
        easing.type: Easing.OutCubic
        // Sheets between the two positions are laid out as the list passes them, which can move
        // the target a little; settle on it exactly.
        onFinished: {
            if (index >= 0 && index < timeline.count)
                timeline.contentY = page.sheetTarget(index)
        }
    }

    Text {
        objectName: "emptyPageText"
        anchors.centerIn: parent
        width: parent.width - 48
        visible: page.days.count === 0 && !page.library.isJournalsFolderMissing
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: page.library.isJournalsFolderUnanswered && page.library.journalsFolderOnADrive
              ? page.t("日记本的文件夹没有应答\n\n日记本保存在 %1\n它所在的磁盘是否卡住了？它应答后，日记本会自动出现在这里。",
                       "The journals' folder does not answer\n\nYour journals are kept in %1\nIs its drive hanging? Once it answers, they appear here by themselves.")
                    .arg(page.library.journalsFolder)
              : page.library.isJournalsFolderUnanswered
              ? page.t("日记本的文件夹没有应答\n\n日记本保存在 %1\n它应答后，日记本会自动出现在这里。",
                       "The journals' folder does not answer\n\nYour journals are kept in %1\nOnce it answers, they appear here by themselves.")
                    .arg(page.library.journalsFolder)
              : page.library.isCatalogReadOnly ? page.t("目录不可用", "Catalog Unavailable")
                                               : page.t("选择一日，或点 ＋ 写下今天", "Select a day, or click + to write today")
        color: page.theme.ink3
        font.family: page.theme.fontPrint
        font.pixelSize: 15
    }

    Loader {
        anchors.fill: parent
        active: page.library.isJournalsFolderMissing
        z: 1
        sourceComponent: MissingFolderPage {
            objectName: "missingFolderPage"
            theme: page.theme
            library: page.library
        }
    }

    component Tip: ToolTip {
        id: tip
        delay: 400
        padding: 6
        contentItem: Text {
            text: tip.text
            color: page.theme.ink1
            font.family: page.theme.fontUi
            font.pixelSize: 11
        }
        background: Rectangle {
            color: page.theme.paperHi
            border.color: page.theme.rule
            radius: 4
        }
    }

    // A small square button with an icon that takes its colour on hover.
    component IconButton: Rectangle {
        id: button
        property string icon: ""
        property real iconSize: 14
        property color hoverFill: "transparent"
        property color hoverInk: page.theme.ember
        property string tip: ""
        readonly property bool hovered: hover.hovered
        signal clicked
        width: 22
        height: 22
        radius: 3
        color: hovered ? hoverFill : "transparent"
        NorvelIcon {
            anchors.centerIn: parent
            name: button.icon
            size: button.iconSize
            color: button.hovered ? button.hoverInk : page.theme.ink3
        }
        HoverHandler {
            id: hover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: button.clicked()
        }
        // Made on hover: a page holds many of these buttons.
        Loader {
            active: button.hovered && button.tip !== ""
            sourceComponent: Tip {
                text: button.tip
                Component.onCompleted: open()
            }
        }
    }

    ListView {
        id: timeline
        objectName: "timeline"
        anchors.fill: parent
        visible: page.days.count > 0
        topMargin: 20
        bottomMargin: 20
        spacing: 30
        boundsBehavior: Flickable.StopAtBounds
        // Sheets are made as they come into view. A new day list updates the sheets in place (keeping
        // the scroll position and the focus) unless the number of days changed.
        model: page.laidOut ? page.days : null
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }
        onCountChanged: {
            // A different number of days starts the list afresh at its top; return to the day.
            page.lastScrolledEntryId = ""
            Qt.callLater(page.scrollToSelection, false)
        }

        delegate: Item {
            id: dayItem

            required property int index
            required property var model
            readonly property var day: model.day || ({})
            readonly property var items: day.items || []
            readonly property bool today: day.isToday === true

            objectName: "daySheet"
            // Where the list put this sheet: a sheet is made at the top of the list and then moved
            // to its place, except the first, which stays there.
            property bool placed: index === 0
            onYChanged: placed = true
            x: (timeline.width - width) / 2
            width: page.columnWidth
            height: sheet.height + 6

            Rectangle {
                y: 5
                width: sheet.width
                height: sheet.height
                radius: 4
                color: Qt.rgba(0, 0, 0, 0.08)
            }
            Rectangle {
                y: 1
                width: sheet.width
                height: sheet.height
                radius: 4
                color: Qt.rgba(0, 0, 0, 0.08)
            }

            Rectangle {
                id: sheet
                width: parent.width
                height: sheetColumn.implicitHeight + 34
                radius: 4
                color: page.theme.paperHi
                border.width: 1
                border.color: page.theme.rule

                Column {
                    id: sheetColumn
                    x: 26
                    y: 20
                    width: sheet.width - 52

                    RowLayout {
                        id: dayHeader
                        width: parent.width
                        spacing: 12

                        Text {
                            id: dateLabel
                            text: dayItem.day.dateLabel || ""
                            color: page.theme.ink1
                            font.family: page.theme.fontPrint
                            font.pixelSize: 28
                            font.weight: Font.Black
                        }
                        Column {
                            id: weekdayColumn
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 1
                            Text {
                                text: dayItem.day.weekday || ""
                                color: page.theme.ink2
                                font.family: page.theme.fontPrint
                                font.pixelSize: 11
                            }
                            Text {
                                visible: text !== ""
                                text: dayItem.day.lunar || ""
                                color: page.theme.ink2
                                font.family: page.theme.fontPrint
                                font.pixelSize: 11
                            }
                        }
                        Item {
                            Layout.fillWidth: true
                        }
                        Column {
                            id: pnlColumn
                            visible: dayItem.day.hasPnl === true
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 1
                            Text {
                                anchors.right: parent.right
                                text: page.t("净盈亏", "Net PnL")
                                color: page.theme.ink3
                                font.family: page.theme.fontMono
                                font.preferShaping: false
                                font.pixelSize: 9
                                font.weight: Font.Medium
                            }
                            Text {
                                anchors.right: parent.right
                                text: dayItem.day.pnlText || ""
                                color: (dayItem.day.dayPnl || 0) >= 0 ? page.theme.gain : page.theme.loss
                                font.family: page.theme.fontMono
                                font.preferShaping: false
                                font.pixelSize: 14
                                font.bold: true
                            }
                        }
                        // The live saved state of the journal: the day's own copy is only as
                        // fresh as the day list.
                        Text {
                            objectName: "savedState"
                            visible: dayItem.day.entryId === page.library.selectedEntryId && text !== ""
                            Layout.alignment: Qt.AlignVCenter
                            // A long failure (a drive gone, say) wraps within what the header has
                            // left rather than pushing the delete button off the sheet.
                            Layout.maximumWidth: Math.max(60, Math.floor(dayHeader.width - Math.ceil(dateLabel.implicitWidth)
                                                          - Math.ceil(weekdayColumn.implicitWidth)
                                                          - (pnlColumn.visible ? Math.ceil(pnlColumn.implicitWidth) + dayHeader.spacing : 0)
                                                          - (deleteDayButton.visible ? deleteDayButton.width + dayHeader.spacing : 0)
                                                          - dayHeader.spacing * 3) - 1)
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            text: page.library.pageSavedState
                            color: page.readOnly ? page.theme.cinnabar : page.theme.ink3
                            font.family: page.theme.fontMono
                            font.preferShaping: false
                            font.pixelSize: 9
                        }
                        IconButton {
                            id: deleteDayButton
                            objectName: "deleteDayButton"
                            visible: !page.readOnly
                            Layout.alignment: Qt.AlignVCenter
                            width: 24
                            height: 24
                            icon: "trash"
                            hoverFill: Qt.rgba(224 / 255, 76 / 255, 76 / 255, 0.15)
                            hoverInk: page.theme.cinnabar
                            tip: page.t("删除本日日记", "Delete Today's Journal")
                            onClicked: {
                                page.pendingDeleteEntryId = dayItem.day.entryId
                                page.pendingDeleteEntryJournalId = dayItem.day.journalId || ""
                                dayConfirm.visible = true
                            }
                        }
                    }

                    Item {
                        width: parent.width
                        height: 12
                    }

                    Item {
                        width: parent.width
                        height: dayItem.today ? 28 : 8
                        BurnStrip {
                            width: parent.width
                            height: 8
                            theme: page.theme
                            elapsed: dayItem.day.burnElapsed || 0
                            ticks: 24
                            showsFlame: dayItem.today
                        }
                        Text {
                            visible: dayItem.today
                            y: 14
                            text: Math.floor(Math.max(0, Math.min(1, dayItem.day.burnElapsed || 0)) * 100) + "% " + page.t("已过", "elapsed")
                            color: page.theme.ink3
                            font.family: page.theme.fontMono
                            font.preferShaping: false
                            font.pixelSize: 9
                        }
                        Text {
                            visible: dayItem.today
                            y: 14
                            anchors.right: parent.right
                            text: "00:00 — 24:00"
                            color: page.theme.ink3
                            font.family: page.theme.fontMono
                            font.preferShaping: false
                            font.pixelSize: 9
                        }
                    }

                    // One item of the day: its tag, body, receipts, images and review. Until the window's
                    // first frame an item whose top is below the page waits: none of it would show, and
                    // the frame comes sooner without it. It is made just after that frame.
                    Repeater {
                        model: dayItem.items.length
                        delegate: Item {
                            id: slot
                            required property int index
                            readonly property alias item: maker.item
                            objectName: "itemSlot"
                            width: parent ? parent.width : 0
                            // A column lays out only what has a height: an empty slot keeps one pixel.
                            height: Math.max(1, maker.height)

                            Loader {
                                id: maker
                                width: parent.width
                                // A slot's place is known once its column has laid it out below the day's
                                // header, and its sheet is where the list put it.
                                active: page.settled || (dayItem.placed && slot.y > 0
                                                         && dayItem.y + sheet.y + sheetColumn.y + slot.y - timeline.contentY < timeline.height)
                                sourceComponent: Item {
                                    id: block

                                    readonly property int index: slot.index
                                    readonly property var day: dayItem.day
                                    readonly property var item: dayItem.items[index] || ({})
                                    readonly property string itemId: item.itemId || ""
                                    readonly property string journalId: item.journalId || ""
                                    readonly property string review: item.review || ""
                                    readonly property var images: item.images || []
                                    readonly property var positions: item.positions || []
                                    readonly property bool eligible: day.reviewEligible === true
                                    property bool reviewOpen: false

                                    objectName: "itemBlock"
                                    width: parent ? parent.width : 0
                                    height: (index > 0 ? 1 : 0) + content.implicitHeight

                                    // What the fields show follows the day list, which is always true to the journal,
                                    // except in the field being typed in: it is what the journal has, or newer. The
                                    // fields are set here rather than bound, so a new day list never writes into a
                                    // field the user is typing in.
                                    // A block given another item (another journal, a new day above) shows that item
                                    // even in the field being typed in: the library took the field's words before
                                    // the page changed, and they are not the new item's. Its review box closes.
                                    // An item of another journal is another item even with the same id (a copy of
                                    // the journal): the words typed go with the journal they were typed in.
                                    property string shownItemId: ""
                                    property string shownJournalId: ""
                                    // Another set taken up, or another hand's words merged in, is another item
                                    // too, though its ids are the same: the library has the words typed, for the
                                    // set they were typed in, and a field left showing them would write them
                                    // into this one.
                                    readonly property int renewal: page.renewal
                                    // Read from the item itself: when the item changes, `itemId` may not have
                                    // followed it yet.
                                    function showItem(afresh) {
                                        const current = item.itemId || ""
                                        const journal = item.journalId || ""
                                        const another = afresh === true || current !== shownItemId || journal !== shownJournalId
                                        shownItemId = current
                                        shownJournalId = journal
                                        if (another) {
                                            reviewOpen = false
                                            tagField.typedFor = ""
                                        }
                                        // Words replaced under the cursor: typing goes on at their end.
                                        if ((another || !tagField.activeFocus) && tagField.text !== (item.tag || "")) {
                                            tagField.text = item.tag || ""
                                            tagField.typedFor = ""
                                            if (tagField.activeFocus)
                                                tagField.cursorPosition = tagField.length
                                        }
                                        if ((another || !bodyArea.activeFocus) && bodyArea.text !== (item.body || "")) {
                                            bodyArea.text = item.body || ""
                                            if (bodyArea.activeFocus)
                                                bodyArea.cursorPosition = bodyArea.length
                                        }
                                    }
                                    function showsWords() {
                                        return tagField.text.trim() !== "" || bodyArea.text.trim() !== ""
                                    }
                                    Component.onCompleted: showItem()
                                    onItemChanged: showItem()
                                    onRenewalChanged: showItem(true)
                                    // A verdict given or taken away closes the review box and stamps the seal.
                                    onReviewChanged: {
                                        reviewOpen = false
                                        if (review !== "" && seal.item)
                                            seal.item.restamp()
                                    }

                                    Rectangle {
                                        visible: block.index > 0
                                        width: parent.width
                                        height: 1
                                        color: page.theme.rule
                                    }

                                    Column {
                                        id: content
                                        y: block.index > 0 ? 1 : 0
                                        width: parent.width
                                        topPadding: 12
                                        bottomPadding: 12
                                        spacing: 8

                                        Item {
                                            width: parent.width
                                            height: 22
                                            Text {
                                                anchors.verticalCenter: parent.verticalCenter
                                                text: block.item.indexLabel ? block.item.indexLabel : page.t("条目 ", "Entry ") + (block.index + 1)
                                                color: page.theme.ink3
                                                font.family: page.theme.fontPrint
                                                font.pixelSize: 11
                                            }
                                            Row {
                                                anchors.right: parent.right
                                                visible: !page.readOnly
                                                spacing: 4
                                                IconButton {
                                                    objectName: "addImageButton"
                                                    icon: "photo.badge.plus"
                                                    hoverFill: Qt.rgba(245 / 255, 168 / 255, 60 / 255, 0.15)
                                                    hoverInk: page.theme.ember
                                                    tip: page.t("添加图片", "Add image")
                                                    onClicked: {
                                                        page.pendingImageItemId = block.itemId
                                                        page.pendingImageJournalId = block.journalId
                                                        fileDialog.open()
                                                        // Pictures (or home) each time, told once open: told
                                                        // before, a dialog opened a second time starts in the
                                                        // working directory.
                                                        fileDialog.currentFolder = page.library.fileDialogFolder(true)
                                                    }
                                                }
                                                IconButton {
                                                    objectName: "deleteItemButton"
                                                    icon: "minus.circle"
                                                    hoverFill: Qt.rgba(224 / 255, 76 / 255, 76 / 255, 0.15)
                                                    hoverInk: page.theme.cinnabar
                                                    tip: page.t("删除条目", "Delete entry")
                                                    onClicked: {
                                                        // What the item shows decides, a field being typed in included:
                                                        // the library may not have its words yet.
                                                        if (block.item.isEmpty === true && !block.showsWords()) {
                                                            page.library.deleteItem(block.itemId, block.journalId)
                                                        } else {
                                                            page.pendingDeleteItemId = block.itemId
                                                            page.pendingDeleteItemJournalId = block.journalId
                                                            itemConfirm.visible = true
                                                        }
                                                    }
                                                }
                                            }
                                        }

                                        // Plain text items with a placeholder of their own: a page shows a tag and a
                                        // body per item, and a styled control's extra items cost more than the text.
                                        TextInput {
                                            id: tagField
                                            objectName: "tagField"
                                            width: parent.width
                                            activeFocusOnTab: true
                                            readOnly: page.readOnly
                                            selectByMouse: true
                                            verticalAlignment: TextInput.AlignVCenter
                                            color: page.theme.pnlUp
                                            selectionColor: Qt.rgba(page.theme.ember.r, page.theme.ember.g, page.theme.ember.b, 0.35)
                                            selectedTextColor: page.theme.ink1
                                            font.family: page.theme.fontPrint
                                            font.pixelSize: 13
                                            font.bold: true
                                            // The item the trader typed these words for, and its journal. The block may be
                                            // given another item a moment before it shows that item's tag; words are only
                                            // ever handed to the item they were typed for.
                                            property string typedFor: ""
                                            property string typedIn: ""
                                            // Kept as typed, so the save timer writes it as it writes a body; what
                                            // follows a finished tag waits for commit().
                                            onTextEdited: {
                                                typedFor = block.shownItemId
                                                typedIn = block.shownJournalId
                                                if (typedFor !== "")
                                                    page.library.keepTypedTag(typedFor, text, typedIn)
                                            }
                                            function commit() {
                                                if (typedFor !== "" && typedFor === block.shownItemId && typedIn === block.shownJournalId)
                                                    page.library.setItemTag(typedFor, text, typedIn)
                                            }
                                            // Still its scope's focus while the window is in the background.
                                            function commitIfEditing() {
                                                if (focus)
                                                    commit()
                                            }
                                            onEditingFinished: commit()
                                            onActiveFocusChanged: if (activeFocus) page.tagInEdit = tagField
                                            // Its item made afresh (one more or less in the day): nothing is left to
                                            // commit, and the page is not to ask it.
                                            Component.onDestruction: if (page.tagInEdit === tagField) page.tagInEdit = null
                                            FieldPlaceholder {
                                                field: tagField
                                                text: page.t("标签", "Tag")
                                                color: page.theme.ink3
                                            }
                                        }

                                        TextEdit {
                                            id: bodyArea
                                            objectName: "bodyArea"
                                            width: parent.width
                                            height: Math.max(68, implicitHeight)
                                            activeFocusOnTab: true
                                            readOnly: page.readOnly
                                            selectByMouse: true
                                            textFormat: TextEdit.PlainText
                                            wrapMode: TextEdit.Wrap
                                            color: page.theme.ink1
                                            selectionColor: Qt.rgba(page.theme.ember.r, page.theme.ember.g, page.theme.ember.b, 0.35)
                                            selectedTextColor: page.theme.ink1
                                            font.family: page.theme.fontPrint
                                            font.pixelSize: 14
                                            // Han and Latin text needs no OpenType shaping; without it a long body
                                            // lays out in half the time.
                                            font.preferShaping: false
                                            onTextChanged: {
                                                if (activeFocus)
                                                    page.library.setItemBody(block.shownItemId, text, block.shownJournalId)
                                            }
                                            // An image on the clipboard becomes a picture of the item, not text.
                                            Keys.onPressed: event => {
                                                if (event.matches(StandardKey.Paste) && page.library.pasteClipboardImage(block.itemId, block.journalId))
                                                    event.accepted = true
                                            }
                                            FieldPlaceholder {
                                                field: bodyArea
                                                text: page.t("记下此刻…", "Write something…")
                                                color: page.theme.ink3
                                            }
                                        }

                                        Column {
                                            visible: block.positions.length > 0
                                            width: parent.width
                                            spacing: 10
                                            Repeater {
                                                model: block.positions
                                                delegate: PositionReceipt {
                                                    required property int index
                                                    required property var modelData
                                                    objectName: "receipt"
                                                    width: content.width
                                                    position: modelData
                                                    theme: page.theme
                                                    tilt: index % 2 === 0 ? -0.4 : 0.5
                                                }
                                            }
                                        }

                                        Flow {
                                            visible: block.images.length > 0
                                            width: parent.width
                                            spacing: 8
                                            Repeater {
                                                model: block.images
                                                delegate: Item {
                                                    id: thumb
                                                    required property int index
                                                    required property string modelData
                                                    objectName: "thumbnail"
                                                    width: 72
                                                    height: 72
                                                    Image {
                                                        anchors.fill: parent
                                                        source: page.library.imageFileUrl(thumb.modelData)
                                                        sourceSize: Qt.size(144, 144)
                                                        fillMode: Image.PreserveAspectCrop
                                                        asynchronous: true
                                                        clip: true
                                                    }
                                                    Rectangle {
                                                        anchors.fill: parent
                                                        color: "transparent"
                                                        border.width: 1
                                                        border.color: page.theme.rule
                                                    }
                                                    TapHandler {
                                                        onTapped: page.openLightbox(block.images, thumb.index)
                                                    }
                                                    HoverHandler {
                                                        cursorShape: Qt.PointingHandCursor
                                                    }
                                                    Item {
                                                        visible: !page.readOnly
                                                        objectName: "removeImageBadge"
                                                        anchors.top: parent.top
                                                        anchors.right: parent.right
                                                        anchors.topMargin: 2
                                                        anchors.rightMargin: 2
                                                        width: 16
                                                        height: 16
                                                        Rectangle {
                                                            anchors.centerIn: parent
                                                            width: 11
                                                            height: 11
                                                            radius: 5.5
                                                            color: "#FFFFFF"
                                                        }
                                                        NorvelIcon {
                                                            anchors.centerIn: parent
                                                            name: "xmark.circle.fill"
                                                            size: 15
                                                            color: badgeHover.hovered ? page.theme.cinnabar : Qt.rgba(40 / 255, 30 / 255, 20 / 255, 0.65)
                                                        }
                                                        HoverHandler {
                                                            id: badgeHover
                                                            cursorShape: Qt.PointingHandCursor
                                                        }
                                                        TapHandler {
                                                            // Takes the tap from the thumbnail under it, which
                                                            // would open the lightbox.
                                                            gesturePolicy: TapHandler.ReleaseWithinBounds
                                                            // After the tap is over: the removal takes this
                                                            // thumbnail, and the handler with it, away.
                                                            onTapped: {
                                                                const itemId = block.itemId
                                                                const journalId = block.journalId
                                                                const name = thumb.modelData
                                                                Qt.callLater(() => page.library.removeImage(itemId, name, journalId))
                                                            }
                                                        }
                                                    }
                                                }
                                            }
                                        }

                                        // Why a picture offered to this item was refused.
                                        Text {
                                            objectName: "imageNotice"
                                            visible: text !== ""
                                            width: parent.width
                                            text: page.library.imageNotice.itemId === block.itemId ? page.library.imageNotice.text : ""
                                            color: page.theme.cinnabar
                                            font.family: page.theme.fontUi
                                            font.pixelSize: 11
                                            wrapMode: Text.Wrap
                                        }

                                        // The verdict's note; with a review this row also keeps the seal's corner
                                        // clear, so the seal never lies over text.
                                        Row {
                                            visible: (block.item.reviewNote || "") !== "" || block.review !== ""
                                            width: parent.width
                                            height: Math.max(noteText.implicitHeight, block.review !== "" ? 44 : 0)
                                            spacing: 8
                                            Rectangle {
                                                visible: noteText.text !== ""
                                                width: 2
                                                height: noteText.implicitHeight
                                                color: block.review === "wrong" ? page.theme.cinnabar : page.theme.dai
                                            }
                                            Text {
                                                id: noteText
                                                width: parent.width - 10 - (block.review !== "" ? 64 : 0)
                                                wrapMode: Text.Wrap
                                                text: block.item.reviewNote || ""
                                                color: page.theme.ink2
                                                font.family: page.theme.fontPrint
                                                font.pixelSize: 12
                                            }
                                        }

                                        Item {
                                            visible: block.eligible && block.review === ""
                                            width: parent.width
                                            height: cta.height
                                            Rectangle {
                                                id: cta
                                                objectName: "reviewButton"
                                                anchors.right: parent.right
                                                width: ctaRow.implicitWidth + 16
                                                height: ctaRow.implicitHeight + 8
                                                radius: 3
                                                color: Qt.rgba(page.theme.cinnabar.r, page.theme.cinnabar.g, page.theme.cinnabar.b, ctaHover.hovered ? 0.16 : 0.08)
                                                Row {
                                                    id: ctaRow
                                                    anchors.centerIn: parent
                                                    spacing: 4
                                                    NorvelIcon {
                                                        anchors.verticalCenter: parent.verticalCenter
                                                        name: "checkmark.seal"
                                                        size: 12
                                                        color: page.theme.cinnabar
                                                    }
                                                    Text {
                                                        anchors.verticalCenter: parent.verticalCenter
                                                        text: page.t("复盘", "Review")
                                                        color: page.theme.cinnabar
                                                        font.family: page.theme.fontPrint
                                                        font.pixelSize: 11
                                                        font.bold: true
                                                    }
                                                }
                                                HoverHandler {
                                                    id: ctaHover
                                                    cursorShape: Qt.PointingHandCursor
                                                }
                                                TapHandler {
                                                    onTapped: block.reviewOpen = !block.reviewOpen
                                                }
                                            }
                                        }

                                        // Made while open: every item has one, and few are open.
                                        Loader {
                                            active: block.reviewOpen
                                            visible: active
                                            width: parent.width
                                            sourceComponent: Rectangle {
                                                objectName: "reviewBox"
                                                width: parent.width
                                                height: box.implicitHeight + 20
                                                radius: 4
                                                color: Qt.rgba(page.theme.ink1.r, page.theme.ink1.g, page.theme.ink1.b, 0.04)
                                                border.width: 1
                                                border.color: page.theme.rule

                                                Column {
                                                    id: box
                                                    x: 10
                                                    y: 10
                                                    width: parent.width - 20
                                                    spacing: 8

                                                    RowLayout {
                                                        width: parent.width
                                                        spacing: 8
                                                        Text {
                                                            text: page.t("复盘定论", "Review Verdict")
                                                            color: page.theme.ink2
                                                            font.family: page.theme.fontPrint
                                                            font.pixelSize: 11
                                                            font.bold: true
                                                        }
                                                        Repeater {
                                                            model: [
                                                                { verdict: "correct", label: page.t("✓ 正确", "✓ Good"), tone: page.theme.dai },
                                                                { verdict: "wrong", label: page.t("✗ 失误", "✗ Bad"), tone: page.theme.cinnabar }
                                                            ]
                                                            delegate: Rectangle {
                                                                required property var modelData
                                                                readonly property bool chosen: block.review === modelData.verdict
                                                                objectName: "verdict-" + modelData.verdict
                                                                Layout.preferredWidth: Math.max(48, verdictText.implicitWidth + 12)
                                                                Layout.preferredHeight: 24
                                                                radius: 3
                                                                color: chosen ? modelData.tone : "transparent"
                                                                border.width: 1
                                                                border.color: modelData.tone
                                                                Text {
                                                                    id: verdictText
                                                                    anchors.centerIn: parent
                                                                    text: modelData.label
                                                                    color: parent.chosen ? "#FFF" : modelData.tone
                                                                    font.family: page.theme.fontUi
                                                                    font.pixelSize: 10
                                                                    font.bold: true
                                                                }
                                                                HoverHandler {
                                                                    cursorShape: Qt.PointingHandCursor
                                                                }
                                                                TapHandler {
                                                                    onTapped: page.library.setItemReview(block.itemId, modelData.verdict, noteArea.text, block.journalId)
                                                                }
                                                            }
                                                        }
                                                        Rectangle {
                                                            objectName: "clearReview"
                                                            visible: block.review !== ""
                                                            Layout.preferredWidth: Math.max(38, clearText.implicitWidth + 12)
                                                            Layout.preferredHeight: 24
                                                            radius: 3
                                                            color: "transparent"
                                                            border.width: 1
                                                            border.color: page.theme.rule
                                                            Text {
                                                                id: clearText
                                                                anchors.centerIn: parent
                                                                text: page.t("清除", "Clear")
                                                                color: page.theme.ink3
                                                                font.family: page.theme.fontUi
                                                                font.pixelSize: 10
                                                            }
                                                            HoverHandler {
                                                                cursorShape: Qt.PointingHandCursor
                                                            }
                                                            TapHandler {
                                                                onTapped: {
                                                                    page.library.setItemReview(block.itemId, "", "", block.journalId)
                                                                    noteArea.text = ""
                                                                }
                                                            }
                                                        }
                                                        Item {
                                                            Layout.fillWidth: true
                                                        }
                                                        Text {
                                                            objectName: "reviewDone"
                                                            text: page.t("完成", "Done")
                                                            color: page.theme.ember
                                                            font.family: page.theme.fontUi
                                                            font.pixelSize: 11
                                                            font.weight: Font.DemiBold
                                                            HoverHandler {
                                                                cursorShape: Qt.PointingHandCursor
                                                            }
                                                            TapHandler {
                                                                onTapped: block.reviewOpen = false
                                                            }
                                                        }
                                                    }

                                                    TextArea {
                                                        id: noteArea
                                                        objectName: "reviewNote"
                                                        width: parent.width
                                                        height: Math.max(48, implicitHeight)
                                                        padding: 6
                                                        readOnly: page.readOnly
                                                        selectByMouse: true
                                                        wrapMode: TextEdit.Wrap
                                                        // Set once: the box is made when opened, from the note as it is.
                                                        Component.onCompleted: text = block.item.reviewNote || ""
                                                        placeholderText: page.t("写下这笔交易/决策的复盘体会、教训或规则…",
                                                                                "Write review notes, lessons, or rules for this trade/decision…")
                                                        placeholderTextColor: page.theme.ink3
                                                        color: page.theme.ink1
                                                        selectionColor: Qt.rgba(page.theme.ember.r, page.theme.ember.g, page.theme.ember.b, 0.35)
                                                        selectedTextColor: page.theme.ink1
                                                        font.family: page.theme.fontPrint
                                                        font.pixelSize: 12
                                                        background: Rectangle {
                                                            color: page.theme.paperHi
                                                            border.width: 1
                                                            border.color: page.theme.rule
                                                            radius: 3
                                                        }
                                                        onTextChanged: {
                                                            if (activeFocus && block.review !== "")
                                                                page.library.setItemReviewNote(block.shownItemId, text, block.shownJournalId)
                                                        }
                                                    }
                                                }
                                            }
                                        }
                                    }

                                    // The stamp is lifted while its review box is open.
                                    Loader {
                                        id: seal
                                        active: block.review !== "" && !block.reviewOpen
                                        anchors.right: parent.right
                                        anchors.bottom: parent.bottom
                                        anchors.rightMargin: 4
                                        anchors.bottomMargin: 4
                                        z: 5
                                        sourceComponent: ReviewSeal {
                                            objectName: "floatingSeal"
                                            theme: page.theme
                                            verdict: block.review
                                            size: 56
                                            floating: true
                                            TapHandler {
                                                onTapped: {
                                                    if (block.eligible && !page.readOnly)
                                                        block.reviewOpen = !block.reviewOpen
                                                }
                                            }
                                            HoverHandler {
                                                cursorShape: block.eligible && !page.readOnly ? Qt.PointingHandCursor : Qt.ArrowCursor
                                            }
                                        }
                                    }

                                    DropArea {
                                        anchors.fill: parent
                                        keys: ["text/uri-list"]
                                        onDropped: drop => {
                                            for (let i = 0; i < drop.urls.length; ++i)
                                                page.library.addImageFromUrl(block.itemId, drop.urls[i], block.journalId)
                                            drop.accept(Qt.CopyAction)
                                        }
                                    }
                                }
                            }
                        }
                    }

                    Item {
                        width: parent.width
                        height: 10
                        visible: !page.readOnly
                    }

                    Rectangle {
                        objectName: "addItemButton"
                        visible: !page.readOnly
                        width: parent.width
                        height: 32
                        radius: 4
                        opacity: 0.9
                        color: addHover.hovered ? Qt.rgba(0, 0, 0, 0.04) : "transparent"
                        border.width: 1
                        border.color: page.theme.rule
                        Row {
                            anchors.centerIn: parent
                            spacing: 6
                            NorvelIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "plus"
                                size: 10
                                color: addHover.hovered ? page.theme.ember : page.theme.ink3
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: page.t("添加条目", "Add entry")
                                color: addHover.hovered ? page.theme.ember : page.theme.ink3
                                font.family: page.theme.fontPrint
                                font.pixelSize: 11
                            }
                        }
                        HoverHandler {
                            id: addHover
                            cursorShape: Qt.PointingHandCursor
                        }
                        TapHandler {
                            onTapped: page.library.addItemTo(dayItem.day.entryId, dayItem.day.journalId || "")
                        }
                    }
                }
            }
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "imageFileDialog"
        // The page is made before it is put into its window: without this the dialog finds no window
        // to open over, and never opens.
        parentWindow: page.Window.window
        title: page.t("添加图片", "Add image")
        fileMode: FileDialog.OpenFile
        nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.tif *.tiff *.heic)"]
        // Qt's own labels are English.
        acceptLabel: page.t("添加", "Add")
        rejectLabel: page.t("取消", "Cancel")
        onAccepted: {
            if (page.pendingImageItemId !== "")
                page.library.addImageFromUrl(page.pendingImageItemId, selectedFile, page.pendingImageJournalId)
            page.pendingImageItemId = ""
        }
    }

    component Confirmation: Rectangle {
        id: confirm
        property string title: ""
        property string message: ""
        property real cardHeight: 140
        signal confirmed
        anchors.fill: parent
        visible: false
        z: 20
        color: Qt.rgba(18 / 255, 13 / 255, 7 / 255, 0.6)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }
        Rectangle {
            anchors.centerIn: parent
            width: 320
            height: Math.max(confirm.cardHeight, confirmColumn.implicitHeight + 36)
            radius: 6
            color: page.theme.paperHi
            border.width: 1
            border.color: page.theme.rule
            Column {
                id: confirmColumn
                x: 18
                y: 18
                width: parent.width - 36
                spacing: 12
                Text {
                    text: confirm.title
                    color: page.theme.ink1
                    font.family: page.theme.fontPrint
                    font.pixelSize: 14
                    font.bold: true
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: confirm.message
                    color: page.theme.ink2
                    font.family: page.theme.fontUi
                    font.pixelSize: 12
                }
            }
            Row {
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 18
                spacing: 10
                Text {
                    objectName: "confirmCancel"
                    text: page.t("取消", "Cancel")
                    color: page.theme.ink2
                    font.family: page.theme.fontUi
                    font.pixelSize: 12
                    TapHandler {
                        onTapped: confirm.visible = false
                    }
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                }
                Text {
                    objectName: "confirmDelete"
                    text: page.t("删除", "Delete")
                    color: page.theme.cinnabar
                    font.family: page.theme.fontUi
                    font.pixelSize: 12
                    font.bold: true
                    TapHandler {
                        onTapped: {
                            confirm.visible = false
                            confirm.confirmed()
                        }
                    }
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                }
            }
        }
    }

    Confirmation {
        id: dayConfirm
        objectName: "dayConfirmation"
        cardHeight: 140
        title: page.t("删除日记", "Delete Journal")
        message: page.t("确定要删除该日期的所有日记与条目吗？此操作无法撤销。",
                        "Are you sure you want to delete this full day journal and all its entries? This cannot be undone.")
        onConfirmed: {
            if (page.pendingDeleteEntryId !== "")
                page.library.deleteDay(page.pendingDeleteEntryId, page.pendingDeleteEntryJournalId)
            else
                page.library.deleteSelectedDay()
            page.pendingDeleteEntryId = ""
        }
    }

    Confirmation {
        id: itemConfirm
        objectName: "itemConfirmation"
        cardHeight: 130
        title: page.t("删除条目", "Delete Entry")
        message: page.t("确定要删除该条目吗？", "Are you sure you want to delete this entry?")
        onConfirmed: {
            if (page.pendingDeleteItemId !== "")
                page.library.deleteItem(page.pendingDeleteItemId, page.pendingDeleteItemJournalId)
            page.pendingDeleteItemId = ""
        }
    }

    // The image lightbox, over everything on the page.
    Rectangle {
        id: lightbox
        objectName: "lightbox"
        anchors.fill: parent
        visible: page.lightboxVisible
        z: 30
        color: Qt.rgba(16 / 255, 14 / 255, 13 / 255, 0.94)
        readonly property bool several: page.lightboxImages.length > 1

        Keys.onPressed: event => {
            if (event.key === Qt.Key_Escape) {
                page.closeLightbox()
                event.accepted = true
            } else if (event.key === Qt.Key_Right) {
                page.nextLightbox()
                event.accepted = true
            } else if (event.key === Qt.Key_Left) {
                page.prevLightbox()
                event.accepted = true
            }
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: page.closeLightbox()
            onWheel: wheel => wheel.accepted = true
        }

        Image {
            objectName: "lightboxImage"
            anchors.fill: parent
            anchors.margins: 56
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            source: page.lightboxVisible && page.lightboxIndex >= 0 && page.lightboxIndex < page.lightboxImages.length
                    ? page.library.imageFileUrl(page.lightboxImages[page.lightboxIndex]) : ""
        }

        component RoundButton: Rectangle {
            id: round
            property string glyph: ""
            property int glyphSize: 24
            property bool bold: false
            signal clicked
            radius: width / 2
            height: width
            color: Qt.rgba(1, 1, 1, roundArea.containsMouse ? 0.25 : 0.15)
            Text {
                anchors.centerIn: parent
                text: round.glyph
                color: "white"
                font.pixelSize: round.glyphSize
                font.bold: round.bold
            }
            MouseArea {
                id: roundArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: round.clicked()
            }
        }

        RoundButton {
            objectName: "lightboxClose"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 16
            width: 32
            glyph: "×"
            glyphSize: 18
            bold: true
            onClicked: page.closeLightbox()
        }
        RoundButton {
            objectName: "lightboxPrevious"
            visible: lightbox.several
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            glyph: "‹"
            onClicked: page.prevLightbox()
        }
        RoundButton {
            objectName: "lightboxNext"
            visible: lightbox.several
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            glyph: "›"
            onClicked: page.nextLightbox()
        }
        Text {
            objectName: "lightboxCounter"
            visible: lightbox.several
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            text: (page.lightboxIndex + 1) + " / " + page.lightboxImages.length
            color: Qt.rgba(1, 1, 1, 0.75)
            font.family: page.theme.fontMono
            font.preferShaping: false
            font.pixelSize: 12
        }
    }
}
