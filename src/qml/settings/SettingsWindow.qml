import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window

// The settings window: groups on the left, the chosen group's page on the right. Every control
// stores its setting at once; there is nothing to apply or cancel.
Rectangle {
    id: root

    readonly property Theme theme: Theme {}
    property int currentGroup: 0
    readonly property var groups: [t("外观与语言", "Appearance"), t("通用", "General"), t("日记与提醒", "Journal"),
        t("同步", "Sync"), t("交易所", "Exchange"), t("数据", "Data"), t("关于", "About")]
    readonly property var pages: [appearancePage, generalPage, reminderPage, syncPage, exchangePage, dataPage, aboutPage]
    readonly property bool libraryReadOnly: journalLibrary !== null && journalLibrary.isReadOnly
    readonly property bool catalogReadOnly: journalLibrary !== null && journalLibrary.isCatalogReadOnly

    function t(zhText, enText) {
        return appSettings !== null && appSettings.isChinese ? zhText : enText
    }

    function exportTo(url) {
        const message = journalLibrary.exportArchiveTo(url)
        // One the disk has not answered yet says so; archiveExportFinished brings the outcome.
        if (message === "" && journalLibrary.archiveExportUnderWay)
            appSettings.setDataStatus(t("正在保存…", "Saving…"))
        else
            appSettings.setDataStatus(message === "" ? t("已导出", "Exported") : message)
    }

    // Each time in the trader's home folder. Told before it opens, a dialog opened a second time
    // still starts in the program's working directory.
    function openInHome(dialog) {
        dialog.open()
        if (journalLibrary !== null)
            dialog.currentFolder = journalLibrary.fileDialogFolder(false)
    }

    function importFrom(url) {
        const message = journalLibrary.importArchiveFrom(url)
        // One the disk has not answered yet says so; archiveImportFinished brings the outcome.
        if (message === "" && journalLibrary.journalChangeUnderWay)
            appSettings.setDataStatus(t("正在保存…", "Saving…"))
        else
            appSettings.setDataStatus(message === "" ? t("已导入", "Imported") : message)
    }

    Connections {
        target: journalLibrary
        function onArchiveImportFinished(message) {
            appSettings.setDataStatus(message === "" ? root.t("已导入", "Imported") : message)
        }
        function onArchiveExportFinished(message) {
            appSettings.setDataStatus(message === "" ? root.t("已导出", "Exported") : message)
        }
    }

    color: theme.paper

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "navigation"
            color: Qt.tint(root.theme.paper, Qt.rgba(0, 0, 0, 0.12))
            Layout.preferredWidth: 132
            Layout.fillHeight: true

            Rectangle {
                anchors.right: parent.right
                width: 1
                height: parent.height
                color: root.theme.rule
            }

            Column {
                anchors.fill: parent
                anchors.topMargin: 12
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 2

                Repeater {
                    model: root.groups
                    Rectangle {
                        id: entry
                        objectName: "group" + index
                        required property int index
                        required property string modelData
                        readonly property bool current: index === root.currentGroup
                        width: parent.width
                        height: 32
                        radius: 4
                        color: current ? root.theme.paperHi : "transparent"

                        Rectangle {
                            visible: entry.current
                            width: 2
                            height: parent.height - 8
                            anchors.verticalCenter: parent.verticalCenter
                            color: root.theme.ember
                        }
                        Text {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.leftMargin: 10
                            anchors.rightMargin: 4
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData
                            color: entry.current ? root.theme.ink1 : root.theme.ink2
                            font.family: root.theme.fontUi
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.currentGroup = entry.index
                        }
                    }
                }
            }
        }

        Flickable {
            id: pageArea
            objectName: "pageArea"
            clip: true
            contentWidth: width
            contentHeight: page.height + 24
            boundsBehavior: Flickable.StopAtBounds
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }

            // Made anew from the group's component on every change of group.
            Loader {
                id: page
                objectName: "page"
                x: 24
                y: 18
                width: pageArea.width - 48
                sourceComponent: root.pages[root.currentGroup]
            }
        }
    }

    Component {
        id: appearancePage

        ColumnLayout {
            spacing: 0

            SectionLabel {
                theme: root.theme
                text: root.t("外观与语言", "APPEARANCE & LANGUAGE")
            }
            SettingRow {
                theme: root.theme
                label: root.t("语言", "Language")
                Seg {
                    objectName: "languageSeg"
                    theme: root.theme
                    options: [{ "value": "zh-Hans", "label": "中文" }, { "value": "en", "label": "English" }]
                    current: appSettings.language
                    onPicked: value => appSettings.language = value
                }
            }
            Hairline {
                theme: root.theme
            }
            SettingRow {
                theme: root.theme
                label: root.t("外观", "Appearance")
                Seg {
                    objectName: "appearanceSeg"
                    theme: root.theme
                    options: [{ "value": "light", "label": root.t("亮色", "Light") },
                        { "value": "dark", "label": root.t("暗色", "Dark") },
                        { "value": "system", "label": root.t("跟随系统", "System") }]
                    current: appSettings.appearance
                    onPicked: value => appSettings.appearance = value
                }
            }
            RowLayout {
                objectName: "omarchyLine"
                visible: appSettings.appearance === "system" && appSettings.omarchyAvailable
                spacing: 6
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                NorvelIcon {
                    name: "sparkles"
                    size: 11
                    color: root.theme.ember
                }
                Text {
                    text: root.t("已连接 Omarchy 主题：", "Connected to Omarchy theme: ")
                          + (appSettings.omarchyThemeName !== "" ? appSettings.omarchyThemeName
                                                                 : root.t("当前主题", "Current theme"))
                    color: root.theme.ink3
                    font.family: root.theme.fontUi
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            // With "system" the Omarchy palette or the resolved scheme decides; there is no phase to pick.
            RowLayout {
                objectName: "phaseRow"
                visible: appSettings.appearance !== "system"
                spacing: 6
                Layout.topMargin: 8
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                Text {
                    text: root.t("相位", "Phase")
                    color: root.theme.ink2
                    font.family: root.theme.fontUi
                    font.pixelSize: 12
                    Layout.fillWidth: true
                }
                Repeater {
                    model: [{ "value": "dawn", "label": root.t("拂晓", "Dawn") },
                        { "value": "day", "label": root.t("正午", "Day") },
                        { "value": "dusk", "label": root.t("黄昏", "Dusk") },
                        { "value": "night", "label": root.t("子夜", "Night") }]
                    Rectangle {
                        id: chip
                        objectName: "phase-" + modelData.value
                        required property var modelData
                        readonly property bool current: modelData.value === appSettings.phase
                        implicitWidth: chipLabel.implicitWidth + 14
                        implicitHeight: 24
                        radius: 4
                        color: current ? root.theme.ember : "transparent"
                        border.width: 1
                        border.color: current ? root.theme.ember : root.theme.rule
                        Text {
                            id: chipLabel
                            anchors.centerIn: parent
                            text: chip.modelData.label
                            color: chip.current ? root.theme.accentTextOnEmber : root.theme.ink2
                            font.family: root.theme.fontUi
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: appSettings.phase = chip.modelData.value
                        }
                    }
                }
            }
            Hairline {
                theme: root.theme
            }
            SettingRow {
                theme: root.theme
                label: root.t("涨跌配色", "PnL color")
                Seg {
                    objectName: "conventionSeg"
                    theme: root.theme
                    options: [{ "value": "greenUp", "label": root.t("绿涨红跌", "Green up") },
                        { "value": "redUp", "label": root.t("红涨绿跌", "Red up") }]
                    current: appSettings.pnlColorConvention
                    onPicked: value => appSettings.pnlColorConvention = value
                }
            }
            Hairline {
                theme: root.theme
            }
            SettingRow {
                theme: root.theme
                label: root.t("字体风格", "Typeface")
                FontPicker {
                    objectName: "fontPicker"
                    theme: root.theme
                }
            }
        }
    }

    Component {
        id: generalPage

        ColumnLayout {
            spacing: 0

            SectionLabel {
                theme: root.theme
                text: root.t("通用", "GENERAL")
            }
            SettingRow {
                theme: root.theme
                label: root.t("每周从周一开始", "Week starts on Monday")
                EmberToggle {
                    objectName: "weekToggle"
                    theme: root.theme
                    on: appSettings.weekStartsOnMonday
                    onToggled: value => appSettings.weekStartsOnMonday = value
                }
            }
            Hairline {
                theme: root.theme
            }
            SettingRow {
                theme: root.theme
                label: root.t("登录时启动", "Launch at login")
                EmberToggle {
                    objectName: "launchToggle"
                    theme: root.theme
                    on: appSettings.launchAtLogin
                    onToggled: value => appSettings.launchAtLogin = value
                }
            }
            Text {
                objectName: "launchNote"
                visible: appSettings.launchAtLoginNote !== ""
                text: appSettings.launchAtLoginNote
                color: root.theme.ink3
                font.family: root.theme.fontUi
                font.pixelSize: 11
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.bottomMargin: 8
            }
            Hairline {
                theme: root.theme
            }
            SettingRow {
                theme: root.theme
                label: root.t("托盘剩余百分比", "Tray remaining %")
                EmberToggle {
                    objectName: "trayToggle"
                    theme: root.theme
                    on: appSettings.showMenuBarPercentage
                    onToggled: value => appSettings.showMenuBarPercentage = value
                }
            }
        }
    }

    Component {
        id: reminderPage

        ColumnLayout {
            spacing: 0

            SectionLabel {
                theme: root.theme
                text: root.t("日记与提醒", "JOURNAL & REMINDER")
            }
            SettingRow {
                theme: root.theme
                label: root.t("每日提醒写日记", "Daily journal reminder")
                EmberToggle {
                    objectName: "reminderToggle"
                    theme: root.theme
                    on: appSettings.reminderEnabled
                    onToggled: value => appSettings.reminderEnabled = value
                }
            }
            Hairline {
                theme: root.theme
            }
            SettingRow {
                objectName: "reminderTimeRow"
                visible: appSettings.reminderEnabled
                theme: root.theme
                label: root.t("提醒时间", "Reminder time")
                TimeBox {
                    objectName: "hourBox"
                    theme: root.theme
                    entries: 24
                    currentIndex: appSettings.reminderHour
                    onActivated: index => appSettings.reminderHour = index
                }
                Text {
                    text: ":"
                    color: root.theme.ink1
                    font.family: root.theme.fontMono
                    font.pixelSize: 16
                }
                TimeBox {
                    objectName: "minuteBox"
                    theme: root.theme
                    entries: 60
                    currentIndex: appSettings.reminderMinute
                    onActivated: index => appSettings.reminderMinute = index
                }
            }
        }
    }

    Component {
        id: syncPage
        SyncPage {
            theme: root.theme
        }
    }

    Component {
        id: exchangePage
        ExchangePage {
            theme: root.theme
        }
    }

    Component {
        id: dataPage

        ColumnLayout {
            spacing: 0

            SectionLabel {
                theme: root.theme
                text: root.t("数据", "DATA")
            }
            Rectangle {
                objectName: "readOnlyBanner"
                visible: root.libraryReadOnly || root.catalogReadOnly
                radius: 4
                color: root.theme.cinnabarSoft
                border.width: 1
                border.color: root.theme.cinnabar
                implicitHeight: bannerTexts.implicitHeight + 16
                Layout.fillWidth: true
                Layout.bottomMargin: 10

                ColumnLayout {
                    id: bannerTexts
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 4
                    Text {
                        text: root.t("只读（加载失败）", "Read-only (load failure)")
                        color: root.theme.cinnabar
                        font.family: root.theme.fontUi
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        Layout.fillWidth: true
                    }
                    Text {
                        readonly property string banner: journalLibrary !== null ? journalLibrary.errorBanner : ""
                        visible: banner !== ""
                        text: banner
                        color: root.theme.ink2
                        font.family: root.theme.fontUi
                        font.pixelSize: 11
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
            ActionRow {
                objectName: "exportRow"
                theme: root.theme
                text: root.t("导出日记…", "Export journal…")
                enabled: journalLibrary !== null && !root.libraryReadOnly
                onClicked: root.openInHome(exportDialog)
            }
            ActionRow {
                objectName: "importRow"
                theme: root.theme
                text: root.t("导入日记…", "Import journal…")
                enabled: journalLibrary !== null
                onClicked: root.openInHome(importDialog)
            }
            ActionRow {
                objectName: "revealRow"
                theme: root.theme
                text: root.t("在文件管理器中显示数据", "Reveal data in file manager")
                onClicked: appSettings.revealDataDirectory()
            }
            Text {
                objectName: "dataStatus"
                visible: appSettings.dataStatusText !== ""
                text: appSettings.dataStatusText
                color: root.theme.ink2
                font.family: root.theme.fontUi
                font.pixelSize: 11
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 8
            }
        }
    }

    Component {
        id: aboutPage

        ColumnLayout {
            spacing: 0

            SectionLabel {
                theme: root.theme
                text: root.t("关于", "ABOUT")
            }
            SettingRow {
                theme: root.theme
                label: root.t("自动检查更新", "Check for updates automatically")
                EmberToggle {
                    objectName: "autoUpdateToggle"
                    theme: root.theme
                    on: appSettings.checkForUpdatesAutomatically
                    onToggled: value => appSettings.checkForUpdatesAutomatically = value
                }
            }
            Hairline {
                theme: root.theme
            }
            ActionRow {
                objectName: "checkUpdatesRow"
                theme: root.theme
                text: appSettings.isCheckingUpdates ? root.t("正在检查…", "Checking…") : root.t("检查更新", "Check for updates")
                enabled: !appSettings.isCheckingUpdates
                onClicked: appSettings.checkForUpdates()
            }
            Text {
                objectName: "updateStatus"
                visible: appSettings.updateStatusText !== ""
                text: appSettings.updateStatusText
                color: root.theme.ink2
                font.family: root.theme.fontUi
                font.pixelSize: 11
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 6
            }
            ActionRow {
                objectName: "releasesRow"
                theme: root.theme
                text: root.t("打开发布页", "Open release page")
                onClicked: appSettings.openReleasesPage()
            }
            Item {
                Layout.preferredHeight: 28
            }
            Text {
                text: "Norvel for Linux · 诺维日记"
                color: root.theme.ink2
                font.family: root.theme.fontPrint
                font.pixelSize: 12
                font.bold: true
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                text: "v" + appSettings.appVersion
                color: root.theme.ink3
                font.family: root.theme.fontPrint
                font.pixelSize: 10
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }

    // The page is made before the view puts it into its window: a dialog that looked for its window
    // then would find none and never open.
    FileDialog {
        id: exportDialog
        objectName: "exportDialog"
        parentWindow: root.Window.window
        title: root.t("导出日记", "Export journal")
        fileMode: FileDialog.SaveFile
        nameFilters: [root.t("Zip 归档 (*.zip)", "Zip archive (*.zip)")]
        defaultSuffix: "zip"
        // Qt's own labels are English, and its save dialog's button reads "Open".
        acceptLabel: root.t("导出", "Export")
        rejectLabel: root.t("取消", "Cancel")
        onAccepted: root.exportTo(selectedFile)
    }

    FileDialog {
        id: importDialog
        objectName: "importDialog"
        parentWindow: root.Window.window
        title: root.t("导入日记", "Import journal")
        fileMode: FileDialog.OpenFile
        nameFilters: [root.t("诺维归档 (*.zip *.json)", "Norvel archive (*.zip *.json)"), "Zip (*.zip)", "JSON (*.json)"]
        acceptLabel: root.t("导入", "Import")
        rejectLabel: root.t("取消", "Cancel")
        onAccepted: root.importFrom(selectedFile)
    }
}
