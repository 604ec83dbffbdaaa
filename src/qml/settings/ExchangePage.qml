import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One exchange account per journal: pick the journal, bind it to a venue, import, disconnect.
ColumnLayout {
    id: page

    required property var theme

    readonly property bool zh: appSettings.isChinese
    readonly property var coordinator: typeof exchangeCoordinator !== "undefined" ? exchangeCoordinator : null
    readonly property bool configured: coordinator !== null && coordinator.configured
    readonly property bool syncing: coordinator !== null && coordinator.syncing
    readonly property string lastError: coordinator !== null ? coordinator.lastError : ""
    readonly property string venue: appSettings.exchangeVenue
    readonly property bool hyperliquid: venue === "hyperliquid"
    readonly property bool okx: venue === "okx"
    readonly property bool canSave: !syncing && (hyperliquid ? addressField.text !== ""
                                                             : apiKeyField.text !== "" && secretField.text !== ""
                                                               && (!okx || passphraseField.text !== ""))

    function t(zh, en) {
        return page.zh ? zh : en
    }

    // The target journal, else the one last picked here, else the first; the coordinator follows.
    function reselect() {
        if (coordinator === null)
            return
        const rows = journalLibrary.journals
        const wanted = coordinator.targetJournalId !== "" ? coordinator.targetJournalId : appSettings.exchangeJournalId
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].id === wanted) {
                journalPicker.currentIndex = i
                coordinator.targetJournalId = wanted
                return
            }
        }
        if (rows.length > 0) {
            journalPicker.currentIndex = 0
            coordinator.targetJournalId = rows[0].id
            if (appSettings.exchangeJournalId === "")
                appSettings.exchangeJournalId = rows[0].id
        }
    }

    function save() {
        const id = coordinator.targetJournalId
        if (okx)
            coordinator.saveOKX(id, apiKeyField.text, secretField.text, passphraseField.text)
        else if (hyperliquid)
            coordinator.saveHyperliquid(id, addressField.text)
        else
            coordinator.saveBinance(id, apiKeyField.text, secretField.text)
        apiKeyField.text = ""
        secretField.text = ""
        passphraseField.text = ""
    }

    spacing: 0
    Component.onCompleted: reselect()

    Connections {
        target: journalLibrary
        function onJournalsChanged() {
            page.reselect()
        }
    }

    component Field: TextField {
        implicitWidth: 240
        font.family: page.theme.fontMono
        font.pixelSize: 12
        color: page.theme.ink1
        placeholderTextColor: page.theme.ink3
        selectByMouse: true
        background: Rectangle {
            color: "transparent"
            radius: 3
            border.width: 1
            border.color: page.theme.rule
        }
    }

    SectionLabel {
        theme: page.theme
        text: page.t("交易所", "EXCHANGES")
    }
    Text {
        text: page.t("每本日记绑定一个交易所账号。凭证只读，保存在系统密钥环（或 NORVEL_DEV_SECRETS=1 的本地文件），不会上传。",
                     "One exchange account per journal. Credentials stay in the system keyring (or NORVEL_DEV_SECRETS=1 file) and never upload.")
        color: page.theme.ink2
        font.family: page.theme.fontUi
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.bottomMargin: 10
    }

    SettingRow {
        theme: page.theme
        label: page.t("日记本", "Journal")

        ComboBox {
            id: journalPicker
            objectName: "journalPicker"
            implicitWidth: 200
            model: journalLibrary.journals
            textRole: "name"
            font.family: page.theme.fontUi
            font.pixelSize: 12
            onActivated: index => {
                const id = journalLibrary.journals[index].id
                appSettings.exchangeJournalId = id
                if (page.coordinator !== null)
                    page.coordinator.targetJournalId = id
            }
            background: Rectangle {
                color: "transparent"
                radius: 4
                border.width: 1
                border.color: page.theme.rule
            }
            contentItem: Text {
                leftPadding: 8
                text: journalPicker.displayText
                font: journalPicker.font
                color: page.theme.ink1
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                width: journalPicker.width
                highlighted: journalPicker.highlightedIndex === index
                contentItem: Text {
                    leftPadding: 8
                    text: modelData.name !== undefined ? modelData.name : ""
                    font.family: page.theme.fontUi
                    font.pixelSize: 12
                    color: page.theme.ink1
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    color: parent.highlighted || parent.hovered ? Qt.rgba(0, 0, 0, 0.06) : "transparent"
                }
            }
        }
    }
    Hairline {
        theme: page.theme
    }

    // Connected: the account, the import's status, and the two actions.
    ColumnLayout {
        objectName: "connectedBlock"
        visible: page.configured
        spacing: 8
        Layout.fillWidth: true

        SettingRow {
            theme: page.theme
            label: page.t("已连接", "Connected")

            Text {
                objectName: "accountText"
                readonly property string venueName: page.coordinator === null ? ""
                    : page.coordinator.venue === "okx" ? "OKX"
                    : page.coordinator.venue === "hyperliquid" ? "Hyperliquid" : "Binance"
                text: venueName + " · " + (page.coordinator !== null ? page.coordinator.accountLabel : "")
                color: page.theme.ink1
                font.family: page.theme.fontMono
                font.pixelSize: 12
                elide: Text.ElideMiddle
                Layout.maximumWidth: 260
            }
        }
        Text {
            objectName: "statusLine"
            text: page.coordinator !== null ? page.coordinator.statusText : ""
            color: page.lastError !== "" ? page.theme.cinnabar : page.theme.ink2
            font.family: page.theme.fontUi
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            EmberButton {
                objectName: "syncNowButton"
                theme: page.theme
                text: page.syncing ? page.t("同步中…", "Syncing…") : page.t("立即同步", "Sync now")
                enabled: !page.syncing
                onClicked: page.coordinator.syncNow(page.coordinator.targetJournalId)
            }
            EmberButton {
                objectName: "disconnectButton"
                theme: page.theme
                text: page.t("断开", "Disconnect")
                enabled: !page.syncing
                onClicked: page.coordinator.disconnectJournal(page.coordinator.targetJournalId)
            }
        }
    }

    // Not connected: the venue and its credentials.
    ColumnLayout {
        objectName: "setupBlock"
        visible: !page.configured
        spacing: 8
        Layout.fillWidth: true

        SettingRow {
            theme: page.theme
            label: page.t("交易所", "Venue")

            Seg {
                objectName: "venueSeg"
                theme: page.theme
                options: [{value: "binance", label: "Binance"}, {value: "okx", label: "OKX"},
                          {value: "hyperliquid", label: "Hyperliquid"}]
                current: page.venue
                onPicked: value => appSettings.exchangeVenue = value
            }
        }
        Hairline {
            theme: page.theme
        }
        SettingRow {
            theme: page.theme
            label: "API Key"
            visible: !page.hyperliquid
            Field {
                id: apiKeyField
                objectName: "apiKeyField"
            }
        }
        SettingRow {
            theme: page.theme
            label: "Secret"
            visible: !page.hyperliquid
            Field {
                id: secretField
                objectName: "secretField"
                echoMode: TextInput.Password
            }
        }
        SettingRow {
            theme: page.theme
            label: "Passphrase"
            visible: page.okx
            Field {
                id: passphraseField
                objectName: "passphraseField"
                echoMode: TextInput.Password
            }
        }
        SettingRow {
            theme: page.theme
            label: page.t("钱包地址", "Wallet")
            visible: page.hyperliquid
            Field {
                id: addressField
                objectName: "addressField"
                placeholderText: "0x…"
            }
        }
        Text {
            text: page.okx ? page.t("OKX 永续。fillSz 单位是张，未换算 ctVal。", "OKX SWAP. fillSz is contracts, not coin.")
                : page.hyperliquid ? page.t("只需只读地址，无需 API Key。公开 info 接口。", "Read-only address; public info endpoint.")
                : page.t("Binance USDⓈ-M。请用只读 API Key。", "Binance USDⓈ-M. Use a read-only API key.")
            color: page.theme.ink3
            font.family: page.theme.fontUi
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        EmberButton {
            objectName: "saveButton"
            theme: page.theme
            text: page.syncing ? page.t("连接中…", "Connecting…") : page.t("连接并同步", "Save and sync")
            enabled: page.canSave && page.coordinator !== null
            onClicked: page.save()
        }
        Text {
            objectName: "errorLine"
            visible: page.lastError !== ""
            text: page.lastError
            color: page.theme.cinnabar
            font.family: page.theme.fontUi
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    Hairline {
        theme: page.theme
        Layout.topMargin: 12
    }
    SettingRow {
        theme: page.theme
        label: page.t("同步仓位快照", "Sync trading snapshots")
        hint: page.t("可选。上传成交、资金费与仓位供其他设备只读展示；API Key、Secret 与 Passphrase 永不上传。",
                     "Optional. Upload fills and positions for read-only display on other devices. Credentials never upload.")
        showHint: true

        EmberToggle {
            objectName: "snapshotToggle"
            theme: page.theme
            on: appSettings.syncTradingSnapshots
            onToggled: value => appSettings.syncTradingSnapshots = value
        }
    }
}
