// The program itself with its journals' folder on a drive that is away at the start: the trader takes
// a way on from the missing-folder page (starts afresh, or copies in an older backup of the same
// journals) and types, then the drive is mounted again while the program runs. What the window says,
// what the confirm brings onto the drive and what it leaves there as it was, and where the words typed
// meanwhile lie when the confirm is never given.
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
#include "library/JournalLibrary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The drive's journals: "Swing", open, with three days before today, and "Scalping" with one.
void stageDriveJournals(const norvel::JournalPaths& paths) {
    stageJournalsIn(paths, {{kSwing, "Swing", 3}, {kScalping, "Scalping", 1}}, "on the drive, day ",
                    "a chart ");
}

// An older backup of the same journals, with the same ids: what "choose another folder" copies in.
void stageBackupJournals(const norvel::JournalPaths& paths) {
    stageJournalsIn(paths, {{kSwing, "Swing", 2}, {kScalping, "Scalping", 1}}, "in the backup, day ",
                    "a chart in the backup ");
}

// Every file below a folder, by its path there, with a checksum of its bytes.
std::map<std::string, std::string> checksumsIn(const fs::path& root) {
    std::map<std::string, std::string> sums;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) {
            const std::string bytes = norvel::readFileBytes(it->path()).value_or("(unreadable)");
            sums[it->path().lexically_relative(root).string()] =
                QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
                    .toHex()
                    .toStdString();
        }
    return sums;
}

norvel::JournalCatalogSnapshot catalogIn(const norvel::JournalPaths& paths) {
    const auto loaded = norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1);
    return loaded.snapshot() ? *loaded.snapshot() : norvel::JournalCatalogSnapshot{};
}

// Where the confirm of a way on stands: over the page.
const QRect kWayOnConfirmArea = kPageArea;

// The banner above the toolbar: its height, read down the window's left edge while the colour of
// its top-left pixel lasts.
int bannerHeightIn(const QImage& look) {
    const QRgb banner = look.pixel(2, 2);
    int y = 2;
    while (y < look.height() && look.pixel(2, y) == banner)
        ++y;
    return y;
}

// The missing-folder page's ways on: "start afresh there", "choose another folder…".
enum class WayOn { startAfresh, copyABackup };

class ProgramDriveBack : public LanguageCaseTest<DataDrive, LanguageAndEnding> {
  protected:
    bool english() const { return GetParam().language == Language::english; }

    QString shot(const QString& what) const { return shotOf(shotPrefix, what); }
    QImage whole(quint32 window) const { return windows.grab(window, kWholeWindow); }

    // The bare folder under the drive's mount point, as the test's own mounts show it.
    fs::path bare() const { return desktop.path(QStringLiteral("data/norvel/Journals")).toStdString(); }
    // The folder holding the older backup's journals' folder.
    fs::path backup() const { return desktop.path(QStringLiteral("backup")).toStdString(); }

    // An earlier session with the drive there notes where the journals are kept; then what the drive
    // holds, file by file.
    void earlierSessionOnTheDrive() {
        stageDriveJournals(drive.paths());
        QProcess* earlier = drive.startNorvel({});
        ASSERT_TRUE(drive.waitForPrimary(20000)) << earlier->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil(
            [&] { return QFileInfo::exists(desktop.path(QStringLiteral("config/norvel/journals-kept"))); }));
        end(earlier, Ending::sigterm);
        QFile::remove(drive.executableFile());
        onDrive = checksumsIn(drive.paths().root);
        ASSERT_FALSE(onDrive.empty());
    }

    void end(QProcess* program, Ending ending) {
        if (ending == Ending::sigterm)
            ::kill(pid_t(program->processId()), SIGTERM);
        else
            ASSERT_EQ(desktop.runNorvel({QStringLiteral("--quit")}, 20000).exitCode, 0);
        ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    }

    // The program started without its drive, `way` taken from the missing-folder page through its
    // confirm, today's page begun and `words` typed, and in the folder the way on made or filled.
    void takeWayOnAndType(QProcess*& program, quint32& window, WayOn way, const std::string& words) {
        if (way == WayOn::copyABackup) {
            shotPrefix = "drive-back-copy";
            stageBackupJournals(norvel::JournalPaths::inRoot(backup() / "Journals"));
            inBackup = checksumsIn(backup());
        }
        program = drive.startNorvel({QStringLiteral("--journal")}, false);
        ASSERT_TRUE(waitUntil([&] { return windows.isShown(program->processId(), kJournalTitle); }, 20000))
            << program->readAllStandardError().toStdString();
        window = windows.findShown(program->processId(), kJournalTitle)->id;
        const auto look = [this, window] { return whole(window); };
        const QImage missing = settledLook(look);
        ASSERT_FALSE(missing.isNull());
        missing.save(shot(QStringLiteral("missing")));
        if (way == WayOn::startAfresh) {
            ASSERT_TRUE(changesTheLook(look, [&] { input.click(window, kStartAfreshButton); }))
                << "no confirm was shown";
        } else {
            const QPoint chooseAnother = chooseAnotherFolderButton(english());
            ASSERT_TRUE(changesTheLook(look, [&] { input.click(window, chooseAnother); }))
                << "no folder dialog";
            // The backup's journals' folder, the only one in the folder typed.
            const std::string unchosen =
                chooseFirstFolderIn(look, input, window, QString::fromStdString(backup().string()),
                                    [&] { settledLook(look).save(shot(QStringLiteral("folder-dialog"))); });
            ASSERT_TRUE(unchosen.empty()) << unchosen;
        }
        const QImage confirm = settledLook(look);
        confirm.save(shot(QStringLiteral("way-on-confirm")));
        const QPoint confirmButton = strongButtonIn(confirm, kWayOnConfirmArea);
        ASSERT_FALSE(confirmButton.isNull()) << "the confirm has no button to confirm";
        ASSERT_TRUE(changesTheLook(look, [&] { input.click(window, confirmButton); }));
        ASSERT_TRUE(waitUntil([&] { return fs::exists(bare() / "catalog.json"); }))
            << "the way on made no journal";
        ASSERT_TRUE(openTodaysPage(windows, input, window));
        input.click(window, kFirstBody);
        ASSERT_TRUE(input.type(window, QString::fromStdString(words)));
        ASSERT_TRUE(waitUntil([&] { return !journalsHolding(bare(), words).empty(); }, 30000))
            << "the words typed after the way on were not written";
    }

    // The drive mounted again: the banner says so; `words` typed meanwhile reach the folder the way on
    // made, and the drive is left as it was. After a copy of the drive's own journals the drive is
    // their own set back and is shown at once: the field under the caret shows the drive's words, and
    // what is typed there goes into the drive.
    void driveBackWithWordsTyped(quint32 window, const std::string& words, WayOn way) {
        const QRgb toolbar = settledLook([&] { return whole(window); }).pixel(2, 2);
        ASSERT_TRUE(drive.plugIn()) << "the drive could not be mounted again";
        ASSERT_TRUE(waitUntil([&] { return whole(window).pixel(2, 2) != toolbar; }, 30000))
            << "no banner said the drive is back";
        // Typed on where the caret is, the banner over the page notwithstanding.
        ASSERT_TRUE(input.type(window, QString::fromStdString(words)));
        if (way == WayOn::copyABackup) {
            ASSERT_TRUE(waitUntil([&] { return !journalsHolding(drive.paths().root, words).empty(); }, 30000))
                << "the words typed once the drive was back were not written into the drive shown";
            EXPECT_TRUE(journalsHolding(bare(), words).empty()) << "typed into the drive, written into the copy";
        } else {
            ASSERT_TRUE(waitUntil([&] { return !journalsHolding(bare(), words).empty(); }, 30000))
                << "the words typed once the drive was back were not written";
            EXPECT_EQ(checksumsIn(drive.paths().root), onDrive) << "the drive was written before any confirm";
        }
        const QImage banner = settledLook([&] { return whole(window); });
        ASSERT_FALSE(banner.isNull());
        banner.save(shot(QStringLiteral("banner")));
        bannerHeight = bannerHeightIn(banner);
        bannerColour = banner.pixel(2, 2);
        ASSERT_GT(bannerHeight, 20);
        ASSERT_LT(bannerHeight, 120);
    }

    // The banner's button opens the confirm, seen shown.
    void openTheConfirm(quint32 window) {
        const QPoint open(1280 - 8 - 24, bannerHeight / 2);
        ASSERT_TRUE(changesTheLook([&] { return whole(window); }, [&] { input.click(window, open); }))
            << "the banner's button opened nothing";
        dialog = settledLook([&] { return whole(window); });
        dialog.save(shot(QStringLiteral("confirm")));
        // The veil over the window, the card in its middle.
        ASSERT_NE(dialog.pixel(2, 2), bannerColour) << "no confirm is shown";
        ASSERT_FALSE(strongButtonIn(dialog, kDriveBackCardArea).isNull()) << "the confirm has no button";
    }

    // The way every test takes to the open confirm: an earlier session on the drive, `way` taken with
    // `before` typed, the drive back with `after` typed, the confirm opened from the banner.
    void untilTheConfirmIsOpen(QProcess*& program, quint32& window, WayOn way, const std::string& before,
                               const std::string& after) {
        earlierSessionOnTheDrive();
        if (HasFatalFailure())
            return;
        takeWayOnAndType(program, window, way, before);
        if (HasFatalFailure())
            return;
        driveBackWithWordsTyped(window, after, way);
        if (HasFatalFailure())
            return;
        openTheConfirm(window);
    }

    // Every file the drive held before is as it was, but its catalog; beside them lie only the
    // folders of the journals `brought` onto it.
    void expectTheDrivesOwnFilesAsTheyWere(const std::vector<norvel::Uuid>& brought) const {
        std::map<std::string, std::string> now = checksumsIn(drive.paths().root);
        for (auto it = now.begin(); it != now.end();) {
            const bool ofBrought = std::any_of(brought.begin(), brought.end(), [&](const norvel::Uuid& id) {
                return it->first.rfind(id.toString() + "/", 0) == 0;
            });
            it = ofBrought ? now.erase(it) : std::next(it);
        }
        std::map<std::string, std::string> was = onDrive;
        for (auto* files : {&now, &was})
            for (const char* catalogFile : {"catalog.json", "catalog.json.bak"})
                files->erase(catalogFile);
        EXPECT_EQ(now, was) << "the drive's own journals were changed";
        EXPECT_TRUE(fs::exists(drive.paths().catalogURL()));
    }

    DataDrive drive{desktop, DataDrive::Holds::journalsFolder};
    const char* shotPrefix = "drive-back";
    std::map<std::string, std::string> onDrive;
    std::map<std::string, std::string> inBackup;
    int bannerHeight = 0;
    QRgb bannerColour = 0;
    QImage dialog;
};

// After "start afresh there" and words typed, the drive comes back while the program runs: the
// banner names both sets, more words go on into the kept folder, the confirm opens from the banner
// and, clicked, brings the kept journal onto the drive as a journal of its own. Every file the drive
// held is as it was but its catalog, which gains the journal; every word typed is in the brought
// journal's journal.json there, and the window shows the drive's journals.
TEST_P(ProgramDriveBack, AfterStartingAfreshTheConfirmBringsTheWordsOntoTheDrive) {
    QProcess* program = nullptr;
    quint32 window = 0;
    const std::string before = "typed before the drive";
    const std::string after = " and after it came";
    untilTheConfirmIsOpen(program, window, WayOn::startAfresh, before, after);
    if (HasFatalFailure())
        return;
    const QImage beforeConfirm = settledLook([&] { return whole(window); });
    input.click(window, strongButtonIn(dialog, kDriveBackCardArea));
    const norvel::JournalPaths paths = drive.paths();
    ASSERT_TRUE(waitUntil([&] { return catalogIn(paths).journals.size() == 3; }, 30000))
        << "the kept journal was not brought onto the drive";
    ASSERT_TRUE(waitUntil([&] {
        const QImage now = whole(window);
        return !now.isNull() && now != beforeConfirm && now.pixel(2, 2) != bannerColour;
    }, 30000)) << "the window still shows the banner";
    const QImage shown = settledLook([&] { return whole(window); });
    shown.save(shot(QStringLiteral("brought")));

    const norvel::JournalCatalogSnapshot catalog = catalogIn(paths);
    EXPECT_EQ(catalog.activeJournalID, kSwing) << "the drive's open journal is not the one shown";
    ASSERT_EQ(catalog.journals.size(), 3u);
    EXPECT_EQ(catalog.journals[0].id, kSwing);
    EXPECT_EQ(catalog.journals[1].id, kScalping);
    const norvel::Uuid brought = catalog.journals[2].id;

    end(program, GetParam().ending);
    expectTheDrivesOwnFilesAsTheyWere({brought});
    EXPECT_EQ(journalsHolding(paths.root, before + after),
              std::vector<std::string>{(fs::path(brought.toString()) / "journal.json").string()})
        << "the words typed are not all in the brought journal";
    EXPECT_TRUE(journalsHolding(paths.root, "on the drive, day 3").size() == 1);
}

// The drive comes back after "start afresh there" and the confirm is opened but never answered: the
// program ends (by a signal, or by the tray's Quit) with the words typed meanwhile in the folder the way on
// made, hidden under the drive, which is left as it was. The next start, the drive still there, says
// above the toolbar where those journals lie.
TEST_P(ProgramDriveBack, AConfirmLeftUnansweredKeepsTheWordsAndTheNextStartSaysWhere) {
    QProcess* program = nullptr;
    quint32 window = 0;
    const std::string before = "kept through the end";
    const std::string after = " then typed with the drive back";
    untilTheConfirmIsOpen(program, window, WayOn::startAfresh, before, after);
    if (HasFatalFailure())
        return;
    end(program, GetParam().ending);
    EXPECT_EQ(checksumsIn(drive.paths().root), onDrive) << "the drive was written without a confirm";
    EXPECT_EQ(journalsHolding(bare(), before + after).size(), 1u) << "the words typed are not all kept";

    // The next start, the drive mounted: the banner says the journals of the way on lie under it.
    QProcess* next = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(next->processId(), kJournalTitle); }, 20000))
        << next->readAllStandardError().toStdString();
    window = windows.findShown(next->processId(), kJournalTitle)->id;
    // The banner of the drive's return, in its colour, now with words of its own.
    ASSERT_TRUE(waitUntil([&] { return whole(window).pixel(2, 2) == bannerColour; }, 30000))
        << "the next start says nothing of the hidden journals";
    const QImage said = settledLook([&] { return whole(window); });
    said.save(shot(QStringLiteral("hidden-next-start")));
    EXPECT_TRUE(holdsInk(said.copy(0, 0, 1280, bannerHeightIn(said))));
    end(next, Ending::sigterm);
    EXPECT_EQ(checksumsIn(drive.paths().root), onDrive);
    EXPECT_EQ(journalsHolding(bare(), before + after).size(), 1u);
}

// After "choose another folder" copied in an older backup of the drive's own journals (the same ids)
// and words were typed, the drive comes back. The copy stood in for the trader's own journals, so the
// drive is their own set back: it is shown at once, and words typed then go into it where the caret
// is (the field shows the drive's words, never the copy's). The words typed in the copy wait, kept in
// the copy and on this computer, and the confirm brings them into the drive's own Swing rather than
// bringing the copy's journals as copies of their own. The backup is as it was, the copy still holds
// its words, and the next start finds every word on the drive.
TEST_P(ProgramDriveBack, AfterACopyOfABackupTheConfirmBringsItsWordsIntoTheDrivesOwnJournals) {
    QProcess* program = nullptr;
    quint32 window = 0;
    const std::string before = "typed into the copy";
    const std::string after = " and on once the drive came";
    untilTheConfirmIsOpen(program, window, WayOn::copyABackup, before, after);
    if (HasFatalFailure())
        return;
    const norvel::JournalPaths paths = drive.paths();
    const std::string swing = (fs::path(kSwing.toString()) / "journal.json").string();
    EXPECT_TRUE(journalsHolding(paths.root, before).empty()) << "the copy's words reached the drive unasked";
    const auto look = [this, &window] { return whole(window); };
    input.click(window, strongButtonIn(dialog, kDriveBackCardArea));
    ASSERT_TRUE(waitUntil([&] { return journalsHolding(paths.root, before) == std::vector<std::string>{swing}; }, 30000))
        << "the words typed in the copy were not brought into the drive's Swing";
    ASSERT_TRUE(waitUntil([&] { return look().pixel(2, 2) != bannerColour; }, 30000))
        << "the window still shows the banner";
    settledLook(look).save(shot(QStringLiteral("brought")));

    end(program, GetParam().ending);
    const norvel::JournalCatalogSnapshot catalog = catalogIn(paths);
    ASSERT_EQ(catalog.journals.size(), 2u) << "journals of their own were brought for the copy's";
    EXPECT_EQ(catalog.journals[0].id, kSwing);
    EXPECT_EQ(catalog.journals[1].id, kScalping);
    EXPECT_EQ(journalsHolding(paths.root, before), std::vector<std::string>{swing});
    EXPECT_EQ(journalsHolding(paths.root, after), std::vector<std::string>{swing});
    EXPECT_EQ(journalsHolding(paths.root, "on the drive, day 3").size(), 1u);
    EXPECT_FALSE(journalsHolding(bare(), before).empty()) << "the copy lost its words";
    EXPECT_EQ(checksumsIn(backup()), inBackup) << "the chosen backup was changed";

    // The next start, on the drive, shows its journals with every word.
    QProcess* next = drive.startNorvel({QStringLiteral("--journal")});
    ASSERT_TRUE(waitUntil([&] { return windows.isShown(next->processId(), kJournalTitle); }, 20000))
        << next->readAllStandardError().toStdString();
    const quint32 nextWindow = windows.findShown(next->processId(), kJournalTitle)->id;
    settledLook([&] { return whole(nextWindow); }).save(shot(QStringLiteral("next-start")));
    end(next, GetParam().ending);
    EXPECT_EQ(journalsHolding(paths.root, before), std::vector<std::string>{swing});
    EXPECT_EQ(journalsHolding(paths.root, after), std::vector<std::string>{swing});
}

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, ProgramDriveBack,
    ::testing::Values(LanguageAndEnding{Language::chinese, Ending::sigterm, "ChineseSignal"},
                      LanguageAndEnding{Language::english, Ending::trayQuit, "EnglishTrayQuit"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
