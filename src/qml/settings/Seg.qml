import QtQuick

// A segmented choice among `options` ({ value, label }); reports the pick, shows `current`.
Rectangle {
    id: seg

    required property var theme
    property var options: []
    property string current

    signal picked(string value)

    implicitWidth: segments.implicitWidth + 2
    implicitHeight: 26
    radius: 4
    color: "transparent"
    border.width: 1
    border.color: theme.ink3

    Row {
        id: segments
        x: 1
        y: 1
        height: seg.height - 2

        Repeater {
            model: seg.options
            Rectangle {
                id: segment
                objectName: "segment"
                required property var modelData
                readonly property bool chosen: modelData.value === seg.current
                width: Math.max(44, label.implicitWidth + 22)
                height: segments.height
                radius: 3
                color: chosen ? seg.theme.ember : "transparent"

                Text {
                    id: label
                    anchors.centerIn: parent
                    text: segment.modelData.label
                    color: segment.chosen ? seg.theme.accentTextOnEmber : seg.theme.ink2
                    font.family: seg.theme.fontUi
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: seg.picked(segment.modelData.value)
                }
            }
        }
    }
}
