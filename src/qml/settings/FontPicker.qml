import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window

// The journal's typeface: a box showing the choice, a searchable list of the installed families
// and a way to import a font file.
Rectangle {
    id: picker

    required property var theme

    readonly property bool zh: typeof appSettings !== "undefined" && appSettings !== null && appSettings.isChinese
    readonly property string chosen: appSettings ? appSettings.journalFontName : ""
    readonly property string defaultLabel: t("默认（系统字体）", "Default (system)")
    // The default entry first (family ""), then the families in their given order.
    readonly property var entries: {
        const list = [{ "family": "", "label": defaultLabel }]
        const families = appSettings ? appSettings.fontFamilies : []
        for (let i = 0; i < families.length; ++i)
            list.push({ "family": families[i], "label": families[i] })
        return list
    }
    readonly property var filtered: {
        const query = search.text.trim().toLowerCase()
        return query === "" ? entries : entries.filter(e => e.label.toLowerCase().includes(query))
    }
    readonly property alias popupOpen: popup.visible

    function t(zhText, enText) {
        return zh ? zhText : enText
    }

    function toggle() {
        if (popup.visible) {
            popup.close()
            return
        }
        search.text = ""
        popup.open()
        search.forceActiveFocus()
    }

    function choose(family) {
        appSettings.journalFontName = family
        popup.close()
    }

    implicitWidth: 220
    implicitHeight: 30
    Layout.preferredWidth: 220
    Layout.preferredHeight: 30
    radius: 4
    color: boxMouse.containsMouse ? Qt.rgba(0, 0, 0, 0.04) : "transparent"
    border.width: 1
    border.color: popup.visible ? theme.ember : theme.rule

    Text {
        objectName: "chosenLabel"
        anchors.left: parent.left
        anchors.right: chevron.left
        anchors.leftMargin: 10
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: picker.chosen !== "" ? picker.chosen : picker.defaultLabel
        font.family: picker.chosen !== "" ? picker.chosen : picker.theme.fontUi
        font.pixelSize: 12
        color: picker.chosen !== "" ? picker.theme.cinnabar : picker.theme.ink1
        elide: Text.ElideRight
    }
    NorvelIcon {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 9
        anchors.verticalCenter: parent.verticalCenter
        name: popup.visible ? "chevron.up" : "chevron.down"
        size: 12
        color: picker.theme.ink3
    }
    MouseArea {
        id: boxMouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: picker.toggle()
    }

    Popup {
        id: popup
        objectName: "fontPopup"
        x: picker.width - width
        y: picker.height + 4
        width: 260
        height: 300
        padding: 0
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Item {
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 2
                anchors.bottomMargin: -2
                radius: 6
                color: Qt.rgba(0, 0, 0, 0.08)
            }
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: picker.theme.paperHi
                border.width: 1
                border.color: picker.theme.rule
            }
        }

        contentItem: ColumnLayout {
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 38
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 4
                    radius: 4
                    color: picker.theme.paper
                    border.width: 1
                    border.color: search.activeFocus ? picker.theme.ember : picker.theme.rule

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 6
                        NorvelIcon {
                            name: "magnifyingglass"
                            size: 13
                            color: picker.theme.ink3
                        }
                        TextField {
                            id: search
                            objectName: "fontSearch"
                            placeholderText: picker.t("搜索字体...", "Search fonts...")
                            placeholderTextColor: picker.theme.ink3
                            color: picker.theme.ink1
                            font.family: picker.theme.fontUi
                            font.pixelSize: 12
                            background: null
                            padding: 0
                            selectByMouse: true
                            Layout.fillWidth: true
                            Keys.onEscapePressed: popup.close()
                        }
                        NorvelIcon {
                            visible: search.text !== ""
                            name: "xmark.circle.fill"
                            size: 13
                            color: picker.theme.ink3
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    search.text = ""
                                    search.forceActiveFocus()
                                }
                            }
                        }
                    }
                }
            }
            Hairline {
                theme: picker.theme
            }
            ListView {
                id: list
                objectName: "fontList"
                clip: true
                model: picker.filtered
                boundsBehavior: Flickable.StopAtBounds
                Layout.fillWidth: true
                Layout.fillHeight: true
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    id: entry
                    objectName: "fontEntry"
                    required property var modelData
                    readonly property bool selected: modelData.family === picker.chosen
                    width: ListView.view.width
                    height: 30
                    color: rowMouse.containsMouse ? Qt.rgba(0, 0, 0, 0.06)
                                                  : selected ? Qt.rgba(0, 0, 0, 0.03) : "transparent"
                    Text {
                        anchors.left: parent.left
                        anchors.right: check.left
                        anchors.leftMargin: 12
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData.label
                        font.family: entry.modelData.family !== "" ? entry.modelData.family : picker.theme.fontUi
                        font.pixelSize: 12
                        font.weight: entry.selected ? Font.DemiBold : Font.Normal
                        color: entry.selected ? picker.theme.ember : picker.theme.ink1
                        elide: Text.ElideRight
                    }
                    NorvelIcon {
                        id: check
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        visible: entry.selected
                        name: "checkmark"
                        size: 12
                        color: picker.theme.ember
                    }
                    MouseArea {
                        id: rowMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: picker.choose(entry.modelData.family)
                    }
                }

                Text {
                    anchors.centerIn: parent
                    visible: list.count === 0
                    text: picker.t("无匹配字体", "No matching fonts")
                    color: picker.theme.ink3
                    font.family: picker.theme.fontUi
                    font.pixelSize: 12
                }
            }
            Hairline {
                theme: picker.theme
            }
            Item {
                objectName: "importFontRow"
                Layout.fillWidth: true
                Layout.preferredHeight: 32
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 6
                    NorvelIcon {
                        name: "plus"
                        size: 11
                        color: picker.theme.ember
                    }
                    Text {
                        text: picker.t("导入字体文件 (.otf / .ttf)...", "Import font file (.otf / .ttf)...")
                        color: picker.theme.ember
                        font.family: picker.theme.fontUi
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        popup.close()
                        // In the home folder each time, told once open: told before, a dialog opened a
                        // second time starts in the working directory.
                        fontDialog.open()
                        if (typeof journalLibrary !== "undefined" && journalLibrary !== null)
                            fontDialog.currentFolder = journalLibrary.fileDialogFolder(false)
                    }
                }
            }
        }
    }

    FileDialog {
        id: fontDialog
        objectName: "fontFileDialog"
        // Over the settings window, whose page is made before it is put into the window.
        parentWindow: picker.Window.window
        title: picker.t("导入字体文件", "Import font file")
        fileMode: FileDialog.OpenFile
        nameFilters: [picker.t("字体文件 (*.otf *.ttf *.woff2 *.ttc)", "Font files (*.otf *.ttf *.woff2 *.ttc)")]
        // Qt's own labels are English.
        acceptLabel: picker.t("导入", "Import")
        rejectLabel: picker.t("取消", "Cancel")
        // Whether the import worked shows in the list: a font that could not be read never appears.
        onAccepted: appSettings.importFontFile(selectedFile)
    }
}
