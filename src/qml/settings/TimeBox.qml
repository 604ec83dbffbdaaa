import QtQuick
import QtQuick.Controls.Basic

// A two-digit drop-down for the reminder's hour or minute.
ComboBox {
    id: box

    required property var theme
    property int entries: 24

    model: Array.from({ "length": entries }, (_, i) => (i < 10 ? "0" : "") + i)
    implicitWidth: 72
    implicitHeight: 28
    font.family: theme.fontMono
    font.pixelSize: 12
    indicator: null
    leftPadding: 6
    rightPadding: 6

    contentItem: Text {
        text: box.displayText
        font: box.font
        color: box.theme.ink1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: box.theme.rule
    }
    delegate: ItemDelegate {
        id: option
        objectName: "timeEntry"
        required property int index
        required property string modelData
        width: ListView.view.width
        height: 26
        highlighted: box.highlightedIndex === index
        contentItem: Text {
            text: option.modelData
            font: box.font
            color: box.theme.ink1
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: option.highlighted || option.hovered ? Qt.rgba(0, 0, 0, 0.06) : "transparent"
        }
    }
    popup: Popup {
        y: box.height + 2
        width: box.width
        implicitHeight: Math.min(contentItem.implicitHeight + 2, 200)
        padding: 1
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.popup.visible ? box.delegateModel : null
            currentIndex: box.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
        }
        background: Rectangle {
            radius: 4
            color: box.theme.paperHi
            border.width: 1
            border.color: box.theme.rule
        }
    }
}
