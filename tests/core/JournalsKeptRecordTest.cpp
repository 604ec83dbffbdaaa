#include "core/JournalFiles.h"
#include "core/JournalModels.h"
#include "core/JournalsKeptRecord.h"
#include "support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <linux/ioctl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

class JournalsKeptRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("kept-record-" + Uuid::generate().toString());
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(home); }

    fs::path home;
};

// The record lives in a folder of its own, made on first use; each journals' folder is listed once,
// however its path is spelt, and a folder not listed is not taken for one that is.
TEST_F(JournalsKeptRecordTest, ListsEachFolderItWasToldOf) {
    const JournalsKeptRecord record(home / "config" / "norvel" / "journals-kept");
    const fs::path drive = "/media/trader/usb/norvel/Journals";
    EXPECT_FALSE(record.lists(drive));
    ASSERT_TRUE(record.add(drive));
    ASSERT_TRUE(record.add("/media/trader/usb/norvel/Journals/"));
    ASSERT_TRUE(record.add("/home/trader/.local/share/norvel/Journals"));
    EXPECT_TRUE(record.lists(drive));
    EXPECT_TRUE(record.lists("/media/trader/usb/norvel/./Journals/"));
    EXPECT_TRUE(record.lists("/home/trader/.local/share/norvel/Journals"));
    EXPECT_FALSE(record.lists("/media/trader/usb/norvel"));
    EXPECT_FALSE(record.lists("/media/trader/usb/norvel/Journals2"));
    EXPECT_EQ(readFileBytes(record.file),
              "/media/trader/usb/norvel/Journals\n/home/trader/.local/share/norvel/Journals\n");
}

// A folder met on a drive is noted beside the folders, whatever its path holds, and forgotten once it
// is met elsewhere; the other lines stay as they were, and nothing is written when nothing changes.
TEST_F(JournalsKeptRecordTest, AFolderMetOnADriveIsNotedUntilMetElsewhere) {
    const JournalsKeptRecord record(home / "config" / "norvel" / "journals-kept");
    const fs::path drive = "/home/trader/Trading Drive/tab\there/Journals", other = "/home/trader/Journals";
    ASSERT_TRUE(record.add(drive));
    ASSERT_TRUE(record.noteDriveSet({other, 12, std::nullopt, {"A"}}));
    const std::string before = readFileBytes(record.file).value_or("");
    EXPECT_FALSE(record.metOnADrive(drive));
    ASSERT_TRUE(record.noteMetOnADrive(drive, false));
    EXPECT_EQ(readFileBytes(record.file), before) << "a folder met elsewhere was noted";
    ASSERT_TRUE(record.noteMetOnADrive(drive, true));
    ASSERT_TRUE(record.noteMetOnADrive("/home/trader/Trading Drive/tab\there/Journals/", true));
    EXPECT_TRUE(JournalsKeptRecord(record.file).metOnADrive(drive));
    EXPECT_FALSE(record.metOnADrive(other));
    EXPECT_FALSE(record.metOnADrive("/home/trader/Trading Drive"));
    // What earlier readers read of it: the folders listed as before, and no folder more.
    EXPECT_TRUE(record.lists(drive));
    EXPECT_FALSE(record.lists("met-on-a-drive\t" + drive.string()));
    EXPECT_TRUE(record.driveSetAt(other).has_value());
    const std::string noted = readFileBytes(record.file).value_or("");
    EXPECT_EQ(noted.rfind(before, 0), 0u) << noted;
    EXPECT_EQ(std::count(noted.begin(), noted.end(), '\n'), std::count(before.begin(), before.end(), '\n') + 1) << noted;
    ASSERT_TRUE(record.noteMetOnADrive(drive, false));
    EXPECT_FALSE(record.metOnADrive(drive));
    EXPECT_EQ(readFileBytes(record.file), before);
}

// A record that cannot be written says why and keeps what it held.
TEST_F(JournalsKeptRecordTest, ABlockedWriteKeepsTheRecordAsItWas) {
    const JournalsKeptRecord record(home / "journals-kept");
    ASSERT_TRUE(record.add("/data/a/Journals"));
    fs::create_directories(home / "journals-kept.tmp"); // the temporary file cannot be made
    std::string failure;
    EXPECT_FALSE(record.add("/data/b/Journals", &failure));
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(record.lists("/data/b/Journals"));
    EXPECT_TRUE(record.lists("/data/a/Journals"));
    fs::remove(home / "journals-kept.tmp");
    EXPECT_TRUE(record.add("/data/b/Journals"));
    EXPECT_TRUE(record.lists("/data/b/Journals"));
}

// Any folder name round-trips, a line break or a leading '%' included, without one folder's lines
// taken for another's; ordinary paths stay one plain line each, as before.
TEST_F(JournalsKeptRecordTest, AnyNameIsListedExactly) {
    const JournalsKeptRecord record(home / "journals-kept");
    const fs::path awkward[] = {"/media/usb\n/home/trader/.local/share/norvel/Journals", "%data/Journals",
                                "/media/100%/Journals", "/media/a\nb\n\n/Journals%0A"};
    for (const fs::path& folder : awkward)
        ASSERT_TRUE(record.add(folder));
    ASSERT_TRUE(record.add("/plain/Journals"));
    for (const fs::path& folder : awkward)
        EXPECT_TRUE(record.lists(folder)) << folder;
    for (const fs::path& other : {fs::path("/media/usb"), fs::path("/home/trader/.local/share/norvel/Journals"),
                                  fs::path("data/Journals"), fs::path("/media/a"), fs::path("b"),
                                  fs::path("/Journals%0A"), fs::path("/media/a%0Ab%0A%0A/Journals%0A")})
        EXPECT_FALSE(record.lists(other)) << other;
    const std::string bytes = *readFileBytes(record.file);
    EXPECT_NE(bytes.find("\n/media/100%/Journals\n"), std::string::npos);
    EXPECT_NE(bytes.find("\n/plain/Journals\n"), std::string::npos);
    // Read again from the file, as the next start reads it.
    EXPECT_TRUE(JournalsKeptRecord(record.file).lists(awkward[3]));
}

// A record that is there but cannot be read (here a link, as a dotfiles folder makes, to a record on a
// file system that answers every read with an I/O error) is not replaced by one naming only the new
// folder: it is kept as it is, and the add fails with the reason; nor is it taken to list nothing.
// A way on is noted beside the folder's line, replaced by the next one for that folder and forgotten
// alone; any folder's name round-trips. A record of an earlier version reads as ever, and the line
// added reads to an earlier reader as a folder no start asks about.
TEST_F(JournalsKeptRecordTest, AWayOnIsNotedBesideTheFolders) {
    const JournalsKeptRecord record(home / "journals-kept");
    const fs::path old = "/media/trader/old/Journals";
    const fs::path odd = "/media/tab\there/100%\nJournals";
    {
        std::FILE* file = std::fopen(record.file.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs((old.string() + "\n").c_str(), file);
        std::fclose(file);
    }
    EXPECT_FALSE(record.wayOnAt(old).has_value());
    JournalsKeptRecord::WayOn wayOn{odd, 1767225600, 2049, 131, {"A", "B"}, std::nullopt};
    ASSERT_TRUE(record.noteWayOn(wayOn));
    wayOn.journalIDs = {"C"};
    wayOn.inode = 132;
    ASSERT_TRUE(record.noteWayOn(wayOn));
    const auto read = record.wayOnAt(odd);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->root, odd);
    EXPECT_EQ(read->at, 1767225600);
    EXPECT_EQ(read->device, 2049u);
    EXPECT_EQ(read->inode, 132u);
    EXPECT_EQ(read->journalIDs, std::vector<std::string>{"C"});
    EXPECT_FALSE(read->mountedAt.has_value()) << "a line of an earlier build knows no mount";
    EXPECT_TRUE(record.lists(old));
    EXPECT_TRUE(record.lists(odd));
    EXPECT_FALSE(record.lists("way-on"));
    // Where the folder's file system was mounted, however it is spelt.
    wayOn.mountedAt = "/media/tab\tand 100%\n";
    ASSERT_TRUE(record.noteWayOn(wayOn));
    EXPECT_EQ(record.wayOnAt(odd)->mountedAt, wayOn.mountedAt);
    EXPECT_EQ(record.wayOnAt(odd)->journalIDs, std::vector<std::string>{"C"});
    EXPECT_FALSE(record.wayOnAt(odd)->setUsed);
    // A set taken up in place of the own one, with its mount known or not.
    for (const bool mountKnown : {true, false}) {
        JournalsKeptRecord::WayOn used = wayOn;
        used.setUsed = true;
        if (!mountKnown)
            used.mountedAt.reset();
        ASSERT_TRUE(record.noteWayOn(used));
        EXPECT_TRUE(record.wayOnAt(odd)->setUsed);
        EXPECT_EQ(record.wayOnAt(odd)->mountedAt, used.mountedAt);
        EXPECT_EQ(record.wayOnAt(odd)->journalIDs, std::vector<std::string>{"C"});
    }

    ASSERT_TRUE(record.forgetWayOn(odd));
    EXPECT_FALSE(record.wayOnAt(odd).has_value());
    EXPECT_TRUE(record.lists(old));
    EXPECT_TRUE(record.lists(odd));
}

// The drive's set the kept journals were brought onto is noted in place of the way on, and a way on
// taken later takes its place again. The set is its very folder, from any device, or a folder holding
// every journal of it; the journals kept before (some of its journals only) are another set.
TEST_F(JournalsKeptRecordTest, TheDrivesSetTakesThePlaceOfTheWayOn) {
    const JournalsKeptRecord record(home / "journals-kept");
    const fs::path root = "/media/tab\there/Journals";
    ASSERT_TRUE(record.noteWayOn({root, 1767225600, 2049, 131, {"K"}, std::nullopt}));
    ASSERT_TRUE(record.noteDriveSet({root, 12, std::pair{std::int64_t(1767225000), 5u}, {"A", "S", "K"}}));
    EXPECT_FALSE(record.wayOnAt(root).has_value());
    auto set = JournalsKeptRecord(record.file).driveSetAt(root);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->root, root);
    EXPECT_EQ(set->inode, 12u);
    EXPECT_EQ(set->born, (std::pair{std::int64_t(1767225000), 5u}));
    EXPECT_EQ(set->journalIDs, (std::vector<std::string>{"A", "S", "K"}));
    EXPECT_TRUE(record.lists(root));
    EXPECT_FALSE(record.driveSetAt("/media/tab").has_value());

    const std::optional<std::pair<std::int64_t, std::uint32_t>> born = set->born, other = std::pair{std::int64_t(9), 1u};
    struct Case {
        const char* name;
        std::uint64_t inode;
        std::optional<std::pair<std::int64_t, std::uint32_t>> born;
        std::vector<std::string> listed;
        bool is;
    };
    for (const Case& c : {Case{"the drive", 12, born, {"A", "S", "K"}, true},
                          Case{"the drive, a journal made since", 12, born, {"A", "S", "K", "N"}, true},
                          Case{"the drive, a journal deleted since", 12, born, {"A", "K"}, true},
                          Case{"the drive on a file system without births", 12, std::nullopt, {"A"}, true},
                          Case{"a copy of the drive's journals", 40, other, {"K", "S", "A"}, true},
                          Case{"the journals kept before", 40, other, {"K"}, false},
                          Case{"another folder of the same inode", 12, other, {"K"}, false},
                          Case{"another set", 40, other, {"X"}, false}}) {
        EXPECT_EQ(set->is(c.inode, c.born, c.listed), c.is) << c.name;
    }

    ASSERT_TRUE(record.forgetWayOn(root));
    EXPECT_TRUE(record.driveSetAt(root).has_value()) << "forgetting a way on forgot the drive's set";
    ASSERT_TRUE(record.noteDriveSet({root, 13, std::nullopt, {"B"}}));
    set = record.driveSetAt(root);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->inode, 13u);
    EXPECT_FALSE(set->born.has_value());
    EXPECT_TRUE(set->onADrive) << "a set noted without saying where it lies was met on a drive";
    // A folder in the home directory brought into stays a folder for every later start.
    ASSERT_TRUE(record.noteDriveSet({root, 14, std::nullopt, {"B"}, false}));
    set = JournalsKeptRecord(record.file).driveSetAt(root);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->journalIDs, (std::vector<std::string>{"B"}));
    EXPECT_FALSE(set->onADrive);
    ASSERT_TRUE(record.noteWayOn({root, 1767225700, 2050, 140, {"B"}, std::nullopt}));
    EXPECT_FALSE(record.driveSetAt(root).has_value());
    EXPECT_TRUE(record.wayOnAt(root).has_value());
}

TEST_F(JournalsKeptRecordTest, ARecordThatCannotBeReadIsKept) {
    const fs::path image = home / "disk.img";
    const fs::path disk = home / "disk";
    fs::create_directories(disk);
    const std::string make = "truncate -s 4M '" + image.string() + "' && mkfs.ext4 -q '" + image.string() + "'";
    if (::geteuid() != 0 || std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no ext4 image here (needs root and mkfs.ext4)";
    const JournalsKeptRecord record(home / "journals-kept");
    const auto report = norvel::test::inPrivateMounts([&]() -> std::string {
        const std::string mount = "mount -o loop '" + image.string() + "' '" + disk.string() + "'";
        if (std::system(mount.c_str()) != 0)
            return "the image could not be mounted";
        std::string wrong;
        const JournalsKeptRecord kept(disk / "journals-kept");
        fs::create_symlink(kept.file, record.file);
        if (!atomicWriteFile(kept.file, "/data/a/Journals\n") || !record.lists("/data/a/Journals"))
            wrong += "the record could not be staged\n";
        // As ext4 does on a failing disk: from now on every read and write gives an I/O error.
        constexpr unsigned long shutdown = _IOR('X', 125, __u32);
        __u32 noLogFlush = 2;
        const int fd = ::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::ioctl(fd, shutdown, &noLogFlush) != 0)
            wrong += "the file system could not be shut down: " + std::string(std::strerror(errno)) + "\n";
        if (fd >= 0)
            ::close(fd);
        std::string failure;
        if (record.add("/data/b/Journals", &failure))
            wrong += "added to a record that could not be read\n";
        if (failure.empty())
            wrong += "no reason given\n";
        if (!record.lists("/data/c/Journals"))
            wrong += "a record that could not be read was taken to list no folder: a first start there\n";
        if (!fs::is_symlink(record.file))
            wrong += "the record was replaced: " + readFileBytes(record.file).value_or("(unreadable)") + "\n";
        ::umount2(disk.c_str(), MNT_DETACH);
        return wrong;
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*report, "");
}

} // namespace
