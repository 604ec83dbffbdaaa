import QtQuick
import QtQuick.Layouts

// Dropbox sync: sign in or out, start a pass, and the coordinator's state in one line.
ColumnLayout {
    id: page

    required property var theme

    readonly property bool zh: typeof appSettings !== "undefined" && appSettings !== null && appSettings.isChinese
    readonly property var coordinator: typeof syncCoordinator !== "undefined" ? syncCoordinator : null
    readonly property bool available: coordinator !== null
    readonly property bool connected: available && coordinator.connected
    readonly property bool syncing: available && coordinator.syncing
    readonly property bool inMemory: available && coordinator.fakeSyncAvailable
    readonly property string accountEmail: available ? coordinator.accountEmail : ""
    readonly property string statusText: available ? coordinator.statusText : ""

    function t(zhText, enText) {
        return zh ? zhText : enText
    }

    function statusLine() {
        if (connected) {
            let line = inMemory ? t("已连接（调试假后端）", "Connected (debug fake backend)") : t("已连接", "Connected")
            if (accountEmail !== "")
                line += " · " + accountEmail
            if (statusText !== "")
                line += " · " + statusText
            return line
        }
        if (statusText !== "")
            return statusText
        if (inMemory)
            return t("NORVEL_FAKE_SYNC=1：用内存假后端跑同步循环，不访问真实 Dropbox。",
                     "NORVEL_FAKE_SYNC=1: run the engine against an in-memory fake, no real Dropbox.")
        return ""
    }

    spacing: 0

    SectionLabel {
        theme: page.theme
        text: page.t("同步", "SYNC")
    }
    Text {
        objectName: "syncDescription"
        text: page.t("通过 Dropbox 在多台设备间同步日记。本地始终是主副本，同步中断不影响使用。",
                     "Sync journals across devices via Dropbox. Local data is always the primary copy.")
        color: page.theme.ink2
        font.family: page.theme.fontUi
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Layout.bottomMargin: 10
    }
    ActionRow {
        objectName: "syncNowRow"
        theme: page.theme
        visible: page.connected
        text: page.syncing ? page.t("同步中…", "Syncing…") : page.t("立即同步", "Sync Now")
        coming: false
        enabled: page.connected && !page.syncing
        onClicked: page.coordinator.syncNow()
    }
    ActionRow {
        objectName: "connectRow"
        theme: page.theme
        text: page.connected ? page.t("断开 Dropbox", "Disconnect Dropbox") : page.t("连接 Dropbox", "Connect Dropbox")
        destructive: page.connected
        coming: false
        enabled: page.available && !page.syncing
        onClicked: {
            if (page.connected)
                page.coordinator.signOut()
            else
                page.coordinator.connectDropbox()
        }
    }
    Text {
        objectName: "syncStatus"
        visible: page.available && (page.connected || page.statusText !== "" || page.inMemory)
        text: page.statusLine()
        color: page.theme.ink3
        font.family: page.theme.fontUi
        font.pixelSize: 11
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
        Layout.topMargin: 6
    }
}
