import QtQuick
import QtQuick.Layouts

// A page's heading.
Text {
    required property var theme
    color: theme.ink3
    font.family: theme.fontUi
    font.pixelSize: 11
    font.bold: true
    font.letterSpacing: 1.4
    Layout.fillWidth: true
    Layout.topMargin: 4
    Layout.bottomMargin: 8
}
