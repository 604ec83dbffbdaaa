/*
 * Checks how the tray mode is chosen from two environment variables and two files under the home
 * folder. Each row of the table at the end becomes one test run, which builds a process
 * environment and a temporary home from the row, then compares the decision with the expected
 * mode. Both inputs are handed over as arguments, so a row describes its whole setup and shares no
 * files with the others.
 */
#include "app/TrayController.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Mode = TrayController::TrayMode;

// The widget sits in the center section as an object with an id. The same text gives headless with
// the plugin file present, and normal without it or when the force variable is set.
const char* const kBarWithWidget =
    R"({"bar": {"layout": {"left": [{"id": "clock"}], "center": [{"id": "norvel.progress"}], "right": []}}})";

struct TrayModeCase {
    const char* name;
    // Disengaged leaves the variable unset, while "" sets it to an empty value. The table expects
    // these to differ: an empty force variable still wins over the widget.
    std::optional<const char*> forceTray;
    std::optional<const char*> headlessTray;
    bool pluginFile;
    std::optional<const char*> barLayout; // the content of shell.json, when there is one
    Mode expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TrayModeCase; without it a failure would print the row as raw bytes.
void PrintTo(const TrayModeCase& c, std::ostream* out) {
    *out << c.name;
}

// The path needs a slash, since everything before the last one is created as the parent folder.
// The file is closed on return, so its bytes are there for the decision to read.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    // A fatal assertion leaves only this helper; the calling test records the failure and carries
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class TrayModeTest : public ::testing::TestWithParam<TrayModeCase> {};

TEST_P(TrayModeTest, DecidesFromEnvironmentAndOmarchyFiles) {
    const TrayModeCase& c = GetParam();
    QTemporaryDir home;
    // Starts empty instead of copying the variables of the test process.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin"));
    if (c.forceTray)
        environment.insert(QStringLiteral("NORVEL_FORCE_TRAY"), QString::fromUtf8(*c.forceTray));
    if (c.headlessTray)
        environment.insert(QStringLiteral("NORVEL_HEADLESS_TRAY"), QString::fromUtf8(*c.headlessTray));
    if (c.pluginFile)
        writeFile(home.path() + QStringLiteral("/.config/omarchy/plugins/norvel.progress/Panel.qml"),
                  "Item {}");
    if (c.barLayout)
        writeFile(home.path() + QStringLiteral("/.config/omarchy/shell.json"), *c.barLayout);

    EXPECT_EQ(TrayController::decideTrayMode(environment, home.path()), c.expected);
}

// Row names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayModeTest,
    ::testing::Values(
        TrayModeCase{"NothingSet", {}, {}, false, {}, Mode::normal},
        TrayModeCase{"HeadlessVariable", {}, "1", false, {}, Mode::headless},
        TrayModeCase{"HeadlessVariableEmpty", {}, "", false, {}, Mode::headless},
        TrayModeCase{"ForceVariableEmptyBeatsWidget", "", {}, true, kBarWithWidget, Mode::normal},
        TrayModeCase{"ForceBeatsHeadless", "0", "1", false, {}, Mode::normal},
        TrayModeCase{"WidgetInCenter", {}, {}, true, kBarWithWidget, Mode::headless},
        TrayModeCase{"WidgetOnTheRight",
                     {},
                     {},
                     true,
                     R"({"bar": {"layout": {"left": 3, "right": ["x", {"id": "norvel.progress"}]}}})",
                     Mode::headless},
        TrayModeCase{"WidgetWithoutPluginFile", {}, {}, false, kBarWithWidget, Mode::normal},
        TrayModeCase{"PluginWithoutBarLayout", {}, {}, true, {}, Mode::normal},
        TrayModeCase{"EntryAsPlainString",
                     {},
                     {},
                     true,
                     R"({"bar": {"layout": {"center": ["norvel.progress"]}}})",
                     Mode::normal},
        TrayModeCase{"IdInOtherCase",
                     {},
                     {},
                     true,
                     R"({"bar": {"layout": {"center": [{"id": "Norvel.Progress"}]}}})",
                     Mode::normal},
        TrayModeCase{"SectionNotAnArray",
                     {},
                     {},
                     true,
                     R"({"bar": {"layout": {"center": {"id": "norvel.progress"}}}})",
                     Mode::normal},
        TrayModeCase{"LayoutOutsideBar",
                     {},
                     {},
                     true,
                     R"({"layout": {"center": [{"id": "norvel.progress"}]}})",
                     Mode::normal},
        TrayModeCase{"InvalidJson",
                     {},
                     {},
                     true,
                     R"({"bar": {"layout": {"center": [{"id": "norvel.progress"})",
                     Mode::normal}),
    [](const ::testing::TestParamInfo<TrayModeCase>& info) { return std::string(info.param.name); });

} // namespace
