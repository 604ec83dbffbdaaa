import QtQuick
import QtQuick.Layouts

// A clickable row that starts an action.
Rectangle {
    id: action

    required property var theme
    property string text
    property bool destructive: false
    property bool coming: false

    signal clicked

    readonly property bool zh: typeof appSettings !== "undefined" && appSettings !== null && appSettings.isChinese

    implicitHeight: 34
    Layout.fillWidth: true
    Layout.preferredHeight: 34
    Layout.topMargin: 4
    radius: 4
    color: Qt.alpha(theme.ink1, 0.04)
    border.width: 1
    border.color: theme.rule
    opacity: enabled ? 1 : 0.55

    Text {
        anchors.left: parent.left
        anchors.right: trailing.left
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: action.text
        color: action.destructive ? action.theme.cinnabar : action.theme.ink1
        font.family: action.theme.fontUi
        font.pixelSize: 13
        elide: Text.ElideRight
    }
    Text {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: action.coming ? (action.zh ? "即将支持" : "Coming soon") : "›"
        color: action.theme.ink3
        font.family: action.theme.fontUi
        font.pixelSize: action.coming ? 11 : 14
    }
    MouseArea {
        anchors.fill: parent
        enabled: action.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: action.clicked()
    }
}
