import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The journal window's page: the active journal, its banners and today's date.
Rectangle {
    id: root

    signal requestSettings

    readonly property bool zh: appSettings !== null && appSettings.isChinese
    readonly property bool light: appSettings !== null && appSettings.resolvedScheme === "light"
    readonly property color ink1: light ? "#2B2014" : "#F0E3C6"
    readonly property color ink2: light ? "#6B5942" : Qt.rgba(0.941, 0.890, 0.776, 0.64)
    readonly property color rule: light ? Qt.rgba(0.169, 0.125, 0.078, 0.14) : Qt.rgba(0.941, 0.890, 0.776, 0.12)
    readonly property color ember: light ? "#D96E14" : "#F5A83C"
    readonly property string fontUi: "Noto Sans CJK SC"
    readonly property string fontPrint: "Noto Serif CJK SC"

    function t(zhText, enText) {
        return zh ? zhText : enText
    }

    color: light ? "#FBF4E6" : "#241C10"

    component Banner: Rectangle {
        property alias text: label.text
        visible: text.length > 0
        color: "transparent"
        border.color: root.ember
        radius: 4
        implicitHeight: label.implicitHeight + 16
        Layout.fillWidth: true
        Text {
            id: label
            anchors.fill: parent
            anchors.margins: 8
            color: root.ink1
            wrapMode: Text.Wrap
            font.family: root.fontUi
            font.pixelSize: 13
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 40
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: journalLibrary ? journalLibrary.activeJournalName : ""
                color: root.ink1
                elide: Text.ElideRight
                font.family: root.fontUi
                font.pixelSize: 24
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            Button {
                text: root.t("设置", "Settings")
                font.family: root.fontUi
                onClicked: root.requestSettings()
            }
        }

        Rectangle {
            color: root.rule
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }

        Banner {
            text: journalLibrary ? journalLibrary.errorBanner : ""
        }
        Banner {
            text: journalLibrary ? journalLibrary.restoreBanner : ""
        }

        Text {
            text: journalLibrary ? journalLibrary.todayDateLabel : ""
            color: root.ink1
            font.family: root.fontPrint
            font.pixelSize: 56
            Layout.topMargin: 24
        }
        Text {
            text: {
                if (!journalLibrary)
                    return ""
                const lunar = journalLibrary.todayLunar
                return lunar.length > 0 ? journalLibrary.todayWeekday + "  ·  " + lunar : journalLibrary.todayWeekday
            }
            color: root.ink2
            font.family: root.fontUi
            font.pixelSize: 16
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
