#include "core/JournalPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

// Sets or clears one variable for the scope of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(JournalPathsTest, DefaultRootFollowsEnvironment) {
    struct Case {
        std::optional<std::string> dataHome, home;
        std::string root;
    } cases[] = {
        {"/x", "/h", "/x/norvel/Journals"},
        {"", "/h", "/h/.local/share/norvel/Journals"},
        {std::nullopt, "/h", "/h/.local/share/norvel/Journals"},
        {std::nullopt, std::nullopt, "./.local/share/norvel/Journals"},
        {"", "", "./.local/share/norvel/Journals"},
        // A relative value is not a base folder: it would name another folder from each working directory.
        {"data", "/h", "/h/.local/share/norvel/Journals"},
        {"./x", "/h", "/h/.local/share/norvel/Journals"},
    };
    for (const auto& c : cases) {
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(JournalPaths::defaultPaths().root, fs::path(c.root));
    }
}

// At the start a relative XDG_DATA_HOME or XDG_CONFIG_HOME is unset, so that every reader of the
// environment in the program takes the folders Norvel does; an absolute one is kept.
TEST(JournalPathsTest, RelativeBaseFoldersAreForgotten) {
    for (const auto& [data, config] : {std::pair{"data", "/abs/config"}, std::pair{"/abs/data", "config"}}) {
        ScopedEnv dataHome("XDG_DATA_HOME", std::string(data));
        ScopedEnv configHome("XDG_CONFIG_HOME", std::string(config));
        ScopedEnv home("HOME", std::string("/h"));
        EXPECT_EQ(xdgBaseFolder("XDG_CONFIG_HOME", ".config"),
                  fs::path(config[0] == '/' ? config : "/h/.config"));
        forgetRelativeXdgBaseFolders();
        for (const auto& [name, value] : {std::pair{"XDG_DATA_HOME", data}, std::pair{"XDG_CONFIG_HOME", config}}) {
            const char* left = std::getenv(name);
            if (value[0] == '/')
                EXPECT_STREQ(left, value);
            else
                EXPECT_EQ(left, nullptr) << name;
        }
    }
}

TEST(JournalPathsTest, LayoutUnderRoot) {
    const auto paths = JournalPaths::inRoot("/x/norvel/Journals");
    const auto id = *Uuid::parse("5e0b7c1a-93d2-4f6e-a8b4-2c71d09e3f58");
    const std::string dir = "/x/norvel/Journals/5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58";
    EXPECT_EQ(paths.catalogURL(), "/x/norvel/Journals/catalog.json");
    EXPECT_EQ(paths.catalogBackupURL(), "/x/norvel/Journals/catalog.json.bak");
    EXPECT_EQ(paths.journalDirectory(id), dir);
    EXPECT_EQ(paths.journalJSON(id), dir + "/journal.json");
    EXPECT_EQ(paths.journalBackup(id), dir + "/journal.json.bak");
    EXPECT_EQ(paths.tradingJSON(id), dir + "/trading.json");
    EXPECT_EQ(paths.imagesDirectory(id), dir + "/images");
    EXPECT_EQ(paths.backupsDirectory(id), dir + "/backups");
}

TEST(JournalPathsTest, EnsureJournalDirectoriesCreatesTreeAndKeepsExisting) {
    const fs::path root = fs::temp_directory_path() / ("norvel-paths-" + std::to_string(::getpid())) / "Journals";
    fs::remove_all(root.parent_path());
    const auto paths = JournalPaths::inRoot(root);
    const Uuid id = Uuid::generate();
    // The journals' folder gone with its drive: nothing is made in its place.
    EXPECT_FALSE(paths.ensureJournalDirectories(id));
    EXPECT_FALSE(fs::exists(root.parent_path()));

    fs::create_directories(root);
    EXPECT_TRUE(paths.ensureJournalDirectories(id));
    EXPECT_TRUE(fs::is_directory(paths.imagesDirectory(id)));
    EXPECT_TRUE(fs::is_directory(paths.backupsDirectory(id)));
    std::ofstream(paths.imagesDirectory(id) / "keep.png") << "x";
    paths.ensureJournalDirectories(id);
    EXPECT_TRUE(fs::exists(paths.imagesDirectory(id) / "keep.png"));
    fs::remove_all(root.parent_path());
}

// A journal its catalog lists gets its folder only beside that catalog (or its backup): a journals'
// folder standing bare, its drive pulled since the catalog was read, gets nothing.
TEST(JournalPathsTest, AListedJournalsFolderIsMadeOnlyBesideItsCatalog) {
    const fs::path root = fs::temp_directory_path() / ("norvel-listed-" + std::to_string(::getpid())) / "Journals";
    fs::remove_all(root.parent_path());
    const auto paths = JournalPaths::inRoot(root);
    const Uuid id = Uuid::generate();
    EXPECT_FALSE(paths.ensureListedJournalDirectories(id));
    EXPECT_FALSE(fs::exists(root));

    fs::create_directories(root); // a bare mount point
    EXPECT_FALSE(paths.ensureListedJournalDirectories(id));
    EXPECT_TRUE(fs::is_empty(root));

    for (const fs::path& catalog : {paths.catalogBackupURL(), paths.catalogURL()}) {
        SCOPED_TRACE(catalog.filename().string());
        std::ofstream(catalog) << "{}";
        EXPECT_TRUE(paths.ensureListedJournalDirectories(id));
        EXPECT_TRUE(fs::is_directory(paths.imagesDirectory(id)));
        EXPECT_TRUE(fs::is_directory(paths.backupsDirectory(id)));
        std::ofstream(paths.imagesDirectory(id) / "keep.png") << "x";
        EXPECT_TRUE(paths.ensureListedJournalDirectories(id));
        EXPECT_TRUE(fs::exists(paths.imagesDirectory(id) / "keep.png"));
        fs::remove_all(paths.journalDirectory(id));
        fs::remove(catalog);
    }
    // One there already is found there, catalog or none.
    fs::create_directories(paths.journalDirectory(id));
    EXPECT_TRUE(paths.ensureListedJournalDirectories(id));
    EXPECT_FALSE(fs::exists(paths.imagesDirectory(id)));
    fs::remove_all(root.parent_path());
}
