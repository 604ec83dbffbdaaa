import QtQuick

// The palette and fonts of every view: warm paper lit by a candle. Each view makes its own
// instance; all tokens follow appSettings through bindings, so every open window recolours at once.
QtObject {
    id: theme

    readonly property var settings: typeof appSettings !== "undefined" && appSettings ? appSettings : null
    readonly property string scheme: settings ? settings.resolvedScheme : "dark"
    readonly property string phase: settings ? settings.phase : "night"
    readonly property string convention: settings ? settings.pnlColorConvention : "greenUp"
    readonly property string fontOverride: settings ? settings.journalFontName : ""
    readonly property string appearance: settings ? settings.appearance : "system"
    readonly property var omarchyColors: settings && settings.omarchyAvailable ? settings.omarchyColors : ({})
    readonly property bool usesOmarchy: appearance === "system" && Object.keys(omarchyColors).length > 0
    readonly property var pal: usesOmarchy ? omarchyPalette(omarchyColors)
                                           : builtinPalette((scheme === "light" ? "l-" : "d-") + phase)

    readonly property color desk: pal.desk
    readonly property color paper: pal.paper
    readonly property color paperHi: pal.paperHi
    readonly property color paperEdge: pal.paperEdge
    readonly property color sidebar: pal.sidebar
    readonly property color ink1: pal.ink1
    readonly property color ink2: pal.ink2
    readonly property color ink3: pal.ink3
    readonly property color rule: pal.rule
    readonly property color ember: pal.ember
    readonly property color emberHi: pal.emberHi
    readonly property color glow: pal.glow
    readonly property color cinnabar: pal.cinnabar
    readonly property color cinnabarSoft: pal.cinnabarSoft
    readonly property color dai: pal.dai
    readonly property color daiSoft: pal.daiSoft
    readonly property color stain1: pal.stain1
    readonly property color stain2: pal.stain2
    readonly property color char1: pal.char1
    readonly property color sealInk: pal.sealInk
    readonly property color receipt: pal.receipt !== undefined ? pal.receipt : "#F5EEDC"
    readonly property color receiptInk: pal.receiptInk !== undefined ? pal.receiptInk : "#33291A"
    readonly property color receiptRule: pal.receiptRule !== undefined ? pal.receiptRule : withAlpha(rule, 0.35)
    readonly property color tape: pal.tape !== undefined ? pal.tape : withAlpha("#EED499", 0.58)
    readonly property color tapeBorder: pal.tapeBorder !== undefined ? pal.tapeBorder : withAlpha("#D9B873", 0.45)

    readonly property color accentTextOnEmber: textOn(ember)
    readonly property color pnlUp: cinnabar
    readonly property color pnlDown: dai
    readonly property bool redUp: convention === "redUp"
    readonly property color gain: redUp ? cinnabar : dai
    readonly property color gainSoft: redUp ? cinnabarSoft : daiSoft
    readonly property color loss: redUp ? dai : cinnabar
    readonly property color lossSoft: redUp ? daiSoft : cinnabarSoft

    // The inks of a receipt, worked out once for every slip on the page. The slip is always light
    // paper: the dark palettes' market colours are pale, made for dark paper, and are deepened on it;
    // their rules are light, and the slip's own ink draws them instead; its quiet texts are its own
    // ink, faded, rather than the page's inks, which are cream on the dark palettes.
    readonly property color slipRule: ruleOnSlip(receiptRule, 0.35)
    readonly property color slipEdge: ruleOnSlip(rule, 0.2)
    readonly property color slipCinnabar: onSlip(cinnabar)
    readonly property color slipDai: onSlip(dai)
    readonly property color slipGain: onSlip(gain)
    readonly property color slipLoss: onSlip(loss)
    readonly property color slipLabel: Qt.rgba(receiptInk.r, receiptInk.g, receiptInk.b, 0.68)
    readonly property color slipFaint: Qt.rgba(receiptInk.r, receiptInk.g, receiptInk.b, 0.5)

    // Qt 6.4 reads one family per font, not a list: the Chinese glyphs that Inter and JetBrains Mono
    // lack come from the font fallback. Debian names the Chinese serif "Noto Serif CJK SC".
    readonly property string fontUi: fontOverride !== "" ? fontOverride : "Inter"
    readonly property string fontPrint: fontOverride !== "" ? fontOverride : "Noto Serif CJK SC"
    readonly property string fontMono: fontOverride !== "" ? fontOverride : "JetBrains Mono"

    // 0xRRGGBB -> "#rrggbb"
    function hex(rgb) {
        return "#" + ("000000" + (rgb & 0xFFFFFF).toString(16)).slice(-6)
    }

    // Either a 24-bit number or a colour; a colour's own alpha is replaced.
    function withAlpha(c, a) {
        return Qt.alpha(typeof c === "number" ? hex(c) : c, a)
    }

    function mix(a, b, t) {
        const x = Qt.color(a)
        const y = Qt.color(b)
        return Qt.rgba(x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t)
    }

    function luminance(c) {
        return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b
    }

    function onSlip(c) {
        const tone = Qt.lighter(c, 1)
        return luminance(receipt) > 0.6 && luminance(tone) > 0.55 ? Qt.darker(tone, 1.55) : tone
    }

    function ruleOnSlip(c, alpha) {
        const tone = Qt.lighter(c, 1)
        return luminance(receipt) > 0.6 && luminance(tone) > 0.6 ? Qt.rgba(receiptInk.r, receiptInk.g, receiptInk.b, alpha) : tone
    }

    function textOn(c) {
        const x = Qt.color(c)
        return 0.299 * x.r + 0.587 * x.g + 0.114 * x.b > 0.58 ? "#120D07" : "#FFF3E0"
    }

    function builtinPalette(key) {
        const p = palettes[key]
        return p !== undefined ? p : palettes["d-night"]
    }

    function omarchyPalette(colors) {
        function pick(key, fallback) {
            const v = colors[key]
            return v !== undefined && v !== null && String(v) !== "" ? String(v) : fallback
        }
        const light = pick("mode", "dark") === "light"
        const bg = pick("background", light ? "#FFFCF0" : "#1a1b26")
        const darkBg = pick("dark_background", light ? "#f2efe4" : "#13141c")
        const darkerBg = pick("darker_background", light ? "#e5e2d8" : "#0e0e14")
        const lighterBg = pick("lighter_background", light ? "#E6E4D9" : "#24283b")
        const fg = pick("foreground", light ? "#100F0F" : "#a9b1d6")
        const darkFg = pick("dark_foreground", light ? "#878580" : "#565f89")
        const lightFg = pick("light_foreground", light ? "#403E3C" : "#b4bee6")
        const brightFg = pick("bright_foreground", light ? "#100F0F" : "#c0caf5")
        const accent = pick("accent", light ? "#D96E14" : "#F5A83C")
        const muted = pick("muted", light ? "#B7B5AC" : "#414868")
        const red = pick("red", "#f7768e")
        const green = pick("green", "#9ece6a")
        const highlight = pick("bright_yellow", pick("bright_cyan", pick("bright_blue", accent)))
        const warm = pick("orange", pick("yellow", accent))
        const stainBase = light ? bg : darkBg
        return {
            "desk": darkerBg,
            "paper": bg,
            "paperHi": lighterBg,
            "paperEdge": withAlpha(muted, 0.4),
            "sidebar": darkBg,
            "ink1": light ? fg : brightFg,
            "ink2": lightFg,
            "ink3": darkFg,
            "rule": muted,
            "ember": accent,
            "emberHi": highlight,
            "glow": withAlpha(accent, light ? 0.35 : 0.42),
            "cinnabar": red,
            "cinnabarSoft": withAlpha(red, 0.14),
            "dai": green,
            "daiSoft": withAlpha(green, 0.14),
            "stain1": pick("stain1", mix(stainBase, warm, light ? 0.14 : 0.18)),
            "stain2": pick("stain2", mix(stainBase, warm, light ? 0.34 : 0.44)),
            "char1": light ? "#191008" : "#0C0703",
            "sealInk": "#F7E7D2",
            "receipt": lighterBg,
            "receiptInk": light ? fg : brightFg,
            "receiptRule": withAlpha(muted, light ? 0.5 : 0.6),
            "tape": withAlpha(accent, light ? 0.25 : 0.32),
            "tapeBorder": withAlpha(accent, light ? 0.45 : 0.55)
        }
    }

    // The eight built-in palettes: light or dark scheme by the phase of the day.
    readonly property var palettes: {
        function lightPalette(p) {
            return {
                "desk": p[0], "paper": p[1], "paperHi": p[2], "paperEdge": withAlpha(p[3], 0.16),
                "sidebar": p[4], "ink1": p[3], "ink2": p[5], "ink3": p[6], "rule": withAlpha(p[3], 0.16),
                "ember": p[7], "emberHi": p[8], "glow": withAlpha(p[9], p[10]),
                "cinnabar": "#C03A22", "cinnabarSoft": withAlpha("#C03A22", 0.14),
                "dai": "#3E5C50", "daiSoft": withAlpha("#3E5C50", 0.14),
                "stain1": p[11], "stain2": p[12], "char1": "#191008", "sealInk": "#F7E7D2"
            }
        }
        function darkPalette(p) {
            return {
                "desk": p[0], "paper": p[1], "paperHi": p[2], "paperEdge": withAlpha("#F0E3C6", 0.12),
                "sidebar": p[3], "ink1": "#F0E3C6", "ink2": withAlpha("#F0E3C6", 0.64),
                "ink3": withAlpha("#F0E3C6", 0.42), "rule": withAlpha("#F0E3C6", 0.14),
                "ember": p[4], "emberHi": p[5], "glow": withAlpha(p[6], p[7]),
                "cinnabar": "#E06A4C", "cinnabarSoft": withAlpha("#E06A4C", 0.14),
                "dai": "#8FAE9E", "daiSoft": withAlpha("#8FAE9E", 0.14),
                "stain1": p[8], "stain2": p[9], "char1": "#0C0703", "sealInk": "#F7E7D2"
            }
        }
        // desk, paper, paperHi, ink1 (also edge and rule), sidebar, ink2, ink3, ember, emberHi, glow, glow alpha, stain1, stain2
        return {
            "l-dawn": lightPalette(["#E7D5C3", "#FBF0E4", "#FFFAF1", "#33231C", "#F0E3D6", "#715850", "#8D6F5F",
                                    "#D26438", "#A8492C", "#E06A38", 0.30, "#F2DCC2", "#E6C49A"]),
            "l-day": lightPalette(["#E3D7BE", "#FBF4E6", "#FFFCF2", "#2B2014", "#EDE3CF", "#6B5942", "#82705A",
                                   "#D96E14", "#A85A0E", "#E8791C", 0.32, "#F0DFB6", "#E2C282"]),
            "l-dusk": lightPalette(["#E2CFA6", "#FAEEDA", "#FFF9EA", "#2E2112", "#F0E0C0", "#6B5136", "#816440",
                                    "#CC6A10", "#9F5208", "#E07412", 0.34, "#F2DCAC", "#E6C688"]),
            "l-night": lightPalette(["#D6D0C2", "#EDE8DB", "#F5F1E6", "#29241B", "#E1DCD0", "#5E5747", "#7D7465",
                                     "#C96F1C", "#96550F", "#E8862B", 0.30, "#EBDCB8", "#DCC896"]),
            // desk, paper, paperHi, sidebar, ember, emberHi, glow, glow alpha, stain1, stain2
            "d-dawn": darkPalette(["#16100C", "#2B2118", "#35291C", "#211812", "#F0A368", "#F5BE8A", "#F0A368", 0.42,
                                   "#4E3C24", "#6E562C"]),
            "d-day": darkPalette(["#15100A", "#2C2214", "#362A18", "#221A0F", "#F5A83C", "#FFC882", "#F59A3C", 0.42,
                                  "#4A3820", "#6B5226"]),
            "d-dusk": darkPalette(["#181006", "#2E2010", "#382712", "#241A0E", "#F08A2B", "#F7AB5E", "#F08A2B", 0.44,
                                   "#523F22", "#74592C"]),
            "d-night": darkPalette(["#120D07", "#241C10", "#2C2214", "#1C160C", "#F5A83C", "#FFC882", "#F5A83C", 0.50,
                                    "#4A3820", "#6B5226"])
        }
    }
}
