// The program itself ended by a signal while its journals' drive is away and words typed meanwhile wait
// for it: the words are kept in the rescue file on the home disk, and the next start says so and puts
// them back into their day once the drive is in again.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "core/RescuedWords.h"
#include "support/StagedFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// One case of the rescue test: the signal that ends the first run, the language the program is set
// to, and the name that ends both the test's name and its screenshots.
struct RescueBySignal {
    int signal;
    const char* language;
    const char* name;
};

// GoogleTest finds this by argument lookup and shows the case by its name; without it a failure
// would print the struct's raw bytes.
void PrintTo(const RescueBySignal& c, std::ostream* os) {
    *os << c.name;
}

// The desktop, windows and input used below come from the base; this class adds the language, the
// drive and two readers, one for the journal on the drive and one for the rescue file's place.
class ProgramRescue : public DrivenDesktopTest<DataDrive, ::testing::TestWithParam<RescueBySignal>> {
  protected:
    void SetUp() override {
        DrivenDesktopTest::SetUp();
        // A skip in the base's SetUp returns from that function only, so it has to be asked for
        // here before the settings are touched.
        if (IsSkipped())
            return;
        setProgramLanguage(desktop, QString::fromLatin1(GetParam().language));
    }

    // Loads the journal afresh on each call, so it can be polled. "(no item)" stands for a failed
    // load, no entries or an empty first entry, which keeps those apart from an item whose body is
    // still "".
    std::string firstBodyOnDrive(const norvel::Uuid& id) const {
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(drive.paths().journalDirectory(id));
        if (!entries || entries->empty() || entries->front().items.empty())
            return "(no item)";
        return entries->front().items.front().body;
    }
    // Lies under the desktop's state folder and not under the drive's paths, so the test can look
    // at it while the drive is out.
    fs::path rescueFile() const {
        return norvel::RescuedWords::fileIn(fs::path(desktop.path(QStringLiteral("state")).toStdString()) / "norvel");
    }
    QString shot(const QString& what) const {
        QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
        return QStringLiteral(NORVEL_SCREENSHOT_DIR "/rescue-%1-%2.png").arg(what, QString::fromLatin1(GetParam().name));
    }

    // Built after the base, whose desktop it is given, and destroyed before it.
    DataDrive drive{desktop};
};

TEST_P(ProgramRescue, WordsLeftByASignalWithTheDriveAwayGoBackIntoTheirDay) {
    QProcess* first = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_TRUE(drive.waitForPrimary(20000)) << first->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(first->processId(), kJournalTitle); }));
    quint32 window = windows.findShown(first->processId(), kJournalTitle)->id;
    const norvel::JournalPaths paths = drive.paths();
    const auto catalog = [&] { return norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1); };
    ASSERT_TRUE(waitUntil([&] { return catalog().snapshot() != nullptr; })) << "the first start made no catalog";
    const norvel::Uuid id = catalog().snapshot()->activeJournalID;
    ASSERT_TRUE(openTodaysPage(windows, input, window));
    // "" and not "(no item)": the opened page must have its item on the drive before any words are
    // typed into it.
    ASSERT_TRUE(waitUntil([&] { return firstBodyOnDrive(id) == ""; }, 30000)) << firstBodyOnDrive(id);

    const std::string before = "long at the open";
    input.click(window, kFirstBody);
    ASSERT_TRUE(input.type(window, QString::fromStdString(before)));
    ASSERT_TRUE(waitUntil([&] { return firstBodyOnDrive(id) == before; }, 30000)) << firstBodyOnDrive(id);
    // Taken only once the words are on the drive, so it shows the saved state that later grabs are
    // compared with.
    const QImage saved = settledLook([&] { return windows.grab(window, kSavedStateArea); });
    // No banner over the window yet.
    const QRgb toolbar = windows.grab(window, kWholeWindow).pixel(2, 2);

    ASSERT_TRUE(drive.unplug()) << "the drive could not be unmounted";
    const std::string after = before + ", stopped at the low while the drive was away";
    ASSERT_TRUE(input.type(window, QStringLiteral(", stopped at the low while the drive was away")));
    // The signal must not come before the page shows that the new words are unsaved. A failed grab
    // gives a null image, which would also differ from the saved one, so it is ruled out first.
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = windows.grab(window, kSavedStateArea);
        return !shown.isNull() && shown != saved;
    }, 30000)) << "the page went on saying saved";

    ::kill(pid_t(first->processId()), GetParam().signal);
    ASSERT_TRUE(waitUntil([&] { return first->state() == QProcess::NotRunning; }, kQuitWaitMs));
    // Qt reports a process killed by an unhandled signal as CrashExit, so NormalExit means the
    // program took the signal and quit by itself.
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    const std::string errors = first->readAllStandardError().toStdString();
    EXPECT_EQ(errors.find("quitting with edits"), std::string::npos) << errors;
    ASSERT_TRUE(fs::exists(rescueFile())) << errors;
    // Looks for the whole body, "long at the open" and what followed it, not just the words typed
    // since the last save. An unreadable file counts as empty and fails here.
    EXPECT_NE(norvel::readFileBytes(rescueFile()).value_or("").find(after), std::string::npos);
    // The journal still ends at the earlier words, so the later ones are in the rescue file alone.
    EXPECT_EQ(firstBodyOnDrive(id), before);

    // The next start, the drive still away: the words wait, said, and the file stays.
    QProcess* next = drive.startNorvel({QStringLiteral("--journal")}, false);
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(next->processId(), kJournalTitle); }, 20000))
        << next->readAllStandardError().toStdString();
    // The second process has a window of its own; the grabs below read this variable by reference.
    window = windows.findShown(next->processId(), kJournalTitle)->id;
    const auto whole = [&] { return windows.grab(window, kWholeWindow); };
    settledLook(whole).save(shot(QStringLiteral("waiting")));
    // Checked after the window has been drawn, so a start that used up the file without having the
    // drive would fail.
    EXPECT_TRUE(fs::exists(rescueFile()));

    // The drive in again: the words reach their day without a key, the file goes, and the window says so.
    ASSERT_TRUE(drive.plugIn()) << "the drive could not be mounted again";
    // The body must equal the full text: words added twice, or put in place of the first half,
    // would never match.
    ASSERT_TRUE(waitUntil([&] { return firstBodyOnDrive(id) == after; }, 30000)) << firstBodyOnDrive(id);
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(rescueFile()); }, 30000));
    const QImage back = settledLook(whole);
    back.save(shot(QStringLiteral("back")));
    // Compares the same corner pixel as in the first run, taken before there was a banner; another
    // colour there means something now covers the toolbar.
    EXPECT_NE(back.pixel(2, 2), toolbar) << "no banner said the words are back";

    ::kill(pid_t(next->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return next->state() == QProcess::NotRunning; }, kQuitWaitMs));
    EXPECT_EQ(firstBodyOnDrive(id), after);
    // A quit with nothing left to save must not write a new rescue file.
    EXPECT_FALSE(fs::exists(rescueFile()));
}

// Signal and language are paired, not crossed: two runs cover both signals and both languages.
INSTANTIATE_TEST_SUITE_P(Signals, ProgramRescue,
                         ::testing::Values(RescueBySignal{SIGTERM, "zh-Hans", "SigtermZh"},
                                           RescueBySignal{SIGHUP, "en", "SighupEn"}),
                         [](const ::testing::TestParamInfo<RescueBySignal>& info) {
                             // GoogleTest allows only letters, digits and underscores here, so the
                             // language code "zh-Hans" could not serve as a name.
                             return std::string(info.param.name);
                         });

// A logout while the journals' drive hangs (frozen) with words typed since: the quit gives up on the
// write the drive does not answer, and the words are in the rescue file while the drive still hangs.
using ProgramRescueHung = DrivenDesktopTest<FreezableDrive>;

TEST_F(ProgramRescueHung, ALogoutWhileTheDriveHangsKeepsTheWords) {
    FreezableDrive drive(desktop);
    // The journals and the catalog are laid out in the staged tree before the program starts; from
    // then on the test reads through drive.paths().
    const norvel::JournalPaths staged = drive.stagedPaths();
    const norvel::JournalCatalogSnapshot catalog = norvel::test::swingAndScalpsCatalog();
    // Each journal in the catalog gets its folder and an empty snapshot, so none is listed without
    // a file.
    for (const auto& info : catalog.journals) {
        fs::create_directories(staged.journalDirectory(info.id));
        ASSERT_TRUE(norvel::atomicWriteFile(staged.journalJSON(info.id),
                                            norvel::JournalSyncEncoding::encode(norvel::JournalSnapshot{})));
    }
    const norvel::Uuid id = catalog.activeJournalID;
    ASSERT_TRUE(norvel::test::stageCatalog(staged.root, catalog));

    QProcess* primary = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_NE(primary, nullptr) << "the drive's image could not be made";
    ASSERT_TRUE(drive.waitForPrimary()) << primary->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }, 20000));
    const quint32 window = windows.findShown(primary->processId(), kJournalTitle)->id;
    const norvel::JournalPaths paths = drive.paths();
    // Same reading as in the fixture above, with "(no item)" kept apart from an empty body; it is
    // called only before the freeze.
    const auto firstBody = [&]() -> std::string {
        const auto entries = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(id));
        if (!entries || entries->empty() || entries->front().items.empty())
            return "(no item)";
        return entries->front().items.front().body;
    };
    ASSERT_TRUE(openTodaysPage(windows, input, window));
    ASSERT_TRUE(waitUntil([&] { return firstBody() == ""; }, 10000));
    input.click(window, kFirstBody);
    ASSERT_TRUE(input.type(window, QStringLiteral("long at the open")));
    ASSERT_TRUE(waitUntil([&] { return firstBody() == "long at the open"; }, 10000));
    const QImage saved = settledLook([&] { return windows.grab(window, kSavedStateArea); });

    ASSERT_TRUE(drive.freeze()) << "the drive could not be frozen";
    ASSERT_TRUE(input.type(window, QStringLiteral(", held by a drive that hangs")));
    ASSERT_TRUE(waitUntil([&] {
        const QImage shown = windows.grab(window, kSavedStateArea);
        return !shown.isNull() && shown != saved;
    }, 20000)) << "the page went on saying saved";

    const fs::path rescue =
        norvel::RescuedWords::fileIn(fs::path(desktop.path(QStringLiteral("state")).toStdString()) / "norvel");
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(primary->processId()), SIGTERM);
    // Waits for the file and not for the process to end, since the process may be held until the
    // thaw. The file is read as soon as it is seen, so it has to appear with its words complete.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(rescue); }, 20000)) << "nothing was kept";
    const qint64 kept = clock.elapsed();
    EXPECT_NE(norvel::readFileBytes(rescue).value_or("").find("long at the open, held by a drive that hangs"),
              std::string::npos);
    // Goes into the test report only; the limit is the wait above.
    RecordProperty("kept_after_ms", int(kept));
    // The kernel lets the process go once the drive answers.
    ASSERT_TRUE(drive.thaw());
    ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, 30000));
    const std::string errors = primary->readAllStandardError().toStdString();
    EXPECT_EQ(errors.find("quitting with edits"), std::string::npos) << errors;
}

} // namespace
