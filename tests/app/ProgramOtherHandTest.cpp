// The program itself beside another hand on its journals: an older copy of the journals' folder put
// back by rsync while it runs, another computer's file brought by a real Syncthing pair, and the
// trader's own drive changed on another computer and plugged in again while words wait. Every word saved stays, each item comes once unless both sides changed it, a
// removal made there stands, and the window says what was taken.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "support/StagedFile.h"

#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"
#include "sync/JournalSyncRecords.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const norvel::Uuid kSwing = *norvel::Uuid::parse("5c9e3a7d-4f6b-4d8c-8e1f-2a3b4c5d6e7f");

// The words of the drive's journal before anyone types: yesterday's three items, and one the day before.
const std::vector<std::string> kStagedBodies{"alpha from the drive", "beta from the drive", "gamma from the drive",
                                             "delta from the drive"};

norvel::JournalItem itemOf(const std::string& body) {
    norvel::JournalItem item;
    item.id = norvel::Uuid::generate();
    item.body = body;
    return item;
}

void stageSwing(const norvel::JournalPaths& paths) {
    norvel::JournalSnapshot journal;
    for (int daysBack : {1, 2}) {
        norvel::JournalEntry day;
        day.id = norvel::Uuid::generate();
        day.date = JournalLibrary::startOfDay(QDate::currentDate().addDays(-daysBack));
        day.createdAt = day.updatedAt = day.date;
        if (daysBack == 1)
            day.items = {itemOf(kStagedBodies[0]), itemOf(kStagedBodies[1]), itemOf(kStagedBodies[2])};
        else
            day.items = {itemOf(kStagedBodies[3])};
        journal.entries.push_back(day);
    }
    ASSERT_TRUE(norvel::test::stageFile(paths.journalJSON(kSwing), norvel::JournalSyncEncoding::encode(journal)));
    norvel::JournalCatalogSnapshot catalog;
    catalog.activeJournalID = kSwing;
    norvel::JournalInfo info;
    info.id = kSwing;
    info.name = "Swing";
    info.createdAt = info.updatedAt = norvel::timeFromUnix(1767225600);
    catalog.journals.push_back(info);
    ASSERT_TRUE(norvel::test::stageCatalog(paths.root, catalog));
}

// How often a body is in journal.json, as a whole string.
std::size_t timesIn(const std::string& text, const std::string& body) {
    const std::string quoted = "\"" + body + "\"";
    std::size_t found = 0;
    for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1))
        ++found;
    return found;
}

// This computer's journals' folder and another computer's kept in step by a real Syncthing pair on
// 127.0.0.1, each side with a home, a port and a config of its own: no discovery, relays, NAT,
// upgrades or reports, a rescan every second beside the file watcher.
class SyncthingPair {
  public:
    explicit SyncthingPair(PrivateDesktop& desktop) : desktop(desktop) {}

    static QString unavailable() {
        return QStandardPaths::findExecutable(QStringLiteral("syncthing")).isEmpty() ? QStringLiteral("no syncthing here")
                                                                                     : QString();
    }

    // Empty once both run, else what failed.
    std::string start(const QString& here, const QString& there) {
        const QString folders[2] = {here, there};
        QString ids[2];
        int ports[2];
        for (int side : {0, 1}) {
            QDir().mkpath(folders[side] + QStringLiteral("/.stfolder"));
            QProcess generate;
            generate.setProcessChannelMode(QProcess::MergedChannels);
            generate.start(QStringLiteral("syncthing"),
                           {QStringLiteral("generate"), QStringLiteral("--home=") + home(side),
                            QStringLiteral("--no-default-folder")});
            if (!generate.waitForFinished(60000) || generate.exitCode() != 0)
                return "syncthing generate failed";
            const QString said = QString::fromUtf8(generate.readAll());
            const qsizetype at = said.indexOf(QStringLiteral("Device ID: "));
            if (at < 0)
                return "no device id: " + said.toStdString();
            ids[side] = said.mid(at + 11, 63);
            ports[side] = freePort();
            if (ports[side] == 0)
                return "no free port";
        }
        for (int side : {0, 1}) {
            const int other = 1 - side;
            const QString config =
                QStringLiteral(
                    "<configuration version=\"36\">\n"
                    "  <folder id=\"journals\" label=\"journals\" path=\"%1\" type=\"sendreceive\" rescanIntervalS=\"1\"\n"
                    "          fsWatcherEnabled=\"true\" fsWatcherDelayS=\"1\">\n"
                    "    <device id=\"%2\"></device>\n    <device id=\"%3\"></device>\n  </folder>\n"
                    "  <device id=\"%2\" name=\"this\"><address>dynamic</address></device>\n"
                    "  <device id=\"%3\" name=\"other\"><address>tcp://127.0.0.1:%5</address></device>\n"
                    "  <gui enabled=\"false\"></gui>\n"
                    "  <options>\n"
                    "    <listenAddress>tcp://127.0.0.1:%4</listenAddress>\n"
                    "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
                    "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
                    "    <relaysEnabled>false</relaysEnabled>\n    <natEnabled>false</natEnabled>\n"
                    "    <urAccepted>-1</urAccepted>\n    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
                    "    <crashReportingEnabled>false</crashReportingEnabled>\n    <startBrowser>false</startBrowser>\n"
                    "  </options>\n</configuration>\n")
                    .arg(folders[side], ids[side], ids[other])
                    .arg(ports[side])
                    .arg(ports[other]);
            QFile file(home(side) + QStringLiteral("/config.xml"));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
                return "the config could not be written";
        }
        for (int side : {0, 1})
            if (!serve(side))
                return "syncthing did not start";
        return {};
    }
    // One side's Syncthing stopped, as on a computer switched off, and started again as it was.
    bool stop(int side) {
        QProcess* process = running[side];
        if (!process || process->state() == QProcess::NotRunning)
            return false;
        process->terminate();
        return process->waitForFinished(20000);
    }
    bool resume(int side) { return serve(side); }
    ~SyncthingPair() {
        for (QProcess* side : running)
            if (side && side->state() != QProcess::NotRunning) {
                side->terminate();
                side->waitForFinished(20000);
            }
    }

  private:
    bool serve(int side) {
        QProcessEnvironment environment = desktop.environment();
        environment.insert(QStringLiteral("STNOUPGRADE"), QStringLiteral("1"));
        running[side] = desktop.start(QStringLiteral("syncthing"),
                                      {QStringLiteral("serve"), QStringLiteral("--home=") + home(side),
                                       QStringLiteral("--no-browser"), QStringLiteral("--no-restart")},
                                      environment);
        return running[side]->waitForStarted(20000);
    }
    QString home(int side) const {
        return desktop.path(side == 0 ? QStringLiteral("syncthing-here") : QStringLiteral("syncthing-there"));
    }
    // A port no one listens on now.
    static int freePort() {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(socket);
        return port;
    }

    PrivateDesktop& desktop;
    QProcess* running[2] = {nullptr, nullptr};
};

struct Case {
    Language language;
    const char* name;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ProgramOtherHand : public LanguageCaseTest<DataDrive, Case> {
  protected:
    QString shot(const QString& what) const { return shotOf("other-hand", what); }
    QImage whole() const { return windows.grab(window, kWholeWindow); }
    std::string journalOnDrive() const {
        return norvel::readFileBytes(drive.paths().journalJSON(kSwing)).value_or("");
    }

    // An earlier session on the drive notes where the journals are kept and what it read there; then the
    // program of the test, its window shown, today's page begun and `words` typed and saved on the drive.
    void startAndType(const std::string& words) {
        stageSwing(drive.paths());
        QProcess* earlier = drive.startNorvel({});
        ASSERT_TRUE(drive.waitForPrimary(20000)) << earlier->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil(
            [&] { return QFileInfo::exists(desktop.path(QStringLiteral("config/norvel/journals-kept"))); }));
        end(earlier);
        QFile::remove(drive.executableFile());

        program = drive.startNorvel({QStringLiteral("--journal")});
        ASSERT_TRUE(drive.waitForPrimary(20000)) << program->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return windows.isShown(program->processId(), kJournalTitle); }));
        window = windows.findShown(program->processId(), kJournalTitle)->id;
        ASSERT_TRUE(openTodaysPage(windows, input, window));
        input.click(window, kFirstBody);
        ASSERT_TRUE(input.type(window, QString::fromStdString(words)));
        ASSERT_TRUE(waitUntil([&] { return timesIn(journalOnDrive(), words) == 1; }, 30000))
            << "the words typed were not saved";
        toolbar = settledLook([&] { return whole(); }).pixel(2, 2);
    }

    // Typed where the caret is; the page goes on until the journal on the drive holds `all` once.
    void typeOn(const std::string& words, const std::string& all) {
        ASSERT_TRUE(input.type(window, QString::fromStdString(words)));
        ASSERT_TRUE(waitUntil([&] { return timesIn(journalOnDrive(), all) == 1; }, 30000))
            << "not saved: " << all << "\n" << journalOnDrive();
    }

    // A banner above the toolbar, seen settled; its height.
    int bannerShown(const QString& name) {
        if (!waitUntil([&] { return whole().pixel(2, 2) != toolbar; }, 30000))
            return 0;
        const QImage banner = settledLook([&] { return whole(); });
        banner.save(shot(name));
        bannerColour = banner.pixel(2, 2);
        int height = 2;
        while (height < banner.height() && banner.pixel(2, height) == bannerColour)
            ++height;
        return height;
    }

    void end(QProcess* which) {
        ::kill(pid_t(which->processId()), SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return which->state() == QProcess::NotRunning; }, kQuitWaitMs));
        EXPECT_EQ(which->exitStatus(), QProcess::NormalExit);
    }

    DataDrive drive{desktop, DataDrive::Holds::journalsFolder};
    QProcess* program = nullptr;
    quint32 window = 0;
    QRgb toolbar = 0;
    QRgb bannerColour = 0;
};

// A copy of the journals' folder taken after words were saved; more words saved; the copy put back by
// `rsync -a --delete` while the program runs, and more typed. Every word saved stays, each item once,
// and the window says the file held nothing to take in.
TEST_P(ProgramOtherHand, AnOlderCopyPutBackByRsyncLosesNoSavedWord) {
    if (QStandardPaths::findExecutable(QStringLiteral("rsync")).isEmpty())
        GTEST_SKIP() << "no rsync here";
    const std::string first = "typed before the copy";
    startAndType(first);
    if (HasFatalFailure())
        return;
    const QString older = desktop.path(QStringLiteral("older"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), drive.drivePath(), older}), 0);
    const std::string second = first + " then after it";
    typeOn(" then after it", second);
    if (HasFatalFailure())
        return;

    ASSERT_EQ(QProcess::execute(QStringLiteral("rsync"),
                                {QStringLiteral("-a"), QStringLiteral("--delete"), older + QStringLiteral("/"),
                                 drive.drivePath() + QStringLiteral("/")}),
              0);
    ASSERT_EQ(timesIn(journalOnDrive(), second), 0u) << "the older copy was not put back";
    const std::string third = second + " and after the restore";
    typeOn(" and after the restore", third);
    if (HasFatalFailure())
        return;
    ASSERT_GT(bannerShown(QStringLiteral("older-copy-banner")), 20) << "the window said nothing of the older copy";

    end(program);
    const std::string written = journalOnDrive();
    EXPECT_EQ(timesIn(written, third), 1u) << written;
    for (const std::string& earlier : {first, second})
        EXPECT_EQ(timesIn(written, earlier), 0u) << earlier << "\n" << written;
    for (const std::string& body : kStagedBodies)
        EXPECT_EQ(timesIn(written, body), 1u) << body << "\n" << written;
}

// The trader's own drive pulled out while words wait, changed on another computer (words added to two
// items, an item removed, from what Norvel last wrote there) and plugged in again: the banner and the
// dialog name it as the trader's own drive changed elsewhere; the confirm merges from what Norvel last
// wrote there, so each item comes once, the removal stands, and the waiting words are in.
TEST_P(ProgramOtherHand, TheOwnDriveChangedElsewhereIsBroughtBackEachItemOnce) {
    const std::string typed = "typed here";
    startAndType(typed);
    if (HasFatalFailure())
        return;
    const auto savedState = [&] { return windows.grab(window, kSavedStateArea); };
    const QImage saved = settledLook(savedState);
    ASSERT_FALSE(saved.isNull());
    ASSERT_TRUE(drive.unplug()) << "the drive could not be unmounted";
    const std::string waiting = typed + " and while away";
    ASSERT_TRUE(input.type(window, QStringLiteral(" and while away")));
    ASSERT_TRUE(waitUntil([&] {
        const QImage now = savedState();
        return !now.isNull() && now != saved;
    }, 30000)) << "the page went on saying saved";

    // On another computer, from the file Norvel last wrote: alpha and delta get words, gamma goes.
    const std::string elsewhere = " and from elsewhere";
    {
        norvel::JournalSnapshot journal = norvel::JournalSyncEncoding::decodeSnapshot(journalOnDrive());
        const norvel::TimePoint now = norvel::timeFromUnix(std::time(nullptr));
        for (norvel::JournalEntry& day : journal.entries) {
            for (norvel::JournalItem& item : day.items)
                if (item.body == kStagedBodies[0] || item.body == kStagedBodies[3]) {
                    item.body += elsewhere;
                    day.updatedAt = now;
                }
            if (std::erase_if(day.items, [](const auto& item) { return item.body == kStagedBodies[2]; }))
                day.updatedAt = now;
        }
        ASSERT_TRUE(norvel::test::stageFile(drive.paths().journalJSON(kSwing), norvel::JournalSyncEncoding::encode(journal)));
    }

    ASSERT_TRUE(drive.plugIn()) << "the drive could not be mounted again";
    const int bannerHeight = bannerShown(QStringLiteral("own-drive-banner"));
    ASSERT_GT(bannerHeight, 20) << "no banner said the drive is back";
    ASSERT_LT(bannerHeight, 120);
    EXPECT_EQ(timesIn(journalOnDrive(), waiting), 0u) << "the drive was written before any confirm";

    const auto look = [&] { return whole(); };
    ASSERT_TRUE(changesTheLook(look, [&] { input.click(window, QPoint(1280 - 8 - 24, bannerHeight / 2)); }))
        << "the banner's button opened nothing";
    const QImage dialog = settledLook(look);
    dialog.save(shot(QStringLiteral("own-drive-dialog")));
    const QPoint confirm = strongButtonIn(dialog, kDriveBackCardArea);
    ASSERT_FALSE(confirm.isNull()) << "the dialog has no button to confirm";
    input.click(window, confirm);
    ASSERT_TRUE(waitUntil([&] { return timesIn(journalOnDrive(), waiting) == 1; }, 30000))
        << "the waiting words were not brought: " << journalOnDrive();
    ASSERT_TRUE(waitUntil([&] { return whole().pixel(2, 2) != bannerColour; }, 30000)) << "the banner stays";
    settledLook(look).save(shot(QStringLiteral("own-drive-brought")));

    end(program);
    const std::string written = journalOnDrive();
    for (const std::string& once : {waiting, kStagedBodies[0] + elsewhere, kStagedBodies[1], kStagedBodies[3] + elsewhere})
        EXPECT_EQ(timesIn(written, once), 1u) << once << "\n" << written;
    for (const std::string& gone : {typed, kStagedBodies[0], kStagedBodies[2], kStagedBodies[3]})
        EXPECT_EQ(timesIn(written, gone), 0u) << gone << "\n" << written;
}

// Two computers whose journals' folders a real Syncthing pair keeps in step. Words saved here; at the
// same time the other computer saves words into another item of the version both last shared, its
// file newer, so the pair keeps that one and brings it here. The next words typed here merge it in:
// every word of both stays, each item once, the window says one change was taken, and the pair carries
// the merged file back until both folders hold the same bytes.
class ProgramSyncthingPair : public ProgramOtherHand {};

TEST_P(ProgramSyncthingPair, AnotherComputersFileMadeBeforeTheLastSaveLosesNoWordOfEither) {
    if (const QString why = SyncthingPair::unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const std::string shared = "shared words";
    startAndType(shared);
    if (HasFatalFailure())
        return;
    const QString there = desktop.path(QStringLiteral("other-computer/Journals"));
    const fs::path otherJournal = norvel::JournalPaths::inRoot(there.toStdString()).journalJSON(kSwing);
    const auto otherFile = [&] { return norvel::readFileBytes(otherJournal).value_or(""); };
    SyncthingPair pair(desktop);
    const std::string started = pair.start(drive.drivePath(), there);
    ASSERT_TRUE(started.empty()) << started;
    ASSERT_TRUE(waitUntil([&] { return otherFile() == journalOnDrive(); }, 120000))
        << "the pair did not bring the journal to the other computer";
    const std::string bothHad = otherFile();

    const std::string here = shared + " ca1";
    typeOn(" ca1", here);
    if (HasFatalFailure())
        return;
    // The other computer's Norvel, from the version both had: words into beta, its file renamed in.
    const std::string fromThere = kStagedBodies[1] + " cb1";
    {
        norvel::JournalSnapshot journal = norvel::JournalSyncEncoding::decodeSnapshot(bothHad);
        for (norvel::JournalEntry& day : journal.entries)
            for (norvel::JournalItem& item : day.items)
                if (item.body == kStagedBodies[1]) {
                    item.body = fromThere;
                    day.updatedAt = norvel::timeFromUnix(std::time(nullptr));
                }
        ASSERT_TRUE(norvel::test::stageFile(otherJournal, norvel::JournalSyncEncoding::encode(journal)));
    }
    ASSERT_TRUE(waitUntil([&] { return timesIn(journalOnDrive(), fromThere) == 1; }, 120000))
        << "the pair did not bring the other computer's file here";

    const std::string typedOn = here + " ca2";
    typeOn(" ca2", typedOn);
    if (HasFatalFailure())
        return;
    ASSERT_GT(bannerShown(QStringLiteral("syncthing-banner")), 20) << "the window said nothing of the merge";
    ASSERT_TRUE(waitUntil([&] { return otherFile() == journalOnDrive(); }, 120000))
        << "the two folders did not come to hold the same journal";
    const std::string written = journalOnDrive();
    for (const std::string& once : {typedOn, fromThere, kStagedBodies[0], kStagedBodies[2], kStagedBodies[3]})
        EXPECT_EQ(timesIn(written, once), 1u) << once << "\n" << written;
    for (const std::string& gone : {shared, here, kStagedBodies[1]})
        EXPECT_EQ(timesIn(written, gone), 0u) << gone << "\n" << written;
    end(program);
    EXPECT_EQ(journalOnDrive(), written) << "the end wrote another journal";
}

struct ComputersCase {
    Language language;
    bool otherTypesLast;
    const char* name;
};

void PrintTo(const ComputersCase& c, std::ostream* os) {
    *os << c.name;
}

// Nothing beyond the desktop: the journals in the data folder of the program's own home.
struct OwnDisk {
    static QString unavailable() { return {}; }
};

// The program on one or two computers, each with its desktop, its screen and the program running there,
// driven by keys and clicks.
class ProgramComputers : public LanguageCaseTest<OwnDisk, ComputersCase> {
  protected:
    void SetUp() override {
        CaseBase::SetUp();
        here = Computer{&desktop, qEnvironmentVariable("DISPLAY"), &windows, &input};
    }

    // One computer: its desktop, the screen its window is on, and the program running there.
    struct Computer {
        PrivateDesktop* desktop = nullptr;
        QString display;
        const X11Windows* windows = nullptr;
        const X11Input* input = nullptr;
        QProcess* program = nullptr;
        quint32 window = 0;
        QRgb toolbar = 0;

        QString journals() const { return desktop->path(QStringLiteral("data/norvel/Journals")); }
        norvel::JournalPaths paths() const { return norvel::JournalPaths::inRoot(journals().toStdString()); }
        std::string journal() const { return norvel::readFileBytes(paths().journalJSON(kSwing)).value_or(""); }
    };

    // The program started on `c`, its window shown with the newest day's sheet settled at the top.
    void startOn(Computer& c) {
        QFile::remove(c.desktop->path(QStringLiteral("data/norvel/current-executable")));
        QProcessEnvironment environment = c.desktop->environment();
        environment.insert(QStringLiteral("DISPLAY"), c.display);
        c.program = c.desktop->start(PrivateDesktop::norvel(), {QStringLiteral("--journal")}, environment);
        ASSERT_TRUE(c.desktop->waitForPrimary(c.program, 20000)) << c.program->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return c.windows->isShown(c.program->processId(), kJournalTitle); }));
        c.window = c.windows->findShown(c.program->processId(), kJournalTitle)->id;
        ASSERT_TRUE(waitUntil([&] { return sheetOnTop(c); }, 20000)) << "the newest day never came to the top";
        ASSERT_FALSE(settledLook([&] { return c.windows->grab(c.window, kPageArea); }).isNull());
        if (!c.toolbar)
            c.toolbar = c.windows->grab(c.window, kWholeWindow).pixel(2, 2);
    }

    // The newest day's sheet drawn at the top of the page, with the page's own colour above it.
    bool sheetOnTop(const Computer& c) const {
        const QImage page = c.windows->grab(c.window, QRect(kPageArea.x(), 60 + bannerHeight(c), kPageArea.width(), 12));
        if (page.isNull())
            return false;
        const QRgb paper = page.pixel(4, 2);
        const int middle = 736 - kPageArea.x();
        return page.pixel(middle, 2) == paper && page.pixel(middle, 6) != paper && page.pixel(middle, 9) != paper;
    }

    // How far a banner above the toolbar pushes the window's content down; 0 without one.
    int bannerHeight(const Computer& c) const {
        const QImage look = c.windows->grab(c.window, kWholeWindow);
        if (look.isNull() || !c.toolbar || look.pixel(2, 2) == c.toolbar)
            return 0;
        int height = 2;
        while (height < look.height() && look.pixel(2, height) == look.pixel(2, 2))
            ++height;
        return height;
    }

    // Words typed at the end of the body of yesterday's item `index` on `c`, until its journal.json
    // holds `whole` as that body.
    void typeInto(Computer& c, int index, const std::string& words, const std::string& whole, bool waitForSave = true) {
        const QImage settled = settledLook([&] { return c.windows->grab(c.window, kWholeWindow); });
        ASSERT_FALSE(settled.isNull());
        // A past day's first body, and the height of each item, with the day's sheet at the top; never
        // twice on one spot, where two clicks would make a double click however far apart.
        c.input->click(c.window, QPoint(560 + 40 * (++clicks % 8), bannerHeight(c) + 227 + index * 182));
        ASSERT_TRUE(c.input->key(c.window, 0xff57, 4)); // Ctrl+End
        if (waitForSave)
            typeOnAt(c, words, whole);
        else
            ASSERT_TRUE(c.input->type(c.window, QString::fromStdString(words)));
    }
    // Words typed where the caret is on `c`, until its journal.json holds `whole`.
    void typeOnAt(Computer& c, const std::string& words, const std::string& whole) {
        ASSERT_TRUE(c.input->type(c.window, QString::fromStdString(words)));
        ASSERT_TRUE(waitUntil([&] { return timesIn(c.journal(), whole) > 0; }, 30000))
            << "not saved: " << whole << "\n" << c.journal();
    }

    void end(Computer& c) {
        ::kill(pid_t(c.program->processId()), SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return c.program->state() == QProcess::NotRunning; }, kQuitWaitMs));
        EXPECT_EQ(c.program->exitStatus(), QProcess::NormalExit);
    }

    Computer here;
    int clicks = 0;
};

class ProgramSyncthingComputers : public ProgramComputers {
  protected:
    void SetUp() override {
        ProgramComputers::SetUp();
        if (IsSkipped())
            return;
        if (const QString why = SyncthingPair::unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        other.writeQuietSettings();
        // Both computers in the case's language (CaseBase sets neither).
        setProgramLanguage(desktop, GetParam().language);
        setProgramLanguage(other, GetParam().language);
        // The other computer's windows and keys are on a screen of its own: each window alone on its screen.
        const QByteArray mine = qgetenv("DISPLAY");
        qputenv("DISPLAY", otherScreen.display.toLocal8Bit());
        otherWindows = std::make_unique<X11Windows>();
        otherInput = std::make_unique<X11Input>();
        qputenv("DISPLAY", mine);
        ASSERT_FALSE(otherScreen.display.isEmpty()) << "no screen for the other computer";
        ASSERT_TRUE(other.hasBus() && otherWindows->isOpen() && otherInput->isOpen());
        there = Computer{&other, otherScreen.display, otherWindows.get(), otherInput.get()};
    }

    // The pair keeping the two computers' journals' folders in step.
    void startPair(SyncthingPair& pair) {
        const std::string started = pair.start(here.journals(), there.journals());
        ASSERT_TRUE(started.empty()) << started;
    }

    // What is wrong with a journal.json that should hold the two days with `bodies`, each once: empty
    // when nothing is.
    static std::string wrongIn(const std::string& text, const std::vector<std::string>& bodies) {
        std::string wrong;
        for (const std::string& body : bodies)
            if (const std::size_t times = timesIn(text, body); times != 1)
                wrong += "\"" + body + "\" " + std::to_string(times) + " times\n";
        const norvel::JournalSnapshot journal = norvel::JournalSyncEncoding::decodeSnapshot(text);
        std::size_t items = 0;
        for (const norvel::JournalEntry& day : journal.entries)
            items += day.items.size();
        if (journal.entries.size() != 2 || items != bodies.size())
            wrong += std::to_string(journal.entries.size()) + " days, " + std::to_string(items) + " items\n";
        return wrong;
    }
    // Waits until both computers' journal.json are alike and each holds `bodies` at least once; then
    // says what is wrong in either.
    std::string bothSettledWith(const std::vector<std::string>& bodies, int timeoutMs) {
        const auto arrived = [&] {
            const std::string mine = here.journal();
            if (mine.empty() || mine != there.journal())
                return false;
            for (const std::string& body : bodies)
                if (timesIn(mine, body) == 0)
                    return false;
            return true;
        };
        if (!waitUntil(arrived, timeoutMs))
            return "the words never came to both computers alike\nhere:\n" + here.journal() + "\nthere:\n" +
                   there.journal();
        const std::string mine = wrongIn(here.journal(), bodies);
        return mine.empty() ? std::string() : mine + here.journal();
    }

    PrivateDesktop other;
    OwnScreen otherScreen{QSize(1280, 800)};
    std::unique_ptr<X11Windows> otherWindows;
    std::unique_ptr<X11Input> otherInput;
    Computer there;
};

// Two computers, each with a Norvel of its own (its own home, XDG folders, bus and screen), whose
// journals' folders a real Syncthing pair keeps in step. The other computer's Syncthing is stopped; this
// one saves 71 times (a word into yesterday's first item, then 70 into its third, each saved before the
// next), and the other types into the second item meanwhile, before those saves or after them: its file
// is the older or the newer when the pair is joined again and keeps one of them. Both type once more
// and restart at once: both computers end with every word once and each item once. About a minute a
// row, most of it the saves.
TEST_P(ProgramSyncthingComputers, ManySavesApartThenJoinedAndRestartedKeepEveryWordOnceOnBoth) {
    stageSwing(here.paths());
    if (HasFatalFailure())
        return;
    SyncthingPair pair(desktop);
    ASSERT_NO_FATAL_FAILURE(startPair(pair));
    const auto inStep = [&] {
        const auto catalog = [](const Computer& c) { return norvel::readFileBytes(c.paths().catalogURL()); };
        return !here.journal().empty() && here.journal() == there.journal() && catalog(here) &&
               catalog(here) == catalog(there);
    };
    ASSERT_TRUE(waitUntil(inStep, 120000)) << "the pair did not bring the journals to the other computer";
    ASSERT_NO_FATAL_FAILURE(startOn(here));
    ASSERT_NO_FATAL_FAILURE(startOn(there));
    ASSERT_TRUE(waitUntil(inStep, 120000)) << "the two computers do not start alike";
    ASSERT_TRUE(pair.stop(1)) << "the other computer's Syncthing did not stop";

    const std::string fromThere = kStagedBodies[1] + " cb1";
    if (!GetParam().otherTypesLast) {
        ASSERT_NO_FATAL_FAILURE(typeInto(there, 1, " cb1", fromThere));
    }
    const std::string first = kStagedBodies[0] + " ca1";
    ASSERT_NO_FATAL_FAILURE(typeInto(here, 0, " ca1", first));
    std::string afternoon = kStagedBodies[2];
    for (int save = 1; save <= 70; ++save) {
        const std::string word = " w" + std::to_string(save);
        afternoon += word;
        if (save == 1) {
            ASSERT_NO_FATAL_FAILURE(typeInto(here, 2, word, afternoon));
        } else {
            ASSERT_NO_FATAL_FAILURE(typeOnAt(here, word, afternoon));
        }
    }
    if (GetParam().otherTypesLast) {
        ASSERT_NO_FATAL_FAILURE(typeInto(there, 1, " cb1", fromThere));
    }
    ASSERT_EQ(timesIn(there.journal(), first), 0u) << "the computers were not kept apart";

    // Joined: the pair keeps the newer file on both computers, the other as a conflict copy beside it.
    ASSERT_TRUE(pair.resume(1)) << "the other computer's Syncthing did not start again";
    ASSERT_TRUE(waitUntil([&] { return here.journal() == there.journal(); }, 180000))
        << "the pair did not bring either file to the other computer";

    // Both type once more, each save meeting a file made elsewhere, and restart at once: each start may
    // meet the other's file.
    const std::string lastHere = first + " ca2";
    const std::string lastThere = fromThere + " cb2";
    ASSERT_NO_FATAL_FAILURE(typeInto(here, 0, " ca2", lastHere, false));
    ASSERT_NO_FATAL_FAILURE(typeInto(there, 1, " cb2", lastThere));
    ASSERT_TRUE(waitUntil([&] { return timesIn(here.journal(), lastHere) > 0; }, 30000))
        << "not saved: " << lastHere << "\n" << here.journal();
    ASSERT_NO_FATAL_FAILURE(end(here));
    ASSERT_NO_FATAL_FAILURE(end(there));
    ASSERT_NO_FATAL_FAILURE(startOn(here));
    ASSERT_NO_FATAL_FAILURE(startOn(there));
    // A start reads the file as the pair left it then; one the pair brings after that read is merged at
    // the next read of it. Once the pair has settled, each computer starts again and reads it.
    ASSERT_TRUE(waitUntil([&] { return here.journal() == there.journal(); }, 180000))
        << "the pair did not settle after the restart";
    ASSERT_NO_FATAL_FAILURE(end(here));
    ASSERT_NO_FATAL_FAILURE(end(there));
    ASSERT_NO_FATAL_FAILURE(startOn(here));
    ASSERT_NO_FATAL_FAILURE(startOn(there));
    const std::string restarted = bothSettledWith({lastHere, lastThere, afternoon, kStagedBodies[3]}, 180000);
    EXPECT_TRUE(restarted.empty()) << restarted;
}

// The trader types s1 and s2 and quits; the config folder is copied aside; s3 is typed at the next run;
// the copy is put back, as a restore of an older home would. journal.json is Norvel's own later version:
// the next start shows the item once with every word, and says nothing of another hand.
class ProgramOlderConfig : public ProgramComputers {};

TEST_P(ProgramOlderConfig, AnOlderConfigFolderPutBackKeepsEachItemOnce) {
    stageSwing(here.paths());
    if (HasFatalFailure())
        return;
    const std::string first = kStagedBodies[0] + " s1";
    const std::string second = first + " s2";
    const std::string third = second + " s3";
    ASSERT_NO_FATAL_FAILURE(startOn(here));
    ASSERT_NO_FATAL_FAILURE(typeInto(here, 0, " s1", first));
    ASSERT_NO_FATAL_FAILURE(typeOnAt(here, " s2", second));
    ASSERT_NO_FATAL_FAILURE(end(here));
    const QString config = desktop.path(QStringLiteral("config/norvel"));
    const QString aside = desktop.path(QStringLiteral("config-aside"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), config, aside}), 0);
    ASSERT_NO_FATAL_FAILURE(startOn(here));
    ASSERT_NO_FATAL_FAILURE(typeInto(here, 0, " s3", third));
    ASSERT_NO_FATAL_FAILURE(end(here));
    ASSERT_TRUE(QDir(config).removeRecursively());
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), aside, config}), 0);

    ASSERT_NO_FATAL_FAILURE(startOn(here));
    settledLook([&] { return here.windows->grab(here.window, kWholeWindow); }).save(shotOf("other-hand", QStringLiteral("older-config")));
    EXPECT_EQ(bannerHeight(here), 0) << "the window speaks of a change nobody made";
    ASSERT_NO_FATAL_FAILURE(end(here));
    const std::string written = here.journal();
    for (const std::string& once : {third, kStagedBodies[1], kStagedBodies[2], kStagedBodies[3]})
        EXPECT_EQ(timesIn(written, once), 1u) << once << "\n" << written;
    for (const std::string& gone : {first, second, kStagedBodies[0]})
        EXPECT_EQ(timesIn(written, gone), 0u) << gone << "\n" << written;
}

INSTANTIATE_TEST_SUITE_P(Chinese, ProgramOlderConfig,
                         ::testing::Values(ComputersCase{Language::chinese, false, "Chinese"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two computers whose journals' folders a real Syncthing pair keeps in step, used in turns: on each, the
// trader starts Norvel, goes on writing at the end of yesterday's first item and quits, and the pair
// brings the file to the other before its turn. After each of ten turns the item is there once on both,
// with every word typed so far. Then both type into it while the pair is stopped; joined again, the pair
// keeps one file, and the computer whose words it lacks merges it at its next start: both versions stay,
// on both computers, and its window says so.
class ProgramSyncthingTurns : public ProgramSyncthingComputers {};

TEST_P(ProgramSyncthingTurns, TurnsTypedIntoOneItemComeOnceAndWordsTypedAtOnceComeBoth) {
    stageSwing(here.paths());
    if (HasFatalFailure())
        return;
    SyncthingPair pair(desktop);
    ASSERT_NO_FATAL_FAILURE(startPair(pair));
    ASSERT_TRUE(waitUntil([&] { return !here.journal().empty() && here.journal() == there.journal(); }, 120000))
        << "the pair did not bring the journal to the other computer";
    const auto bothHold = [&](const std::vector<std::string>& bodies, std::size_t items) {
        std::string wrong;
        const bool settled = waitUntil([&] {
            const std::string mine = here.journal();
            return !mine.empty() && mine == there.journal() &&
                   std::all_of(bodies.begin(), bodies.end(), [&](const std::string& body) { return timesIn(mine, body) > 0; });
        }, 120000);
        if (!settled)
            return "the computers never came to hold it alike\nhere:\n" + here.journal() + "\nthere:\n" + there.journal();
        const std::string mine = here.journal();
        for (const std::string& body : bodies)
            if (timesIn(mine, body) != 1)
                wrong += "\"" + body + "\" " + std::to_string(timesIn(mine, body)) + " times\n";
        std::size_t held = 0;
        for (const norvel::JournalEntry& day : norvel::JournalSyncEncoding::decodeSnapshot(mine).entries)
            held += day.items.size();
        if (held != items)
            wrong += std::to_string(held) + " items\n";
        return wrong.empty() ? wrong : wrong + mine;
    };

    std::string item = kStagedBodies[0];
    for (int turn = 1; turn <= 10; ++turn) {
        SCOPED_TRACE(turn);
        Computer& typist = turn % 2 ? here : there;
        const std::string word = " t" + std::to_string(turn);
        item += word;
        ASSERT_NO_FATAL_FAILURE(startOn(typist));
        ASSERT_NO_FATAL_FAILURE(typeInto(typist, 0, word, item));
        ASSERT_NO_FATAL_FAILURE(end(typist));
        const std::string wrong = bothHold({item, kStagedBodies[1], kStagedBodies[2], kStagedBodies[3]}, 4);
        ASSERT_TRUE(wrong.empty()) << wrong;
    }

    ASSERT_TRUE(pair.stop(1)) << "the other computer's Syncthing did not stop";
    const std::string typedHere = item + " xa";
    const std::string typedThere = item + " xb";
    ASSERT_NO_FATAL_FAILURE(startOn(here));
    ASSERT_NO_FATAL_FAILURE(startOn(there));
    ASSERT_NO_FATAL_FAILURE(typeInto(here, 0, " xa", typedHere));
    ASSERT_NO_FATAL_FAILURE(typeInto(there, 0, " xb", typedThere));
    ASSERT_NO_FATAL_FAILURE(end(here));
    ASSERT_NO_FATAL_FAILURE(end(there));
    ASSERT_TRUE(pair.resume(1)) << "the other computer's Syncthing did not start again";
    ASSERT_TRUE(waitUntil([&] { return here.journal() == there.journal(); }, 180000))
        << "the pair did not bring either file to the other computer";
    Computer& lacking = timesIn(here.journal(), typedHere) == 0 ? here : there;
    ASSERT_NO_FATAL_FAILURE(startOn(lacking));
    EXPECT_TRUE(waitUntil([&] { return bannerHeight(lacking) > 20; }, 30000)) << "the window said nothing of the merge";
    settledLook([&] { return lacking.windows->grab(lacking.window, kWholeWindow); })
        .save(shotOf("other-hand", QStringLiteral("turns-both-versions")));
    const std::string wrong = bothHold({typedHere, typedThere, kStagedBodies[1], kStagedBodies[2], kStagedBodies[3]}, 5);
    EXPECT_TRUE(wrong.empty()) << wrong;
    ASSERT_NO_FATAL_FAILURE(end(lacking));
}

INSTANTIATE_TEST_SUITE_P(Chinese, ProgramSyncthingTurns,
                         ::testing::Values(ComputersCase{Language::chinese, false, "Chinese"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same two computers, their list "Main" and "Swing". Kept apart, this computer types "xa1" into Swing
// (saved) and goes back to Main; the other, which never sees it, deletes Swing. Joined, the pair keeps the
// changed journal.json over the deletion, so Swing's folder comes back on both with xa1, while the
// other computer's catalog.json, no longer listing Swing, is kept on both. The next save here reads it:
// xa1 goes into "Swing (deleted on another computer)", the window says so, and the pair carries the
// list and the journal to the other computer. Both restarted, both list that journal, holding xa1 once.
class ProgramSyncthingDeletion : public ProgramSyncthingComputers {
  protected:
    static std::string fileOf(const fs::path& path) { return norvel::readFileBytes(path).value_or(""); }
    static std::optional<norvel::JournalCatalogSnapshot> catalogOf(const Computer& c) {
        const auto bytes = norvel::readFileBytes(c.paths().catalogURL());
        if (!bytes)
            return std::nullopt;
        try {
            return norvel::JournalSyncEncoding::decodeCatalogObject(*bytes);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    static bool lists(const Computer& c, const norvel::Uuid& id) {
        const auto catalog = catalogOf(c);
        return catalog && std::any_of(catalog->journals.begin(), catalog->journals.end(),
                                      [&](const norvel::JournalInfo& info) { return info.id == id; });
    }
    static bool shows(const Computer& c, const norvel::Uuid& id) {
        const auto catalog = catalogOf(c);
        return catalog && catalog->activeJournalID == id;
    }
    // Ctrl+1: Main, until the computer's catalog.json says it is shown.
    void backToMain(Computer& c) {
        ASSERT_TRUE(c.input->key(c.window, '1', 4));
        ASSERT_TRUE(waitUntil([&] { return shows(c, kMain); }, 30000)) << "Main was not shown";
    }
    // Both journals as stageSwing's, Main first in the list, Swing shown.
    static void stageMainAndSwing(const norvel::JournalPaths& paths) {
        stageSwing(paths);
        ASSERT_TRUE(norvel::test::stageFile(paths.journalJSON(kMain), fileOf(paths.journalJSON(kSwing))));
        auto catalog = catalogOfPaths(paths);
        ASSERT_TRUE(catalog.has_value());
        norvel::JournalInfo main = catalog->journals.front();
        main.id = kMain;
        main.name = "Main";
        catalog->journals.insert(catalog->journals.begin(), main);
        ASSERT_TRUE(norvel::test::stageCatalog(paths.root, *catalog));
    }
    static std::optional<norvel::JournalCatalogSnapshot> catalogOfPaths(const norvel::JournalPaths& paths) {
        return norvel::JournalSyncEncoding::decodeCatalogObject(fileOf(paths.catalogURL()));
    }

    static inline const norvel::Uuid kMain = *norvel::Uuid::parse("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
    // The second row of the journal list, its menu's "Delete", and the dialog's button.
    static inline const QPoint kSecondRow{60, 128};
    static inline const QPoint kMenuDelete{100, 174};
    static inline const QPoint kDeleteButton{748, 448};
};

TEST_P(ProgramSyncthingDeletion, AJournalDeletedThereWhileTypedInHereKeepsItsWordsOnBoth) {
    ASSERT_NO_FATAL_FAILURE(stageMainAndSwing(here.paths()));
    const norvel::Uuid kept = norvel::journalKeptAfterDeletion(kSwing);
    const auto swingOn = [&](const Computer& c) { return fileOf(c.paths().journalJSON(kSwing)); };
    const auto keptOn = [&](const Computer& c) { return fileOf(c.paths().journalJSON(kept)); };
    SyncthingPair pair(desktop);
    ASSERT_NO_FATAL_FAILURE(startPair(pair));
    const auto inStep = [&] {
        return !swingOn(here).empty() && swingOn(here) == swingOn(there) &&
               fileOf(here.paths().journalJSON(kMain)) == fileOf(there.paths().journalJSON(kMain)) &&
               catalogOf(here) && fileOf(here.paths().catalogURL()) == fileOf(there.paths().catalogURL());
    };
    ASSERT_TRUE(waitUntil(inStep, 120000)) << "the pair did not bring the journals to the other computer";
    ASSERT_NO_FATAL_FAILURE(startOn(here));
    ASSERT_NO_FATAL_FAILURE(startOn(there));
    ASSERT_TRUE(waitUntil(inStep, 120000)) << "the two computers do not start alike";
    ASSERT_TRUE(pair.stop(1)) << "the other computer's Syncthing did not stop";

    const std::string typed = kStagedBodies[0] + " xa1";
    ASSERT_NO_FATAL_FAILURE(typeInto(here, 0, " xa1", typed));
    ASSERT_NO_FATAL_FAILURE(backToMain(here));
    ASSERT_NO_FATAL_FAILURE(backToMain(there));
    const auto whole = [&] { return there.windows->grab(there.window, kWholeWindow); };
    ASSERT_TRUE(changesTheLook(whole, [&] { there.input->click(there.window, kSecondRow, 3); })) << "no menu";
    ASSERT_TRUE(changesTheLook(whole, [&] { there.input->click(there.window, kMenuDelete); })) << "no dialog";
    settledLook(whole).save(shotOf("syncthing-deletion", QStringLiteral("dialog-there")));
    ASSERT_TRUE(changesTheLook(whole, [&] { there.input->click(there.window, kDeleteButton); }));
    ASSERT_TRUE(waitUntil([&] { return !lists(there, kSwing) && swingOn(there).empty(); }, 30000))
        << "Swing was not deleted on the other computer";
    ASSERT_EQ(timesIn(swingOn(here), typed), 1u) << "the computers were not kept apart";

    // Joined: the changed journal.json comes back on the other computer, the catalog without Swing here.
    ASSERT_TRUE(pair.resume(1)) << "the other computer's Syncthing did not start again";
    ASSERT_TRUE(waitUntil([&] { return !lists(here, kSwing) && timesIn(swingOn(there), typed) == 1; }, 180000))
        << "the pair did not bring the deletion here and the words there\nhere:\n"
        << fileOf(here.paths().catalogURL()) << "\nthere:\n" << swingOn(there);

    // Words typed into Main here: the save reads the catalog the pair brought.
    const auto mainOn = [&](const Computer& c) { return fileOf(c.paths().journalJSON(kMain)); };
    const std::string inMain = kStagedBodies[1] + " ma1";
    ASSERT_TRUE(waitUntil([&] { return sheetOnTop(here); }, 20000));
    ASSERT_NO_FATAL_FAILURE(typeInto(here, 1, " ma1", inMain, false));
    ASSERT_TRUE(waitUntil([&] { return timesIn(mainOn(here), inMain) == 1; }, 30000)) << mainOn(here);
    ASSERT_TRUE(waitUntil([&] { return lists(here, kept) && timesIn(keptOn(here), typed) == 1; }, 30000))
        << "Swing's words were not kept here\n" << fileOf(here.paths().catalogURL());
    ASSERT_TRUE(waitUntil([&] { return bannerHeight(here) > 20; }, 30000)) << "the window said nothing";
    settledLook([&] { return here.windows->grab(here.window, kWholeWindow); })
        .save(shotOf("syncthing-deletion", QStringLiteral("kept-here")));

    // The pair carries the list and the kept journal to the other computer; both restarted.
    const auto bothKeep = [&] {
        return lists(here, kept) && lists(there, kept) && !lists(here, kSwing) && !lists(there, kSwing) &&
               timesIn(keptOn(here), typed) == 1 && keptOn(here) == keptOn(there);
    };
    ASSERT_TRUE(waitUntil(bothKeep, 180000)) << "the kept journal did not come to the other computer\n"
                                             << fileOf(there.paths().catalogURL());
    ASSERT_NO_FATAL_FAILURE(end(here));
    ASSERT_NO_FATAL_FAILURE(end(there));
    ASSERT_NO_FATAL_FAILURE(startOn(here));
    ASSERT_NO_FATAL_FAILURE(startOn(there));
    ASSERT_TRUE(waitUntil(bothKeep, 180000)) << "a restart lost the kept journal\nhere:\n"
                                             << fileOf(here.paths().catalogURL()) << "\nthere:\n"
                                             << fileOf(there.paths().catalogURL());
    for (const Computer* c : {&here, &there}) {
        const auto catalog = catalogOf(*c);
        ASSERT_TRUE(catalog.has_value());
        for (const norvel::JournalInfo& info : catalog->journals) {
            if (info.id == kept) {
                EXPECT_NE(info.name.find("Swing"), std::string::npos) << info.name;
            }
        }
        EXPECT_EQ(timesIn(keptOn(*c), typed), 1u) << keptOn(*c);
        EXPECT_EQ(timesIn(mainOn(*c), inMain), 1u) << mainOn(*c);
    }
    here.windows->grab(here.window, kWholeWindow).save(shotOf("syncthing-deletion", QStringLiteral("restarted-here")));
    there.windows->grab(there.window, kWholeWindow)
        .save(shotOf("syncthing-deletion", QStringLiteral("restarted-there")));
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ProgramSyncthingDeletion,
                         ::testing::Values(ComputersCase{Language::chinese, false, "Chinese"},
                                           ComputersCase{Language::english, false, "English"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Chinese, ProgramSyncthingComputers,
                         ::testing::Values(ComputersCase{Language::chinese, true, "OtherTypesLast"},
                                           ComputersCase{Language::chinese, false, "OtherTypesFirst"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Chinese, ProgramSyncthingPair, ::testing::Values(Case{Language::chinese, "Chinese"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(BothLanguages, ProgramOtherHand,
                         ::testing::Values(Case{Language::chinese, "Chinese"}, Case{Language::english, "English"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
