#include "core/JournalFiles.h"
#include "core/RescuedWords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

class RescuedWordsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/norvel-rescue-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root / "state" / "norvel";
    }
    void TearDown() override { fs::remove_all(root); }

    static RescuedJournal journalWith(const std::string& body, bool withBefore) {
        JournalItem item;
        item.id = *Uuid::parse("00000001-0000-4000-8000-000000000000");
        item.tag = "BTC";
        item.body = body;
        JournalEntry day;
        day.id = *Uuid::parse("00000002-0000-4000-8000-000000000000");
        day.date = timeFromUnix(1767225600);
        day.createdAt = day.date;
        day.updatedAt = timeFromUnix(1767229200);
        day.items = {item};
        RescuedJournal journal;
        journal.journalID = *Uuid::parse("00000003-0000-4000-8000-000000000000");
        journal.journalName = "主账户";
        journal.journalsFolder = "/media/drive/norvel/Journals";
        journal.keptAt = 1767229300;
        RescuedDay rescued{day, std::nullopt};
        if (withBefore) {
            rescued.before = day;
            rescued.before->items[0].body = "before";
            rescued.before->updatedAt = day.createdAt;
        }
        journal.days.push_back(rescued);
        return journal;
    }

    fs::path root;
    fs::path folder;
};

// Kept twice, the file holds both, in order, each day as typed with the day it started from; read back
// they are what was kept.
TEST_F(RescuedWordsFile, KeptWordsReadBackWhole) {
    RescuedJournal first = journalWith("typed while refused", true);
    first.set = "5f0c2a9e7d41b3c8";
    const RescuedJournal second = journalWith("a day made since", false);
    const auto file = RescuedWords::keep(folder, first);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, RescuedWords::fileIn(folder));
    ASSERT_EQ(RescuedWords::keep(folder, second), file);
    std::vector<fs::path> unread;
    const auto files = RescuedWords::readAll(folder, &unread);
    EXPECT_TRUE(unread.empty());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].journals, (std::vector<RescuedJournal>{first, second}));
    // The words are in the file as text a person can find.
    EXPECT_NE(readFileBytes(*file).value_or("").find("typed while refused"), std::string::npos);
}

// A rescue file that does not read whole is never written over: the words go to a file beside it, and
// both are found; removing a kept journal leaves the rest, and the last one removes the file.
TEST_F(RescuedWordsFile, AnUnreadableFileIsLeftAsItIs) {
    fs::create_directories(folder);
    const fs::path damaged = RescuedWords::fileIn(folder);
    ASSERT_TRUE(atomicWriteFile(damaged, "{\"format\": 1, \"journals\": [ {\"journalID\""));
    const RescuedJournal journal = journalWith("typed while refused", true);
    const auto file = RescuedWords::keep(folder, journal);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), "rescued-words-2.json");
    EXPECT_EQ(readFileBytes(damaged), "{\"format\": 1, \"journals\": [ {\"journalID\"");
    std::vector<fs::path> unread;
    auto files = RescuedWords::readAll(folder, &unread);
    EXPECT_EQ(unread, std::vector<fs::path>{damaged});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].file, *file);

    files[0].journals.clear();
    ASSERT_TRUE(RescuedWords::rewrite(files[0]));
    EXPECT_FALSE(fs::exists(*file));
    EXPECT_TRUE(fs::exists(damaged));
}

// Where the rescue file cannot be written, keep says why and leaves nothing half made.
TEST_F(RescuedWordsFile, ABlockedFileIsAFailureWithTheReason) {
    fs::create_directories(RescuedWords::fileIn(folder).string() + ".tmp");
    std::string failure;
    EXPECT_FALSE(RescuedWords::keep(folder, journalWith("typed while refused", false), &failure));
    EXPECT_EQ(failure, "Is a directory");
    EXPECT_FALSE(fs::exists(RescuedWords::fileIn(folder)));

    // A folder that cannot be made at all.
    ASSERT_TRUE(atomicWriteFile(root / "file", "x"));
    failure.clear();
    EXPECT_FALSE(RescuedWords::keep(root / "file" / "norvel", journalWith("typed", false), &failure));
    EXPECT_FALSE(failure.empty());
}

// XDG_STATE_HOME when absolute, else HOME/.local/state, as the other base folders.
TEST_F(RescuedWordsFile, TheDefaultFolderFollowsTheStateBaseFolder) {
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const std::string keptState = savedState ? savedState : "";
    const std::string keptHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/trader", 1);
    ::setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(RescuedWords::defaultFolder(), fs::path("/var/state/norvel"));
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(RescuedWords::defaultFolder(), fs::path("/home/trader/.local/state/norvel"));
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(RescuedWords::defaultFolder(), fs::path("/home/trader/.local/state/norvel"));
    if (savedState)
        ::setenv("XDG_STATE_HOME", keptState.c_str(), 1);
    ::setenv("HOME", keptHome.c_str(), 1);
}

} // namespace
