// The program itself with its journals' folder on a drive (an ext4 image on a loop device, mounted in
// the program's own mount namespace), away at the start: "start afresh there", words typed, the drive
// back. The bring onto the drive is asked for after the drive was pulled out (refused in the dialog,
// which closes with Escape) and after it came back from another device (done). Then the drive is pulled
// out and the program ended: later starts show the missing folder while it is out and the drive's
// journals once it is in, every word typed in a journal.json on the drive, the kept folder beside the
// bare mount point.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

norvel::JournalCatalogSnapshot catalogIn(const fs::path& root) {
    const auto loaded = norvel::JournalCatalogLoader::load(root / "catalog.json", root / "catalog.json.bak", 1);
    return loaded.snapshot() ? *loaded.snapshot() : norvel::JournalCatalogSnapshot{};
}


// Pixels of a refusal's words (the theme's cinnabar, however blended with the card) in an area: the
// ember of the buttons and the grey of "copying" are not of them.
int refusalInkIn(const QImage& look, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom() && y < look.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < look.width(); ++x) {
            const QColor c = look.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 0.55 * c.red() && c.blue() < 0.45 * c.red())
                ++count;
        }
    return count;
}

// The data folder's journals' folder on an ext4 image, attached anew to a loop device of its own at
// each plug (the same drive from another device) and mounted in the program's namespace. A process
// kept in that namespace lets the test read the drive while it is in, also after the program ended.
// One namespace at a time has it mounted.
class ImageDrive {
  public:
    explicit ImageDrive(PrivateDesktop& desktop)
        : desktop(desktop), staged(desktop.path(QStringLiteral("drive-staged"))),
          image(desktop.path(QStringLiteral("drive.img"))),
          mountPoint(desktop.path(QStringLiteral("data/norvel/Journals"))) {
        QDir().mkpath(staged);
        QDir().mkpath(mountPoint);
    }
    ~ImageDrive() {
        leave();
        for (const QString& device : devices)
            QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    }

    static QString unavailable() {
        if (const QString reason = DataDrive::unavailable(); !reason.isEmpty())
            return reason;
        if (QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4")).isEmpty() &&
            !QFileInfo::exists(QStringLiteral("/usr/sbin/mkfs.ext4")))
            return QStringLiteral("no mkfs.ext4 here");
        return {};
    }

    norvel::JournalPaths stagedPaths() const { return norvel::JournalPaths::inRoot(staged.toStdString()); }
    bool make() {
        QProcess make;
        make.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("truncate -s 16M \"$1\" && mkfs.ext4 -q -d \"$0\" \"$1\""),
                                          staged, image});
        return make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
    }

    // The program in a mount namespace of its own, the drive in or not.
    QProcess* startNorvel(const QStringList& args, bool pluggedIn) {
        leave();
        const QString device = pluggedIn ? attach() : QString();
        if (pluggedIn && device.isEmpty())
            return nullptr;
        program = startNorvelInOwnMounts(desktop, pluggedIn ? QStringLiteral("mount \"$0\" \"$1\"") : QString(),
                                         device, mountPoint, args);
        plugged = pluggedIn;
        // Kept only once the program has its namespace: one kept before would be the test's own.
        const auto namespaceOf = [](const std::string& pid) {
            std::error_code ec;
            return fs::read_symlink("/proc/" + pid + "/ns/mnt", ec).string();
        };
        if (waitUntil([&] {
                return program->state() == QProcess::Running &&
                       !namespaceOf(std::to_string(program->processId())).empty() &&
                       namespaceOf(std::to_string(program->processId())) != namespaceOf("self");
            }, 20000))
            keepMountNamespace(desktop, program, keeper);
        return program;
    }
    // From another loop device than any before.
    bool plugIn() {
        const QString device = attach();
        plugged = !device.isEmpty() && inNamespace({QStringLiteral("mount"), device, mountPoint});
        return plugged;
    }
    // A file manager's eject: a plain unmount, refused while anything is open on the drive.
    bool eject() {
        if (inNamespace({QStringLiteral("umount"), mountPoint}))
            plugged = false;
        return !plugged;
    }
    // The journals on the drive, while it is in.
    fs::path journals() const { return inKeptNamespace(keeper, mountPoint); }
    // The folder under the mount point, and the one beside it, as everyone but the program sees them.
    fs::path bare() const { return mountPoint.toStdString(); }
    QStringList devices;

  private:
    QString attach() {
        QProcess attach;
        attach.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (!attach.waitForFinished(30000) || attach.exitCode() != 0)
            return {};
        devices << QString::fromLocal8Bit(attach.readAllStandardOutput()).trimmed();
        return devices.last();
    }
    bool inNamespace(const QStringList& command) const { return runInKeptNamespace(keeper, command); }
    // The namespace of the last program let go: its mount of the drive first.
    void leave() {
        if (plugged)
            inNamespace({QStringLiteral("umount"), QStringLiteral("-l"), mountPoint});
        plugged = false;
        if (keeper && keeper->state() == QProcess::Running) {
            keeper->kill();
            keeper->waitForFinished(10000);
        }
        keeper = nullptr;
    }

    PrivateDesktop& desktop;
    QString staged;
    QString image;
    QString mountPoint;
    QProcess* program = nullptr;
    QProcess* keeper = nullptr;
    bool plugged = false;
};

class ProgramKeptSet : public LanguageCaseTest<ImageDrive, LanguageAndEnding> {
  protected:
    QString shot(const QString& what) const { return shotOf("kept-set", what); }
    QImage whole(quint32 window) const { return windows.grab(window, kWholeWindow); }

    void end(QProcess* program, Ending ending) {
        if (ending == Ending::sigterm)
            ::kill(pid_t(program->processId()), SIGTERM);
        else
            ASSERT_EQ(desktop.runNorvel({QStringLiteral("--quit")}, 20000).exitCode, 0);
        ASSERT_TRUE(waitUntil([&] { return program->state() == QProcess::NotRunning; }, kQuitWaitMs));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    }

    quint32 journalWindowOf(QProcess* program) {
        if (!waitUntil([&] { return windows.isShown(program->processId(), kJournalTitle); }, 20000))
            return 0;
        return windows.findShown(program->processId(), kJournalTitle)->id;
    }

    // The window drawn, and settled.
    QImage drawnLook(quint32 window) {
        waitUntil([&] {
            const QImage now = whole(window);
            return !now.isNull() && now.pixel(2, 2) != qRgb(0, 0, 0);
        }, 20000);
        return settledLook([&] { return whole(window); });
    }

    // Today's page of the journal shown (`made` now, or shown already), `words` typed in its first body.
    void typeOnTodaysPage(quint32 window, const std::string& words, bool made = true) {
        if (made)
            ASSERT_TRUE(openTodaysPage(windows, input, window));
        else
            input.key(window, 'n', 4);
        input.click(window, kFirstBody);
        ASSERT_TRUE(input.type(window, QString::fromStdString(words)));
    }

    // The banner's button, clicked: the confirm seen shown over the window.
    QImage openTheConfirm(quint32 window, const QString& name) {
        const QPoint open(1280 - 8 - 24, bannerHeight / 2);
        EXPECT_TRUE(changesTheLook([&] { return whole(window); }, [&] { input.click(window, open); }))
            << "the banner's button opened nothing";
        const QImage dialog = settledLook([&] { return whole(window); });
        dialog.save(shot(name));
        EXPECT_NE(dialog.pixel(2, 2), bannerColour) << "no confirm is shown";
        EXPECT_FALSE(strongButtonIn(dialog, kDriveBackCardArea).isNull()) << "the confirm has no button";
        EXPECT_EQ(refusalInkIn(dialog, kDriveBackCardArea), 0) << "a refusal is shown before any confirm";
        return dialog;
    }

    ImageDrive drive{desktop};
    int bannerHeight = 0;
    QRgb bannerColour = 0;
};

// The whole road, in the trader's language: every step is seen on the screen, and every word typed
// ends in a journal.json on the drive.
TEST_P(ProgramKeptSet, TheBringWorksWhenAskedAndLaterStartsFindTheDrive) {
    stageJournalsIn(drive.stagedPaths(), {{kSwing, "Swing", 3}, {kScalping, "Scalping", 1}}, "on the drive, day ",
                    "a chart ");
    ASSERT_TRUE(drive.make()) << "no drive image could be made";
    // An earlier session noted where the journals are kept.
    QDir().mkpath(desktop.path(QStringLiteral("config/norvel")));
    {
        QFile record(desktop.path(QStringLiteral("config/norvel/journals-kept")));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write(QByteArray::fromStdString(drive.bare().string() + "\n"));
    }

    QProcess* program = drive.startNorvel({QStringLiteral("--journal")}, false);
    ASSERT_NE(program, nullptr);
    quint32 window = journalWindowOf(program);
    ASSERT_NE(window, 0u) << program->readAllStandardError().toStdString();
    const auto look = [&] { return whole(window); };
    const QImage missing = drawnLook(window);
    ASSERT_FALSE(missing.isNull());
    missing.save(shot(QStringLiteral("missing")));
    ASSERT_TRUE(changesTheLook(look, [&] { input.click(window, kStartAfreshButton); })) << "no confirm was shown";
    const QPoint afresh = strongButtonIn(settledLook(look), kPageArea);
    ASSERT_FALSE(afresh.isNull());
    ASSERT_TRUE(changesTheLook(look, [&] { input.click(window, afresh); }));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(drive.bare() / "catalog.json"); })) << "no journal was made";
    const std::string kept = "typed while the drive was away";
    typeOnTodaysPage(window, kept);
    ASSERT_TRUE(waitUntil([&] { return !journalsHolding(drive.bare(), kept).empty(); }, 30000));

    // The drive back: the banner.
    const QRgb toolbar = settledLook(look).pixel(2, 2);
    ASSERT_TRUE(drive.plugIn()) << "the drive could not be plugged in";
    const bool bannerShown = waitUntil([&] { return whole(window).pixel(2, 2) != toolbar; }, 30000);
    ASSERT_TRUE(bannerShown) << "no banner: " << program->readAllStandardError().toStdString();
    const QImage banner = settledLook(look);
    banner.save(shot(QStringLiteral("banner")));
    bannerColour = banner.pixel(2, 2);
    bannerHeight = 2;
    while (bannerHeight < banner.height() && banner.pixel(2, bannerHeight) == bannerColour)
        ++bannerHeight;
    ASSERT_GT(bannerHeight, 20);
    ASSERT_LT(bannerHeight, 120);

    // Pulled out before the confirm: the bring is refused in the dialog with its reason, and the
    // dialog closes with Escape.
    ASSERT_TRUE(drive.eject()) << "the drive could not be ejected";
    const QImage asking = openTheConfirm(window, QStringLiteral("confirm"));
    ASSERT_TRUE(changesTheLook(look, [&] { input.click(window, strongButtonIn(asking, kDriveBackCardArea)); }))
        << "the confirm's button changed nothing";
    const QImage refused = settledLook(look);
    refused.save(shot(QStringLiteral("refused")));
    EXPECT_GT(refusalInkIn(refused, kDriveBackCardArea), 20) << "no refusal is shown";
    // It stays said: nothing goes on copying behind it.
    runEventsFor(2500);
    EXPECT_EQ(settledLook(look).copy(kDriveBackCardArea), refused.copy(kDriveBackCardArea));
    ASSERT_TRUE(changesTheLook(look, [&] { input.key(window, 0xff1b); })) << "Escape left the dialog open";
    const QImage closed = settledLook(look);
    EXPECT_EQ(closed.pixel(2, 2), bannerColour);
    EXPECT_EQ(closed.copy(0, 0, 1280, bannerHeight), banner.copy(0, 0, 1280, bannerHeight))
        << "the dialog closed does not leave the banner as it was";
    EXPECT_EQ(refusalInkIn(closed, kDriveBackCardArea), 0) << "the refusal is still shown";

    // Plugged in again, from another device: the drive. Opened again, the dialog asks afresh, and the
    // bring is done.
    ASSERT_TRUE(drive.plugIn());
    ASSERT_GE(drive.devices.size(), 2);
    const QImage again = openTheConfirm(window, QStringLiteral("confirm-again"));
    EXPECT_EQ(again.copy(kDriveBackCardArea), asking.copy(kDriveBackCardArea))
        << "the dialog opened again is not as it was first";
    input.click(window, strongButtonIn(again, kDriveBackCardArea));
    ASSERT_TRUE(waitUntil([&] { return catalogIn(drive.journals()).journals.size() == 3; }, 30000))
        << "the kept journal was not brought onto the drive";
    ASSERT_TRUE(waitUntil([&] { return whole(window).pixel(2, 2) != bannerColour; }, 30000))
        << "the window still shows the banner";
    settledLook(look).save(shot(QStringLiteral("brought")));
    const norvel::Uuid brought = catalogIn(drive.journals()).journals.at(2).id;
    EXPECT_EQ(journalsHolding(drive.journals(), kept),
              std::vector<std::string>{(fs::path(brought.toString()) / "journal.json").string()});

    // The drive pulled out, the program ended: the mount point is bare, the kept folder beside it.
    ASSERT_TRUE(waitUntil([&] { return drive.eject(); }, 20000)) << "the drive could not be ejected";
    end(program, GetParam().ending);
    EXPECT_TRUE(QDir(QString::fromStdString(drive.bare().string()))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty())
        << "the mount point is not bare";
    const fs::path aside = drive.bare().parent_path() /
                           ("Journals-kept-" + QDate::currentDate().toString(Qt::ISODate).toStdString());
    EXPECT_TRUE(fs::exists(aside / "catalog.json")) << "the kept folder is not beside the mount point";
    EXPECT_EQ(journalsHolding(aside, kept).size(), 1u) << "the kept folder lost its words";

    // Later starts: the drive out, the missing folder; the drive in, its journals, which take the
    // words typed.
    for (int startNumber : {1, 2}) {
        SCOPED_TRACE(startNumber);
        const bool pluggedAtStart = startNumber == 2;
        program = drive.startNorvel({QStringLiteral("--journal")}, pluggedAtStart);
        ASSERT_NE(program, nullptr);
        window = journalWindowOf(program);
        ASSERT_NE(window, 0u) << program->readAllStandardError().toStdString();
        const QImage first = drawnLook(window);
        if (!pluggedAtStart) {
            const QImage out = first;
            out.save(shot(QStringLiteral("next-start-drive-out")));
            EXPECT_EQ(out.copy(kPageArea), missing.copy(kPageArea))
                << "the start with the drive out does not show the missing folder";
            ASSERT_TRUE(drive.plugIn());
            ASSERT_TRUE(waitUntil([&] { return settledLook(look) != out; }, 30000))
                << "the drive's journals were not shown once it was in";
        }
        const std::string words = "typed at start " + std::to_string(startNumber);
        // Today's page was made at the first of these starts.
        typeOnTodaysPage(window, words, startNumber == 1);
        ASSERT_TRUE(waitUntil([&] { return journalsHolding(drive.journals(), words).size() == 1; }, 30000))
            << "the words did not reach the drive";
        settledLook(look).save(shot(QStringLiteral("next-start-%1").arg(startNumber)));
        EXPECT_EQ(catalogIn(drive.journals()).journals.size(), 3u);
        EXPECT_EQ(journalsHolding(drive.journals(), words),
                  std::vector<std::string>{(fs::path(kSwing.toString()) / "journal.json").string()})
            << "the words are not in the drive's open journal";
        end(program, GetParam().ending);
        EXPECT_EQ(journalsHolding(drive.journals(), kept).size(), 1u);
        ASSERT_TRUE(drive.eject());
        EXPECT_TRUE(QDir(QString::fromStdString(drive.bare().string()))
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                        .isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, ProgramKeptSet,
    ::testing::Values(LanguageAndEnding{Language::chinese, Ending::sigterm, "ChineseSignal"},
                      LanguageAndEnding{Language::english, Ending::trayQuit, "EnglishTrayQuit"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
