import QtQuick
import QtQuick.Layouts

// Stands in for the exchange page until it is built.
ColumnLayout {
    id: page

    required property var theme

    readonly property bool zh: typeof appSettings !== "undefined" && appSettings !== null && appSettings.isChinese

    spacing: 0

    SectionLabel {
        theme: page.theme
        text: page.zh ? "交易所" : "EXCHANGE"
    }
    ActionRow {
        theme: page.theme
        text: "Binance · OKX · Hyperliquid"
        coming: true
        enabled: false
    }
}
