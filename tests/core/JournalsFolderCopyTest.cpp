// The copy of another folder's journals into the journals' folder, over hostile chosen folders.
#include "core/JournalsFolderCopy.h"
#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalModels.h"
#include "support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <linux/ioctl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace norvel;
using Why = JournalsLeftOut::Why;

namespace {

const std::string J1 = Uuid::parse("11111111-1111-4111-8111-111111111111")->toString();
const std::string J2 = Uuid::parse("22222222-2222-4222-8222-222222222222")->toString();
const std::string J3 = Uuid::parse("33333333-3333-4333-8333-333333333333")->toString();

void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Every entry under `folder` but those under `except`: each file's mode and bytes (or that it cannot
// be read), each link's target, each folder's and pipe's mode.
using Listing = std::map<std::string, std::string>;
void listInto(Listing& listing, const fs::path& base, const fs::path& folder, const fs::path& except) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path path = entry.path();
        if (path == except)
            continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        std::ostringstream text;
        text << std::oct << (info.st_mode & 07777) << ' ';
        if (S_ISLNK(info.st_mode))
            text << "link " << fs::read_symlink(path, ec).string();
        else if (S_ISDIR(info.st_mode))
            text << "folder";
        else if (S_ISFIFO(info.st_mode))
            text << "pipe";
        else if (S_ISREG(info.st_mode))
            text << "file " << readFileBytes(path).value_or("(unreadable)");
        else
            text << "other";
        listing[path.lexically_relative(base).string()] = text.str();
        if (S_ISDIR(info.st_mode))
            listInto(listing, base, path, except);
    }
}

Listing listingOf(const fs::path& folder, const fs::path& except = {}) {
    Listing listing;
    listInto(listing, folder, folder, except);
    return listing;
}

// Only the files and folders a copy made, by what they hold: its own folders' and files' modes follow
// the umask, not the chosen folder's.
Listing copiedIn(const fs::path& journals) {
    Listing copied;
    for (const auto& [path, text] : listingOf(journals)) {
        const std::string kind = text.substr(text.find(' ') + 1);
        copied[path] = kind.rfind("file ", 0) == 0 ? kind.substr(5) : kind;
    }
    return copied;
}

std::map<std::string, Why> leftOutOf(const JournalsCopyOutcome& outcome) {
    std::map<std::string, Why> named;
    for (const JournalsLeftOut& item : outcome.leftOut)
        named[item.path] = item.why;
    return named;
}

// The copy on a thread of its own: a copy that hangs fails the test, however slow the machine, rather
// than holding it for ever. The time is a limit only, never a wait.
JournalsCopyOutcome copyWithWatchdog(const fs::path& chosen, const fs::path& journals,
                                     const JournalsCopyObserver& observe = {}) {
    auto done = std::make_shared<std::promise<JournalsCopyOutcome>>();
    auto answer = done->get_future();
    std::thread([done, chosen, journals, observe] {
        done->set_value(copyJournalsFolder(chosen, journals, observe));
    }).detach();
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the copy did not return";
        JournalsCopyOutcome hung;
        hung.failure = JournalsCopyOutcome::Failure::system;
        hung.name = "(hung)";
        return hung;
    }
    return answer.get();
}

class JournalsFolderCopyTest : public ::testing::Test {
  public: // the cases stage through it

    void SetUp() override {
        sandbox = fs::temp_directory_path() / ("journals-copy-" + Uuid::generate().toString());
        chosen = sandbox / "backup" / "Journals";
        journals = sandbox / "data" / "norvel" / "Journals";
        // A chosen folder as Norvel leaves it, and a file outside both folders.
        put(chosen / "catalog.json", "catalog now");
        put(chosen / "catalog.json.bak", "catalog before");
        put(chosen / J1 / "journal.json", "journal one");
        put(chosen / J1 / "images" / "chart.png", "chart bytes");
        fs::create_directories(chosen / J1 / "backups");
        put(sandbox / "outside" / "secret.png", "outside bytes");
        put(sandbox / "backup" / "catalog.json", "outside catalog");
        fs::create_directories(journals.parent_path()); // the data folder, Norvel's own
        copied = {{"catalog.json", "catalog now"},
                  {"catalog.json.bak", "catalog before"},
                  {J1, "folder"},
                  {J1 + "/journal.json", "journal one"},
                  {J1 + "/images", "folder"},
                  {J1 + "/images/chart.png", "chart bytes"},
                  {J1 + "/backups", "folder"}};
    }
    void TearDown() override { fs::remove_all(sandbox); }

    fs::path sandbox, chosen, journals;
    // What the journals' folder is to hold after the copy.
    Listing copied;
};

// Each hostile chosen folder: the copy returns, takes what lies inside the chosen folder and is a
// file (a link to one included), names what it leaves out, writes nothing but the journals' folder,
// and leaves the chosen folder byte for byte, link for link, mode for mode as it was.
TEST_F(JournalsFolderCopyTest, TakesOnlyTheFilesInsideTheChosenFolder) {
    struct Case {
        const char* name;
        std::function<void(JournalsFolderCopyTest&)> stage;
        std::map<std::string, Why> leftOut;
    };
    const auto link = [](const std::string& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    };
    const auto pipe = [](const fs::path& at) {
        fs::remove(at);
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << std::strerror(errno);
    };
    const Case cases[] = {
        {"a picture linked to a file outside both folders",
         [&](JournalsFolderCopyTest& t) {
             link("../../../../outside/secret.png", t.chosen / J1 / "images" / "out.png");
             link((t.sandbox / "outside" / "secret.png").string(), t.chosen / J1 / "images" / "absolute.png");
             link("../../../outside", t.chosen / J1 / "pictures");
         },
         {{J1 + "/images/out.png", Why::linkOut},
          {J1 + "/images/absolute.png", Why::linkOut},
          {J1 + "/pictures", Why::linkOut}}},
        {"a picture linked to another picture of the journals",
         [&](JournalsFolderCopyTest& t) {
             link("chart.png", t.chosen / J1 / "images" / "same.png");
             put(t.chosen / J2 / "journal.json", "journal two");
             put(t.chosen / J2 / "images" / "pin.png", "pin bytes");
             link("../../" + J2 + "/./images/../images/pin.png", t.chosen / J1 / "images" / "pinned.png");
             link("pinned.png", t.chosen / J1 / "images" / "twice.png");
             link("images", t.chosen / J1 / "gallery");
             link("nothing.png", t.chosen / J1 / "images" / "gone.png");
             t.copied[J1 + "/images/same.png"] = "chart bytes";
             t.copied[J1 + "/images/pinned.png"] = "pin bytes";
             t.copied[J1 + "/images/twice.png"] = "pin bytes";
             t.copied[J2] = "folder";
             t.copied[J2 + "/journal.json"] = "journal two";
             t.copied[J2 + "/images"] = "folder";
             t.copied[J2 + "/images/pin.png"] = "pin bytes";
         },
         {{J1 + "/gallery", Why::linkToFolder}, {J1 + "/images/gone.png", Why::linkToNothing}}},
        {"the catalog a link to ../catalog.json",
         [&](JournalsFolderCopyTest& t) {
             fs::remove(t.chosen / "catalog.json");
             link("../catalog.json", t.chosen / "catalog.json");
             t.copied.erase("catalog.json");
         },
         {{"catalog.json", Why::linkOut}}},
        {"a link loop named as a journal's folder",
         [&](JournalsFolderCopyTest& t) {
             link(J2, t.chosen / J2);
             link(J3 + "/", t.chosen / J1 / "images" / "round.png");
         },
         {{J2, Why::linkLoop}, {J1 + "/images/round.png", Why::linkToNothing}}},
        {"pipes as the catalog, its backup and a journal",
         [&](JournalsFolderCopyTest& t) {
             pipe(t.chosen / "catalog.json");
             pipe(t.chosen / "catalog.json.bak");
             pipe(t.chosen / J1 / "journal.json");
             put(t.chosen / J1 / "journal.json.bak", "journal one before");
             link("journal.json", t.chosen / J1 / "latest.json");
             t.copied.erase("catalog.json");
             t.copied.erase("catalog.json.bak");
             t.copied.erase(J1 + "/journal.json");
             t.copied[J1 + "/journal.json.bak"] = "journal one before";
         },
         {{"catalog.json", Why::notAFile},
          {"catalog.json.bak", Why::notAFile},
          {J1 + "/journal.json", Why::notAFile},
          {J1 + "/latest.json", Why::notAFile}}},
        {"x beside x.tmp",
         [&](JournalsFolderCopyTest& t) {
             put(t.chosen / J1 / "images" / "chart.png.tmp", "chart half written");
             put(t.chosen / J1 / "journal.json.tmp", "journal half written");
             put(t.chosen / "catalog.json.tmp", "catalog half written");
             t.copied[J1 + "/images/chart.png.tmp"] = "chart half written";
             t.copied[J1 + "/journal.json.tmp"] = "journal half written";
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.stage(*this);
        const Listing before = listingOf(sandbox, journals);
        const JournalsCopyOutcome outcome = copyWithWatchdog(chosen, journals);
        EXPECT_TRUE(outcome.copied()) << outcome.name << ": " << std::strerror(outcome.error);
        EXPECT_EQ(leftOutOf(outcome), c.leftOut);
        EXPECT_EQ(listingOf(sandbox, journals), before) << "something outside the journals' folder changed";
        EXPECT_EQ(copiedIn(journals), copied);
        struct stat at {};
        ASSERT_EQ(::stat(journals.c_str(), &at), 0);
        EXPECT_EQ(outcome.device, at.st_dev);
        EXPECT_EQ(outcome.inode, at.st_ino);
    }
}

// A journals' folder that already holds one of the journals, or a catalog: the copy fails with the
// name, nothing of the journals' folder touched, nothing of the copy left; a journals' folder the copy
// made is taken away again.
TEST_F(JournalsFolderCopyTest, ATargetHoldingAJournalIsLeftAsItWas) {
    put(chosen / J2 / "journal.json", "journal two");
    for (const auto& [there, failure] :
         {std::pair{J2, JournalsCopyOutcome::Failure::journalThere},
          std::pair{std::string("catalog.json.bak"), JournalsCopyOutcome::Failure::catalogThere}}) {
        SCOPED_TRACE(there);
        fs::remove_all(journals);
        put(journals / there / "journal.json", "the drive's own");
        if (there == "catalog.json.bak") {
            fs::remove_all(journals / there);
            put(journals / there, "the drive's catalog");
        }
        const Listing before = listingOf(sandbox);
        const JournalsCopyOutcome outcome = copyWithWatchdog(chosen, journals);
        EXPECT_EQ(outcome.failure, failure);
        EXPECT_EQ(outcome.name, there);
        EXPECT_EQ(listingOf(sandbox), before);
    }
}

// What an interrupted copy left is never taken for a journal, and goes at the next copy.
TEST_F(JournalsFolderCopyTest, AStagingFolderLeftBehindGoesAtTheNextCopy) {
    const fs::path stale = journals / (std::string(journalsCopyStagingPrefix) + Uuid::generate().toString());
    put(stale / J2 / "journal.json", "half a copy");
    put(stale / "catalog.json", "half a catalog");
    EXPECT_FALSE(isJournalFolderName(stale.filename().string()));
    EXPECT_TRUE(journalFoldersIn(journals).empty());
    const JournalsCopyOutcome outcome = copyWithWatchdog(chosen, journals);
    EXPECT_TRUE(outcome.copied());
    EXPECT_EQ(copiedIn(journals), copied);
}

// A pipe under a journal's file name holds no journal: it is never read, nor the folder listed.
TEST_F(JournalsFolderCopyTest, APipeIsNoJournal) {
    fs::remove(chosen / J1 / "journal.json");
    ASSERT_EQ(::mkfifo((chosen / J1 / "journal.json").c_str(), 0644), 0);
    EXPECT_TRUE(journalFoldersIn(chosen).empty());
    put(chosen / J1 / "journal.json.bak", "journal one before");
    EXPECT_EQ(journalFoldersIn(chosen), std::vector<Uuid>{*Uuid::parse(J1)});
}

// The journals' folder as the copy found it, whatever is mounted over its path meanwhile: a drive
// mounted again there once the first journal is staged, or once it is moved in, is neither written
// nor emptied, whether the copy then goes through or fails; a journals' folder the copy made is taken
// away when it fails, and a disk too small says so.
TEST_F(JournalsFolderCopyTest, ADriveMountedOverTheJournalsFolderMeanwhileIsNeverTouched) {
    put(chosen / J2 / "journal.json", "journal two, older");
    put(chosen / J3 / "journal.json", "journal three, older");
    const fs::path drive = sandbox / "drive";
    for (const std::string& id : {J1, J2, J3})
        put(drive / id / "journal.json", "the drive's " + id);
    put(drive / "catalog.json", "the drive's catalog");
    const Listing driveBefore = listingOf(drive);
    const auto report = norvel::test::inPrivateMounts([&]() -> std::string {
        std::string wrong;
        const auto expect = [&](bool holds, const std::string& what) {
            if (!holds)
                wrong += what + "\n";
        };
        for (const auto step : {JournalsCopyStep::staged, JournalsCopyStep::movedIn}) {
            for (const bool fails : {false, true}) {
                const std::string name =
                    std::string(step == JournalsCopyStep::staged ? "staged" : "moved in") +
                    (fails ? ", then failing" : "");
                fs::remove_all(journals);
                fs::create_directories(journals);
                bool mounted = false;
                const auto outcome =
                    copyJournalsFolder(chosen, journals, [&](JournalsCopyStep at, const std::string&) {
                        if (at != step || mounted)
                            return;
                        // Under the drive: a journal's folder of its own that the copy will meet.
                        if (fails)
                            put(journals / J3 / "journal.json", "already here");
                        mounted = ::mount(drive.c_str(), journals.c_str(), nullptr, MS_BIND, nullptr) == 0;
                    });
                expect(mounted, name + ": the drive could not be mounted");
                expect(outcome.copied() != fails, name + ": the copy's outcome");
                expect(listingOf(drive) == driveBefore, name + ": the drive was touched");
                ::umount2(journals.c_str(), MNT_DETACH);
                Listing under = copiedIn(journals);
                if (fails)
                    expect(under == Listing{{J3, "folder"}, {J3 + "/journal.json", "already here"}},
                           name + ": the failed copy left something");
                else
                    expect(under.count(J3 + "/journal.json") && under.count("catalog.json") &&
                               under.size() == 11,
                           name + ": the copy is not whole under the drive");
            }
        }
        // A journals' folder the copy made, on a disk too small: taken away again, with the reason.
        const fs::path data = journals.parent_path();
        fs::remove_all(data);
        fs::create_directories(data);
        put(chosen / J2 / "images" / "big.png", std::string(512 * 1024, 'x'));
        if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256k") != 0)
            return wrong + "no tmpfs\n";
        const auto full = copyJournalsFolder(chosen, journals);
        expect(full.failure == JournalsCopyOutcome::Failure::system && full.error == ENOSPC,
               "a copy too big: " + std::string(std::strerror(full.error)));
        expect(!fs::exists(journals), "the journals' folder made by a failed copy is still there");
        ::umount2(data.c_str(), MNT_DETACH);
        return wrong;
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*report, "");
}

// A file the disk cannot read (a failing disk: every read gives an I/O error) is named, with the
// reason, and the rest is copied.
TEST_F(JournalsFolderCopyTest, AFileThatCannotBeReadIsNamed) {
    const fs::path image = sandbox / "disk.img";
    const fs::path disk = sandbox / "disk";
    fs::create_directories(disk);
    const std::string make =
        "truncate -s 4M '" + image.string() + "' && mkfs.ext4 -q '" + image.string() + "'";
    if (::geteuid() != 0 || std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no ext4 image here (needs root and mkfs.ext4)";
    put(chosen / J1 / "images" / "bad.png", "placeholder");
    const auto report = norvel::test::inPrivateMounts([&]() -> std::string {
        std::string wrong;
        const std::string mount = "mount -o loop '" + image.string() + "' '" + disk.string() + "'";
        if (std::system(mount.c_str()) != 0)
            return "the image could not be mounted";
        put(disk / "bad.png", "bytes on a failing disk");
        const fs::path bad = chosen / J1 / "images" / "bad.png";
        if (::mount((disk / "bad.png").c_str(), bad.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "the file could not be bound in place";
        constexpr unsigned long shutdown = _IOR('X', 125, __u32);
        __u32 noLogFlush = 2;
        const int fd = ::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::ioctl(fd, shutdown, &noLogFlush) != 0)
            wrong += "the file system could not be shut down: " + std::string(std::strerror(errno)) + "\n";
        if (fd >= 0)
            ::close(fd);
        // The disk itself cannot be listed: the rest of the sandbox is.
        const auto outside = [&] {
            return std::pair{listingOf(sandbox / "backup"), listingOf(sandbox / "outside")};
        };
        const auto before = outside();
        const auto outcome = copyJournalsFolder(chosen, journals);
        if (!outcome.copied())
            wrong += "the copy failed: " + outcome.name + "\n";
        if (outcome.leftOut.size() != 1 || outcome.leftOut[0].path != J1 + "/images/bad.png" ||
            outcome.leftOut[0].why != Why::unreadable || outcome.leftOut[0].error != EIO)
            wrong += "the unreadable file is not named with its reason\n";
        if (copiedIn(journals) != copied)
            wrong += "the rest was not copied\n";
        if (outside() != before)
            wrong += "something outside the journals' folder changed\n";
        ::umount2(bad.c_str(), MNT_DETACH);
        ::umount2(disk.c_str(), MNT_DETACH);
        return wrong;
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*report, "");
}

} // namespace
