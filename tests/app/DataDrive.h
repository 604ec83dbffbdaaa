#pragma once

#include "AppTestSupport.h"
#include "PrivateDesktop.h"

#include "support/StagedFile.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

// A journal of `days` days before today, one item a day whose body is `note` and the day's number.
inline norvel::JournalSnapshot journalOfDays(int days, const std::string& note) {
    norvel::JournalSnapshot journal;
    for (int d = 1; d <= days; ++d) {
        norvel::JournalEntry entry;
        entry.id = norvel::Uuid::generate();
        entry.date = JournalLibrary::startOfDay(QDate::currentDate().addDays(-d));
        entry.createdAt = entry.updatedAt = entry.date;
        norvel::JournalItem item;
        item.id = norvel::Uuid::generate();
        item.body = note + std::to_string(d);
        entry.items = {item};
        journal.entries.push_back(entry);
    }
    return journal;
}

// The journals a drive's tests stage most: "Swing" and "Scalping".
inline const norvel::Uuid kSwing = *norvel::Uuid::parse("3a7c1e5b-2d4f-4b6a-8c9d-0e1f2a3b4c5d");
inline const norvel::Uuid kScalping = *norvel::Uuid::parse("4b8d2f6c-3e5a-4c7b-9d0e-1f2a3b4c5d6e");

// The journal.json files below a folder holding `words`, by their paths there.
inline std::vector<std::string> journalsHolding(const std::filesystem::path& root, const std::string& words) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == "journal.json" &&
            norvel::readFileBytes(it->path()).value_or("").find(words) != std::string::npos)
            found.push_back(it->path().lexically_relative(root).string());
    return found;
}

// A journal to stage: its id and name in the catalog, and how many days before today it holds.
struct StagedJournal {
    norvel::Uuid id;
    const char* name;
    int days;
};

// A journals' folder as a drive or a backup holds it: a catalog listing `journals`, the first open,
// each journal's days (see journalOfDays) with its images/ and backups/ folders, and in images/ a
// "chart.png" holding `picture` and the journal's id, when given.
inline void stageJournalsIn(const norvel::JournalPaths& paths, const std::vector<StagedJournal>& journals,
                            const std::string& note,
                            const std::optional<std::string>& picture = std::nullopt) {
    norvel::JournalCatalogSnapshot catalog;
    catalog.activeJournalID = journals.front().id;
    std::filesystem::create_directories(paths.root);
    for (const StagedJournal& staged : journals) {
        norvel::JournalInfo info;
        info.id = staged.id;
        info.name = staged.name;
        info.createdAt = info.updatedAt = norvel::timeFromUnix(1767225600);
        catalog.journals.push_back(info);
        const norvel::JournalSnapshot journal = journalOfDays(staged.days, note);
        ASSERT_TRUE(
            norvel::test::stageFile(paths.journalJSON(staged.id), norvel::JournalSyncEncoding::encode(journal)));
        std::filesystem::create_directories(paths.imagesDirectory(staged.id));
        if (picture) {
            ASSERT_TRUE(norvel::test::stageFile(paths.imagesDirectory(staged.id) / "chart.png",
                                                *picture + staged.id.toString()));
        }
        std::filesystem::create_directories(paths.backupsDirectory(staged.id));
    }
    ASSERT_TRUE(norvel::test::stageCatalog(paths.root, catalog));
}

// Starts a process kept in `program`'s mount namespace: the test's mounts there stay reachable
// through it, and outlive the program. True once it is in that namespace.
inline bool keepMountNamespace(PrivateDesktop& desktop, QProcess* program, QProcess*& keeper, int timeoutMs = 20000) {
    keeper = desktop.start(QStringLiteral("nsenter"),
                           {QStringLiteral("-t"), QString::number(program->processId()), QStringLiteral("-m"),
                            QStringLiteral("--"), QStringLiteral("sleep"), QStringLiteral("infinity")},
                           desktop.environment());
    const auto namespaceOf = [](qint64 pid) {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", ec).string();
    };
    return waitUntil(
        [&] {
            return keeper->state() == QProcess::Running && program->state() == QProcess::Running &&
                   !namespaceOf(keeper->processId()).empty() &&
                   namespaceOf(keeper->processId()) == namespaceOf(program->processId());
        },
        timeoutMs);
}

// Starts the program with `args` in a mount namespace of its own, once `prepare` (a shell command
// given `$0` and `$1`, e.g. what to mount and where; none when empty) has run there. The shell and
// then the program take the place of `unshare`, so the process is the program's. The desktop's
// environment unless another is given.
inline QProcess*
startNorvelInOwnMounts(PrivateDesktop& desktop, const QString& prepare, const QString& first,
                       const QString& second, const QStringList& args,
                       const std::optional<QProcessEnvironment>& environment = std::nullopt) {
    const QString run = QStringLiteral("shift && exec \"$@\"");
    QStringList command{QStringLiteral("-m"),
                        QStringLiteral("--propagation"),
                        QStringLiteral("private"),
                        QStringLiteral("--"),
                        QStringLiteral("sh"),
                        QStringLiteral("-c"),
                        prepare.isEmpty() ? run : prepare + QStringLiteral(" && ") + run,
                        first,
                        second,
                        PrivateDesktop::norvel()};
    command += args;
    return desktop.start(QStringLiteral("unshare"), command,
                         environment ? *environment : desktop.environment());
}

// `path` as it is in the mount namespace of the kept process (keepMountNamespace), from outside it.
inline std::string inKeptNamespace(const QProcess* keeper, const QString& path) {
    return "/proc/" + std::to_string(keeper ? keeper->processId() : 0) + "/root" + path.toStdString();
}

// Runs `command` in the mount namespace of the kept process (keepMountNamespace); true when it ran and
// succeeded.
inline bool runInKeptNamespace(const QProcess* keeper, const QStringList& command) {
    if (!keeper || keeper->state() != QProcess::Running)
        return false;
    QProcess run;
    run.start(QStringLiteral("nsenter"),
              QStringList{QStringLiteral("-t"), QString::number(keeper->processId()), QStringLiteral("-m"),
                          QStringLiteral("--")} +
                  command);
    return run.waitForFinished(30000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

// Freezes and thaws the file system mounted at `mountPoint` in the namespace of a kept process
// (keepMountNamespace). Every freeze comes with a thaw of its own two minutes later, unless the test
// has thawed it by then: a drive left frozen would keep every process that touches it waiting in the
// kernel, past any time limit of the run. Thawed when it goes.
class DriveFreezer {
  public:
    DriveFreezer(QProcess*& keeper, QString mountPoint) : keeper(keeper), mountPoint(std::move(mountPoint)) {}
    ~DriveFreezer() { thaw(); }
    DriveFreezer(const DriveFreezer&) = delete;
    DriveFreezer& operator=(const DriveFreezer&) = delete;

    // Why a drive to freeze (an ext4 image on a loop device) cannot be had here; empty when it can.
    static QString unavailable() {
        if (::geteuid() != 0)
            return QStringLiteral("mounting a drive needs root");
        for (const char* tool : {"/usr/sbin/mkfs.ext4", "/usr/sbin/fsfreeze"})
            if (!std::filesystem::exists(tool))
                return QStringLiteral("%1 is missing").arg(QString::fromLatin1(tool));
        if (!std::filesystem::exists("/dev/loop-control"))
            return QStringLiteral("no loop devices here");
        return {};
    }

    bool freeze() {
        // Beside the mount point, seen alike from both namespaces: while it is there, this freeze stands.
        marker = mountPoint + QStringLiteral(".frozen-") + QString::number(++freezes);
        if (!QFile(marker).open(QIODevice::WriteOnly))
            return false;
        frozen = inNamespace(QStringLiteral("fsfreeze -f \"$0\" || exit 1\n"
                                            "(sleep 120; [ -e \"$1\" ] && fsfreeze -u \"$0\") </dev/null >/dev/null 2>&1 &"));
        if (!frozen)
            QFile::remove(marker);
        return frozen;
    }
    bool thaw() {
        if (frozen && inNamespace(QStringLiteral("fsfreeze -u \"$0\""))) {
            frozen = false;
            QFile::remove(marker);
        }
        return !frozen;
    }

  private:
    bool inNamespace(const QString& script) const {
        if (!keeper || keeper->state() != QProcess::Running)
            return false;
        QProcess run;
        run.start(QStringLiteral("nsenter"), {QStringLiteral("-t"), QString::number(keeper->processId()),
                                              QStringLiteral("-m"), QStringLiteral("--"), QStringLiteral("sh"),
                                              QStringLiteral("-c"), script, mountPoint, marker});
        return run.waitForFinished(30000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    }

    QProcess*& keeper;
    QString mountPoint;
    QString marker;
    int freezes = 0;
    bool frozen = false;
};

// The data folder on a 16 MiB ext4 image made from a staged folder, loop-mounted in the program's own
// mount namespace. A process kept in that namespace lets the test freeze and thaw the drive and read
// its files; the drive is thawed whatever way the test ends.
class FreezableDrive {
  public:
    explicit FreezableDrive(PrivateDesktop& desktop)
        : desktop(desktop), staged(desktop.path(QStringLiteral("staged"))),
          image(desktop.path(QStringLiteral("drive.img"))), mountPoint(desktop.path(QStringLiteral("data/norvel"))) {
        QDir().mkpath(staged + QStringLiteral("/Journals"));
        QDir().mkpath(mountPoint);
    }
    ~FreezableDrive() {
        freezer.thaw();
        if (keeper && keeper->state() == QProcess::Running) {
            keeper->kill();
            keeper->waitForFinished(10000);
        }
    }

    static QString unavailable() { return DriveFreezer::unavailable(); }

    // The journals as staged before the start.
    norvel::JournalPaths stagedPaths() const { return norvel::JournalPaths::inRoot((staged + QStringLiteral("/Journals")).toStdString()); }

    QProcess* startNorvel(const QStringList& args) {
        QProcess make;
        make.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("truncate -s 16M \"$1\" && mkfs.ext4 -q -d \"$0\" \"$1\""), staged,
                                          image});
        if (!make.waitForFinished(60000) || make.exitCode() != 0)
            return nullptr;
        program = startNorvelInOwnMounts(desktop, QStringLiteral("mount -o loop \"$0\" \"$1\""), image, mountPoint, args);
        return program;
    }

    // As PrivateDesktop::waitForPrimary; then a process is kept in the program's namespace.
    bool waitForPrimary(int timeoutMs = 20000) {
        // Its data folder, where it says which program it is, lies on the drive: the socket tells.
        if (!program || !waitUntil([&] {
                return program->state() == QProcess::Running && QFileInfo::exists(desktop.socketPath());
            }, timeoutMs))
            return false;
        return keepMountNamespace(desktop, program, keeper, timeoutMs);
    }

    bool freeze() { return freezer.freeze(); }
    bool thaw() { return freezer.thaw(); }

    // The program started again with `args` in the namespace the drive is mounted in, while the kept
    // process lives (after the first has ended).
    QProcess* startNorvelAgain(const QStringList& args) {
        if (!keeper || keeper->state() != QProcess::Running)
            return nullptr;
        return desktop.start(QStringLiteral("nsenter"),
                             QStringList{QStringLiteral("-t"), QString::number(keeper->processId()),
                                         QStringLiteral("-m"), QStringLiteral("--"), PrivateDesktop::norvel()} +
                                 args,
                             desktop.environment());
    }

    // The journals as they are on the drive, while the kept process lives.
    norvel::JournalPaths paths() const {
        return norvel::JournalPaths::inRoot(inKeptNamespace(keeper, mountPoint + QStringLiteral("/Journals")));
    }

    // `path` as it is in the program's mount namespace, while the kept process lives.
    std::string inNamespace(const QString& path) const { return inKeptNamespace(keeper, path); }

    // Runs `command` in the program's mount namespace (a mount over the drive's folders, say), through
    // the kept process; true when it ran and succeeded.
    bool runInNamespace(const QStringList& command) const { return runInKeptNamespace(keeper, command); }

  private:
    PrivateDesktop& desktop;
    QString staged;
    QString image;
    QString mountPoint;
    QProcess* program = nullptr;
    QProcess* keeper = nullptr;
    DriveFreezer freezer{keeper, mountPoint};
};

// The program's data folder (XDG_DATA_HOME/norvel), or only its journals' folder (…/norvel/Journals),
// kept on a drive: a folder of its own, bind-mounted in its place inside a mount namespace that the
// program alone lives in, so nothing reaches the machine. The test unplugs the drive (unmounts it) and
// plugs it in again from outside. The test reads the drive's files where they live, and the mount
// point as it stands bare is what the program finds there while the drive is away. Needs root;
// `unavailable()` says why it cannot be had.
class DataDrive {
  public:
    enum class Holds { dataFolder, journalsFolder };

    explicit DataDrive(PrivateDesktop& desktop, Holds holds = Holds::dataFolder)
        : desktop(desktop), holds(holds), drive(desktop.path(QStringLiteral("drive"))),
          mountPoint(desktop.path(holds == Holds::dataFolder ? QStringLiteral("data/norvel")
                                                             : QStringLiteral("data/norvel/Journals"))) {
        QDir().mkpath(drive);
        QDir().mkpath(mountPoint);
    }

    // Why the drive cannot be had here; empty when it can.
    static QString unavailable() {
        if (::geteuid() != 0)
            return QStringLiteral("mounting a drive needs root");
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            return QStringLiteral("no mount namespace of its own here (unshare -m failed)");
        return {};
    }

    // The program in a mount namespace of its own, the drive mounted in its place, or (`plugged`
    // false) not yet. The shell and then the program take the place of `unshare`, so the process is
    // the program's.
    QProcess* startNorvel(const QStringList& args, bool pluggedIn = true) {
        program = startNorvelInOwnMounts(desktop, pluggedIn ? QStringLiteral("mount --bind \"$0\" \"$1\"") : QString(),
                                         drive, mountPoint, args);
        plugged = pluggedIn;
        return program;
    }

    // The program's current-executable file: on the drive when the drive holds the data folder.
    QString executableFile() const {
        return holds == Holds::dataFolder ? drive + QStringLiteral("/current-executable")
                                          : desktop.path(QStringLiteral("data/norvel/current-executable"));
    }

    // As PrivateDesktop::waitForPrimary, with the program's files read on the drive.
    bool waitForPrimary(int timeoutMs = 10000) const {
        const QString executableFile = this->executableFile();
        return waitUntil(
            [&] {
                return program && program->state() == QProcess::Running &&
                       QFileInfo::exists(desktop.socketPath()) && QFileInfo::exists(executableFile);
            },
            timeoutMs);
    }

    bool unplug() {
        // A drive pulled out while a file on it is open is gone all the same: the lazy unmount is
        // the fallback.
        plugged = !(inNamespace({QStringLiteral("umount"), mountPoint}) ||
                    inNamespace({QStringLiteral("umount"), QStringLiteral("-l"), mountPoint}));
        return !plugged;
    }
    bool plugIn() {
        plugged = inNamespace({QStringLiteral("mount"), QStringLiteral("--bind"), drive, mountPoint});
        return plugged;
    }
    bool isPlugged() const { return plugged; }

    // The journals as they are on the drive.
    norvel::JournalPaths paths() const {
        return norvel::JournalPaths::inRoot(
            (holds == Holds::dataFolder ? drive + QStringLiteral("/Journals") : drive).toStdString());
    }
    QString drivePath() const { return drive; }
    // Whatever the program made on the bare mount point.
    QStringList leftOnMountPoint() const {
        return QDir(mountPoint).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

  private:
    bool inNamespace(QStringList command) const {
        if (!program || program->state() != QProcess::Running)
            return false;
        QProcess run;
        command.prepend(QStringLiteral("-m"));
        command.prepend(QString::number(program->processId()));
        command.prepend(QStringLiteral("-t"));
        run.start(QStringLiteral("nsenter"), command);
        return run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    }

    PrivateDesktop& desktop;
    Holds holds;
    QString drive;
    QString mountPoint;
    QProcess* program = nullptr;
    bool plugged = false;
};

// The journals' folder (XDG_DATA_HOME/norvel/Journals) on a small disk of its own: a tmpfs mounted in
// its place inside a mount namespace that the program alone lives in, given what the test staged and,
// when asked, filled to its last byte before the program starts. The disk exists only in that
// namespace: the test reaches it through /proc/<pid>/root of a process kept there, which outlives the
// program so that the disk can still be read after the end. Needs root, as DataDrive does.
class SmallDisk {
  public:
    explicit SmallDisk(PrivateDesktop& desktop, int kibibytes = 256)
        : desktop(desktop), staged(desktop.path(QStringLiteral("staged"))),
          mountPoint(desktop.path(QStringLiteral("data/norvel/Journals"))), kibibytes(kibibytes) {}

    // Where the test lays out the journals before the start; they are copied onto the disk.
    norvel::JournalPaths stagedPaths() const { return norvel::JournalPaths::inRoot(staged.toStdString()); }

    // The program with the disk at its journals' folder. A filler file takes whatever room is left
    // once the staged journals are on it; the shell and then the program take the place of
    // `unshare`, so the process is the program's.
    QProcess* startNorvel(const QStringList& args, bool full) {
        QDir().mkpath(staged);
        QDir().mkpath(mountPoint);
        const QString fill =
            full ? QStringLiteral(" && { dd if=/dev/zero of=\"$1/%1\" bs=4k 2>/dev/null; true; }")
                       .arg(QString::fromLatin1(kFiller))
                 : QString();
        program = startNorvelInOwnMounts(
            desktop,
            QStringLiteral("mount -t tmpfs -o size=%1k norvel-disk \"$1\" && cp -a \"$0/.\" \"$1/\"").arg(kibibytes) + fill,
            staged, mountPoint, args);
        return program;
    }

    // As PrivateDesktop::waitForPrimary; then a process is kept in the program's namespace, holding
    // the disk for the test.
    bool waitForPrimary(int timeoutMs = 20000) {
        if (!desktop.waitForPrimary(program, timeoutMs))
            return false;
        return keepMountNamespace(desktop, program, keeper, timeoutMs);
    }

    // The journals as the program finds them on the disk, while the kept process lives.
    norvel::JournalPaths paths() const {
        return norvel::JournalPaths::inRoot(inKeptNamespace(keeper, mountPoint));
    }
    std::filesystem::path filler() const { return paths().root / kFiller; }

    // Bytes the program could still write on the disk; -1 when it cannot be told.
    long long room() const {
        struct statvfs disk {};
        if (::statvfs(paths().root.c_str(), &disk) != 0)
            return -1;
        return static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
    }

  private:
    static constexpr const char* kFiller = ".filler";

    PrivateDesktop& desktop;
    QString staged;
    QString mountPoint;
    int kibibytes;
    QProcess* program = nullptr;
    QProcess* keeper = nullptr;
};
