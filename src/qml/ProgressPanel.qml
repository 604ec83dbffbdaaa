import QtQuick
import QtQuick.Layouts

// The tray's pop-up: how much of the day is left, and the week, month and year as burning strips.
Rectangle {
    id: root

    readonly property bool zh: typeof appSettings !== "undefined" && appSettings !== null && appSettings.isChinese
    // Without a model the panel shows its frame and labels only.
    readonly property var progress: typeof timeProgress !== "undefined" ? timeProgress : null

    function t(zhText, enText) {
        return zh ? zhText : enText
    }

    Theme {
        id: panelTheme
    }

    width: 352
    implicitWidth: 352
    height: Math.max(200, column.implicitHeight)
    color: panelTheme.paper
    border.width: 1
    border.color: panelTheme.rule

    component PeriodRow: RowLayout {
        id: row
        property string label
        property real elapsed: 0
        property int ticks: 0
        property string percent
        spacing: 12
        Text {
            text: row.label
            color: panelTheme.ink2
            font.family: panelTheme.fontUi
            font.pixelSize: 11
            font.weight: Font.DemiBold
            Layout.preferredWidth: root.zh ? 30 : 40
        }
        BurnStrip {
            theme: panelTheme
            elapsed: row.elapsed
            ticks: row.ticks
            Layout.fillWidth: true
            Layout.preferredHeight: 12
        }
        Text {
            text: row.percent
            color: panelTheme.ink2
            font.family: panelTheme.fontMono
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
                    color: panelTheme.ink2
                    font.family: panelTheme.fontUi
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.3
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    text: root.progress ? root.progress.dayPercentNumber : ""
                    color: panelTheme.ink1
                    font.family: panelTheme.fontUi
                    font.pixelSize: 32
                    font.weight: Font.Black
                    Layout.alignment: Qt.AlignBaseline
                }
                Text {
                    text: "%"
                    color: panelTheme.ink2
                    font.family: panelTheme.fontUi
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    // 2 from the number, not the row's 8.
                    Layout.leftMargin: -6
                    Layout.alignment: Qt.AlignBaseline
                }
            }
            BurnStrip {
                objectName: "dayStrip"
                theme: panelTheme
                elapsed: root.progress ? root.progress.dayElapsed : 0
                ticks: 24
                showsFlame: true
                Layout.fillWidth: true
                Layout.preferredHeight: 34
            }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "00:00"
                    color: panelTheme.ink3
                    font.family: panelTheme.fontMono
                    font.pixelSize: 10
                }
                Item {
                    Layout.fillWidth: true
                }
                Text {
                    text: root.t("24:00 终", "24:00 End")
                    color: panelTheme.ink3
                    font.family: panelTheme.fontMono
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
                ticks: 7
                percent: root.progress ? root.progress.weekPercentText : ""
                Layout.fillWidth: true
            }
            PeriodRow {
                label: root.t("本月", "Month")
                elapsed: root.progress ? root.progress.monthElapsed : 0
                ticks: root.progress ? root.progress.monthTicks : 30
                percent: root.progress ? root.progress.monthPercentText : ""
                Layout.fillWidth: true
            }
            PeriodRow {
                label: root.t("今年", "Year")
                elapsed: root.progress ? root.progress.yearElapsed : 0
                ticks: 12
                percent: root.progress ? root.progress.yearPercentText : ""
                Layout.fillWidth: true
            }
        }

        Text {
            text: root.t("一寸光阴一寸金。", "Time is precious.")
            color: panelTheme.ink3
            font.family: panelTheme.fontPrint
            font.pixelSize: 11
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 2
            Layout.bottomMargin: 14
        }
    }
}
