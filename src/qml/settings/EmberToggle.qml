import QtQuick

// A switch that only reports the click: the page writes the setting, and the setting's binding
// moves the knob, so the switch never shows a value that was not stored.
Item {
    id: toggle

    required property var theme
    property bool on: false

    signal toggled(bool value)

    implicitWidth: 34
    implicitHeight: 20
    width: 34
    height: 20

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: toggle.on ? toggle.theme.ember : toggle.theme.rule
    }
    Rectangle {
        objectName: "knob"
        width: 16
        height: 16
        radius: 8
        y: 2
        x: toggle.on ? 16 : 2
        color: toggle.theme.paperHi
        Behavior on x {
            NumberAnimation {
                duration: 120
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.toggled(!toggle.on)
    }
}
