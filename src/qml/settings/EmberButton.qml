import QtQuick
import QtQuick.Controls.Basic

Button {
    id: button

    required property var theme

    font.family: theme.fontUi
    font.pixelSize: 12
    font.weight: Font.Medium
    implicitHeight: 28
    leftPadding: 14
    rightPadding: 14
    topPadding: 4
    bottomPadding: 4

    contentItem: Text {
        text: button.text
        font: button.font
        color: button.enabled ? button.theme.ink1 : button.theme.ink3
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 72
        implicitHeight: 28
        radius: 4
        color: Qt.rgba(0, 0, 0, !button.enabled ? 0.02 : button.down ? 0.12 : button.hovered ? 0.06 : 0.03)
        border.width: 1
        border.color: button.activeFocus ? button.theme.ember : button.theme.rule
    }
}
