// Whether the journals' folder lies on a mount of its own, read from a mount table as the kernel
// writes it: the texts about the folder speak of a drive only then.
#include "core/JournalsFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(JournalsFolderMount, ADriveOnlyWhereTheFolderLiesOnAMountOfItsOwn) {
    char pattern[] = "/tmp/norvel-mounts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path scratch = pattern;
    const fs::path table = scratch / "mountinfo";
    std::ofstream(table) << "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                            "30 22 254:1 / /home rw,relatime shared:2 - ext4 /dev/vdb rw\n"
                            "40 22 8:17 / /media/ann/USB\\040stick rw,nosuid shared:3 - vfat /dev/sdb1 rw\n"
                            "41 30 0:50 / /home/ann/nas rw shared:4 - fuse.sshfs host: rw\n";
    const fs::path home = "/home/ann";
    struct Case {
        const char* name;
        fs::path folder;
        fs::path home;
        bool there;
        bool drive;
    };
    const Case cases[] = {
        {"in the home directory, on its own partition", "/home/ann/.local/share/norvel/Journals", home, true, false},
        {"in the home directory, gone", "/home/ann/.local/share/norvel/Journals", home, false, false},
        {"the home directory on the root's file system", "/root/Journals", "/root", false, false},
        {"on a USB drive", "/media/ann/USB stick/norvel/Journals", home, true, true},
        {"on a USB drive that is away", "/media/ann/Other/norvel/Journals", home, false, true},
        {"on a share mounted in the home directory", "/home/ann/nas/Journals", home, true, true},
        {"on the root's file system", "/srv/journals", home, true, false},
        {"outside the home directory, gone", "/srv/journals", home, false, true},
        {"a path that only begins like the home directory", "/home/anna/Journals", home, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(norvel::JournalsFolder::onMountOfItsOwn(c.folder, c.home, c.there, table), c.drive);
    }
    EXPECT_TRUE(norvel::JournalsFolder::onMountOfItsOwn("/home/ann/Journals", home, true, scratch / "none"))
        << "a mount table that cannot be read leaves the texts as they were";
    fs::remove_all(scratch);
}

// A folder reached through a link lies where the link leads: a data folder in the home directory that
// is a link to a drive is on the drive, there or not; a link within the home directory's file system is
// no drive. Nothing past the drive's mount point is looked at.
TEST(JournalsFolderMount, LinksAreFollowedUpToTheDrivesMountPoint) {
    char pattern[] = "/tmp/norvel-mounts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path scratch = pattern;
    const fs::path home = scratch / "home" / "ann", drive = scratch / "media" / "drive";
    fs::create_directories(home / ".local" / "share");
    fs::create_directories(home / "elsewhere");
    fs::create_directories(drive);
    const fs::path table = scratch / "mountinfo";
    std::ofstream(table) << "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                         << "40 22 8:17 / " << drive.string() << " rw,nosuid shared:3 - ext4 /dev/sdb1 rw\n";
    // ~/.local/share/norvel -> the drive's folder; ~/Journals -> a folder beside it in the home directory;
    // ~/relative -> the drive, spelled from where the link lies.
    fs::create_directory_symlink(drive / "norvel", home / ".local" / "share" / "norvel");
    fs::create_directory_symlink(home / "elsewhere", home / "Journals");
    fs::create_directory_symlink(fs::path("..") / ".." / "media" / "drive", home / "relative");
    struct Case {
        const char* name;
        fs::path folder;
        bool there;
        bool drive;
    };
    const Case cases[] = {
        {"a link to the drive, there", home / ".local/share/norvel/Journals", true, true},
        {"a link to the drive, away", home / ".local/share/norvel/Journals", false, true},
        {"a relative link to the drive", home / "relative/Journals", true, true},
        {"a link within the home directory's file system", home / "Journals", true, false},
        {"a link within the home directory, gone", home / "Journals/Old", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(norvel::JournalsFolder::onMountOfItsOwn(c.folder, home, c.there, table), c.drive);
    }
    fs::remove_all(scratch);
}

} // namespace
