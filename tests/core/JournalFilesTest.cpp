/*
 * Checks reading whole files, replacing them atomically, judging image filenames and listing
 * images that are absent, all against a real file system. The fixture gives each test a folder of
 * its own, and the tests place plain files, folders and links there before calling the function
 * under test. Results are then read back through readFileBytes, so the write tests also lean on
 * the read ones holding.
 */
#include "core/JournalFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

class JournalFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart; a leftover folder under the same
        // name is cleared before use.
        dir = fs::temp_directory_path() / ("norvel-files-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The error_code overloads keep cleanup from throwing. Unlinking needs rights on the
        // folder, not on the file, so a file left without permissions still goes.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    static void write(const fs::path& p, std::string_view bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the caller reads it.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    fs::path dir;
};

TEST_F(JournalFilesTest, ReadTellsMissingFromEmptyAndKeepsBinary) {
    EXPECT_FALSE(readFileBytes(dir / "missing"));
    write(dir / "empty", "");
    EXPECT_EQ(readFileBytes(dir / "empty"), std::string());
    // The length is given because the first byte is NUL; without it the string would be empty.
    const std::string bytes("\x00\x0D\x0A\xFF", 4);
    write(dir / "binary", bytes);
    EXPECT_EQ(readFileBytes(dir / "binary"), bytes);
    // A directory opens but yields nothing; callers that care test for a regular file.
    EXPECT_EQ(readFileBytes(dir), std::string());
}

TEST_F(JournalFilesTest, ReadOfUnreadableFileGivesNothing) {
    // Permission bits do not stop root from reading, so the refusal cannot be provoked there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    write(dir / "secret", "x");
    fs::permissions(dir / "secret", fs::perms::none);
    EXPECT_FALSE(readFileBytes(dir / "secret"));
}

// A folder that is gone (its drive unmounted) is a failed write: nothing is made where it was.
TEST_F(JournalFilesTest, AtomicWriteMakesNoFolderAndLeavesNoTemporary) {
    const fs::path target = dir / "a" / "b" / "file.json";
    // Inside the loop this name hides the fixture's helper. Both writers must report the missing
    // parent and create not even its first level.
    for (const auto write : {atomicWriteFile, writeFileUnflushed}) {
        std::string failure;
        EXPECT_FALSE(write(target, "hello", &failure));
        EXPECT_EQ(failure, std::strerror(ENOENT));
        EXPECT_FALSE(fs::exists(dir / "a"));
    }

    fs::create_directories(target.parent_path());
    ASSERT_TRUE(atomicWriteFile(target, "hello"));
    EXPECT_EQ(readFileBytes(target), "hello");
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "file.json.tmp"));

    // Writing nothing over "hello" must leave a file that is present and empty, not the old text.
    ASSERT_TRUE(atomicWriteFile(target, ""));
    EXPECT_EQ(readFileBytes(target), std::string());
}

TEST_F(JournalFilesTest, AtomicWriteReusesStaleTemporary) {
    // At 28 bytes this outlasts the 3 of "new", so a temporary reused without truncation would
    // show its tail in the result.
    write(dir / "f.tmp", "stale content that is longer");
    ASSERT_TRUE(atomicWriteFile(dir / "f", "new"));
    EXPECT_EQ(readFileBytes(dir / "f"), "new");
    EXPECT_FALSE(fs::exists(dir / "f.tmp"));
}

TEST_F(JournalFilesTest, AtomicWriteFailuresChangeNothing) {
    write(dir / "plain", "x");
    // The parent is a regular file, so no child path can exist under it.
    EXPECT_FALSE(atomicWriteFile(dir / "plain" / "child", "y"));
    EXPECT_EQ(readFileBytes(dir / "plain"), "x");

    // A file cannot take the place of a folder, and the failed attempt must not leave its
    // temporary behind.
    fs::create_directory(dir / "adir");
    EXPECT_FALSE(atomicWriteFile(dir / "adir", "y"));
    EXPECT_TRUE(fs::is_directory(dir / "adir"));
    EXPECT_FALSE(fs::exists(dir / "adir.tmp"));
}

TEST(JournalImageFilenameTest, AcceptsOnlySinglePathComponents) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {std::string("a\0b", 3), false},
        {"/abs", false},
        {"...", true},
        {".hidden", true},
        {"with space.png", true},
        {"\xE6\xAD\xA2.png", true},
        {std::string(300, 'x'), true},
        {"A7F3D2C1-5B4E-4A69-8C0D-1E2F3A4B5C6D.png", true},
    };
    // The 300-byte name passes although common file systems stop at 255: the check judges form,
    // not whether a file could be created.
    for (const auto& c : cases)
        EXPECT_EQ(JournalImageFilename::isValid(c.name), c.valid) << c.name;
}

TEST(JournalImageFilenameTest, ValidateAllThrowsForFirstRefusedName) {
    EXPECT_NO_THROW(JournalImageFilename::validateAll({}));
    try {
        // Two names are bad, so the exception shows that checking stops at the earlier one.
        JournalImageFilename::validateAll({"ok.png", "../evil", "a/b"});
        FAIL();
    } catch (const JournalImageFilename::InvalidReference& e) {
        EXPECT_EQ(e.filename, "../evil");
        EXPECT_STREQ(e.what(), "unsafe journal image filename: ../evil");
    }
}

// One listing of the folder answers for every name, as each name's own look did: a link counts as
// its target does, a folder as present, and a name that is not one path component is never looked up.
TEST_F(JournalFilesTest, ImagesMissingAreThoseNoFileAnswersTo) {
    write(dir / "b.png", "b");
    write(dir / "c.png.tmp", "half written");
    fs::create_directory(dir / "d.png");
    fs::create_symlink(dir / "b.png", dir / "link.png");
    fs::create_symlink(dir / "gone.png", dir / "dangling.png");

    // In no order the folder keeps, with a repeat and names that sort before the one found last.
    const std::vector<std::string_view> names = {"z.png",    "b.png",        "a.png",   "c.png",
                                                 "link.png", "d.png",        "b.png",   "B.png",
                                                 "..",       "dangling.png", "./b.png", ""};
    // Absent names come back in the order asked. "./b.png" is reported although that path leads to
    // a file, and "B.png" counts as absent only where the file system tells case apart.
    EXPECT_EQ(imageFilesMissing(dir, names), (std::vector<std::string>{"z.png", "a.png", "c.png", "B.png",
                                                                       "..", "dangling.png", "./b.png", ""}));
    EXPECT_TRUE(imageFilesMissing(dir, {}).empty());
    EXPECT_EQ(imageFilesMissing(dir / "no-such-folder", {"b.png"}), std::vector<std::string>{"b.png"});
}

} // namespace
