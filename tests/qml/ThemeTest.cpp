/*
 * Loads the theme objects from their QML files and compares their colour tokens, fonts and helper
 * functions with expected values. Most checks go through expectTokens, which reads named
 * properties back from a live theme after the test has changed a settings object that QML sees as
 * appSettings. That object is built before the host that receives its pointer, and the theme is
 * created from the host last. Changes are made after the theme exists, so the tests cover bindings
 * that update as well as starting values.
 */
#include "QmlTestSupport.h"
#include "SettingsStandIn.h"

#include <QFile>

#include <utility>
#include <vector>

namespace {

const QString kJournalTheme = QStringLiteral("qrc:/qml/journal/Theme.qml");
// The palette test loads both themes with one table, so the two files must give the same tokens
// for the same settings.
const QString kSettingsTheme = QStringLiteral("qrc:/qml/settings/Theme.qml");

// One row of the palette table: the settings to apply, then the tokens to compare. Tokens a row
// does not list are not checked for it. The appearance says whether the system is followed, while
// the scheme is the light or dark result, so the two can differ.
struct ThemeCase {
    const char* what;
    const char* appearance;
    const char* scheme;
    const char* phase;
    // Independent of the map below: a row can hold colours that are not available, or be available
    // with an empty map. Both must give the built-in palette.
    bool omarchyAvailable;
    QVariantMap omarchy;
    std::vector<std::pair<const char*, QColor>> expected;
};

// Works out the expected blend channel by channel, apart from the theme's own mixing. A t of 0
// gives the first colour and 1 the second; alpha stays opaque. For #13141c to #112233 at 0.18,
// green goes from 20 towards 34 and lands on 20 + 14 * 0.18 = 22.52.
QColor mixed(const char* from, const char* to, float t) {
    const QColor a(QString::fromLatin1(from));
    const QColor b(QString::fromLatin1(to));
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// Uses EXPECT rather than ASSERT, so one run reports each token that is off. The label tells which
// row or state failed, as one theme object is checked many times.
void expectTokens(QObject* theme, const std::vector<std::pair<const char*, QColor>>& expected,
                  const char* what) {
    for (const auto& [token, colour] : expected) {
        // A name the theme does not have reads as an invalid variant and so as a default QColor,
        // which the message prints as #ff000000.
        const QColor actual = theme->property(token).value<QColor>();
        // The message prints alpha too, since tokens such as glow and rule can be wrong in opacity
        // alone.
        EXPECT_TRUE(sameColor(actual, colour))
            << what << ": " << token << " is " << qPrintable(actual.name(QColor::HexArgb)) << ", expected "
            << qPrintable(colour.name(QColor::HexArgb));
    }
}

} // namespace

// No appSettings is given to the host, so this checks what the theme falls back to without one.
// The paper colour is the same #241C10 that the palette table expects for an unknown phase.
TEST(Theme, WithoutSettingsIsTheDarkNightPaletteWithDefaultFonts) {
    // Built before the host, so that warnings raised while the theme loads are caught as well.
    WarningCollector catcher;
    QmlHost host;
    auto theme = host.create(kJournalTheme);
    ASSERT_TRUE(theme);
    // darker(155) divides the HSV value by 1.55: the largest channel of #8FAE9E, 174, comes down
    // to about 112.
    expectTokens(theme.get(),
                 {{"paper", rgba("#241C10")},
                  {"desk", rgba("#120D07")},
                  {"ember", rgba("#F5A83C")},
                  {"glow", rgba("#F5A83C", 0.5f)},
                  {"accentTextOnEmber", rgba("#120D07")},
                  {"gain", rgba("#8FAE9E")},
                  {"loss", rgba("#E06A4C")},
                  // On a receipt's light paper a pale market colour is deepened to stay readable, a
                  // deep one is kept, and quiet texts are the slip's own ink.
                  {"slipGain", QColor(QStringLiteral("#8FAE9E")).darker(155)},
                  {"slipLoss", rgba("#E06A4C")},
                  {"slipLabel", rgba("#33291A", 0.68f)}},
                 "no settings");
    EXPECT_EQ(theme->property("convention").toString(), QStringLiteral("greenUp"));
    EXPECT_EQ(theme->property("fontUi").toString(), QStringLiteral("Inter"));
    EXPECT_EQ(theme->property("fontPrint").toString(), QStringLiteral("Noto Serif CJK SC"));
    EXPECT_EQ(theme->property("fontMono").toString(), QStringLiteral("JetBrains Mono"));
    // The collector and the host keep separate lists, and a clean load must leave both empty.
    EXPECT_TRUE(catcher.warnings().isEmpty()) << qPrintable(catcher.warnings().join('\n'));
    EXPECT_TRUE(host.engineWarnings.isEmpty()) << qPrintable(host.engineWarnings.join('\n'));
}

TEST(Theme, PaletteFollowsSchemePhaseAndOmarchyColours) {
    // The last two rows show how a partial Omarchy map is filled in. With an accent alone, ember,
    // emberHi and glow come from it and paper and ink1 take fixed defaults; no mode is given, and
    // char1 is the dark day value although the scheme is light. In the light row the map's mode
    // wins over the dark scheme, an empty accent counts as missing, so ember is #D96E14, emberHi
    // takes bright_cyan rather than bright_blue, and a stain2 in the map replaces the computed
    // blend.
    const std::vector<ThemeCase> cases = {
        {"light day",
         "light",
         "light",
         "day",
         false,
         {},
         {{"paper", rgba("#FBF4E6")},
          {"ember", rgba("#D96E14")},
          {"accentTextOnEmber", rgba("#FFF3E0")},
          {"ink3", rgba("#82705A")},
          {"rule", rgba("#2B2014", 0.16f)},
          {"paperEdge", rgba("#2B2014", 0.16f)},
          {"cinnabar", rgba("#C03A22")},
          {"receipt", rgba("#F5EEDC")},
          {"receiptInk", rgba("#33291A")},
          {"receiptRule", rgba("#2B2014", 0.35f)},
          {"tape", rgba("#EED499", 0.58f)},
          {"tapeBorder", rgba("#D9B873", 0.45f)}}},
        {"light dawn",
         "light",
         "light",
         "dawn",
         false,
         {},
         {{"desk", rgba("#E7D5C3")},
          {"ink2", rgba("#715850")},
          {"glow", rgba("#E06A38", 0.30f)},
          {"stain2", rgba("#E6C49A")}}},
        {"light dusk",
         "light",
         "light",
         "dusk",
         false,
         {},
         {{"sidebar", rgba("#F0E0C0")}, {"emberHi", rgba("#9F5208")}}},
        {"light night",
         "light",
         "light",
         "night",
         false,
         {},
         {{"paperHi", rgba("#F5F1E6")}, {"stain1", rgba("#EBDCB8")}}},
        {"dark dawn",
         "dark",
         "dark",
         "dawn",
         false,
         {},
         {{"paper", rgba("#2B2118")},
          {"glow", rgba("#F0A368", 0.42f)},
          {"ink2", rgba("#F0E3C6", 0.64f)},
          {"dai", rgba("#8FAE9E")}}},
        {"dark day",
         "dark",
         "dark",
         "day",
         false,
         {},
         {{"glow", rgba("#F59A3C", 0.42f)}, {"char1", rgba("#0C0703")}}},
        {"dark dusk",
         "dark",
         "dark",
         "dusk",
         false,
         {},
         {{"ember", rgba("#F08A2B")},
          {"accentTextOnEmber", rgba("#120D07")},
          {"rule", rgba("#F0E3C6", 0.14f)}}},
        {"dark night",
         "dark",
         "dark",
         "night",
         false,
         {},
         {{"accentTextOnEmber", rgba("#120D07")}, {"sealInk", rgba("#F7E7D2")}}},
        // A phase outside the four falls back to the dark night palette, even in the light scheme.
        {"unknown phase", "light", "light", "noon", false, {}, {{"paper", rgba("#241C10")}}},
        // Omarchy colours count only when the appearance follows the system.
        {"omarchy while dark",
         "dark",
         "dark",
         "day",
         true,
         {{"accent", "#112233"}},
         {{"ember", rgba("#F5A83C")}}},
        {"omarchy not available",
         "system",
         "light",
         "day",
         false,
         {{"accent", "#112233"}},
         {{"ember", rgba("#D96E14")}}},
        {"omarchy map empty", "system", "light", "dusk", true, {}, {{"paper", rgba("#FAEEDA")}}},
        {"omarchy accent only",
         "system",
         "light",
         "day",
         true,
         {{"accent", "#112233"}},
         {{"paper", rgba("#1a1b26")},
          {"desk", rgba("#0e0e14")},
          {"ink1", rgba("#c0caf5")},
          {"ember", rgba("#112233")},
          {"emberHi", rgba("#112233")},
          {"glow", rgba("#112233", 0.42f)},
          {"paperEdge", rgba("#414868", 0.4f)},
          {"stain1", mixed("#13141c", "#112233", 0.18f)},
          {"stain2", mixed("#13141c", "#112233", 0.44f)},
          {"receipt", rgba("#24283b")},
          {"receiptRule", rgba("#414868", 0.6f)},
          {"tape", rgba("#112233", 0.32f)},
          {"char1", rgba("#0C0703")},
          {"accentTextOnEmber", rgba("#FFF3E0")}}},
        {"omarchy light",
         "system",
         "dark",
         "night",
         true,
         {{"mode", "light"},
          {"background", "#ffffff"},
          {"accent", ""},
          {"orange", "#ff8000"},
          {"bright_blue", "#0000ff"},
          {"bright_cyan", "#00ffff"},
          {"stain2", "#123456"}},
         {{"paper", rgba("#ffffff")},
          {"ink1", rgba("#100F0F")},
          {"ember", rgba("#D96E14")},
          {"emberHi", rgba("#00ffff")},
          {"glow", rgba("#D96E14", 0.35f)},
          {"stain1", mixed("#ffffff", "#ff8000", 0.14f)},
          {"stain2", rgba("#123456")},
          {"receiptInk", rgba("#100F0F")},
          {"tapeBorder", rgba("#D96E14", 0.45f)},
          {"char1", rgba("#191008")}}},
    };

    WarningCollector catcher;
    // Declared before the host so that it is destroyed after it: the QML side holds a plain
    // pointer to this object.
    SettingsStandIn settings;
    QmlHost host({{QStringLiteral("appSettings"), QVariant::fromValue(&settings)}});
    // The second theme is created while the settings still hold the last row's values, so its
    // first row also checks the way back from Omarchy colours to the light day palette.
    for (const QString& url : {kJournalTheme, kSettingsTheme}) {
        auto theme = host.create(url);
        ASSERT_TRUE(theme);
        // One object through all the cases: the tokens must follow the settings, not just start right.
        for (const ThemeCase& c : cases) {
            // Each row writes all five inputs, so nothing carries over from the row before; an
            // empty map has to clear an earlier accent. Between these calls the theme sees mixed
            // states, and the tokens are read after the last one.
            settings.set("appearance", QString::fromLatin1(c.appearance));
            settings.set("resolvedScheme", QString::fromLatin1(c.scheme));
            settings.set("phase", QString::fromLatin1(c.phase));
            settings.set("omarchyAvailable", c.omarchyAvailable);
            settings.set("omarchyColors", c.omarchy);
            expectTokens(theme.get(), c.expected, c.what);
        }
    }
    // Checked once after both themes, so a warning from a mixed state between two settings also
    // fails the test.
    EXPECT_TRUE(catcher.warnings().isEmpty()) << qPrintable(catcher.warnings().join('\n'));
}

TEST(Theme, ConventionSwapsGainAndLossButNotUpAndDown) {
    SettingsStandIn settings;
    QmlHost host({{QStringLiteral("appSettings"), QVariant::fromValue(&settings)}});
    auto theme = host.create(kJournalTheme);
    ASSERT_TRUE(theme);
    // Nothing has been set yet, so the settings object's starting values must already give greenUp
    // and these colours.
    expectTokens(theme.get(),
                 {{"gain", rgba("#8FAE9E")},
                  {"gainSoft", rgba("#8FAE9E", 0.14f)},
                  {"loss", rgba("#E06A4C")},
                  {"lossSoft", rgba("#E06A4C", 0.14f)},
                  {"pnlUp", rgba("#E06A4C")},
                  {"pnlDown", rgba("#8FAE9E")}},
                 "greenUp");
    settings.set("pnlColorConvention", QStringLiteral("redUp"));
    expectTokens(theme.get(),
                 {{"gain", rgba("#E06A4C")},
                  {"gainSoft", rgba("#E06A4C", 0.14f)},
                  {"loss", rgba("#8FAE9E")},
                  {"lossSoft", rgba("#8FAE9E", 0.14f)},
                  {"pnlUp", rgba("#E06A4C")},
                  {"pnlDown", rgba("#8FAE9E")}},
                 "redUp");
}

TEST(Theme, FontOverrideReplacesAllThreeRoles) {
    SettingsStandIn settings;
    QmlHost host({{QStringLiteral("appSettings"), QVariant::fromValue(&settings)}});
    auto theme = host.create(kJournalTheme);
    ASSERT_TRUE(theme);
    // Set after the theme was created, so the three fonts must change on the live object.
    settings.set("journalFontName", QStringLiteral("Songti SC"));
    for (const char* role : {"fontUi", "fontPrint", "fontMono"})
        EXPECT_EQ(theme->property(role).toString(), QStringLiteral("Songti SC")) << role;
    // An empty name means no override, and the role's own default has to come back.
    settings.set("journalFontName", QString());
    EXPECT_EQ(theme->property("fontUi").toString(), QStringLiteral("Inter"));
}

TEST(Theme, ColourHelpers) {
    QmlHost host;
    auto theme = host.create(kJournalTheme);
    ASSERT_TRUE(theme);
    // Calls a QML function by name. Arguments and result travel as QVariant, the type untyped QML
    // functions take and return. invokeMethod looks for a method with the same number of
    // arguments, so an invalid b or c counts as not given and picks the shorter call. If no method
    // matches, the result stays invalid and the comparison gets an empty string or a default
    // colour.
    const auto call = [&](const char* name, const QVariant& a, const QVariant& b = {},
                          const QVariant& c = {}) {
        QVariant result;
        if (!c.isValid() && !b.isValid())
            QMetaObject::invokeMethod(theme.get(), name, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
        else if (!c.isValid())
            QMetaObject::invokeMethod(theme.get(), name, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                      Q_ARG(QVariant, b));
        else
            QMetaObject::invokeMethod(theme.get(), name, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                      Q_ARG(QVariant, b), Q_ARG(QVariant, c));
        return result;
    };
    EXPECT_EQ(call("hex", 0xF5A83C).toString(), QStringLiteral("#f5a83c"));
    // Small numbers are padded to six digits: 0x00000A must not come out as #a.
    EXPECT_EQ(call("hex", 0x00000A).toString(), QStringLiteral("#00000a"));
    EXPECT_TRUE(sameColor(call("withAlpha", 0x112233, 0.5).value<QColor>(), rgba("#112233", 0.5f)));
    // The new alpha replaces the old one and is not multiplied with it: 0x80 is about 0.5, yet the
    // result is 0.25, not 0.125.
    EXPECT_TRUE(sameColor(call("withAlpha", QColor(QStringLiteral("#80112233")), 0.25).value<QColor>(),
                          rgba("#112233", 0.25f)));
    EXPECT_TRUE(
        sameColor(call("mix", QStringLiteral("#000000"), QStringLiteral("#ffffff"), 0.5).value<QColor>(),
                  QColor::fromRgbF(0.5f, 0.5f, 0.5f)));
    // Alpha is blended like the other channels: from 0 to 1 at 0.25 gives 0.25, while the red
    // stays as it is.
    EXPECT_TRUE(sameColor(call("mix", rgba("#ff0000", 0.0f), rgba("#ff0000", 1.0f), 0.25).value<QColor>(),
                          rgba("#ff0000", 0.25f)));
    // The text colour follows the background's lightness: dark on the paler ember, cream on the
    // deeper one. The palette rows expect the same pairs for accentTextOnEmber.
    EXPECT_TRUE(sameColor(call("textOn", QStringLiteral("#F5A83C")).value<QColor>(), rgba("#120D07")));
    EXPECT_TRUE(sameColor(call("textOn", QStringLiteral("#D96E14")).value<QColor>(), rgba("#FFF3E0")));
}
