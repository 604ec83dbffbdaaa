/*
 * Exercises the zip writer and extractor, and on top of them the export of a journal to an archive
 * and the import back into a store. The tests work on real files: each has its own folder, and
 * TMPDIR points inside it, so that anything an import leaves behind can be listed. An import is
 * judged by the entries in memory, the bytes of journal.json and the images on disk. After a
 * refused or failed import, these must be as they were before the call.
 */
#include "core/JournalArchive.h"
#include "core/JournalFiles.h"
#include "core/JournalLibraryZip.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "support/StagedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

const fs::path kData = fs::path(NORVEL_TEST_DATA_DIR) / "core";

std::string fixture(const std::string& name) {
    // value() throws if the fixture cannot be read, so a wrong data folder ends the test here
    // instead of passing empty text on to the code under test.
    return readFileBytes(kData / name).value();
}

// Gives each path below root, relative to it, with the file's bytes or a marker for a folder, so
// one comparison covers names, kinds and contents. A root that does not exist gives an empty map,
// because the error code stops the loop before its first step.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        files[fs::relative(it->path(), root).string()] =
            it->is_directory() ? "<dir>" : readFileBytes(it->path()).value_or("<unreadable>");
    return files;
}

// The names come in the order of the directory iterator, which is unspecified. Compare the result
// directly only when one name is expected, or against something that follows the same order.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// The bytes journal.json should hold for these entries. Their order counts, so pass them in the
// order the store is expected to keep.
std::string encoded(const std::vector<JournalEntry>& entries) {
    JournalSnapshot snapshot;
    snapshot.entries = entries;
    return JournalSyncEncoding::encode(snapshot);
}

// Read from the central directory by hand, so the check does not trust the zip library that wrote it.
struct ZipMember {
    std::string name;
    int method = 0;
};

// Finds the end record, takes the member count and the directory's offset from it, and then steps
// from header to header. A file without an end record gives an empty list, and a read beyond the
// end throws from at().
std::vector<ZipMember> zipMembers(const fs::path& path) {
    const std::string bytes = readFileBytes(path).value();
    // Zip numbers have their low byte first: the bytes 0x50 0x4B read as 0x4B50. Going through
    // unsigned char keeps a byte above 127 from turning negative and filling the upper bits.
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at))) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at + 1))) << 8;
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | static_cast<std::size_t>(u16(at + 2)) << 16; };
    // Searched from the back, because the same four bytes may also occur earlier, inside a
    // member's data.
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    std::vector<ZipMember> members;
    if (end == std::string::npos)
        return members;
    std::size_t at = u32(end + 16);
    for (unsigned i = 0; i < u16(end + 10); ++i) {
        EXPECT_EQ(bytes.substr(at, 4), std::string("PK\x01\x02", 4));
        members.push_back({bytes.substr(at + 46, u16(at + 28)), static_cast<int>(u16(at + 10))});
        // A header is 46 fixed bytes followed by name, extra field and comment, each with its own
        // length. For "root/z.txt" with neither extra field nor comment, the next header starts 56
        // bytes on.
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return members;
}

// All three times are the same, and the ids are new at each call. Two calls with equal arguments
// therefore give different entries, so tests compare with the entries a store already holds.
JournalEntry entryAt(std::int64_t unixSeconds, const std::string& title,
                     std::vector<std::string> images = {}) {
    JournalEntry entry;
    entry.id = Uuid::generate();
    entry.date = timeFromUnix(unixSeconds);
    entry.createdAt = entry.updatedAt = entry.date;
    entry.title = title;
    JournalItem item;
    item.id = Uuid::generate();
    item.tag = "BTC";
    item.body = "body of " + title;
    item.imageFilenames = std::move(images);
    entry.items.push_back(item);
    return entry;
}

// Each test gets its own temporary directory, also as the import's temporary root.
class ZipTestBase : public ::testing::Test {
  protected:
    // The order matters: base is worked out while TMPDIR still has its old value, and tmp must
    // exist before TMPDIR names it, since temp_directory_path() fails on a path that is not a
    // folder. The environment belongs to the whole process, so these tests cannot share one
    // process in parallel threads.
    void SetUp() override {
        base = fs::temp_directory_path() / ("archive-test-" + Uuid::generate().toString());
        tmp = base / "tmp";
        fs::create_directories(tmp);
        const char* previous = std::getenv("TMPDIR");
        // Copied at once, because the pointer from getenv() may no longer be valid after setenv().
        previousTmp = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set before is removed again, not left empty. Without this step
        // the next test would look for its base inside the folder deleted below.
        if (previousTmp)
            setenv("TMPDIR", previousTmp->c_str(), 1);
        else
            unsetenv("TMPDIR");
        fs::remove_all(base);
    }

    fs::path base;
    fs::path tmp;
    std::optional<std::string> previousTmp;
};

using JournalLibraryZipTest = ZipTestBase;

TEST_F(JournalLibraryZipTest, SafeEntryNames) {
    // Dots count only when they are a whole component, so "..a/b.." passes. A single slash at the
    // end passes too, as zip archives mark folders that way.
    for (const char* name : {"a", "a/b", "a/b/", "Norvel-Journal/images/x.png", "a/.b", "..a/b.."})
        EXPECT_TRUE(isSafeZipEntryName(name)) << name;
    // "a//b" and "a/b//" fail for an empty component, "a/./b" and "a/.." for a component that is
    // only dots.
    for (const char* name : {"", "/", "/a", "a\\b", "a//b", "a/./b", "a/..", "../a", ".", "a//", "a/b//"})
        EXPECT_FALSE(isSafeZipEntryName(name)) << name;
    // The length keeps the zero byte in the view. Without it the view would end at "a", which is
    // an accepted name.
    EXPECT_FALSE(isSafeZipEntryName(std::string_view("a\0b", 3)));
}

TEST_F(JournalLibraryZipTest, WritesMembersInOrderAndExtractsThemBack) {
    // The pattern repeats after 251 bytes and holds zeros as well as values above 127: byte 9 is 9
    // * 31 % 251 = 28. The member is longer than 65536 bytes.
    std::string binary(70000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 31 % 251);
    const std::vector<ZipEntry> entries = {
        {"root/z.txt", std::string(1000, 'z')},
        {"root/empty", ""},
        {"root/sub/a.bin", binary},
    };
    // Neither "new" nor "folder" exists yet, so the writer has to create the parent folders.
    const fs::path zip = base / "new" / "folder" / "out.zip";
    ASSERT_EQ(writeZipFile(zip, entries), std::nullopt);

    const auto members = zipMembers(zip);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, "root/z.txt");
    EXPECT_EQ(members[0].method, 8); // deflate
    EXPECT_EQ(members[1].name, "root/empty");
    EXPECT_EQ(members[1].method, 0); // stored
    EXPECT_EQ(members[2].name, "root/sub/a.bin");

    const fs::path out = base / "out";
    ASSERT_EQ(extractZipFile(zip, out), std::nullopt);
    // The archive has no members for "root" and "root/sub"; extraction creates both from the paths
    // of the files.
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"root", "<dir>"},
                                                             {"root/z.txt", std::string(1000, 'z')},
                                                             {"root/empty", ""},
                                                             {"root/sub", "<dir>"},
                                                             {"root/sub/a.bin", binary}}));
}

TEST_F(JournalLibraryZipTest, WriteRefusesAnUnsafeNameAndLeavesNoFile) {
    const fs::path zip = base / "bad.zip";
    // The good name comes first, so a file begun before the second name was checked would show up
    // below.
    EXPECT_EQ(writeZipFile(zip, {{"ok.txt", "x"}, {"../evil.txt", "x"}}),
              "unsafe zip entry name: ../evil.txt");
    EXPECT_FALSE(fs::exists(zip));
}

TEST_F(JournalLibraryZipTest, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"archive-zip-slip.zip", "unsafe zip entry name: Norvel-Journal/../../escaped.txt"},
        {"archive-symlink.zip", "zip entry is a symbolic link: Norvel-Journal/images/A.png"},
        {"archive-oversized.zip", "zip archive is too large to import"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        // None of these three folders exists. Looking for "x" afterwards shows that not even a
        // parent of the destination was created before the refusal.
        const fs::path destination = base / "x" / "y" / "out";
        EXPECT_EQ(extractZipFile(kData / file, destination), message);
        EXPECT_FALSE(fs::exists(base / "x"));
    }
}

TEST_F(JournalLibraryZipTest, RefusesMoreThanTheMemberLimit) {
    std::vector<ZipEntry> entries;
    // The loop includes the limit itself, which makes maxEntries + 1 members, one too many. The
    // writer accepts that number; only extraction refuses it.
    for (std::uint64_t i = 0; i <= ZipExtractLimits::maxEntries; ++i)
        entries.push_back({"m/" + std::to_string(i), ""});
    const fs::path zip = base / "many.zip";
    ASSERT_EQ(writeZipFile(zip, entries), std::nullopt);
    EXPECT_EQ(extractZipFile(zip, base / "out"), "zip archive has too many entries");
    EXPECT_FALSE(fs::exists(base / "out"));
}

TEST_F(JournalLibraryZipTest, NotAZipGivesTheLibraryText) {
    ASSERT_TRUE(test::stageFile(base / "plain.zip", "just text, no archive"));
    const auto error = extractZipFile(base / "plain.zip", base / "out");
    // The wording comes from the zip library, so the test asks only that there is some.
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_TRUE(extractZipFile(base / "missing.zip", base / "out"));
}

TEST_F(JournalLibraryZipTest, FindJournalJsonSkipsHiddenFolders) {
    EXPECT_FALSE(findJournalJSON(base / "none"));
    // Three near misses come first: the right name in a hidden folder, a capital J, and a folder
    // with the name of the file. Only then is a real match added, two levels down.
    ASSERT_TRUE(test::stageFile(base / "r" / ".hidden" / "journal.json", "{}"));
    ASSERT_TRUE(test::stageFile(base / "r" / "a" / "Journal.json", "{}"));
    fs::create_directories(base / "r" / "b" / "journal.json"); // a folder, not a file
    EXPECT_FALSE(findJournalJSON(base / "r"));
    ASSERT_TRUE(test::stageFile(base / "r" / "c" / "d" / "journal.json", "{}"));
    EXPECT_EQ(findJournalJSON(base / "r"), base / "r" / "c" / "d" / "journal.json");
}

class JournalArchiveTest : public ZipTestBase {
  protected:
    void SetUp() override {
        // Has to run first, because it sets base. The journal folder is only named here; each test
        // creates it as it needs it.
        ZipTestBase::SetUp();
        dir = base / "journal";
    }

    // A journal with two days and two images on disk.
    JournalFileStore makeJournal(const fs::path& where) {
        fs::create_directories(where);
        JournalFileStore store(where);
        store.load();
        // Older first on purpose of the later checks: a test can tell from the order whether the
        // entries were sorted on import.
        store.entries = {entryAt(1'704'153'600, "older", {"A.png"}),
                         entryAt(1'706'918'400, "newer", {"B.jpg"})};
        // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in
        // a function that returns a store.
        EXPECT_TRUE(test::stageFile(store.imagesDirectory / "A.png", "image A"));
        EXPECT_TRUE(test::stageFile(store.imagesDirectory / "B.jpg", std::string(300000, 'b')));
        store.persist();
        return store;
    }

    // What is still in the temporary root. An import must have removed everything it unpacked
    // there, whether it succeeded or not.
    std::vector<std::string> leftovers() const { return listing(tmp); }

    fs::path dir;
};

TEST_F(JournalArchiveTest, ExportImportRoundTripCarriesEntriesAndImages) {
    auto source = makeJournal(dir);
    const fs::path zip = base / "exports" / "nested" / "journal.zip";
    ASSERT_EQ(source.exportArchive(zip), std::nullopt);

    const auto members = zipMembers(zip);
    std::vector<std::string> names;
    for (const auto& member : members)
        names.push_back(member.name);
    // Order is checked as well as content: the journal comes first, then the images in the order
    // in which their folder is listed.
    std::vector<std::string> expected = {"Norvel-Journal/journal.json"};
    for (const auto& name : listing(source.imagesDirectory))
        expected.push_back("Norvel-Journal/images/" + name);
    EXPECT_EQ(names, expected);
    // The finished archive is the only file in its folder, so no partly written file stays beside
    // it.
    EXPECT_EQ(listing(zip.parent_path()), std::vector<std::string>{"journal.zip"});

    fs::create_directories(base / "other");
    JournalFileStore target(base / "other");
    target.load();
    // The target starts with an entry and an image of its own, so an import that merged instead of
    // replacing would fail the comparisons below.
    target.entries = {entryAt(1'600'000'000, "replaced")};
    ASSERT_TRUE(test::stageFile(target.imagesDirectory / "old.png", "old"));
    target.persist();

    ASSERT_EQ(target.importArchive(zip), std::nullopt);
    // The source holds 1704153600 before 1706918400; the import must turn them round, in memory
    // and in the file.
    const std::vector<JournalEntry> newestFirst = {source.entries[1], source.entries[0]};
    EXPECT_EQ(target.entries, newestFirst);
    EXPECT_EQ(readFileBytes(target.journalJSON), encoded(newestFirst));
    // Equal trees also mean that old.png is gone.
    EXPECT_EQ(tree(target.imagesDirectory), tree(source.imagesDirectory));
    for (const auto& name : listing(base / "other"))
        EXPECT_EQ(name.find("Quarantine"), std::string::npos) << name;
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(JournalArchiveTest, ExportWithoutImagesHoldsOnlyTheJournal) {
    auto store = makeJournal(dir);
    fs::remove_all(store.imagesDirectory);
    const fs::path zip = base / "plain.zip";
    // Text already stands at the target path, so the export has to replace an existing file.
    ASSERT_TRUE(test::stageFile(zip, "an older export"));
    ASSERT_EQ(store.exportArchive(zip), std::nullopt);
    const auto members = zipMembers(zip);
    // A missing images folder is no error, and it adds no member, not even an empty folder.
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "Norvel-Journal/journal.json");
    ASSERT_EQ(extractZipFile(zip, base / "out"), std::nullopt);
    EXPECT_EQ(readFileBytes(base / "out" / "Norvel-Journal" / "journal.json"), encoded(store.entries));
}

TEST_F(JournalArchiveTest, ExportOfAReadOnlyJournalIsRefused) {
    ASSERT_TRUE(test::stageFile(dir / "journal.json", fixture("journal-v3.json")));
    JournalFileStore store(dir);
    store.load();
    // The version 3 fixture loads as a read-only journal, which is the state this test needs.
    ASSERT_TRUE(store.readOnly);
    EXPECT_EQ(store.exportArchive(base / "out" / "x.zip"),
              "The journal is under read-only protection after a load failure; export is disabled.");
    EXPECT_FALSE(fs::exists(base / "out" / "x.zip"));
}

TEST_F(JournalArchiveTest, BareJournalFileKeepsTheJournalsImages) {
    auto store = makeJournal(dir);
    const auto imagesBefore = tree(store.imagesDirectory);
    // The capitals in the extension show that a bare journal file is recognised whatever the case
    // of its suffix.
    const fs::path bare = base / "Exported.JSON";
    ASSERT_TRUE(test::stageFile(bare, fixture("journal-v2.json")));

    ASSERT_EQ(store.importArchive(bare), std::nullopt);
    EXPECT_EQ(store.entries.size(), 2u);
    EXPECT_EQ(store.entries[0].title, "newer");
    // The imported entry names chart.png although the folder still holds only A.png and B.jpg: a
    // bare file brings no images, and the import succeeds all the same.
    EXPECT_EQ(store.entries[1].items[0].imageFilenames, std::vector<std::string>{"chart.png"});
    EXPECT_EQ(tree(store.imagesDirectory), imagesBefore);
    EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
}

TEST_F(JournalArchiveTest, TopLevelArchiveReplacesTheImages) {
    auto store = makeJournal(dir);
    ASSERT_EQ(store.importArchive(kData / "archive-top-level.zip"), std::nullopt);
    EXPECT_EQ(store.entries.at(0).title, "from zip");
    // Unlike a bare file, an archive brings its own images: B.jpg is gone, and A.png has the
    // archive's bytes in place of "image A".
    EXPECT_EQ(tree(store.imagesDirectory),
              (std::map<std::string, std::string>{{"A.png", "top-level image"}}));
    EXPECT_EQ(listing(dir).size(), 4u) << "no quarantine folder left"; // backups, images, journal.json(.bak)
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(JournalArchiveTest, RefusedImportsChangeNothing) {
    ASSERT_TRUE(test::stageFile(base / "v3.json", fixture("journal-v3.json")));
    ASSERT_TRUE(test::stageFile(base / "unsafe.json", fixture("journal-unsafe-image.json")));
    ASSERT_TRUE(test::stageFile(base / "broken.json", fixture("corrupt.txt")));
    ASSERT_TRUE(test::stageFile(base / "text.zip", "not a zip"));
    using Kind = ArchiveImportFailure::Kind;
    // A null message means that the text comes from a library and is not compared. A null detail
    // means that the detail must equal the message. An empty detail is a real expectation.
    struct Case {
        fs::path source;
        const char* message;
        Kind kind;
        const char* detail;
    };
    // Nothing above creates missing.json; that absence is its case. The files that are staged each
    // fail at a later step.
    const Case cases[] = {
        {kData / "archive-hidden-journal.zip", "importMissingJournalJSON", Kind::notJournalArchive, ""},
        {kData / "archive-zip-slip.zip", "unsafe zip entry name: Norvel-Journal/../../escaped.txt",
         Kind::unsafeArchive, "Norvel-Journal/../../escaped.txt"},
        {kData / "archive-symlink.zip", "zip entry is a symbolic link: Norvel-Journal/images/A.png",
         Kind::unsafeArchive, "Norvel-Journal/images/A.png"},
        {kData / "archive-oversized.zip", "zip archive is too large to import", Kind::cannotExtract,
         "zip archive is too large to import"},
        // Declares 10 bytes and inflates to 100000: extraction stops at the declared size.
        {kData / "archive-understated-size.zip", "zip entry is larger than declared: Norvel-Journal/images/a.png",
         Kind::damagedZip, "zip entry is larger than declared: Norvel-Journal/images/a.png"},
        {base / "v3.json", "unsupportedSnapshotVersion:3", Kind::newerFormat, "3"},
        {base / "unsafe.json", "unsafe image filename: ../escape.png", Kind::unsafeImageName, "../escape.png"},
        {base / "missing.json", "unreadable journal.json", Kind::unreadableJournal, ""},
        {base / "broken.json", nullptr, Kind::undecodableJournal, nullptr},
        {base / "text.zip", nullptr, Kind::damagedZip, nullptr},
    };
    auto store = makeJournal(dir);
    // Taken once for all cases, which share one store, so a change made by any refused import also
    // fails the cases after it.
    const auto entriesBefore = store.entries;
    const auto before = tree(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.string());
        const auto error = store.importArchive(c.source);
        ASSERT_TRUE(error);
        if (c.message) {
            EXPECT_EQ(*error, c.message);
        }
        // Told apart for the window's wording; the message is the same text.
        const auto failure = importArchiveInto(store, c.source);
        ASSERT_TRUE(failure);
        // The same source is imported a second time through the function that returns the
        // structured failure, so a refusal must also be repeatable.
        EXPECT_EQ(failure->message, *error);
        EXPECT_EQ(failure->kind, c.kind);
        if (c.detail) {
            EXPECT_EQ(failure->detail, c.detail);
        } else {
            EXPECT_EQ(failure->detail, failure->message);
        }
        EXPECT_EQ(store.entries, entriesBefore);
        EXPECT_EQ(tree(dir), before);
        EXPECT_TRUE(leftovers().empty());
        // Unpacked straight into tmp, "Norvel-Journal/../../escaped.txt" would land here in base.
        // From a folder one level down it would land in tmp, where the check for leftovers finds
        // it.
        EXPECT_FALSE(fs::exists(base / "escaped.txt"));
    }
}

TEST_F(JournalArchiveTest, ImportIsTheWayOutOfAReadOnlyJournal) {
    const std::string newer = fixture("journal-v3.json");
    ASSERT_TRUE(test::stageFile(dir / "journal.json", newer));
    JournalFileStore store(dir);
    store.load();
    ASSERT_TRUE(store.readOnly);
    ASSERT_TRUE(test::stageFile(base / "j.json", fixture("journal-v2.json")));

    // The import must go through although the store is read-only, where an export is refused.
    ASSERT_EQ(store.importArchive(base / "j.json"), std::nullopt);
    EXPECT_FALSE(store.readOnly);
    EXPECT_FALSE(store.readOnlyReason);
    // The newer journal this store could not take in is kept byte for byte, here and once more in
    // the backups folder, so the import destroys nothing.
    EXPECT_EQ(readFileBytes(dir / "journal.json.bak"), newer);
    const auto backups = listing(dir / "backups");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(readFileBytes(dir / "backups" / backups[0]), newer);
    EXPECT_EQ(JournalSyncEncoding::decodeSnapshot(readFileBytes(dir / "journal.json").value()).version, 2);
}

TEST_F(JournalArchiveTest, FailedImageCopyRestoresTheOldImages) {
    // A journal folder so deep that one long image name passes the system's path limit there,
    // while the same name extracts fine in the short temporary folder.
    fs::path deep = base;
    // Each step adds a slash and at most 200 letters, within the limit for one name. From 3801
    // characters the last step adds 50 letters and a slash, which gives 3852.
    while (deep.string().size() < 3850)
        deep /= std::string(std::min<std::size_t>(200, 3850 - deep.string().size() + 1), 'd');
    auto store = makeJournal(deep);
    const auto imagesBefore = tree(store.imagesDirectory);
    const auto entriesBefore = store.entries;
    const auto journalBefore = readFileBytes(store.journalJSON);

    // 254 characters, just under the usual limit of 255 for one name. Added to a folder path of
    // about 3850, it passes the 4096 that Linux allows for a whole path, while chart.png still
    // fits.
    const std::string longName = std::string(250, 'L') + ".png";
    const fs::path zip = base / "long.zip";
    ASSERT_EQ(writeZipFile(zip, {{"Norvel-Journal/journal.json", fixture("journal-v2.json")},
                                 {"Norvel-Journal/images/chart.png", "chart"},
                                 {"Norvel-Journal/images/" + longName, "long"}}),
              std::nullopt);

    EXPECT_EQ(store.importArchive(zip), "failed to copy imported image: " + longName);
    // chart.png can be copied, so the failure may come with a new image already in place. It must
    // be gone again, and A.png and B.jpg back.
    EXPECT_EQ(tree(store.imagesDirectory), imagesBefore);
    EXPECT_EQ(store.entries, entriesBefore);
    EXPECT_EQ(readFileBytes(store.journalJSON), journalBefore);
    for (const auto& name : listing(deep))
        EXPECT_EQ(name.find("Quarantine"), std::string::npos) << name;
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(JournalArchiveTest, FailedJournalWriteRestoresImagesAndEntries) {
    // The journal must be written before the blocker is staged, since the checks below need a good
    // journal.json to compare with.
    auto store = makeJournal(dir);
    ASSERT_TRUE(
        test::stageFile(dir / "journal.json.tmp" / "blocker", "")); // the write cannot create its file
    const auto imagesBefore = tree(store.imagesDirectory);
    const auto entriesBefore = store.entries;
    const auto journalBefore = readFileBytes(store.journalJSON);

    // This archive imports well in another test, so the error is the blocked write's own, in the
    // system's words.
    EXPECT_EQ(store.importArchive(kData / "archive-top-level.zip"), "Is a directory");
    EXPECT_EQ(store.entries, entriesBefore);
    // The caller gets the error as the return value. The store itself must not be left marked as
    // failing to save or as read-only, because its old journal is still whole.
    EXPECT_FALSE(store.lastPersistError);
    EXPECT_FALSE(store.readOnly);
    EXPECT_EQ(tree(store.imagesDirectory), imagesBefore);
    EXPECT_EQ(readFileBytes(store.journalJSON), journalBefore);
}

} // namespace
