import QtQuick
import QtQuick.Layouts

// A label (with an optional hint below it) on the left; the row's own children are its controls,
// placed after it on the right.
RowLayout {
    id: row

    required property var theme
    property string label
    property string hint
    property bool showHint: false

    spacing: 10
    Layout.fillWidth: true
    // A wrapped hint may need more than the row's usual height.
    Layout.preferredHeight: Math.max(36, texts.implicitHeight)

    ColumnLayout {
        id: texts
        spacing: 2
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter

        Text {
            text: row.label
            color: row.theme.ink1
            font.family: row.theme.fontUi
            font.pixelSize: 13
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            visible: row.showHint && row.hint !== ""
            text: row.hint
            color: row.theme.ink3
            font.family: row.theme.fontUi
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
