import QtQuick
import QtQuick.Layouts

// Stands in for the sync page until it is built.
ColumnLayout {
    id: page

    required property var theme

    readonly property bool zh: typeof appSettings !== "undefined" && appSettings !== null && appSettings.isChinese

    spacing: 0

    SectionLabel {
        theme: page.theme
        text: page.zh ? "同步" : "SYNC"
    }
    ActionRow {
        theme: page.theme
        text: "Dropbox"
        coming: true
        enabled: false
    }
}
