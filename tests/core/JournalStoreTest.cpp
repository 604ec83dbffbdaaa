/*
 * Drives JournalFileStore against real folders in the temporary directory and compares both the
 * entries in memory and the bytes left on disk. The fixture makes a fresh folder for a test and
 * hands out stores that read a fake clock, which the tests push forward to reach stamps and
 * rotation times. The usual path is load, change entries, persist, then compare journal.json with
 * encoded() and the backup with the text that was there before. Another program's changes are
 * played by writing files around the store. Tests that need a full disk or a refusing file system
 * run in a child process or private mounts and report back as text or an exit status.
 */
#include "core/JournalStore.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"

#include "support/FileSwaps.h"
#include "support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sched.h>
#include <string>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace norvel;
using namespace std::chrono_literals;
using norvel::test::fillToTheLastByte;
using norvel::test::inPrivateMounts;

namespace {

// value() throws when the fixture cannot be read, so a missing data file stops the test here and
// is not mistaken for an empty journal.
std::string fixture(const std::string& name) {
    return readFileBytes(fs::path(NORVEL_TEST_DATA_DIR) / "core" / name).value();
}

// Takes a picture of a folder, relative path to content, so that two pictures taken before and
// after a call show whether it wrote, added or deleted anything. Folders are entered as "<dir>",
// which makes a newly made empty folder count as a difference. File times are not part of it, so a
// file rewritten with the same bytes looks unchanged.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[fs::relative(entry.path(), root).string()] =
            entry.is_directory() ? "<dir>" : readFileBytes(entry.path()).value_or("<unreadable>");
    return files;
}

// Lists the names directly inside a folder that begin with the prefix. Errors go into ec and end
// the loop, so a folder that is not there gives an empty list and no exception; an empty result
// alone therefore does not prove that the folder exists. The list is sorted because directory
// iteration has no defined order.
std::vector<std::string> namesIn(const fs::path& folder, const std::string& prefix = "") {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Shared by the stores that use fakeNow, and moved forward by tests, so SetUp has to put it back.
// The starting value is 2023-11-14 22:13:20 UTC.
TimePoint fakeTime = timeFromUnix(1'700'000'000);
// Reads fakeTime at the moment of the call, so moving the variable also moves the clock of stores
// made earlier.
TimePoint fakeNow() {
    return fakeTime;
}

// The exact text a successful write of these entries should leave in journal.json. The comparison
// is byte for byte, so a difference in layout fails a test as well as a difference in content.
std::string encoded(const std::vector<JournalEntry>& entries) {
    JournalSnapshot snapshot;
    snapshot.version = 2;
    snapshot.entries = entries;
    return JournalSyncEncoding::encode(snapshot);
}

std::vector<std::string> titles(const std::vector<JournalEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.title);
    return result;
}

// Ids are random, so two calls with the same arguments encode to different bytes; a test that
// needs the text again must keep it. The date is the same for each call (2024-01-02 00:00 UTC), so
// a test that depends on the order of days has to set dates itself.
JournalEntry entryWithItems(const std::string& title, int items) {
    JournalEntry entry;
    entry.id = Uuid::generate();
    entry.date = timeFromUnix(1'704'153'600);
    entry.title = title;
    for (int i = 0; i < items; ++i) {
        JournalItem item;
        item.id = Uuid::generate();
        item.tag = "BTC";
        entry.items.push_back(item);
    }
    return entry;
}

class JournalStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An earlier test in the same process may have moved the clock, and names such as
        // journal.corrupt-1700000000.json are expected literally.
        fakeTime = timeFromUnix(1'700'000'000);
        base = fs::temp_directory_path() / ("store-test-" + Uuid::generate().toString());
        dir = base / "journal";
        // As a new journal's folder is made before its store is used.
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(base); }

    // The store comes back unread: load() is left to the caller, since some tests need a store
    // that has not looked at the folder. A store that has not read an existing journal.json
    // refuses to write over it.
    JournalFileStore makeStore() const {
        JournalFileStore store(dir);
        store.clock = fakeNow;
        return store;
    }
    // An empty journal folder again, and a store that read it and holds one entry of ours.
    JournalFileStore storeHoldingOursInAnEmptyFolder() const {
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto store = makeStore();
        // Makes "no journal.json here" the state the store knows, so the first persist() is a
        // journal's first write and a file that turns up later counts as a change.
        store.load();
        store.entries.push_back(entryWithItems("ours", 1));
        return store;
    }
    // Writes a file around the store, as another program would, making folders on the way so that
    // "backups/x" works before any load. A failed ASSERT here ends only this helper: the failure
    // is recorded, but the calling test goes on.
    void place(const std::string& file, const std::string& bytes) const {
        fs::create_directories((dir / file).parent_path());
        ASSERT_TRUE(atomicWriteFile(dir / file, bytes));
    }

    // Holds everything a test makes on disk. Source pictures, archives and moved folders go here,
    // beside the journal's folder, so they do not show up in a listing of dir and still go with
    // TearDown.
    fs::path base;
    fs::path dir;
};

// journal.json is replaced only over the file the store last read or wrote: whatever another hand put
// there since is refused, left as it is, and read back by readChangedPrimary; the same bytes put back
// (a copy, a touch) are no change.
TEST_F(JournalStoreTest, WritesOnlyOverTheFileItLastReadOrWrote) {
    // Encoded once and kept, because a second call would draw new ids and give other bytes.
    const std::string otherHand = encoded({entryWithItems("other hand", 1)});
    struct Case {
        const char* name;
        // Does the change between two writes of the store; it is given the file and the bytes the
        // store last wrote there.
        std::function<void(const fs::path&, const std::string& ours)> change;
        bool refused;
    };
    const std::vector<Case> cases{
        {"untouched", [](const fs::path&, const std::string&) {}, false},
        {"the same bytes copied back", [](const fs::path& file, const std::string& ours) {
             ASSERT_TRUE(atomicWriteFile(file, ours)); }, false},
        {"its times moved", [](const fs::path& file, const std::string&) {
             // Only the modification time moves, by an hour. The bytes decide, so this is not a
             // change.
             fs::last_write_time(file, fs::last_write_time(file) - 1h); }, false},
        {"another version renamed over it", [&](const fs::path& file, const std::string&) {
             ASSERT_TRUE(atomicWriteFile(file, otherHand)); }, true},
        {"written in place, same size and time", [&](const fs::path& file, const std::string& ours) {
             // The old modification time is put back at the end, and "ours" becomes "Ours" without
             // changing the length. Size and modification time then give no sign of the edit, and
             // a store that went by those two alone would write over it. Opening with "r+"
             // overwrites in place without truncating or replacing the file.
             const auto time = fs::last_write_time(file);
             std::string same = ours;
             same[same.find("ours")] = 'O';
             FILE* out = std::fopen(file.c_str(), "r+");
             ASSERT_TRUE(out);
             std::fwrite(same.data(), 1, same.size(), out);
             std::fclose(out);
             fs::last_write_time(file, time); }, true},
        {"taken away", [](const fs::path& file, const std::string&) { fs::remove(file); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = storeHoldingOursInAnEmptyFolder();
        ASSERT_TRUE(store.persist());
        const std::string ours = readFileBytes(dir / "journal.json").value();
        c.change(dir / "journal.json", ours);
        // Empty when the case took the file away; the checks below use that to tell a missing file
        // from a different one.
        const auto before = readFileBytes(dir / "journal.json");
        store.entries[0].title = "ours again";
        EXPECT_EQ(store.persist(), !c.refused);
        if (!c.refused) {
            EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
            continue;
        }
        // A refused write must say that it was refused for this reason, and must leave the other
        // version, or its absence, exactly as found.
        EXPECT_EQ(store.lastPersistError, JournalFileStore::changedOnDiskFailure);
        EXPECT_EQ(readFileBytes(dir / "journal.json"), before);
        // This is the way out of a refusal: read what is there now, then write again. Without this
        // call the store would still hold its old idea of the file.
        const auto changed = store.readChangedPrimary();
        ASSERT_TRUE(changed);
        ASSERT_TRUE(changed->base);
        // The base is what the store last wrote, not what it holds now: the title on disk was
        // "ours" while the one in memory is already "ours again". Comparing with the base lets a
        // caller tell its own edits from the other side's.
        EXPECT_EQ(titles(*changed->base), std::vector<std::string>{"ours"});
        // A file that was taken away has no days to take in, so it is reported as the same; the
        // two cases with other bytes are reported as different.
        EXPECT_EQ(changed->same, !before);
        ASSERT_TRUE(store.persist());
        EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
        // The version that was written over survives as the backup. When the file was gone there
        // was nothing to keep, so the backup is not checked.
        if (before) {
            EXPECT_EQ(readFileBytes(dir / "journal.json.bak"), before);
        }
    }

    // A store that never read the file writes nothing over it.
    place("journal.json", otherHand);
    // No load() on purpose. The file is a perfectly good journal, and the write must still be
    // refused because this store does not know it.
    auto unread = makeStore();
    unread.entries.push_back(entryWithItems("never read", 1));
    EXPECT_FALSE(unread.persist());
    EXPECT_EQ(readFileBytes(dir / "journal.json"), otherHand);
}

// Another hand's rename that lands after the store's look at journal.json and before its own rename:
// the file is swapped out whole and looked at. Another hand's version goes back in place, unread by
// the write, and is refused as changed, as the look refuses it; the next write takes it as the file
// known there. The backup stays what was last written. What came out is removed only when it is the
// file last written (or its bytes); nothing is left under the temporary name.
TEST_F(JournalStoreTest, AFileRenamedInDuringTheWriteIsNeverWrittenOverUnread) {
    const std::string otherHand = encoded({entryWithItems("other hand", 1)});
    struct Case {
        const char* name;
        bool firstWrite; // nothing was there: the journal's first write
        // Gives the bytes that land during the write, or nothing when the file is to disappear
        // instead. The argument is the last written text, empty when there was none.
        std::function<std::optional<std::string>(const std::string& ours)> lands;
        bool refused;
    };
    // "taken away" is refused in the test above but not here. There the store finds the file
    // missing when it looks; here the file goes after that look, and the write simply puts the new
    // one in place, with no other version to lose.
    const std::vector<Case> cases{
        {"another version", false, [&](const std::string&) { return otherHand; }, true},
        {"the same bytes copied in", false, [](const std::string& ours) { return ours; }, false},
        {"taken away", false, [](const std::string&) { return std::nullopt; }, false},
        {"a file where none was", true, [&](const std::string&) { return otherHand; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = storeHoldingOursInAnEmptyFolder();
        std::optional<std::string> ours;
        if (!c.firstWrite) {
            ASSERT_TRUE(store.persist());
            ours = readFileBytes(dir / "journal.json");
            store.entries[0].title = "ours again";
        }
        const auto landing = c.lands(ours.value_or(""));
        {
            // The interference lasts for this block only, so the second persist() further down
            // runs undisturbed. happened() proves that the landing took place during the write;
            // without it a case could pass because nothing had interfered.
            const test::RenamedInDuringReplace renamedIn(dir / "journal.json", landing);
            EXPECT_EQ(store.persist(), !c.refused);
            EXPECT_TRUE(renamedIn.happened());
        }
        EXPECT_EQ(namesIn(dir, "journal.json.tmp"), std::vector<std::string>{});
        EXPECT_EQ(namesIn(dir, "journal.other"), std::vector<std::string>{});
        // For a first write ours is empty, and the check then says that no backup exists.
        // Otherwise the backup is the text of the first persist(), also when the second was
        // refused.
        EXPECT_EQ(readFileBytes(dir / "journal.json.bak"), ours);
        if (!c.refused) {
            EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
            continue;
        }
        EXPECT_EQ(store.lastPersistError, JournalFileStore::changedOnDiskFailure);
        EXPECT_EQ(readFileBytes(dir / "journal.json"), landing);
        const auto changed = store.readChangedPrimary();
        ASSERT_TRUE(changed);
        EXPECT_EQ(titles(changed->theirs), std::vector<std::string>{"other hand"});
        // The landed version has been read now, so the write goes through and that version moves
        // into the backup.
        ASSERT_TRUE(store.persist());
        EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
        EXPECT_EQ(readFileBytes(dir / "journal.json.bak"), landing);
    }
}

// Where renames cannot swap files (the file system refuses), journal.json is still written, first and
// after, and nothing is left beside it.
TEST_F(JournalStoreTest, AFileSystemThatCannotSwapFilesStillTakesTheWrites) {
    // The body runs in a child process, where failed gtest checks would not reach the parent. It
    // collects its complaints as text instead: an empty string means that the checks held, and no
    // value at all means that the setup was not possible here.
    const auto report = test::inChildProcess(test::refuseFileSwaps, [&]() -> std::string {
        std::string wrong;
        auto store = makeStore();
        store.load();
        store.entries.push_back(entryWithItems("first", 1));
        if (!store.persist())
            wrong += "the first write failed: " + store.lastPersistError.value_or("") + "\n";
        // The first write had no file to replace and this one has, so both ways of putting
        // journal.json in place are tried without swaps.
        store.entries[0].title = "second";
        if (!store.persist())
            wrong += "the second write failed: " + store.lastPersistError.value_or("") + "\n";
        if (readFileBytes(dir / "journal.json") != encoded(store.entries))
            wrong += "journal.json is not the last write\n";
        if (fs::exists(dir / "journal.json.tmp"))
            wrong += "journal.json.tmp was left\n";
        // The swap is refused indeed, not merely unused.
        if (::renameat2(AT_FDCWD, (dir / "journal.json").c_str(), AT_FDCWD, (dir / "journal.json.bak").c_str(),
                        RENAME_EXCHANGE) == 0 || errno != EINVAL)
            wrong += "files could be swapped\n";
        // The attempted swap comes after the other checks because, if it worked, it would exchange
        // journal.json with its backup and spoil the comparison.
        return wrong;
    });
    if (!report)
        GTEST_SKIP() << "renames cannot be made to refuse swaps here";
    EXPECT_EQ(*report, "");
}

// A journal.json that cannot be replaced (made immutable) is a failed write with the system's reason,
// as before: nothing is left beside it, and the next write once it can be replaced lands.
TEST_F(JournalStoreTest, AJournalThatCannotBeReplacedIsAFailedWriteAndLandsLater) {
    auto store = makeStore();
    store.load();
    store.entries.push_back(entryWithItems("first", 1));
    ASSERT_TRUE(store.persist());
    const std::string first = readFileBytes(dir / "journal.json").value();
    // Kept open through the test: the immutable flag is set and later cleared through this one
    // descriptor.
    const int fd = ::open((dir / "journal.json").c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // The three steps run in order and stop at the first that fails. The new flags go into a copy,
    // so that flags still holds the original value to restore afterwards.
    const bool sealed = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                        [&] { int on = flags | FS_IMMUTABLE_FL; return ::ioctl(fd, FS_IOC_SETFLAGS, &on) == 0; }();
    if (!sealed) {
        ::close(fd);
        GTEST_SKIP() << "journal.json cannot be made immutable here (needs root)";
    }
    store.entries[0].title = "second";
    // Between setting and clearing the flag only EXPECT checks are used. An ASSERT would leave the
    // test early with the file still immutable, and TearDown could not delete the folder.
    EXPECT_FALSE(store.persist());
    EXPECT_EQ(store.lastPersistError, std::strerror(EPERM));
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(readFileBytes(dir / "journal.json"), first);
    EXPECT_FALSE(fs::exists(dir / "journal.json.tmp"));
    // No reading in between: the failed write left the store's own file in place, so it is still
    // the one the store knows.
    ASSERT_TRUE(store.persist());
    EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
}

TEST_F(JournalStoreTest, FreshDirectoryGivesAWritableEmptyJournal) {
    auto store = makeStore();
    store.load();
    EXPECT_TRUE(fs::is_directory(dir / "images"));
    EXPECT_TRUE(fs::is_directory(dir / "backups"));
    EXPECT_TRUE(store.entries.empty());
    EXPECT_FALSE(store.readOnly);
    EXPECT_FALSE(store.recoveredFromBackup);

    store.entries.push_back(entryWithItems("first", 1));
    store.persist();
    EXPECT_FALSE(store.lastPersistError);
    EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
    // Backups are made from the version being replaced. A first write replaces nothing, so there
    // is neither a sidecar nor a rotating backup.
    EXPECT_FALSE(fs::exists(dir / "journal.json.bak"));
    EXPECT_TRUE(namesIn(dir / "backups").empty());
}

TEST_F(JournalStoreTest, LoadsAUsableJournalNewestFirstWithoutWriting) {
    place("journal.json", fixture("journal-v2.json"));
    // load() makes these two folders when they are missing. They are made beforehand so that the
    // two pictures of the folder can be equal.
    fs::create_directories(dir / "images");
    fs::create_directories(dir / "backups");
    const auto before = tree(dir);
    auto store = makeStore();
    store.load();
    // The file holds "older" first; load() turns the days to newest first in memory, and the
    // unchanged tree shows that the new order is not written back.
    EXPECT_EQ(titles(store.entries), (std::vector<std::string>{"newer", "older"}));
    EXPECT_FALSE(store.readOnly);
    EXPECT_FALSE(store.recoveredFromBackup);
    EXPECT_EQ(tree(dir), before);
}

TEST_F(JournalStoreTest, NewerFormatIsReadOnlyAndNeverOverwritten) {
    const std::string newer = fixture("journal-v3.json");
    place("journal.json", newer);
    // A usable backup lies ready, and it must not be used: restoring from it would put older days
    // in place of a file that a newer version can still read.
    place("journal.json.bak", fixture("journal-v2-backup.json"));
    auto store = makeStore();
    store.load();
    EXPECT_TRUE(store.readOnly);
    EXPECT_EQ(store.readOnlyReason, "newer journal format v3");
    EXPECT_TRUE(store.entries.empty());

    // The entry is real and its ids are valid, so when addImage gives nothing the reason is the
    // read-only state and not an unknown day or item.
    store.entries.push_back(entryWithItems("x", 1));
    store.persist();
    EXPECT_FALSE(store.addImage(store.entries[0].id, store.entries[0].items[0].id, "png", "png"));
    EXPECT_EQ(readFileBytes(dir / "journal.json"), newer);
    EXPECT_TRUE(namesIn(dir / "images").empty());
}

TEST_F(JournalStoreTest, DamagedJournalIsMovedAsideAndRestoredFromTheBackup) {
    const std::string damaged = fixture("corrupt.txt");
    const std::string backup = fixture("journal-v2-backup.json");
    place("journal.json", damaged);
    place("journal.json.bak", backup);
    auto store = makeStore();
    store.load();

    // The backup file lists these two days the other way round; the order here is the one load()
    // gives, whatever the titles suggest.
    EXPECT_EQ(titles(store.entries), (std::vector<std::string>{"older backup", "from backup"}));
    EXPECT_TRUE(store.recoveredFromBackup);
    EXPECT_FALSE(store.readOnly);
    // The backup must come through the recovery unchanged. If the damaged journal.json went
    // through the usual rotation, it would replace the only good copy.
    EXPECT_EQ(readFileBytes(dir / "journal.json.bak"), backup);
    // The number in the name is the fake clock's time in seconds.
    EXPECT_EQ(readFileBytes(dir / "journal.corrupt-1700000000.json"), damaged);
    EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
}

TEST_F(JournalStoreTest, UnusableJournalWithoutBackupIsReadOnlyAndUntouched) {
    struct Case {
        const char* journal;
        const char* backup; // nullptr: none
        bool unsafeReason;
    };
    // None of these has a backup that can stand in: there is none, it is damaged too, or its
    // format is newer. The last journal is turned down for its image references.
    const Case cases[] = {
        {"corrupt.txt", nullptr, false},
        {"corrupt.txt", "corrupt.txt", false},
        {"corrupt.txt", "journal-v3.json", false},
        {"journal-unsafe-image.json", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.journal) + " / " + (c.backup ? c.backup : "-"));
        // Files from the previous case would otherwise be found as this one's backup; place()
        // makes the folder again.
        fs::remove_all(dir);
        place("journal.json", fixture(c.journal));
        if (c.backup)
            place("journal.json.bak", fixture(c.backup));
        auto store = makeStore();
        store.load();
        // Taken after load(), which may make folders, so that the comparison below is about
        // persist() alone. That load() left the journal's own bytes alone is checked separately
        // against the fixture.
        const auto before = tree(dir);
        EXPECT_TRUE(store.readOnly);
        EXPECT_TRUE(store.entries.empty());
        ASSERT_TRUE(store.readOnlyReason);
        if (c.unsafeReason) {
            EXPECT_EQ(*store.readOnlyReason, "unsafe image references");
        } else {
            // The expected reason is caught from the decoder itself and not spelled out, so the
            // test follows the decoder's wording.
            try {
                JournalSyncEncoding::decodeSnapshot(fixture(c.journal));
            } catch (const std::exception& error) {
                EXPECT_EQ(*store.readOnlyReason, error.what());
            }
        }
        store.persist();
        EXPECT_EQ(tree(dir), before);
        EXPECT_EQ(readFileBytes(dir / "journal.json"), fixture(c.journal));
    }
}

TEST_F(JournalStoreTest, MissingJournalIsRebuiltFromTheBackup) {
    const std::string backup = fixture("journal-v2-backup.json");
    place("journal.json.bak", backup);
    auto store = makeStore();
    store.load();
    EXPECT_TRUE(store.recoveredFromBackup);
    EXPECT_FALSE(store.readOnly);
    EXPECT_EQ(titles(store.entries), (std::vector<std::string>{"older backup", "from backup"}));
    EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
    EXPECT_EQ(readFileBytes(dir / "journal.json.bak"), backup);
    // Nothing was damaged, only missing, so no file may be set aside.
    EXPECT_TRUE(namesIn(dir, "journal.corrupt-").empty());
}

TEST_F(JournalStoreTest, MissingJournalWithADamagedBackupKeepsThatBackupAside) {
    const std::string damaged = fixture("corrupt.txt");
    place("journal.json.bak", damaged);
    auto store = makeStore();
    store.load();
    // Unlike a damaged journal.json without a backup, this does not lock the journal: the
    // unreadable bytes are moved to another name first, after which an empty journal can be
    // written without losing them.
    EXPECT_FALSE(store.readOnly);
    EXPECT_TRUE(store.entries.empty());
    EXPECT_FALSE(fs::exists(dir / "journal.json.bak"));

    // Two saves used to replace the damaged backup with the new journal.
    store.entries.push_back(entryWithItems("new", 0));
    store.persist();
    store.persist();
    EXPECT_EQ(readFileBytes(dir / "journal.bak.corrupt-1700000000.json"), damaged);
}

TEST_F(JournalStoreTest, MissingJournalWithANewerBackupIsReadOnly) {
    const std::string newer = fixture("journal-v3.json");
    place("journal.json.bak", newer);
    auto store = makeStore();
    store.load();
    EXPECT_TRUE(store.readOnly);
    EXPECT_EQ(store.readOnlyReason, "newer journal format v3");
    store.persist();
    // Writing a new journal.json here would start an empty journal in front of a backup that a
    // newer version can read.
    EXPECT_FALSE(fs::exists(dir / "journal.json"));
    EXPECT_EQ(readFileBytes(dir / "journal.json.bak"), newer);
}

TEST_F(JournalStoreTest, PersistKeepsTheSidecarAndRotatesOncePerHalfHour) {
    place("journal.json", fixture("journal-v2.json"));
    auto store = makeStore();
    store.load();
    // The text journal.json holds before the next persist(), and so the text the sidecar must hold
    // after it. The lambda moves it forward at each step.
    std::string previous = fixture("journal-v2.json");
    const auto persistAndCheckSidecar = [&](const std::string& title) {
        store.entries[0].title = title;
        store.persist();
        ASSERT_FALSE(store.lastPersistError);
        EXPECT_EQ(readFileBytes(dir / "journal.json.bak"), previous);
        previous = encoded(store.entries);
        EXPECT_EQ(readFileBytes(dir / "journal.json"), previous);
    };

    persistAndCheckSidecar("one"); // the first persist of an instance rotates
    EXPECT_EQ(namesIn(dir / "backups").size(), 1u);
    // One second short of the half hour, so the count must stay at one. The next second makes it
    // exactly 1800, and that is already enough.
    fakeTime += 1799s;
    persistAndCheckSidecar("two");
    EXPECT_EQ(namesIn(dir / "backups").size(), 1u);
    fakeTime += 1s; // 1800 s after the last rotation
    persistAndCheckSidecar("three");
    EXPECT_EQ(namesIn(dir / "backups").size(), 2u);

    // A new store rotates with its first write even though the last backup is one second old: the
    // half hour is counted per instance. The step also keeps the stamps in the names apart.
    fakeTime += 1s;
    auto again = makeStore();
    again.load();
    again.persist();
    EXPECT_EQ(namesIn(dir / "backups").size(), 3u);
    for (const auto& name : namesIn(dir / "backups")) {
        EXPECT_EQ(name.rfind("journal-", 0), 0u) << name;
        // Only the length is compared, 28 characters, and not the digits of the stamp.
        EXPECT_EQ(name.size(), std::string("journal-20231114-221320.json").size()) << name;
    }
}

TEST_F(JournalStoreTest, RotationKeepsTheFiveNewestJsonBackups) {
    place("journal.json", fixture("journal-v2.json"));
    fs::create_directories(dir / "backups");
    // Ages are set with the real clock because the new backup gets its file time from the system,
    // not from fakeNow.
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 7; ++i) {
        const fs::path file = dir / "backups" / ("old-" + std::to_string(i) + ".JSON");
        place("backups/" + file.filename().string(), std::to_string(i));
        // old-0 is ten hours old and old-6 four. With the new backup there are eight, and keeping
        // five leaves the new one and old-3 to old-6. The upper-case extension checks that such
        // names are counted too.
        fs::last_write_time(file, now - std::chrono::hours(10 - i));
    }
    place("backups/notes.txt", "not a backup");
    place("backups/.hidden.json", "not a backup either");

    auto store = makeStore();
    store.load();
    store.persist();
    // The new backup's name is taken from the folder, since its stamp is not what is tested. The
    // text file and the hidden one are neither deleted nor counted among the five.
    EXPECT_EQ(namesIn(dir / "backups"),
              (std::vector<std::string>{
                  ".hidden.json", "journal-" + namesIn(dir / "backups", "journal-")[0].substr(8), "notes.txt",
                  "old-3.JSON", "old-4.JSON", "old-5.JSON", "old-6.JSON"}));
}

TEST_F(JournalStoreTest, FailedWriteIsRecordedAndRetried) {
    auto store = makeStore();
    store.load();
    store.entries.push_back(entryWithItems("kept in memory", 0));
    // A folder standing at the temporary file's name makes opening it for writing fail, which
    // gives a failed write without special rights.
    fs::create_directories(dir / "journal.json.tmp");
    EXPECT_FALSE(store.persist());
    EXPECT_EQ(store.lastPersistError, "Is a directory"); // the system's own reason
    // One failed write does not lock the journal or drop what was typed; the same store can try
    // again as soon as the way is clear.
    EXPECT_FALSE(store.readOnly);
    EXPECT_EQ(store.entries.size(), 1u);

    fs::remove_all(dir / "journal.json.tmp");
    EXPECT_TRUE(store.persist());
    EXPECT_FALSE(store.lastPersistError);
    EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
}

// journal.json edited by hand into something that does not decode while the journal is open: the
// next save must not copy it over the good backup or into a rotating one.
TEST_F(JournalStoreTest, BackupsNeverTakeBytesThatDoNotDecode) {
    auto store = makeStore();
    store.load();
    store.entries.push_back(entryWithItems("good", 1));
    ASSERT_TRUE(store.persist());
    store.entries[0].title = "better";
    ASSERT_TRUE(store.persist());
    const std::string goodBackup = readFileBytes(dir / "journal.json.bak").value();
    // Makes sure of the starting point: after two writes the backup holds the first title, "good".
    ASSERT_NE(goodBackup.find("good"), std::string::npos);

    // One text is cut off in the middle of its JSON, the other is not even valid UTF-8.
    for (const std::string& broken : {std::string("{ half a jour"), std::string("\xff\xfe not json")}) {
        SCOPED_TRACE(broken);
        place("journal.json", broken);
        fakeTime += 2h; // a rotating backup is due
        store.entries[0].title = "best";
        // Not over bytes it never read: taken in first (there are no days in them to take).
        ASSERT_FALSE(store.persist());
        EXPECT_EQ(store.lastPersistError, JournalFileStore::changedOnDiskFailure);
        EXPECT_EQ(readFileBytes(dir / "journal.json"), broken);
        const auto changed = store.readChangedPrimary();
        ASSERT_TRUE(changed);
        // Bytes that do not decode hold no days to merge, so the caller is told that there is
        // nothing to take in, and the next write may go ahead.
        EXPECT_TRUE(changed->same);
        ASSERT_TRUE(store.persist());
        // Still the backup from before the loop, in both rounds: neither the broken bytes nor the
        // refused write has touched it.
        EXPECT_EQ(readFileBytes(dir / "journal.json.bak"), goodBackup);
        for (const auto& name : namesIn(dir / "backups"))
            EXPECT_NE(readFileBytes(dir / "backups" / name), broken) << name;
        EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));
        // The hand-edited bytes are kept aside, not lost.
        bool keptAside = false;
        for (const auto& name : namesIn(dir, "journal.corrupt-"))
            keptAside = keptAside || readFileBytes(dir / name) == broken;
        EXPECT_TRUE(keptAside);
        // Cleared so that the next round can only find its own broken bytes.
        for (const auto& name : namesIn(dir, "journal.corrupt-"))
            fs::remove(dir / name);
    }

    // A good journal.json changed by someone else still becomes the backup.
    JournalFileStore other(dir);
    // The second store must read the file first, or its own write would be refused. Its write then
    // makes the file a changed one for the first store.
    other.load();
    other.entries[0].title = "from elsewhere";
    ASSERT_TRUE(other.persist());
    ASSERT_FALSE(store.persist());
    const auto changed = store.readChangedPrimary();
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->theirs.size(), 1u);
    EXPECT_EQ(changed->theirs[0].title, "from elsewhere");
    ASSERT_TRUE(changed->base);
    // "best" is the title the first store last wrote, the common starting point of both versions.
    EXPECT_EQ(changed->base->at(0).title, "best");
    ASSERT_TRUE(store.persist());
    EXPECT_NE(readFileBytes(dir / "journal.json.bak").value().find("from elsewhere"), std::string::npos);
}

// An image whose journal.json cannot be written is not added: its file goes again and the item is
// as it was. A removal that cannot be written keeps both the reference and the file.
TEST_F(JournalStoreTest, ImageChangesThatCannotBeWrittenLeaveNothingBehind) {
    auto store = makeStore();
    store.load();
    store.entries.push_back(entryWithItems("day", 1));
    const Uuid entryID = store.entries[0].id;
    const Uuid itemID = store.entries[0].items[0].id;
    const auto kept = store.addImage(entryID, itemID, "kept", "png");
    ASSERT_TRUE(kept);
    // A copy, to compare the whole entry with after each failed change.
    const JournalEntry before = store.entries[0];

    fs::create_directories(dir / "journal.json.tmp");
    EXPECT_FALSE(store.addImage(entryID, itemID, "lost", "png"));
    EXPECT_EQ(store.lastPersistError, "Is a directory");
    EXPECT_EQ(store.entries[0], before);
    // The picture's file is written before the journal that lists it, so a failed write has to
    // take the file away again; only the earlier picture may be left.
    EXPECT_EQ(namesIn(dir / "images"), std::vector<std::string>{*kept});

    EXPECT_FALSE(store.removeImage(*kept, entryID, itemID));
    EXPECT_EQ(store.entries[0], before);
    // The file may go only once a journal without the reference is on disk. Deleted earlier, it
    // would leave the saved journal pointing at nothing.
    EXPECT_TRUE(fs::exists(dir / "images" / *kept));

    fs::remove_all(dir / "journal.json.tmp");
    // The same call succeeds once the way is clear, which shows that the failed attempt left the
    // store usable.
    EXPECT_TRUE(store.removeImage(*kept, entryID, itemID));
    EXPECT_FALSE(fs::exists(dir / "images" / *kept));
    EXPECT_TRUE(store.entries[0].items[0].imageFilenames.empty());
}

// The reason a person can act on: a full disk says so. The disk is a tiny tmpfs in a private mount
// namespace of a child process, so nothing leaks to the machine; without the rights it is skipped.
TEST_F(JournalStoreTest, AFullDiskIsReportedWithTheSystemsReason) {
    fs::create_directories(dir);
    // The child leaves with _exit in each branch, so it does not run the parent's gtest reporting
    // or the fixture's TearDown. Its status tells the result: 0 for the right reason, 1 for
    // anything else, 77 when the mounts could not be made.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: a mount namespace of its own, then every mount in it made private so
        // that nothing spreads back, and only then the tmpfs over the journal's folder.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        JournalFileStore store(dir);
        // Loaded while there is still room, because load() makes the images and backups folders.
        store.load();
        const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'x');
        // Fills the disk block by block until a write brings nothing more.
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
        store.entries.push_back(entryWithItems("no room", 3));
        const bool written = store.persist();
        ::_exit(!written && store.lastPersistError == std::string("No space left on device") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read and must not pass for one that
    // finished.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save did not say \"No space left on device\"";
}

// A journal's folder gone with its drive, the mount point left empty where the journals were:
// whatever writes into it fails and says why, and nothing is made where the drive was. Once the
// folder is back, the words the store still holds reach its own journal.json.
TEST_F(JournalStoreTest, AJournalFolderThatIsGoneIsAFailedWriteAndNothingIsMade) {
    const fs::path mount = base / "mount";
    const fs::path journal = mount / "Journals" / "journal";
    fs::create_directories(journal);
    JournalFileStore store(journal);
    store.clock = fakeNow;
    store.load();
    store.entries.push_back(entryWithItems("before", 1));
    ASSERT_TRUE(store.persist());
    const std::string before = readFileBytes(journal / "journal.json").value();

    // Plays the pulled drive: the whole mount is moved aside and an empty folder takes its place,
    // like a bare mount point.
    fs::rename(mount, base / "away");
    fs::create_directory(mount);
    store.entries[0].items[0].body = "typed while the drive was away";
    // The store keeps the encoded text of days between writes, so a direct change to an entry has
    // to be announced by its id.
    store.entryEdited(store.entries[0].id);
    // Lies outside the mount, so the archive can be read and the import can fail only for want of
    // the journal's folder.
    const fs::path bare = base / "bare.json";
    ASSERT_TRUE(atomicWriteFile(bare, encoded({entryWithItems("imported", 1)})));
    // Each function tries one way of writing and gives back the reason for the failure, or nothing
    // if it succeeded. They run one after another on the same store, which must not be put out of
    // step by any of them.
    const std::pair<const char*, std::function<std::optional<std::string>()>> writes[] = {
        {"persist", [&] { return store.persist() ? std::nullopt : store.lastPersistError; }},
        {"the writer's write",
         [&] {
             const auto result = JournalFileStore::write(*store.prepareWrite());
             return result.written ? std::nullopt : std::optional(result.failure);
         }},
        {"a picture placed",
         [&] {
             std::string failure;
             return store.placeImage("png", "png", &failure) ? std::nullopt : std::optional(failure);
         }},
        {"a picture added",
         [&] {
             // addImage only tells whether the picture was added, so the expected reason is filled
             // in here; what this case really checks is the refusal and the empty mount point.
             const auto added = store.addImage(store.entries[0].id, store.entries[0].items[0].id, "png", "png");
             return added ? std::nullopt : std::optional<std::string>(JournalFileStore::folderMissingFailure);
         }},
        {"an import", [&] { return store.importArchive(bare); }},
        {"a load",
         [&] {
             // A second store opened while the folder is gone comes up empty and read-only, so its
             // emptiness cannot later be saved as the journal.
             JournalFileStore other(journal);
             other.load();
             EXPECT_TRUE(other.entries.empty());
             return other.readOnly ? other.readOnlyReason : std::nullopt;
         }},
        {"folders made ready",
         [&] {
             // This call gives no result to look at. The fixed reason satisfies the common check,
             // and the empty mount point below is the real one.
             store.ensureDirectories();
             return std::optional<std::string>(JournalFileStore::folderMissingFailure);
         }},
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        const auto failure = write();
        ASSERT_TRUE(failure) << "it was written";
        // An import has to fail, but its wording is left open.
        if (std::string(what) != "an import") {
            EXPECT_EQ(*failure, JournalFileStore::folderMissingFailure);
        }
        EXPECT_TRUE(fs::is_empty(mount)) << "made on the bare mount point";
    }

    // fs::remove takes only an empty folder, so this too would fail if something had been made
    // there.
    fs::remove(mount);
    fs::rename(base / "away", mount);
    EXPECT_EQ(readFileBytes(journal / "journal.json"), before);
    // No reload is needed: the file that came back is the one the store last wrote, and so the
    // write is not refused as a change.
    ASSERT_TRUE(store.persist()) << store.lastPersistError.value_or("");
    const auto written = JournalFileStore::loadEntriesReadOnly(journal);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->at(0).items.at(0).body, "typed while the drive was away");
}

// A rotating backup that cannot be made (here a full folder stands at its temporary's name) leaves nothing
// under a backup's name, deletes none of the five kept, and is made with the next write rather than
// half an hour later; the write of journal.json itself goes ahead.
TEST_F(JournalStoreTest, ARotatingBackupThatCannotBeMadeCostsNoGoodOneAndIsMadeNextTime) {
    place("journal.json", fixture("journal-v2.json"));
    fs::create_directories(dir / "backups");
    const auto now = fs::file_time_type::clock::now();
    std::vector<std::string> kept;
    for (int i = 0; i < 5; ++i) {
        kept.push_back("journal-2023110" + std::to_string(i) + "-120000.json");
        place("backups/" + kept.back(), fixture("journal-v2.json"));
        // From ten hours old down to six, in the same order as the names, so kept[0] is the one to
        // go first.
        fs::last_write_time(dir / "backups" / kept.back(), now - std::chrono::hours(10 - i));
    }
    const fs::path blocker = dir / "backups" / ".journal-rotating.tmp";
    // The file inside keeps the blocking folder from being removed as an empty one.
    place("backups/.journal-rotating.tmp/in the way", "");

    auto store = makeStore();
    store.load();
    store.entries[0].title = "written without its backup";
    ASSERT_TRUE(store.persist());
    std::vector<std::string> withBlocker = kept;
    // The name begins with a dot and sorts before "journal-", hence the front of the list.
    withBlocker.insert(withBlocker.begin(), blocker.filename().string());
    EXPECT_EQ(namesIn(dir / "backups"), withBlocker);
    EXPECT_FALSE(store.lastRotationAt) << "the missed backup waits half an hour";

    fs::remove_all(blocker);
    // The missed backup is not made up for with the old text: the next one holds what journal.json
    // contains just before the next write.
    const std::string previous = readFileBytes(dir / "journal.json").value();
    fakeTime += 1s;
    store.entries[0].title = "and now with it";
    ASSERT_TRUE(store.persist());
    const auto names = namesIn(dir / "backups");
    ASSERT_EQ(names.size(), 5u);
    // The new name carries a date in mid-November and sorts last, after the five from 202311 0x.
    // What remains in front of it must be kept without its first, the oldest.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end() - 1),
              std::vector<std::string>(kept.begin() + 1, kept.end()));
    EXPECT_EQ(readFileBytes(dir / "backups" / names.back()), previous);
}

// The journals on a small disk filled to its last byte, five good rotating backups in place: the
// session's backup cannot be made, and it leaves no empty or partial file behind nor costs one of
// the five. Once there is room, the next write makes it whole and only then lets the oldest go.
TEST_F(JournalStoreTest, AFullDiskKeepsEveryGoodRotatingBackup) {
    const fs::path disk = base / "disk";
    fs::create_directories(disk);
    const auto report = inPrivateMounts([&]() -> std::string {
        std::string wrong;
        // Collects failures as text for the parent process, one per line, and lets the run go on
        // so that one report shows them together.
        const auto check = [&](bool holds, const std::string& what) {
            if (!holds)
                wrong += what + "\n";
        };
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
            return "no tmpfs: " + std::string(std::strerror(errno));
        const fs::path journal = disk / "journal";
        fs::create_directories(journal / "backups");
        JournalFileStore first(journal);
        first.clock = fakeNow;
        // Set before anything is written, so this store counts its backup as just made and the
        // folder holds only the five staged below.
        first.lastRotationAt = fakeNow();
        first.load();
        for (int i = 0; i < 8; ++i)
            first.entries.push_back(entryWithItems("day " + std::to_string(i), 3));
        check(first.persist(), "the first write failed");
        const std::string good = readFileBytes(journal / "journal.json").value_or("");
        const auto now = fs::file_time_type::clock::now();
        std::vector<std::string> kept;
        for (int i = 0; i < 5; ++i) {
            kept.push_back("journal-2023110" + std::to_string(i) + "-120000.json");
            check(atomicWriteFile(journal / "backups" / kept.back(), good), "a backup could not be staged");
            fs::last_write_time(journal / "backups" / kept.back(), now - std::chrono::hours(10 - i));
        }
        fillToTheLastByte(disk);

        fakeTime += 1h;
        // A new instance has no rotation time of its own, so its first write tries to make a
        // backup on the full disk.
        JournalFileStore session(journal); // a new session: its first write is due a backup
        session.clock = fakeNow;
        session.load();
        session.entries[0].title = "no room";
        check(!session.persist(), "written on a full disk");
        check(session.lastPersistError == std::string(std::strerror(ENOSPC)),
              "the reason: " + session.lastPersistError.value_or("none"));
        // Checked by name and, next, by content: a kept name with an empty or cut file under it
        // would be no backup.
        check(namesIn(journal / "backups") == kept, "the backups are not the five good ones");
        for (const auto& name : kept)
            check(readFileBytes(journal / "backups" / name) == good, name + " is not whole");
        check(readFileBytes(journal / "journal.json") == good, "journal.json changed");
        check(!fs::exists(journal / "journal.json.tmp") && !fs::exists(journal / "journal.json.bak.tmp"),
              "a temporary file was left");
        check(!session.lastRotationAt, "the missed backup waits half an hour");

        // Frees the space taken by the filling; the five backups and journal.json are the same
        // files as before.
        fs::remove(disk / "filler");
        fakeTime += 1s;
        session.entries[0].title = "room again";
        check(session.persist(), "not written once there was room");
        const auto names = namesIn(journal / "backups");
        check(names.size() == 5 && std::vector<std::string>(names.begin(), names.end() - 1) ==
                                       std::vector<std::string>(kept.begin() + 1, kept.end()),
              "the oldest alone should have gone for the new backup");
        // journal.json was not changed by the failed write, so the backup made now must be a copy
        // of that same text.
        if (!names.empty())
            check(readFileBytes(journal / "backups" / names.back()) == good, "the new backup is not whole");
        return wrong;
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*report, "");
}

TEST_F(JournalStoreTest, SanitizedExtension) {
    // Dots around the extension are dropped, case is folded and "jpeg" becomes "jpg". What is not
    // accepted, such as "tif", "exe" or an empty one, turns into "png".
    const std::pair<const char*, const char*> cases[] = {
        {".JPEG", "jpg"}, {"..Png.", "png"}, {"tif", "png"}, {"", "png"},    {"...", "png"},
        {"HEIC", "heic"}, {"webp", "webp"},  {"jpg", "jpg"}, {"exe", "png"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(JournalFileStore::sanitizedExtension(in), out) << in;
}

TEST_F(JournalStoreTest, ImageUrlAcceptsOnlyOneSafeComponent) {
    const auto store = makeStore();
    EXPECT_EQ(store.imageURL("A.png"), dir / "images" / "A.png");
    // Names come from journal files, so anything that is not a plain file name must give no path:
    // "../x.png" would lead out of the images folder. The backslash is refused as well, though it
    // is no separator on Linux.
    for (const char* name : {"a/b.png", "a\\b.png", "..", ".", "", "../x.png"})
        EXPECT_FALSE(store.imageURL(name)) << name;
}

TEST_F(JournalStoreTest, AddImageStoresTheFileAndListsIt) {
    auto store = makeStore();
    store.load();
    store.entries.push_back(entryWithItems("day", 2));
    store.persist();
    // A reference into the entries vector; it stays valid because no entry is added after this
    // line.
    auto& entry = store.entries[0];

    // First an unknown item in a known day, then a known item under an unknown day. Neither may
    // leave a picture file behind.
    EXPECT_FALSE(store.addImage(entry.id, Uuid::generate(), "bytes", "png"));
    EXPECT_FALSE(store.addImage(Uuid::generate(), entry.items[0].id, "bytes", "png"));
    EXPECT_TRUE(namesIn(dir / "images").empty());

    fakeTime += 60s;
    const auto name = store.addImage(entry.id, entry.items[1].id, "image bytes", ".JPEG");
    ASSERT_TRUE(name);
    // The name is a 36-character id and the cleaned extension: ".JPEG" became ".jpg", four
    // characters.
    EXPECT_EQ(name->size(), 36u + 4u);
    EXPECT_EQ(name->substr(36), ".jpg");
    EXPECT_EQ(readFileBytes(dir / "images" / *name), "image bytes");
    EXPECT_EQ(entry.items[1].imageFilenames, std::vector<std::string>{*name});
    EXPECT_EQ(entry.updatedAt, fakeTime);
    // The test does not call persist() after the picture: addImage writes the journal itself.
    EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));

    const fs::path source = base / "shot.WebP";
    ASSERT_TRUE(atomicWriteFile(source, "webp bytes"));
    const auto fromFile = store.addImageFromFile(entry.id, entry.items[0].id, source);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->substr(36), ".webp");
    EXPECT_EQ(readFileBytes(dir / "images" / *fromFile), "webp bytes");
    EXPECT_FALSE(store.addImageFromFile(entry.id, entry.items[0].id, base / "missing.png"));
}

TEST_F(JournalStoreTest, RemoveImageDeletesTheFileWithItsLastReference) {
    auto store = makeStore();
    store.load();
    store.entries.push_back(entryWithItems("one", 2));
    store.entries.push_back(entryWithItems("two", 1));
    auto& first = store.entries[0].items;
    auto& other = store.entries[1].items;
    for (const char* name : {"twice.png", "shared.png", "foreign.png"})
        ASSERT_TRUE(atomicWriteFile(dir / "images" / name, name));
    // One picture listed twice by one item, one shared by two days, and one that the first day
    // does not list, so that each removal below meets a different count of references.
    first[0].imageFilenames = {"twice.png", "shared.png", "twice.png"};
    other[0].imageFilenames = {"shared.png", "foreign.png"};
    store.persist();

    fakeTime += 60s;
    store.removeImage("twice.png", store.entries[0].id, first[0].id);
    // One call takes out both listings of the name, and with no reference left the file goes too.
    EXPECT_EQ(first[0].imageFilenames, std::vector<std::string>{"shared.png"});
    EXPECT_FALSE(fs::exists(dir / "images" / "twice.png"));
    EXPECT_EQ(store.entries[0].updatedAt, fakeTime);

    // Still listed by another day's item: the file stays.
    store.removeImage("shared.png", store.entries[0].id, first[0].id);
    EXPECT_TRUE(first[0].imageFilenames.empty());
    EXPECT_TRUE(fs::exists(dir / "images" / "shared.png"));

    // Not listed by this item: the file stays.
    store.removeImage("foreign.png", store.entries[0].id, first[1].id);
    EXPECT_TRUE(fs::exists(dir / "images" / "foreign.png"));
    EXPECT_EQ(readFileBytes(dir / "journal.json"), encoded(store.entries));

    // The other day held the last reference to this picture, so now the file is deleted.
    store.removeImage("shared.png", store.entries[1].id, other[0].id);
    EXPECT_FALSE(fs::exists(dir / "images" / "shared.png"));
}

// The sync hashes a day from the text the store keeps for its writes: turned to the top level, it
// must be the day's own canonical text byte for byte, whatever the day holds.
TEST_F(JournalStoreTest, ADaysKeptTextIsItsCanonicalTextOneLevelIn) {
    const auto item = [](std::string tag, std::string body, std::vector<std::string> images = {}) {
        JournalItem made;
        made.id = Uuid::generate();
        made.tag = std::move(tag);
        made.body = std::move(body);
        made.imageFilenames = std::move(images);
        return made;
    };
    JournalItem reviewed = item("ETH", "reviewed");
    // The comment's lines begin with four spaces, like the indentation of the text around them,
    // and must keep them when the text is moved out a level.
    reviewed.review = JournalReview{JournalReviewVerdict::wrong, "    late entry\n    again", timeFromUnix(1'704'200'000),
                                    timeFromUnix(1'704'300'000)};
    std::vector<JournalEntry> days;
    // From a day without items to quotes, a backslash, a control character, non-ASCII text and
    // spaces after line breaks. Only the layout of the text may lose indentation, not the words
    // inside it.
    for (const std::vector<JournalItem>& items : std::vector<std::vector<JournalItem>>{
             {},
             {item("BTC", "plain")},
             {item("  ", "line one\n    line two\n\n        deeper\r\ttab")},
             {item("比特币", "止损太近了 😅 \"quoted\" back\\slash \x01"), reviewed},
             {item("SOL", "", {"a.png", "b.jpeg"}), item("", "    ")},
         }) {
        JournalEntry day = entryWithItems("    title with leading spaces\n", 0);
        day.items = items;
        days.push_back(day);
    }
    // One buffer serves for all the days, so text left over from the day before would show up in
    // the comparison.
    std::string atTopLevel;
    for (const JournalEntry& day : days) {
        JournalFileStore::entryTextAtTopLevel(*JournalFileStore::encodeEntryText(day), atTopLevel);
        EXPECT_EQ(atTopLevel, JournalSyncEncoding::encode(day));
        EXPECT_EQ(JournalSyncEncoding::decodeEntry(atTopLevel), day);
    }

    // The texts handed out follow the days and their edits.
    JournalFileStore store = makeStore();
    store.entries = days;
    store.entries[1].items[0].body = "edited";
    // The edit was made directly in the entry; this call tells the store that the text it keeps
    // for that day is out of date.
    store.entryEdited(store.entries[1].id);
    const auto texts = store.entryTexts();
    ASSERT_EQ(texts.size(), days.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].first, store.entries[i].id);
        EXPECT_EQ(*texts[i].second, *JournalFileStore::encodeEntryText(store.entries[i]));
    }
}

// A damaged or hand-merged file may hold two days of one id: each keeps its own words through every
// kind of write, however the kept texts are reused.
TEST_F(JournalStoreTest, TwoDaysOfOneIdKeepTheirOwnWords) {
    // Tried with equal and with different stamps, since neither the id nor the stamp may be enough
    // to pick a kept text for a day.
    for (const bool sameStamp : {true, false}) {
        SCOPED_TRACE(sameStamp ? "same updatedAt" : "different updatedAt");
        fs::remove_all(dir);
        JournalEntry first = entryWithItems("first", 1);
        first.items[0].body = "words of the first";
        first.updatedAt = timeFromUnix(1'704'200'000);
        JournalEntry second = first;
        second.title = "second";
        second.items[0].body = "words of the second";
        // One day earlier, as "other" is one day later, so that load() has one defined order:
        // other, first, second.
        second.date = first.date - std::chrono::hours(24);
        if (!sameStamp)
            second.updatedAt = timeFromUnix(1'704'100'000);
        JournalEntry other = entryWithItems("other", 1);
        other.date = first.date + std::chrono::hours(24);
        place("journal.json", encoded({other, first, second}));

        auto store = makeStore();
        store.load();
        ASSERT_EQ(titles(store.entries), (std::vector<std::string>{"other", "first", "second"}));
        // Checks the file in two ways: its bytes against a fresh encoding, and the days read back
        // from it against those in memory. A text reused for the wrong day of the pair fails both.
        const auto written = [&](const char* step) {
            SCOPED_TRACE(step);
            ASSERT_TRUE(store.persist());
            const std::string bytes = readFileBytes(dir / "journal.json").value();
            EXPECT_EQ(bytes, encoded(store.entries));
            EXPECT_EQ(JournalSyncEncoding::decodeSnapshot(bytes).entries, store.entries);
        };
        // Changes the unrelated day only, so the two days of one id can be written from kept
        // texts.
        const auto editOther = [&](const std::string& body) {
            store.entries[0].items[0].body = body;
            fakeTime += 1s;
            store.entries[0].updatedAt = fakeTime;
            store.entryEdited(store.entries[0].id);
        };

        editOther("edited elsewhere");
        written("another day edited");
        editOther("edited again");
        written("another day edited again");
        // Days of one date keep no defined order: the two may trade places.
        std::swap(store.entries[1], store.entries[2]);
        editOther("after the swap");
        written("the two swapped");
        // After the swap, index 1 is the day titled "second". The id passed below belongs to both
        // days, so the store cannot tell from it which one was edited.
        store.entries[1].items[0].body = "the second, edited";
        store.entryEdited(store.entries[1].id);
        written("one of the two edited");
        store.entries.erase(store.entries.begin());
        written("the other day deleted");
        // With "other" gone the order is second, first; this erases the second, and the words left
        // must be those of the first.
        store.entries.erase(store.entries.begin());
        written("one of the two deleted");
        EXPECT_EQ(store.entries[0].items[0].body, "words of the first");
    }
}

TEST_F(JournalStoreTest, ReadOnlyLoadOfAnotherJournalWritesNothing) {
    place("journal.json.bak", fixture("journal-v2-backup.json"));
    const auto before = tree(dir);
    const auto entries = JournalFileStore::loadEntriesReadOnly(dir);
    ASSERT_TRUE(entries);
    EXPECT_EQ(titles(*entries), (std::vector<std::string>{"from backup", "older backup"})); // file order
    // With only a backup in the folder, the count is taken from the backup.
    EXPECT_EQ(JournalFileStore::entryCountOnDisk(dir), 2);
    EXPECT_EQ(tree(dir), before);

    // As soon as journal.json is there it goes before the backup.
    place("journal.json", fixture("journal-v2.json"));
    EXPECT_EQ(titles(*JournalFileStore::loadEntriesReadOnly(dir)),
              (std::vector<std::string>{"older", "newer"}));
    // A journal that is not there gives no entries at all, which a caller can tell from an empty
    // journal, while the count is just 0. Asking must not make the folder either.
    EXPECT_FALSE(JournalFileStore::loadEntriesReadOnly(base / "none"));
    EXPECT_EQ(JournalFileStore::entryCountOnDisk(base / "none"), 0);
    EXPECT_FALSE(fs::exists(base / "none"));
}

} // namespace
