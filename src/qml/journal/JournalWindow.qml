import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window

// The journal window: banners, the toolbar, and up to four columns (journals, days, the page and
// the side card), with the window's shortcuts and the journal dialog.
Rectangle {
    id: root

    signal requestSettings

    readonly property var library: journalLibrary
    readonly property int navWidth: 220
    readonly property int listWidth: 240
    readonly property int inspectorWidth: 268
    readonly property real screenWidth: Screen.width > 0 ? Screen.width : Qt.application.screens[0].width
    readonly property bool isFullLayout: width >= 0.9 * screenWidth
    readonly property bool showNav: isFullLayout && library.columnMode === 0
    readonly property bool showList: isFullLayout && (library.columnMode === 0 || library.columnMode === 1)
    readonly property bool showInspector: isFullLayout && library.inspectorVisible && library.columnMode === 0
    // The journals' folder lies on a mount of its own: the banners' dialogs speak of its drive; else of
    // the folder.
    readonly property bool folderOnADrive: library.journalsFolderOnADrive

    // The journal dialog.
    property string mode: "new"
    property string targetId: ""
    property string targetName: ""
    // Why the last "Create" made no journal; shown in the dialog until it closes.
    property string dialogError: ""
    // The dialog's change was handed to the disk and has not answered: the dialog waits for it.
    property bool dialogWaiting: false

    function t(zh, en) {
        return appSettings.isChinese ? zh : en
    }

    function openNewJournal() {
        mode = "new"
        targetId = ""
        targetName = ""
        nameField.text = ""
        dialog.visible = true
        nameField.forceActiveFocus()
    }

    function openRenameJournal(id, name) {
        mode = "rename"
        targetId = id
        targetName = name
        nameField.text = name
        dialog.visible = true
        nameField.forceActiveFocus()
        nameField.selectAll()
    }

    function openDeleteJournal(id, name) {
        mode = "delete"
        targetId = id
        targetName = name
        dialog.visible = true
        dialog.forceActiveFocus()
    }

    function closeDialog() {
        dialogError = ""
        dialogWaiting = false
        dialog.visible = false
        if (nameField.activeFocus)
            root.forceActiveFocus()
    }

    function commitDialog() {
        if (dialogWaiting)
            return
        if (mode === "new") {
            const error = library.addJournal(nameField.text)
            if (error !== "") {
                dialogError = error
                return
            }
        } else if (mode === "rename" || mode === "delete") {
            // A change that did not happen keeps the dialog open with the reason (or, for an empty
            // name, what to do).
            const done = mode === "rename" ? library.renameJournal(targetId, nameField.text)
                                           : library.deleteJournal(targetId)
            if (!done) {
                dialogError = library.journalFailure()
                return
            }
        }
        // Closed once it is done, not before: until then the dialog says it is being saved.
        if (library.journalChangeUnderWay) {
            dialogWaiting = true
            dialogError = ""
            return
        }
        closeDialog()
    }

    Connections {
        target: root.library
        function onJournalChangeFinished() {
            if (!root.dialogWaiting)
                return
            root.dialogWaiting = false
            const failure = root.library.journalFailure()
            if (failure === "")
                root.closeDialog()
            else
                root.dialogError = failure
        }
    }

    // The confirm of the journals kept since a way on brought onto the drive come back.
    property string driveBackError: ""
    // As the library has it: a bring that ended inside the call never shows as copying.
    readonly property bool driveBackWaiting: library.isBringingOntoDrive

    function openDriveBack() {
        driveBackError = ""
        driveBackDialog.visible = true
        driveBackDialog.forceActiveFocus()
    }

    // Also while it copies: the copy goes on, and the dialog opened again shows how it stands.
    function closeDriveBack() {
        driveBackError = ""
        driveBackDialog.visible = false
    }

    function confirmDriveBack() {
        if (driveBackWaiting)
            return
        driveBackError = ""
        const refusal = library.bringKeptJournalsOntoDrive()
        if (refusal !== "")
            driveBackError = refusal
    }

    Connections {
        target: root.library
        function onDriveBackFinished(failure) {
            if (failure === "")
                root.closeDriveBack()
            else
                root.driveBackError = failure
        }
    }

    // The confirm of the words waiting for the trader's own drive brought into the set found at the path.
    property string otherSetError: ""
    readonly property bool otherSetWaiting: library.isBringingIntoOtherSet

    function openOtherSet() {
        otherSetError = ""
        otherSetDialog.visible = true
        otherSetDialog.forceActiveFocus()
    }

    function closeOtherSet() {
        otherSetError = ""
        otherSetDialog.visible = false
    }

    function confirmOtherSet() {
        if (otherSetWaiting)
            return
        otherSetError = ""
        const refusal = library.bringWordsIntoOtherSet()
        if (refusal !== "")
            otherSetError = refusal
    }

    Connections {
        target: root.library
        function onOtherSetBroughtFinished(failure) {
            if (failure === "")
                root.closeOtherSet()
            else
                root.otherSetError = failure
        }
    }

    function handleEscape() {
        if (otherSetDialog.visible) {
            closeOtherSet()
        } else if (driveBackDialog.visible) {
            closeDriveBack()
        } else if (dialog.visible) {
            closeDialog()
        } else if (dayPage.lightboxVisible) {
            dayPage.closeLightbox()
        } else if (searchField.activeFocus) {
            searchField.text = ""
            root.forceActiveFocus()
        }
    }

    color: theme.paper

    Theme {
        id: theme
    }

    Shortcut {
        sequence: "Ctrl+N"
        onActivated: root.library.openOrCreateToday()
    }
    Shortcut {
        sequence: "Ctrl+F"
        onActivated: {
            searchField.forceActiveFocus()
            searchField.selectAll()
        }
    }
    Shortcut {
        sequence: "Escape"
        // Only while there is something to close, so Escape still reaches menus and fields.
        enabled: otherSetDialog.visible || driveBackDialog.visible || dialog.visible || dayPage.lightboxVisible || searchField.activeFocus
        onActivated: root.handleEscape()
    }
    Shortcut {
        sequences: ["Ctrl+0", "Ctrl+Alt+0"]
        onActivated: root.library.toggleInspector()
    }
    Shortcut {
        sequence: "Ctrl+Shift+S"
        onActivated: root.library.cycleColumns()
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: root.requestSettings()
    }

    component JournalShortcut: Shortcut {
        property int index: 0
        sequence: "Ctrl+" + (index + 1)
        onActivated: root.library.selectJournalByIndex(index)
    }
    JournalShortcut { index: 0 }
    JournalShortcut { index: 1 }
    JournalShortcut { index: 2 }
    JournalShortcut { index: 3 }
    JournalShortcut { index: 4 }
    JournalShortcut { index: 5 }
    JournalShortcut { index: 6 }
    JournalShortcut { index: 7 }
    JournalShortcut { index: 8 }

    component Tip: ToolTip {
        id: tip
        delay: 400
        padding: 6
        contentItem: Text {
            text: tip.text
            color: theme.ink1
            font.family: theme.fontUi
            font.pixelSize: 11
        }
        background: Rectangle {
            color: theme.paperHi
            border.color: theme.rule
            radius: 4
        }
    }

    component Banner: Rectangle {
        id: banner
        property alias text: bannerText.text
        property color ink: theme.ink1
        visible: text !== ""
        Layout.fillWidth: true
        Layout.preferredHeight: bannerText.implicitHeight + 16
        Text {
            id: bannerText
            anchors.fill: parent
            anchors.margins: 8
            wrapMode: Text.Wrap
            color: banner.ink
            font.family: theme.fontUi
            font.pixelSize: 12
        }
    }

    // A 28 × 28 toolbar button.
    component ToolButton: Rectangle {
        id: tool
        property string icon: ""
        property string tip: ""
        property bool highlighted: false
        property bool clickable: true
        readonly property bool hovered: toolHover.hovered
        signal clicked
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
        radius: 4
        color: highlighted ? Qt.rgba(theme.ember.r, theme.ember.g, theme.ember.b, 0.12)
             : hovered && clickable ? Qt.rgba(theme.ink1.r, theme.ink1.g, theme.ink1.b, 0.06) : "transparent"
        border.width: highlighted || (hovered && clickable) ? 1 : 0
        border.color: highlighted ? theme.ember : theme.rule
        NorvelIcon {
            anchors.centerIn: parent
            name: tool.icon
            size: 15
            color: tool.highlighted || (tool.hovered && tool.clickable) ? theme.ember : theme.ink2
        }
        HoverHandler {
            id: toolHover
            cursorShape: tool.clickable ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
        TapHandler {
            enabled: tool.clickable
            onTapped: tool.clicked()
        }
        Tip {
            visible: tool.hovered && tool.tip !== ""
            text: tool.tip
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Banner {
            objectName: "errorBanner"
            text: root.library.errorBanner
            color: Qt.rgba(224 / 255, 106 / 255, 76 / 255, 0.18)
            ink: theme.cinnabar
        }
        Banner {
            objectName: "restoreBanner"
            text: root.library.restoreBanner
            color: Qt.rgba(245 / 255, 168 / 255, 60 / 255, 0.16)
            ink: theme.ember
        }
        Banner {
            objectName: "keptRecordNotice"
            text: root.library.keptRecordNotice
            color: Qt.rgba(224 / 255, 106 / 255, 76 / 255, 0.18)
            ink: theme.cinnabar
        }
        Banner {
            objectName: "rescueNotice"
            text: root.library.rescueNotice
            color: Qt.rgba(245 / 255, 168 / 255, 60 / 255, 0.16)
            ink: theme.ember
        }
        // The journals' drive is back over the folder a way on made: said, and brought in on confirm.
        Rectangle {
            objectName: "driveBackBanner"
            visible: root.library.driveBackNotice !== ""
            Layout.fillWidth: true
            Layout.preferredHeight: driveBackRow.implicitHeight + 16
            color: Qt.rgba(245 / 255, 168 / 255, 60 / 255, 0.16)
            RowLayout {
                id: driveBackRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 10
                Text {
                    objectName: "driveBackNotice"
                    Layout.fillWidth: true
                    text: root.library.driveBackNotice
                    wrapMode: Text.Wrap
                    color: theme.ember
                    font.family: theme.fontUi
                    font.pixelSize: 12
                }
                DialogButton {
                    objectName: "driveBackOpen"
                    visible: root.library.driveBackPending
                    text: root.folderOnADrive ? root.t("复制到磁盘上…", "Bring onto the drive…")
                                              : root.t("复制到文件夹里…", "Bring into the folder…")
                    onClicked: root.openDriveBack()
                }
                DialogButton {
                    objectName: "otherSetOpen"
                    visible: root.library.otherSetPending && !root.library.driveBackPending
                    text: root.t("把编辑写入这套日记本…", "Write my edits into these journals…")
                    onClicked: root.openOtherSet()
                }
            }
        }
        Banner {
            objectName: "journalNotice"
            text: root.library.journalNotice
            color: Qt.rgba(245 / 255, 168 / 255, 60 / 255, 0.16)
            ink: theme.ember
        }

        Rectangle {
            id: toolbar
            objectName: "toolbar"
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            color: theme.paperHi

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: theme.rule
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 10

                ToolButton {
                    objectName: "columnModeButton"
                    visible: root.isFullLayout
                    icon: root.library.columnMode === 1 ? "rectangle.split.2x1"
                        : root.library.columnMode === 2 ? "rectangle" : "sidebar.left"
                    tip: root.t("切换栏位模式 (Ctrl+Shift+S)", "Toggle column mode (Ctrl+Shift+S)")
                    onClicked: root.library.cycleColumns()
                }
                Text {
                    objectName: "journalName"
                    Layout.maximumWidth: Math.max(60, toolbar.width * 0.3)
                    elide: Text.ElideRight
                    text: root.library.activeJournalName !== "" ? root.library.activeJournalName : root.t("主日记本", "Main Journal")
                    color: theme.ink1
                    font.family: theme.fontUi
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    elide: Text.ElideRight
                    text: root.library.selectedDayStamp
                    color: theme.ink3
                    font.family: theme.fontUi
                    font.pixelSize: 11
                }

                Rectangle {
                    Layout.preferredWidth: 190
                    Layout.preferredHeight: 28
                    radius: 4
                    color: "transparent"
                    border.width: 1
                    border.color: searchField.activeFocus ? Qt.rgba(theme.ember.r, theme.ember.g, theme.ember.b, 0.6) : theme.rule

                    TextField {
                        id: searchField
                        objectName: "searchField"
                        anchors.fill: parent
                        leftPadding: 9
                        rightPadding: 9
                        topPadding: 0
                        bottomPadding: 0
                        verticalAlignment: TextInput.AlignVCenter
                        background: null
                        readOnly: root.library.isCatalogReadOnly
                        selectByMouse: true
                        placeholderText: root.t("搜索条目…", "Search entries…")
                        placeholderTextColor: theme.ink3
                        color: theme.ink1
                        selectionColor: Qt.rgba(theme.ember.r, theme.ember.g, theme.ember.b, 0.35)
                        selectedTextColor: theme.ink1
                        font.family: theme.fontUi
                        font.pixelSize: 12
                        onTextChanged: searchDebounce.restart()
                    }
                    Timer {
                        id: searchDebounce
                        interval: 150
                        onTriggered: root.library.searchText = searchField.text
                    }
                    Connections {
                        target: root.library
                        function onSearchTextChanged() {
                            if (root.library.searchText !== searchField.text)
                                searchField.text = root.library.searchText
                        }
                    }
                }

                ToolButton {
                    objectName: "todayButton"
                    icon: "square.and.pencil"
                    clickable: !root.library.isReadOnly
                    opacity: root.library.isReadOnly ? 0.4 : 1
                    tip: root.t("今日日记 (Ctrl+N)", "Today's Journal (Ctrl+N)")
                    onClicked: root.library.openOrCreateToday()
                }
                ToolButton {
                    objectName: "inspectorButton"
                    visible: root.isFullLayout
                    icon: "sidebar.right"
                    highlighted: hovered || root.library.inspectorVisible
                    tip: root.t("检查器 (Ctrl+0)", "Inspector (Ctrl+0)")
                    onClicked: root.library.toggleInspector()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            NavColumn {
                id: nav
                objectName: "navColumn"
                visible: root.showNav
                Layout.preferredWidth: root.navWidth
                Layout.fillHeight: true
                theme: theme
                library: root.library
                onNewJournalRequested: root.openNewJournal()
                onRenameJournalRequested: (id, name) => root.openRenameJournal(id, name)
                onDeleteJournalRequested: (id, name) => root.openDeleteJournal(id, name)
            }
            Rectangle {
                visible: root.showNav
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: theme.rule
            }
            DayList {
                id: dayList
                objectName: "dayList"
                visible: root.showList
                Layout.preferredWidth: root.listWidth
                Layout.fillHeight: true
                theme: theme
                library: root.library
            }
            Rectangle {
                visible: root.showList
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: theme.rule
            }
            DayPage {
                id: dayPage
                objectName: "dayPage"
                Layout.fillWidth: true
                Layout.fillHeight: true
                theme: theme
                library: root.library
            }
            Rectangle {
                visible: root.showInspector
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: theme.rule
            }
            SideCard {
                id: inspector
                objectName: "inspector"
                visible: root.showInspector
                Layout.preferredWidth: root.inspectorWidth
                Layout.fillHeight: true
                theme: theme
                library: root.library
            }
        }
    }

    // The dialog that creates, renames and deletes journals.
    Rectangle {
        id: dialog
        objectName: "journalDialog"
        anchors.fill: parent
        visible: false
        z: 100
        color: Qt.rgba(18 / 255, 13 / 255, 7 / 255, 0.55)

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: root.closeDialog()
            onWheel: wheel => wheel.accepted = true
        }

        Rectangle {
            objectName: "journalDialogCard"
            anchors.centerIn: parent
            width: 320
            height: Math.max(root.mode === "delete" ? 150 : 140, dialogColumn.implicitHeight + 36)
            radius: 6
            color: theme.paperHi
            border.width: 1
            border.color: theme.rule

            // The card takes its own clicks, so only the veil closes the dialog.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
            }

            ColumnLayout {
                id: dialogColumn
                anchors.fill: parent
                anchors.margins: 18
                spacing: 10

                Text {
                    text: root.mode === "delete" ? root.t("删除日记本", "Delete Journal")
                        : root.mode === "rename" ? root.t("重命名日记本", "Rename Journal") : root.t("新建日记本", "New Journal")
                    color: theme.ink1
                    font.family: theme.fontPrint
                    font.pixelSize: 16
                    font.bold: true
                }
                Text {
                    visible: root.mode === "delete"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.t("删除「" + root.targetName + "」？此操作不可撤销，且会从所有已同步设备移除。",
                                 "Delete \"" + root.targetName + "\"? This cannot be undone and will remove it from all synced devices.")
                    color: theme.ink2
                    font.family: theme.fontUi
                    font.pixelSize: 12
                }
                Rectangle {
                    visible: root.mode !== "delete"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 30
                    radius: 3
                    color: "transparent"
                    border.width: 1
                    border.color: nameField.activeFocus ? Qt.rgba(theme.ember.r, theme.ember.g, theme.ember.b, 0.6) : theme.rule
                    TextField {
                        id: nameField
                        objectName: "journalNameField"
                        anchors.fill: parent
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 0
                        bottomPadding: 0
                        verticalAlignment: TextInput.AlignVCenter
                        background: null
                        selectByMouse: true
                        placeholderText: root.t("日记", "Journal")
                        placeholderTextColor: theme.ink3
                        color: theme.ink1
                        selectionColor: Qt.rgba(theme.ember.r, theme.ember.g, theme.ember.b, 0.35)
                        selectedTextColor: theme.ink1
                        font.family: theme.fontUi
                        font.pixelSize: 13
                        onAccepted: root.commitDialog()
                    }
                }
                Text {
                    objectName: "journalDialogError"
                    visible: root.dialogError !== "" || root.dialogWaiting
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.dialogWaiting ? root.t("正在保存…", "Saving…") : root.dialogError
                    color: root.dialogWaiting ? theme.ink2 : theme.cinnabar
                    font.family: theme.fontUi
                    font.pixelSize: 12
                }
                Item {
                    Layout.fillHeight: true
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 8
                    DialogButton {
                        objectName: "dialogCancel"
                        text: root.t("取消", "Cancel")
                        onClicked: root.closeDialog()
                    }
                    DialogButton {
                        objectName: "dialogConfirm"
                        text: root.mode === "delete" ? root.t("删除", "Delete")
                            : root.mode === "rename" ? root.t("保存", "Save") : root.t("创建", "Create")
                        strong: true
                        danger: root.mode === "delete"
                        onClicked: root.commitDialog()
                    }
                }
            }
        }
    }

    Rectangle {
        id: driveBackDialog
        objectName: "driveBackDialog"
        anchors.fill: parent
        visible: false
        z: 100
        color: Qt.rgba(18 / 255, 13 / 255, 7 / 255, 0.55)

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }

        Rectangle {
            objectName: "driveBackCard"
            anchors.centerIn: parent
            width: 420
            height: driveBackColumn.implicitHeight + 36
            radius: 6
            color: theme.paperHi
            border.width: 1
            border.color: theme.rule

            ColumnLayout {
                id: driveBackColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 18
                spacing: 10

                Text {
                    text: root.folderOnADrive ? root.t("日记本的磁盘已重新连接", "The journals' drive is back")
                                              : root.t("日记本的文件夹已回到原处", "The journals' folder is back")
                    color: theme.ink1
                    font.family: theme.fontPrint
                    font.pixelSize: 16
                    font.bold: true
                }
                Text {
                    objectName: "driveBackQuestion"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.library.driveBackIsSetUsed
                          ? root.t("有文字等待带回的日记本：" + root.library.setUsedJournalNames
                                   + "\n\n把你改用那套日记本期间写下的文字带到这里的同一本日记中？合并从改用时那套日记本的内容出发："
                                   + "只在那边改过的条目带过来，只出现一次；两边都改过的条目两个版本都保留；这里已有的内容一样不少。"
                                   + "选「以后再说」时，这些文字仍保存在这台电脑上，下次启动时会再问。",
                                   "Journals with words waiting: " + root.library.setUsedJournalNames
                                   + "\n\nBring the words typed while you used the other journals into the same journals here? "
                                   + "The merge starts from what those journals held when you took them up: an item changed "
                                   + "there only comes once; an item changed on both sides is kept in both versions; nothing "
                                   + "here is lost. With \"Not now\" the words stay kept on this computer, and the next start asks again.")
                          : root.folderOnADrive
                          ? root.t("磁盘上的日记本：" + root.library.driveJournalNames
                                 + "\n磁盘未连接时记下的日记本：" + root.library.keptJournalNames
                                 + "\n\n把后者作为各自独立的日记本复制到磁盘上，然后显示磁盘上的日记本？磁盘上已有的日记本不会被改写；"
                                 + "与磁盘上的日记本同一编号的，以新编号复制，名称后加「（副本）」。",
                                 "On the drive: " + root.library.driveJournalNames
                                 + "\nKept while it was away: " + root.library.keptJournalNames
                                 + "\n\nCopy the latter onto the drive as journals of their own, then show the drive's journals? "
                                 + "Nothing on the drive is written over; a journal the drive also holds comes in under a new id, "
                                 + "its name marked \"(copy)\".")
                          : root.t("文件夹里的日记本：" + root.library.driveJournalNames
                                 + "\n文件夹不在时记下的日记本：" + root.library.keptJournalNames
                                 + "\n\n把后者作为各自独立的日记本复制到这个文件夹里，然后显示其中的日记本？文件夹里已有的日记本不会被改写；"
                                 + "与其中的日记本同一编号的，以新编号复制，名称后加「（副本）」。",
                                 "In the folder: " + root.library.driveJournalNames
                                 + "\nKept while it was away: " + root.library.keptJournalNames
                                 + "\n\nCopy the latter into the folder as journals of their own, then show the folder's journals? "
                                 + "Nothing in the folder is written over; a journal the folder also holds comes in under a new id, "
                                 + "its name marked \"(copy)\".")
                    color: theme.ink2
                    font.family: theme.fontUi
                    font.pixelSize: 12
                }
                Text {
                    objectName: "driveBackError"
                    visible: root.driveBackError !== "" || root.driveBackWaiting
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.driveBackWaiting ? root.t("正在复制…", "Copying…") : root.driveBackError
                    color: root.driveBackWaiting ? theme.ink2 : theme.cinnabar
                    font.family: theme.fontUi
                    font.pixelSize: 12
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 8
                    DialogButton {
                        objectName: "driveBackCancel"
                        text: root.t("以后再说", "Not now")
                        onClicked: root.closeDriveBack()
                    }
                    DialogButton {
                        objectName: "driveBackConfirm"
                        text: root.library.driveBackIsSetUsed ? root.t("带到这里", "Bring them here")
                              : root.folderOnADrive ? root.t("复制到磁盘上", "Copy onto the drive")
                              : root.t("复制到文件夹里", "Copy into the folder")
                        strong: true
                        onClicked: root.confirmDriveBack()
                    }
                }
            }
        }
    }

    Rectangle {
        id: otherSetDialog
        objectName: "otherSetDialog"
        anchors.fill: parent
        visible: false
        z: 100
        color: Qt.rgba(18 / 255, 13 / 255, 7 / 255, 0.55)

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }

        Rectangle {
            objectName: "otherSetCard"
            anchors.centerIn: parent
            width: 440
            height: otherSetColumn.implicitHeight + 36
            radius: 6
            color: theme.paperHi
            border.width: 1
            border.color: theme.rule

            ColumnLayout {
                id: otherSetColumn
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 18
                spacing: 10

                Text {
                    text: root.library.otherSetIsOwnChanged && root.folderOnADrive
                          ? root.t("把编辑写入你磁盘上的日记本", "Write your edits into your drive's journals")
                          : root.library.otherSetIsOwnChanged
                          ? root.t("把编辑写入你的日记本", "Write your edits into your journals")
                          : root.t("改用路径上的这套日记本", "Use the journals found at the path")
                    color: theme.ink1
                    font.family: theme.fontPrint
                    font.pixelSize: 16
                    font.bold: true
                }
                Text {
                    objectName: "otherSetQuestion"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.library.otherSetIsOwnChanged && root.folderOnADrive
                          ? root.t("你的磁盘上的日记本：" + root.library.driveJournalNames
                                   + "\n有编辑等待写入的日记本：" + (root.library.waitingEditsJournal || "无")
                                   + "\n\n磁盘已连接，其上的日记本在诺维日记最后一次写入之后在别处被改过。把编辑与那边的改动合并写入？"
                                   + "合并从诺维日记最后写入的版本出发：只有一边改过的条目取改过的一边，只出现一次；那边删去的条目仍然删去；"
                                   + "两边都改过的条目两个版本都保留。",
                                   "Your drive's journals: " + root.library.driveJournalNames
                                   + "\nEdits waiting in: " + (root.library.waitingEditsJournal || "none")
                                   + "\n\nThe drive is connected, and its journals were changed elsewhere since Norvel "
                                   + "last wrote there. Merge your edits with those changes? The merge starts from what "
                                   + "Norvel last wrote there: an item changed on one side only comes once, as changed; an "
                                   + "item removed there stays removed; an item changed on both sides is kept in both versions.")
                          : root.library.otherSetIsOwnChanged
                          ? root.t("你的日记本：" + root.library.driveJournalNames
                                   + "\n有编辑等待写入的日记本：" + (root.library.waitingEditsJournal || "无")
                                   + "\n\n你的日记本已回到原处，在诺维日记最后一次写入之后在别处被改过。把编辑与那边的改动合并写入？"
                                   + "合并从诺维日记最后写入的版本出发：只有一边改过的条目取改过的一边，只出现一次；那边删去的条目仍然删去；"
                                   + "两边都改过的条目两个版本都保留。",
                                   "Your journals: " + root.library.driveJournalNames
                                   + "\nEdits waiting in: " + (root.library.waitingEditsJournal || "none")
                                   + "\n\nYour journals are back, and were changed elsewhere since Norvel last wrote "
                                   + "there. Merge your edits with those changes? The merge starts from what "
                                   + "Norvel last wrote there: an item changed on one side only comes once, as changed; an "
                                   + "item removed there stays removed; an item changed on both sides is kept in both versions.")
                          : root.folderOnADrive
                          ? root.t("路径上的日记本：" + root.library.driveJournalNames
                                 + "\n有编辑等待写入的日记本：" + (root.library.waitingEditsJournal || "无")
                                 + "\n\n从现在起改用这套日记本？编辑按条目合并进其中同一本日记，两边都改过的条目两个版本都保留；"
                                 + "这套日记本原有的内容一样不少。你原来的磁盘以后再连接时，会问你是否把在这套日记本里写下的内容带到其中。",
                                 "Found at the path: " + root.library.driveJournalNames
                                 + "\nEdits waiting in: " + (root.library.waitingEditsJournal || "none")
                                 + "\n\nUse these journals from now on? The edits are merged item by item into the same "
                                 + "journal there, an item changed on both sides kept in both versions; nothing these "
                                 + "journals hold is lost. If your own drive is connected again later, you are asked "
                                 + "whether to bring what you write in these onto it.")
                          : root.t("路径上的日记本：" + root.library.driveJournalNames
                                 + "\n有编辑等待写入的日记本：" + (root.library.waitingEditsJournal || "无")
                                 + "\n\n从现在起改用这套日记本？编辑按条目合并进其中同一本日记，两边都改过的条目两个版本都保留；"
                                 + "这套日记本原有的内容一样不少。你原来的日记本以后放回这个文件夹时，会问你是否把在这套日记本里写下的内容带到其中。",
                                 "Found at the path: " + root.library.driveJournalNames
                                 + "\nEdits waiting in: " + (root.library.waitingEditsJournal || "none")
                                 + "\n\nUse these journals from now on? The edits are merged item by item into the same "
                                 + "journal there, an item changed on both sides kept in both versions; nothing these "
                                 + "journals hold is lost. If your own journals are back in that folder later, you are "
                                 + "asked whether to bring what you write in these into them.")
                    color: theme.ink2
                    font.family: theme.fontUi
                    font.pixelSize: 12
                }
                Text {
                    objectName: "otherSetError"
                    visible: root.otherSetError !== "" || root.otherSetWaiting
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.otherSetWaiting ? root.t("正在写入…", "Writing…") : root.otherSetError
                    color: root.otherSetWaiting ? theme.ink2 : theme.cinnabar
                    font.family: theme.fontUi
                    font.pixelSize: 12
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 8
                    DialogButton {
                        objectName: "otherSetCancel"
                        text: root.t("以后再说", "Not now")
                        onClicked: root.closeOtherSet()
                    }
                    DialogButton {
                        objectName: "otherSetConfirm"
                        visible: root.library.otherSetPending || root.otherSetWaiting
                        text: root.library.otherSetIsOwnChanged ? root.t("合并写入", "Merge and write") : root.t("改用并写入", "Use them and write")
                        strong: true
                        onClicked: root.confirmOtherSet()
                    }
                }
            }
        }
    }

    component DialogButton: Rectangle {
        id: dialogButton
        property string text: ""
        property bool strong: false
        property bool danger: false
        readonly property color tone: danger ? theme.cinnabar : theme.ember
        signal clicked
        Layout.preferredWidth: Math.max(64, buttonText.implicitWidth + 24)
        Layout.preferredHeight: 28
        radius: 4
        color: strong ? tone : (buttonHover.hovered ? Qt.rgba(theme.ink1.r, theme.ink1.g, theme.ink1.b, 0.06) : "transparent")
        border.width: strong ? 0 : 1
        border.color: theme.rule
        opacity: strong && buttonHover.hovered ? 0.88 : 1
        Text {
            id: buttonText
            anchors.centerIn: parent
            text: dialogButton.text
            color: !dialogButton.strong ? theme.ink1 : dialogButton.danger ? "#FFF3E0" : theme.accentTextOnEmber
            font.family: theme.fontUi
            font.pixelSize: 12
            font.weight: dialogButton.strong ? Font.DemiBold : Font.Normal
        }
        HoverHandler {
            id: buttonHover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: dialogButton.clicked()
        }
    }
}
