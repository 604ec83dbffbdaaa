// The program itself with its journals' drive away at the start: the trader copies in an older backup
// of the same journals from the missing-folder page, and the drive is connected again in the middle of
// the copy. The drive's journals are never touched, and the window ends showing them.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "support/StagedFile.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalsFolderCopy.h"
#include "core/JournalsKeptRecord.h"
#include "library/JournalLibrary.h"

#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSettings>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Holds the program's first opening of one file until released: a permission event of fanotify, so
// the program waits in the kernel at that exact step. Every other opening is let through at once; a
// held one goes on when the hold ends, however the test ends.
class OpenHold {
  public:
    OpenHold(const fs::path& file, qint64 program)
        : program(program),
          group(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC)) {
        marked =
            group >= 0 && ::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) == 0;
    }
    ~OpenHold() {
        release();
        if (group >= 0)
            ::close(group);
    }
    OpenHold(const OpenHold&) = delete;
    OpenHold& operator=(const OpenHold&) = delete;

    bool isMarked() const { return marked; }

    // Answers what has come; true once the program's opening is held.
    bool held() {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(group, buffer, sizeof buffer);
            if (n <= 0)
                break;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (heldFd < 0 && event->pid == program)
                    heldFd = event->fd;
                else
                    answer(event->fd);
            }
        }
        return heldFd >= 0;
    }
    void release() {
        if (heldFd >= 0)
            answer(heldFd);
        heldFd = -1;
    }

  private:
    void answer(int fd) const {
        const fanotify_response response{fd, FAN_ALLOW};
        [[maybe_unused]] const ssize_t written = ::write(group, &response, sizeof response);
        ::close(fd);
    }

    qint64 program;
    int group;
    bool marked = false;
    int heldFd = -1;
};

// Whether a thread of the process waits for a frozen file system.
bool aThreadWaitsForAFrozenDisk(qint64 pid) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        if (sleepingIn(pid, std::stoll(it->path().filename().string())).find("percpu_rwsem") !=
            std::string::npos)
            return true;
    return false;
}

// Where each thread of the process sleeps, for a failure's message.
std::string whereThreadsSleep(qint64 pid) {
    std::string where;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        const qint64 task = std::stoll(it->path().filename().string());
        where +=
            std::to_string(task) + (task == pid ? " (the window's): " : ": ") + sleepingIn(pid, task) + "\n";
    }
    return where;
}

// Every file below `folder`, by its path there, with a checksum of its bytes; folders end in '/'.
std::map<std::string, QByteArray> checksumsBelow(const fs::path& folder) {
    std::map<std::string, QByteArray> sums;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = fs::relative(it->path(), folder).string();
        if (it->is_directory())
            sums[path + "/"] = {};
        else
            sums[path] = QCryptographicHash::hash(
                QByteArray::fromStdString(norvel::readFileBytes(it->path()).value_or("<unreadable>")),
                QCryptographicHash::Sha256);
    }
    return sums;
}

// The drive's journals and the backup's: the same three ids, the backup older, with fewer days. A
// copy takes them in the order of their ids.
const norvel::Uuid kSwingCopiedFirst = *norvel::Uuid::parse("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
const norvel::Uuid kScalpingCopiedSecond = *norvel::Uuid::parse("2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e");
const norvel::Uuid kBreakoutsCopiedLast = *norvel::Uuid::parse("3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f");

void stageJournals(const norvel::JournalPaths& paths, const std::vector<int>& days, const std::string& note) {
    const std::vector<StagedJournal> journals = {{kSwingCopiedFirst, "Swing", days[0]},
                                                 {kScalpingCopiedSecond, "Scalping", days[1]},
                                                 {kBreakoutsCopiedLast, "Breakouts", days[2]}};
    stageJournalsIn(paths, journals, note + " day ", note + " chart ");
}

// The confirm's strong button, the page's only amber: the middle of the amber in the page area of
// the window's look; null when there is none.
std::optional<QPoint> strongButtonIn(const QImage& look) {
    const QRect page(462, 80, 549, 720);
    QRect amber;
    for (int y = page.top(); y <= page.bottom() && y < look.height(); ++y)
        for (int x = page.left(); x <= page.right() && x < look.width(); ++x) {
            const QColor colour = look.pixelColor(x, y);
            if (colour.red() > 200 && colour.green() > 120 && colour.blue() < 100)
                amber |= QRect(x, y, 1, 1);
        }
    if (amber.width() < 40 || amber.height() < 16)
        return std::nullopt;
    return amber.center();
}

// The window's language.
class ProgramDriveBackMidCopy
    : public DrivenDesktopTest<FreezableDrive, ::testing::TestWithParam<const char*>> {};

// The journals' drive (a folder bind-mounted at the journals' folder) is away at the start; the data
// folder holding that mount point is a disk of its own that can be frozen. The trader chooses "choose
// another folder", goes to an older backup of the same journals and confirms the copy. The copy is
// held as it opens the second journal's journal.json: the first journal's folder is made and staged,
// the second's begun. The disk is frozen, the copy let go (it waits at its next write), the drive is
// mounted again at the journals' folder, and the disk thawed. The drive keeps every file byte for
// byte, nothing of the copy is on it, and the window shows the drive's journals as a start on the
// drive shows them. The copy lies complete in the folder it opened, hidden under the drive.
TEST_P(ProgramDriveBackMidCopy, TheDriveKeepsItsJournalsAndTheWindowShowsThem) {
    const QString language = QString::fromLatin1(GetParam());
    if (language == QStringLiteral("en"))
        setProgramLanguage(desktop, QStringLiteral("en"));
    const QString journalsFolder = desktop.path(QStringLiteral("data/norvel/Journals"));
    ASSERT_TRUE(
        norvel::JournalsKeptRecord(desktop.path(QStringLiteral("config/norvel/journals-kept")).toStdString())
            .add(journalsFolder.toStdString()));
    const fs::path driveFolder = desktop.path(QStringLiteral("drive")).toStdString();
    const auto drivePaths = norvel::JournalPaths::inRoot(driveFolder);
    stageJournals(drivePaths, {60, 2, 5}, "drive");
    const fs::path backupFolder = desktop.path(QStringLiteral("backup")).toStdString();
    const auto backupPaths = norvel::JournalPaths::inRoot(backupFolder / "Journals");
    stageJournals(backupPaths, {40, 1, 3}, "backup");
    const auto onDrive = checksumsBelow(driveFolder);
    const auto inBackup = checksumsBelow(backupFolder);

    FreezableDrive disk(desktop); // the data folder, holding the journals' folder, bare
    QProcess* primary = disk.startNorvel({QStringLiteral("--journal")});
    ASSERT_NE(primary, nullptr) << "the disk's image could not be made";
    ASSERT_TRUE(disk.waitForPrimary()) << primary->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }));
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    const auto whole = [&] { return windows.grab(window, kWholeWindow); };
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    const QString shot = QStringLiteral(NORVEL_SCREENSHOT_DIR "/drive-back-mid-copy-%1-") + language;
    const auto save = [&](const char* step) {
        settledLook(whole).save(shot.arg(QString::fromLatin1(step)) + QStringLiteral(".png"));
    };
    ASSERT_TRUE(waitUntil([&] { return holdsInk(whole()); })) << "the window is not drawn";
    save("missing");

    // The folder dialog, its path typed as a trader types one (Ctrl+L), and its own button.
    const QPoint chooseAnotherFolder = chooseAnotherFolderButton(language == QStringLiteral("en"));
    ASSERT_TRUE(changesTheLook(whole, [&] { input.click(window, chooseAnotherFolder); }))
        << "no folder dialog";
    save("dialog");
    // The backup's journals' folder, the only one there.
    const std::string unchosen =
        chooseFirstFolderIn(whole, input, window, QString::fromStdString(backupFolder.string()),
                            [&] { save("dialog-at-backup"); });
    ASSERT_TRUE(unchosen.empty()) << unchosen;
    save("confirm");

    // Held while it stands: the test reads the chosen folder only once it is gone.
    std::optional<OpenHold> hold(std::in_place, backupPaths.journalJSON(kScalpingCopiedSecond),
                                 primary->processId());
    ASSERT_TRUE(hold->isMarked()) << "fanotify cannot hold an opening here: " << std::strerror(errno);
    const auto copyAndOpen = strongButtonIn(settledLook(whole));
    ASSERT_TRUE(copyAndOpen.has_value()) << "no button to confirm with";
    input.click(window, *copyAndOpen);
    ASSERT_TRUE(waitUntil([&] { return hold->held(); })) << "the copy never read the second journal";
    // The first journal staged whole, the second begun; nothing moved in yet.
    const fs::path bare = disk.paths().root;
    std::vector<std::string> staging;
    for (const auto& entry : fs::directory_iterator(bare))
        staging.push_back(entry.path().filename().string());
    ASSERT_EQ(staging.size(), 1u) << ::testing::PrintToString(staging);
    EXPECT_EQ(staging.front().rfind(norvel::journalsCopyStagingPrefix, 0), 0u) << staging.front();
    EXPECT_TRUE(fs::exists(bare / staging.front() / kSwingCopiedFirst.toString() / "journal.json"));
    EXPECT_TRUE(fs::exists(bare / staging.front() / kScalpingCopiedSecond.toString()));
    const QImage copying = settledLook(whole);
    save("copying");

    ASSERT_TRUE(disk.freeze()) << "the disk could not be frozen";
    hold.reset();
    ASSERT_TRUE(waitUntil([&] { return aThreadWaitsForAFrozenDisk(primary->processId()); }))
        << "the copy does not wait for the frozen disk";
    ASSERT_TRUE(disk.runInNamespace({QStringLiteral("mount"), QStringLiteral("--bind"),
                                     QString::fromStdString(driveFolder.string()), journalsFolder}))
        << "the drive could not be mounted again";
    ASSERT_TRUE(disk.thaw());

    // The window leaves the confirm and shows the drive's journals.
    ASSERT_TRUE(waitUntil([&] { return whole() != copying; })) << "the window stayed on the confirm\n"
                                                               << whereThreadsSleep(primary->processId());
    const QImage list = settledLook([&] { return windows.grab(window, kJournalListArea); }, 1000);
    save("after");
    EXPECT_EQ(checksumsBelow(driveFolder), onDrive) << "the drive's journals changed";
    EXPECT_EQ(checksumsBelow(backupFolder), inBackup) << "the chosen folder changed";

    ::kill(pid_t(primary->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(checksumsBelow(driveFolder), onDrive) << "the drive's journals changed at the end";
    // The copy went whole into the folder it opened, now under the drive.
    ASSERT_TRUE(disk.runInNamespace({QStringLiteral("umount"), journalsFolder}));
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(bare))
        copied.push_back(entry.path().filename().string());
    std::vector<std::string> chosen;
    for (const auto& entry : fs::directory_iterator(backupPaths.root))
        chosen.push_back(entry.path().filename().string());
    std::sort(copied.begin(), copied.end());
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(copied, chosen);

    // A start on the drive, mounted again over the copy, lists the same journals, each with its days.
    ASSERT_TRUE(disk.runInNamespace({QStringLiteral("mount"), QStringLiteral("--bind"),
                                     QString::fromStdString(driveFolder.string()), journalsFolder}))
        << "the drive could not be mounted again";
    QProcess* next = disk.startNorvelAgain({QStringLiteral("--journal")});
    ASSERT_NE(next, nullptr);
    // Its data folder lies on the drive, out of sight here: the socket tells.
    ASSERT_TRUE(waitUntil([&] { return next->state() == QProcess::Running && QFileInfo::exists(desktop.socketPath()); },
                          20000))
        << next->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(next->processId(), kJournalTitle); }));
    const quint32 nextWindow = windows.findShown(next->processId(), kJournalTitle)->id;
    const QImage nextList = settledLook([&] { return windows.grab(nextWindow, kJournalListArea); }, 1000);
    settledLook([&] {
        return windows.grab(nextWindow, kWholeWindow);
    }).save(shot.arg(QStringLiteral("next-start")) + QStringLiteral(".png"));
    EXPECT_EQ(list, nextList) << "the journals listed after the copy are not the drive's";
    if (list != nextList) {
        list.save(shot.arg(QStringLiteral("list-after")) + QStringLiteral(".png"));
        nextList.save(shot.arg(QStringLiteral("list-next-start")) + QStringLiteral(".png"));
    }
    ::kill(pid_t(next->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return next->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(checksumsBelow(driveFolder), onDrive);
}

INSTANTIATE_TEST_SUITE_P(Languages, ProgramDriveBackMidCopy, ::testing::Values("zh", "en"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
