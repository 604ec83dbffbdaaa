import QtQuick
import QtQuick.Layouts

Rectangle {
    required property var theme
    color: theme.rule
    implicitHeight: 1
    Layout.fillWidth: true
    Layout.preferredHeight: 1
}
