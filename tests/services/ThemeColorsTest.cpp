/*
 * Checks how a desktop theme, read from a colours file and a name file in the home folder, becomes
 * the colours, name and light or dark scheme that AppSettings reports. The parser is tested on
 * plain text first; the other tests lay files down in a sandbox, build AppSettings and look at
 * what it publishes. Live changes reach it through the event loop, so those tests write files and
 * then run the loop. Waiting for a first signal and then for a quiet period shows that a change
 * was announced and that nothing followed it.
 */
#include "services/AppSettings.h"
#include "services/OmarchyTheme.h"

#include "SettingsSandbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The macro is a string literal joined to the rest at compile time. A missing fixture reads as
// empty bytes and so shows up as a failed expectation.
QByteArray fixture(const char* name) {
    return readAllOf(QStringLiteral(NORVEL_TEST_DATA_DIR "/services/omarchy/") + QString::fromLatin1(name));
}

// The theme watcher needs a quiet moment after its files change: the debounce is 80 ms.
constexpr int settleMs = 300;

class ThemeColorsTest : public ::testing::Test {
  protected:
    SettingsSandbox sandbox;
    // Has to stay below the sandbox, since members are initialised in order and this one asks it
    // for its home.
    OmarchyTheme::Paths paths = OmarchyTheme::pathsInHome(sandbox.home());

    // Writing creates any missing parent directories, so the first call also makes the directories
    // of the theme.
    void installTheme(const QByteArray& colors, const QByteArray& name) {
        ASSERT_TRUE(writeAllTo(paths.colorsFile, colors));
        ASSERT_TRUE(writeAllTo(paths.nameFile, name));
    }
};

struct ColorLinesCase {
    const char* name;
    const char* text;
    QVariantMap expected;
};

TEST(ThemeColorParserTest, ReadsQuotedPairsAndSkipsTheRest) {
    // Each row gives the complete expected map, so a pair too many fails like a missing one. An
    // empty map means the line is skipped without an error.
    const std::vector<ColorLinesCase> cases = {
        {"double quotes", "background = \"#1a1b26\"", {{"background", "#1a1b26"}}},
        {"single quotes", "accent='#7aa2f7'", {{"accent", "#7aa2f7"}}},
        {"quotes of either kind close", "accent = \"#abc'", {{"accent", "#abc"}}},
        {"trailing comment after the value", "red = \"#f7768e\"   # losses", {{"red", "#f7768e"}}},
        {"indented, CRLF", "   mode = 'light'\r\n", {{"mode", "light"}}},
        {"later line wins", "red = \"#111111\"\nred = \"#222222\"", {{"red", "#222222"}}},
        {"comment line", "# accent = \"#ffffff\"", {}},
        {"section header", "[colors]", {}},
        {"unquoted value", "foreground = #c0caf5", {}},
        {"dash in the name", "bright-blue = \"#7dcfff\"", {}},
        {"dot in the name", "colors.accent = \"#7dcfff\"", {}},
        {"empty value", "accent = \"\"", {}},
        {"text before the name", "let accent = \"#fff\"", {}},
    };
    for (const ColorLinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OmarchyTheme::parseColors(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(ThemeColorParserTest, MixedThemeFilePublishesOnlyWellFormedPairs) {
    const QVariantMap colors = OmarchyTheme::parseColors(QString::fromUtf8(fixture("colors-mixed.toml")));
    // QVariantMap keeps its keys sorted, so this order says nothing about the order in the file.
    EXPECT_EQ(colors.keys(), (QStringList{"accent", "background"}));
    EXPECT_EQ(colors.value("background").toString(), "#1a1b26");
    EXPECT_EQ(colors.value("accent").toString(), "#7aa2f7");
}

TEST_F(ThemeColorsTest, ThemeFoundAtStartIsPublished) {
    installTheme(fixture("colors-light.toml"), "  Rose Pine Dawn \n");
    // The event loop is not run in this test, so the theme has to be published by the constructor
    // itself.
    AppSettings settings;
    EXPECT_TRUE(settings.omarchyAvailable());
    // The blanks and the newline around the name in the file are trimmed; those inside it stay.
    EXPECT_EQ(settings.omarchyThemeName(), "Rose Pine Dawn");
    EXPECT_EQ(settings.omarchyColors().value("red").toString(), "#b4637a");
    EXPECT_EQ(settings.omarchyColors().size(), 6);
    // Only the "system" appearance follows the theme's mode.
    EXPECT_EQ(settings.resolvedScheme(), "dark");
    settings.setAppearance("system");
    EXPECT_EQ(settings.resolvedScheme(), "light");
}

TEST_F(ThemeColorsTest, MissingNameFileGivesAnEmptyName) {
    ASSERT_TRUE(writeAllTo(paths.colorsFile, fixture("colors-light.toml")));
    AppSettings settings;
    // Whether a theme is available depends on the colours file; the name is optional.
    EXPECT_TRUE(settings.omarchyAvailable());
    EXPECT_EQ(settings.omarchyThemeName(), "");
}

struct SchemeCase {
    const char* appearance;
    const char* colors; // null: no theme installed
    const char* expected;
};

TEST(ThemeSchemeTest, ResolvedSchemeFollowsAppearanceAndThemeMode) {
    // A fixed appearance wins over the theme. Under "system" the mode must be exactly "light" to
    // give light: "Light", "dim", no mode and no theme all end as dark.
    const std::vector<SchemeCase> cases = {
        {"light", "mode = \"dark\"", "light"},
        {"dark", "mode = \"light\"", "dark"},
        {"system", "mode = \"light\"", "light"},
        {"system", "mode = \"Light\"", "dark"},
        {"system", "mode = \"dim\"", "dark"},
        {"system", "background = \"#ffffff\"", "dark"},
        {"system", nullptr, "dark"},
    };
    for (const SchemeCase& c : cases) {
        // Building a std::string from a null pointer is undefined, so the row without a theme gets
        // a text of its own.
        SCOPED_TRACE(std::string(c.appearance) + " / " + (c.colors ? c.colors : "no theme"));
        // A new sandbox for each row keeps the theme files and settings of one row from reaching
        // the next.
        SettingsSandbox sandbox;
        if (c.colors) {
            ASSERT_TRUE(writeAllTo(OmarchyTheme::pathsInHome(sandbox.home()).colorsFile, c.colors));
        }
        AppSettings settings;
        settings.setAppearance(c.appearance);
        EXPECT_EQ(settings.resolvedScheme(), c.expected);
    }
}

TEST_F(ThemeColorsTest, SameContentIsSilentAndANewNameSignalsBoth) {
    installTheme(fixture("colors-light.toml"), "Rose Pine Dawn");
    AppSettings settings;
    // Both signals write to one log, because two separate counters could not show which came
    // first.
    QStringList log;
    QObject::connect(&settings, &AppSettings::omarchyChanged, [&] { log.append("omarchy"); });
    QObject::connect(&settings, &AppSettings::appearanceChanged, [&] { log.append("appearance"); });

    // The files are written again with the same bytes, so the watcher may wake but has nothing new
    // to publish.
    installTheme(fixture("colors-light.toml"), "Rose Pine Dawn");
    processEventsFor(settleMs);
    EXPECT_EQ(log, QStringList());

    ASSERT_TRUE(writeAllTo(paths.nameFile, "Rose Pine Moon"));
    ASSERT_TRUE(processEventsUntil([&] { return !log.isEmpty(); }));
    processEventsFor(settleMs);
    // The appearance signal follows even though the resolved scheme has not changed: listeners are
    // told of any new theme.
    EXPECT_EQ(log, (QStringList{"omarchy", "appearance"}));
    EXPECT_EQ(settings.omarchyThemeName(), "Rose Pine Moon");
}

TEST_F(ThemeColorsTest, RemovedColoursFileClearsTheThemeOnce) {
    installTheme(fixture("colors-light.toml"), "Rose Pine Dawn");
    AppSettings settings;
    settings.setAppearance("system");
    SignalCounter omarchy(&settings, &AppSettings::omarchyChanged);
    SignalCounter appearance(&settings, &AppSettings::appearanceChanged);

    ASSERT_TRUE(QFile::remove(paths.colorsFile));
    ASSERT_TRUE(processEventsUntil([&] { return omarchy.count() > 0; }));
    // The wait above ends at the first signal, so this quiet period is what would reveal a second
    // one.
    processEventsFor(settleMs);
    EXPECT_EQ(omarchy.count(), 1);
    EXPECT_EQ(appearance.count(), 1);
    EXPECT_FALSE(settings.omarchyAvailable());
    EXPECT_EQ(settings.omarchyThemeName(), "");
    EXPECT_TRUE(settings.omarchyColors().isEmpty());
    // With the theme gone, "system" has no mode to follow and falls back from light to dark.
    EXPECT_EQ(settings.resolvedScheme(), "dark");

    // Another reload with still no colours file publishes nothing new.
    ASSERT_TRUE(writeAllTo(paths.nameFile, "Something else"));
    processEventsFor(settleMs);
    EXPECT_EQ(omarchy.count(), 1);
}

TEST_F(ThemeColorsTest, FileWithoutColoursKeepsThePublishedTheme) {
    installTheme(fixture("colors-light.toml"), "Rose Pine Dawn");
    AppSettings settings;
    SignalCounter omarchy(&settings, &AppSettings::omarchyChanged);

    // The file exists but holds no pair, as it might halfway through a rewrite. Unlike a removed
    // file, this must not blank the theme.
    ASSERT_TRUE(writeAllTo(paths.colorsFile, "[colors]\n# being rewritten\n"));
    processEventsFor(settleMs);
    EXPECT_EQ(omarchy.count(), 0);
    EXPECT_TRUE(settings.omarchyAvailable());
    EXPECT_EQ(settings.omarchyColors().value("mode").toString(), "light");
}

TEST_F(ThemeColorsTest, BurstOfChangesReloadsOnceAfterTheLast) {
    installTheme("accent = \"#000000\"", "Burst");
    AppSettings settings;
    SignalCounter omarchy(&settings, &AppSettings::omarchyChanged);

    // The burst is written with no event loop running, so however slow the machine, every
    // notice of it reaches the watcher before its quiet moment can pass.
    QElapsedTimer sinceLastWrite;
    // The ten writes give backgrounds #100001 to #100010. The last accent is #000000 again, since
    // 10 % 10 is 0, which equals the starting accent, so the background is what identifies the
    // final write.
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(writeAllTo(paths.colorsFile, QByteArray("accent = \"#00000") +
                                                     QByteArray::number(i % 10) + "\"\nbackground = \"#" +
                                                     QByteArray::number(100000 + i) + "\""));
        // Restarted on each turn, so the delay is measured from the last write and not from the
        // first.
        sinceLastWrite.start();
    }
    ASSERT_TRUE(processEventsUntil([&] { return omarchy.count() > 0; }));
    const qint64 delay = sinceLastWrite.elapsed();
    processEventsFor(settleMs);

    EXPECT_EQ(omarchy.count(), 1);
    // The bound sits 10 ms under the 80 ms debounce to allow for timer tolerance. A reload timed
    // from an earlier write could come in sooner than this.
    EXPECT_GE(delay, 70);
    EXPECT_EQ(settings.omarchyColors().value("background").toString(), "#100010");
}

TEST_F(ThemeColorsTest, ReplacedThemeDirectoryStaysWatched) {
    installTheme("accent = \"#111111\"", "First");
    AppSettings settings;
    SignalCounter omarchy(&settings, &AppSettings::omarchyChanged);

    // A theme switch swaps the whole theme directory.
    ASSERT_TRUE(QDir(paths.themeDirectory).removeRecursively());
    // Staged beside the theme directory, so the rename stays within one file system and the new
    // directory appears complete.
    const QString staged = paths.currentDirectory + QStringLiteral("/theme.next");
    ASSERT_TRUE(writeAllTo(staged + QStringLiteral("/colors.toml"), "accent = \"#222222\""));
    ASSERT_TRUE(QDir().rename(staged, paths.themeDirectory));
    // Waits for the new colour and not for a signal, because the removal may be announced on its
    // own before the new theme is read.
    ASSERT_TRUE(processEventsUntil(
        [&] { return settings.omarchyColors().value("accent").toString() == QStringLiteral("#222222"); }));

    // The new colours file is watched too.
    omarchy.reset();
    // This file is not the one watched at the start, so a watch tied to the removed file would
    // miss the write.
    ASSERT_TRUE(writeAllTo(paths.colorsFile, "accent = \"#333333\""));
    ASSERT_TRUE(processEventsUntil([&] { return omarchy.count() > 0; }));
    EXPECT_EQ(settings.omarchyColors().value("accent").toString(), "#333333");
}

TEST_F(ThemeColorsTest, ThemeInstalledAfterStartWithoutStateDirectoryWaitsForNextStart) {
    // Built while the home has no theme directories, so there is nothing yet for it to watch.
    AppSettings settings;
    EXPECT_FALSE(settings.omarchyAvailable());

    installTheme(fixture("colors-light.toml"), "Late");
    processEventsFor(settleMs);
    EXPECT_FALSE(settings.omarchyAvailable());

    // A second object stands for the next program start and finds the files while it is being
    // constructed.
    AppSettings nextStart;
    EXPECT_TRUE(nextStart.omarchyAvailable());
    EXPECT_EQ(nextStart.omarchyThemeName(), "Late");
}

} // namespace
