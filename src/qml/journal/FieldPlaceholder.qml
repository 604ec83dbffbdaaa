import QtQuick

// The faint words an empty text field shows until something is typed, laid over the field; made only
// while the field is empty.
Loader {
    id: holder

    property Item field: null
    property string text
    property color color

    anchors.fill: parent
    active: field !== null && field.length === 0 && field.preeditText === ""
    sourceComponent: Text {
        text: holder.text
        font: holder.field.font
        color: holder.color
        verticalAlignment: holder.field.verticalAlignment
        elide: Text.ElideRight
    }
}
