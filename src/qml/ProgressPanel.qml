import QtQuick
import QtQuick.Layouts

// The tray's pop-up: how much of the day is left, and the week, month and year as strips.
Rectangle {
    id: root

    readonly property bool zh: appSettings !== null && appSettings.isChinese
    readonly property bool light: appSettings !== null && appSettings.resolvedScheme === "light"
    readonly property color paper: light ? "#FBF4E6" : "#241C10"
    readonly property color paperHi: light ? "#FFFCF2" : "#2C2214"
    readonly property color ink1: light ? "#2B2014" : "#F0E3C6"
    readonly property color ink2: light ? "#6B5942" : Qt.rgba(0.941, 0.890, 0.776, 0.64)
    readonly property color ink3: light ? "#82705A" : Qt.rgba(0.941, 0.890, 0.776, 0.42)
    readonly property color rule: light ? Qt.rgba(0.169, 0.125, 0.078, 0.14) : Qt.rgba(0.941, 0.890, 0.776, 0.12)
    readonly property color ember: light ? "#D96E14" : "#F5A83C"
    readonly property string fontUi: "Noto Sans CJK SC"
    readonly property string fontMono: "DejaVu Sans Mono"
    // Without a model the panel shows its frame and labels only.
    readonly property var progress: timeProgress

    function t(zhText, enText) {
        return zh ? zhText : enText
    }

    width: 352
    implicitWidth: 352
    height: Math.max(200, column.implicitHeight)
    color: paper
    border.width: 1
    border.color: rule

    component Strip: Rectangle {
        property real elapsed: 0
        color: root.paperHi
        radius: 2
        Rectangle {
            width: parent.width * Math.max(0, Math.min(1, parent.elapsed))
            height: parent.height
            radius: parent.radius
            color: root.ember
            opacity: 0.85
        }
    }

    component PeriodRow: RowLayout {
        property string label
        property real elapsed: 0
        property string percent
        spacing: 12
        Text {
            text: parent.label
            color: root.ink2
            font.family: root.fontUi
            font.pixelSize: 11
            font.weight: Font.DemiBold
            Layout.preferredWidth: root.zh ? 30 : 40
        }
        Strip {
            elapsed: parent.elapsed
            Layout.fillWidth: true
            Layout.preferredHeight: 12
        }
        Text {
            text: parent.percent
            color: root.ink2
            font.family: root.fontMono
            font.pixelSize: 11
            horizontalAlignment: Text.AlignRight
            Layout.preferredWidth: 44
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 16
            Layout.bottomMargin: 6

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Text {
                    text: root.t("今日剩余", "Left today")
                    color: root.ink2
                    font.family: root.fontUi
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.3
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    id: dayNumber
                    text: root.progress ? root.progress.dayPercentNumber : ""
                    color: root.ink1
                    font.family: root.fontUi
                    font.pixelSize: 32
                    font.weight: Font.Black
                    Layout.alignment: Qt.AlignBaseline
                }
                Text {
                    text: "%"
                    color: root.ink2
                    font.family: root.fontUi
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    Layout.leftMargin: -6
                    Layout.alignment: Qt.AlignBaseline
                }
            }
            Strip {
                elapsed: root.progress ? root.progress.dayElapsed : 0
                Layout.fillWidth: true
                Layout.preferredHeight: 34
            }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "00:00"
                    color: root.ink3
                    font.family: root.fontMono
                    font.pixelSize: 10
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    text: root.t("24:00 终", "24:00 End")
                    color: root.ink3
                    font.family: root.fontMono
                    font.pixelSize: 10
                }
            }
        }

        ColumnLayout {
            spacing: 11
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 12
            Layout.bottomMargin: 4

            PeriodRow {
                label: root.t("本周", "Week")
                elapsed: root.progress ? root.progress.weekElapsed : 0
                percent: root.progress ? root.progress.weekPercentText : ""
                Layout.fillWidth: true
            }
            PeriodRow {
                label: root.t("本月", "Month")
                elapsed: root.progress ? root.progress.monthElapsed : 0
                percent: root.progress ? root.progress.monthPercentText : ""
                Layout.fillWidth: true
            }
            PeriodRow {
                label: root.t("今年", "Year")
                elapsed: root.progress ? root.progress.yearElapsed : 0
                percent: root.progress ? root.progress.yearPercentText : ""
                Layout.fillWidth: true
            }
        }

        Text {
            text: root.t("一寸光阴一寸金。", "Time is precious.")
            color: root.ink3
            font.family: root.fontUi
            font.pixelSize: 11
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 2
            Layout.bottomMargin: 14
        }
    }
}
