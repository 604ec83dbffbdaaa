import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The settings window's page: the general preferences, each stored as soon as it changes.
Rectangle {
    id: root

    readonly property bool zh: appSettings.isChinese
    readonly property bool light: appSettings.resolvedScheme === "light"
    readonly property color ink1: light ? "#2B2014" : "#F0E3C6"
    readonly property color ink2: light ? "#6B5942" : Qt.rgba(0.941, 0.890, 0.776, 0.64)
    readonly property color rule: light ? Qt.rgba(0.169, 0.125, 0.078, 0.14) : Qt.rgba(0.941, 0.890, 0.776, 0.12)
    readonly property string fontUi: "Noto Sans CJK SC"

    function t(zhText, enText) {
        return zh ? zhText : enText
    }

    color: light ? "#FBF4E6" : "#241C10"

    component RowLabel: Text {
        color: root.ink1
        font.family: root.fontUi
        font.pixelSize: 14
        Layout.fillWidth: true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 16

        Text {
            text: root.t("通用", "General")
            color: root.ink1
            font.family: root.fontUi
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
        Rectangle {
            color: root.rule
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }

        RowLayout {
            Layout.fillWidth: true
            RowLabel {
                text: root.t("语言", "Language")
            }
            ComboBox {
                model: ["中文", "English"]
                font.family: root.fontUi
                currentIndex: appSettings.language === "en" ? 1 : 0
                onActivated: index => appSettings.language = index === 1 ? "en" : "zh-Hans"
                Layout.preferredWidth: 160
            }
        }
        RowLayout {
            Layout.fillWidth: true
            RowLabel {
                text: root.t("外观", "Appearance")
            }
            ComboBox {
                readonly property var values: ["dark", "light", "system"]
                model: [root.t("深色", "Dark"), root.t("浅色", "Light"), root.t("跟随系统", "System")]
                font.family: root.fontUi
                currentIndex: Math.max(0, values.indexOf(appSettings.appearance))
                onActivated: index => appSettings.appearance = values[index]
                Layout.preferredWidth: 160
            }
        }
        RowLayout {
            Layout.fillWidth: true
            RowLabel {
                text: root.t("托盘图标显示今日剩余百分比", "Show the day's percentage in the tray")
            }
            Switch {
                checked: appSettings.showMenuBarPercentage
                onToggled: appSettings.showMenuBarPercentage = checked
            }
        }
        RowLayout {
            Layout.fillWidth: true
            RowLabel {
                text: root.t("每周从周一开始", "Weeks start on Monday")
            }
            Switch {
                checked: appSettings.weekStartsOnMonday
                onToggled: appSettings.weekStartsOnMonday = checked
            }
        }
        RowLayout {
            Layout.fillWidth: true
            RowLabel {
                text: root.t("每日提醒", "Daily reminder")
            }
            Switch {
                checked: appSettings.reminderEnabled
                onToggled: appSettings.reminderEnabled = checked
            }
        }

        Item {
            Layout.fillHeight: true
        }
        Text {
            text: root.t("版本 ", "Version ") + appSettings.appVersion
            color: root.ink2
            font.family: root.fontUi
            font.pixelSize: 12
        }
    }
}
