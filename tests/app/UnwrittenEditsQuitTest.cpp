#include "AppTestSupport.h"
#include "app/TrayController.h"
#include "core/JournalFiles.h"
#include "core/RescuedWords.h"
#include "library/JournalLibrary.h"
#include "services/AppSettings.h"
#include "services/TimeProgress.h"
#include "support/HeldFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include <sys/stat.h>

namespace {

// Runs the program's event loop with the scenario inside it; the loop's status, or -1 when the
// program was still running after it.
int runProgram(const std::function<void()>& scenario) {
    QTimer::singleShot(0, qApp, scenario);
    // A scenario that went wrong must not hang the run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
    guard.start(60000);
    return QCoreApplication::exec();
}

// The tray's question once it shows; null when it does not come.
QMessageBox* waitForPrompt(const TrayController& tray) {
    QDir().mkpath(QStringLiteral(NORVEL_SCREENSHOT_DIR));
    waitUntil([&] { return tray.unwrittenEditsPrompt() && tray.unwrittenEditsPrompt()->isVisible(); });
    return tray.unwrittenEditsPrompt();
}

QAbstractButton* button(QMessageBox* box, const char* name) {
    return box->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// The tray's Quit while journal.json cannot be written: the trader is asked, with the reason, and
// chooses between keeping Norvel open and losing the edits.
// A library in a sandboxed home with the tray controller whose Quit is under test.
class TrayQuitRig {
  protected:
    HomeSandbox home;
    AppSettings* settings = AppSettings::instance();
    TimeProgress progress;
    JournalLibrary library{norvel::JournalPaths::inRoot(home.journalsRoot().toStdString())};
    TrayController tray{&progress, &library, settings};
};

class UnwrittenEditsQuit : public ::testing::Test, protected TrayQuitRig {
  protected:
    void SetUp() override {
        library.bootstrap();
        library.openOrCreateToday();
        // The new day's own write is done before the writer's path is blocked, not racing it.
        library.flushNow();
        itemId = library.items().value(0).toMap().value(QStringLiteral("itemId")).toString();
        ASSERT_FALSE(itemId.isEmpty());
        // A folder where the writer puts its temporary file: every write fails, even as root.
        std::filesystem::create_directories(blocker());
        library.setItemBody(itemId, QStringLiteral("stopped out at the low"));
        library.flushNow();
        ASSERT_TRUE(library.holdsUnwritableEdits());
        reason = library.lastSaveError();
        ASSERT_FALSE(reason.isEmpty());
    }

    std::filesystem::path journalFile() const {
        return library.dataPaths().journalJSON(*norvel::Uuid::parse(library.activeJournalId().toStdString()));
    }
    std::filesystem::path blocker() const { return journalFile().string() + ".tmp"; }
    bool onDisk() const {
        return norvel::readFileBytes(journalFile()).value_or("").find("stopped out at the low") !=
               std::string::npos;
    }

    QString itemId;
    QString reason;
};

TEST_F(UnwrittenEditsQuit, KeepingNorvelOpenKeepsTheEditsForALaterWrite) {
    settings->setLanguage(QStringLiteral("zh-Hans"));
    reason = library.lastSaveError(); // in the window's language
    bool stillRunning = false;
    QString shownText;
    QStringList buttons;
    const int status = runProgram([&] {
        tray.quitApp();
        QMessageBox* box = waitForPrompt(tray);
        if (!box)
            return QCoreApplication::exit(-2);
        shownText = box->text() + QLatin1Char('\n') + box->informativeText();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        box->grab().save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/unwritten-edits-prompt-zh.png"));
        button(box, "keepOpenButton")->click();
        // The question goes; the program stays.
        stillRunning = waitUntil([&] { return tray.unwrittenEditsPrompt() == nullptr; }) &&
                       tray.trayIcon()->isVisible();
        // The disk is mended; the next Quit writes and ends without a question.
        std::filesystem::remove(blocker());
        tray.quitApp();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(shownText.contains(QStringLiteral("「日记」有编辑未能保存"))) << shownText.toStdString();
    EXPECT_TRUE(shownText.contains(reason)) << shownText.toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("保持诺维日记打开")));
    EXPECT_TRUE(buttons.contains(QStringLiteral("退出并丢弃编辑")));
    EXPECT_FALSE(library.isDirty());
    EXPECT_TRUE(onDisk());
}

TEST_F(UnwrittenEditsQuit, QuittingAnywayEndsWithoutTheEdits) {
    settings->setLanguage(QStringLiteral("en"));
    reason = library.lastSaveError(); // in the window's language
    QString shownText;
    QStringList buttons;
    const int status = runProgram([&] {
        tray.quitApp();
        QMessageBox* box = waitForPrompt(tray);
        if (!box)
            return QCoreApplication::exit(-2);
        // A second Quit while the question is open asks nothing more.
        tray.quitApp();
        shownText = box->text() + QLatin1Char('\n') + box->informativeText();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        box->grab().save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/unwritten-edits-prompt-en.png"));
        button(box, "quitAndLoseButton")->click();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(shownText.contains(QStringLiteral("Edits to \u201C日记\u201D could not be saved")))
        << shownText.toStdString();
    EXPECT_TRUE(shownText.contains(reason)) << shownText.toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Keep Norvel Open")));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Quit and Lose Them")));
    EXPECT_FALSE(tray.trayIcon()->isVisible());
    EXPECT_FALSE(onDisk());
    settings->setLanguage(QStringLiteral("zh-Hans"));
}

// What the process writes to standard error meanwhile.
class CapturedStderr {
  public:
    CapturedStderr() : file(std::tmpfile()), saved(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(file), STDERR_FILENO);
    }
    ~CapturedStderr() { take(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    std::string take() {
        if (saved < 0)
            return said;
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(std::exchange(saved, -1));
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;)
            said += char(c);
        std::fclose(file);
        return said;
    }

  private:
    std::FILE* file;
    int saved;
    std::string said;
};

// With a rescue folder, as the program has: the question says where the edits will be kept, Quit keeps
// them there, and the next start puts them back into their day once the journal takes writes. A
// signal's quit keeps them as well, without a word on standard error; only where the rescue file
// cannot be written either is the line there.
struct RescueCase {
    const char* name;
    const char* language;
    bool asked;         // the tray's Quit answered yes; else a signal's quit
    bool rescueBlocked; // the rescue file cannot be written
};

class RescuedQuit : public UnwrittenEditsQuit, public ::testing::WithParamInterface<RescueCase> {};

TEST_P(RescuedQuit, TheWordsAreKeptAndTheNextStartPutsThemBack) {
    const RescueCase& rescue = GetParam();
    const bool english = QLatin1String(rescue.language) == QLatin1String("en");
    settings->setLanguage(QString::fromLatin1(rescue.language));
    const std::filesystem::path folder = (home.path(QStringLiteral("state")) + QStringLiteral("/norvel")).toStdString();
    const std::filesystem::path file = norvel::RescuedWords::fileIn(folder);
    const QString fileText = QString::fromStdString(file.string());
    library.setRescueFolder(folder);
    if (rescue.rescueBlocked)
        std::filesystem::create_directories(file.string() + ".tmp");
    QString shownText;
    QStringList buttons;
    std::string errors;
    const int status = runProgram([&] {
        if (!rescue.asked) {
            CapturedStderr captured;
            tray.quitUnasked();
            errors = captured.take();
            return;
        }
        tray.quitApp();
        QMessageBox* box = waitForPrompt(tray);
        if (!box)
            return QCoreApplication::exit(-2);
        shownText = box->text() + QLatin1Char('\n') + box->informativeText();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        box->grab().save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/rescue-quit-prompt-%1.png")
                             .arg(QString::fromLatin1(rescue.language)));
        button(box, "quitAndLoseButton")->click();
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(tray.trayIcon()->isVisible());
    EXPECT_FALSE(onDisk());
    if (rescue.asked) {
        EXPECT_TRUE(shownText.contains(fileText)) << shownText.toStdString();
        EXPECT_TRUE(shownText.contains(english ? QStringLiteral("these edits are kept in")
                                               : QStringLiteral("这些编辑会保存在")))
            << shownText.toStdString();
        EXPECT_TRUE(buttons.contains(english ? QStringLiteral("Quit and Keep Them There")
                                             : QStringLiteral("退出并另存编辑")));
    }
    if (rescue.rescueBlocked) {
        EXPECT_FALSE(std::filesystem::exists(file));
        if (!rescue.asked) {
            EXPECT_EQ(errors, "norvel: quitting with edits to the journal \"日记\" that could not be written: Is a "
                              "directory; nor could they be kept in " +
                                  file.string() + ": Is a directory\n");
        }
        settings->setLanguage(QStringLiteral("zh-Hans"));
        return;
    }
    EXPECT_EQ(errors, "");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(norvel::readFileBytes(file).value_or("").find("stopped out at the low"), std::string::npos);

    // The next start, the journal's folder taking writes again.
    std::filesystem::remove(blocker());
    JournalLibrary next{library.dataPaths()};
    next.setRescueFolder(folder);
    next.bootstrap();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(file); }));
    EXPECT_TRUE(onDisk());
    EXPECT_TRUE(next.rescueNotice().contains(english ? QStringLiteral("are back in their days")
                                                     : QStringLiteral("已放回原来的日子")))
        << next.rescueNotice().toStdString();
    settings->setLanguage(QStringLiteral("zh-Hans"));
}

INSTANTIATE_TEST_SUITE_P(Quits, RescuedQuit,
                         ::testing::Values(RescueCase{"AskedZh", "zh-Hans", true, false},
                                           RescueCase{"AskedEn", "en", true, false},
                                           RescueCase{"Signal", "zh-Hans", false, false},
                                           RescueCase{"SignalRescueBlocked", "en", false, true},
                                           RescueCase{"AskedRescueBlocked", "zh-Hans", true, true}),
                         [](const ::testing::TestParamInfo<RescueCase>& info) { return std::string(info.param.name); });

// A write the disk does not answer, as on a hung drive (a named pipe where the writer puts its
// temporary file): Quit waits a few seconds for it, then asks as about edits that cannot be written.
// Kept open, the edits are written once the drive answers, and the next Quit asks nothing.
TEST_F(UnwrittenEditsQuit, AWriteTheDiskDoesNotAnswerIsAskedAbout) {
    settings->setLanguage(QStringLiteral("zh-Hans"));
    std::filesystem::remove(blocker());
    library.flushNow();
    ASSERT_FALSE(library.isDirty());
    ASSERT_EQ(::mkfifo(blocker().c_str(), 0600), 0);
    const std::string words = "held by a drive that hangs";
    library.setItemBody(itemId, QString::fromStdString(words));
    QString shownText;
    bool askedWhileHeld = false;
    std::jthread reader;
    const int status = runProgram([&] {
        tray.quitApp();
        QMessageBox* box = waitForPrompt(tray);
        if (!box)
            return QCoreApplication::exit(-2);
        shownText = box->text() + QLatin1Char('\n') + box->informativeText();
        askedWhileHeld = !library.letWriterFinish();
        button(box, "keepOpenButton")->click();
        // The drive answers; a pipe takes no flush, so that write fails and the next try writes.
        reader = norvel::test::drainPipe(blocker());
        waitUntil([&] { return !library.isDirty(); }, 20000);
        tray.quitApp();
    });
    // A scenario cut short must not leave the writer at the pipe for the library's teardown.
    if (!library.letWriterFinish())
        norvel::test::drainPipe(blocker()).join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(askedWhileHeld);
    EXPECT_TRUE(shownText.contains(QStringLiteral("日记无法写入：磁盘没有响应"))) << shownText.toStdString();
    EXPECT_FALSE(library.isDirty());
    EXPECT_NE(norvel::readFileBytes(journalFile()).value_or("").find(words), std::string::npos);
}

// Nothing to lose: Quit asks nothing.
TEST_F(UnwrittenEditsQuit, WrittenEditsQuitAtOnce) {
    std::filesystem::remove(blocker());
    const int status = runProgram([&] {
        tray.quitApp();
        if (tray.unwrittenEditsPrompt())
            QCoreApplication::exit(-2);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(onDisk());
}

// A new journal, a rename or a deletion whose catalog.json the disk does not answer (a named pipe where
// it is written): the tray's Quit, as a forwarded "--quit", asks before ending, naming the change;
// kept open, the window answers and the change ends as the disk answers. A signal's quit ends at
// once. A start afterwards lists the journals as before the change or after it.
struct WaitingChange {
    const char* name;
    const char* language;
    const char* named; // in the question
    std::function<bool(JournalLibrary&, const QString& other)> ask;
};

class ChangeWaitingQuit : public ::testing::TestWithParam<WaitingChange>, protected TrayQuitRig {
  protected:
    void SetUp() override {
        library.bootstrap();
        ASSERT_EQ(library.addJournal(QStringLiteral("Swing")), QString());
        ASSERT_TRUE(waitUntil([&] { return !library.journalChangeUnderWay(); }));
        other = library.activeJournalId();
        names = journalNames(library);
        ASSERT_EQ(names.size(), 2);
        // The program's own limit: the window goes on while the disk does not answer.
        library.setAnswerWithin(std::chrono::milliseconds(250));
        ASSERT_EQ(::mkfifo(pipe().c_str(), 0600), 0);
    }
    void TearDown() override {
        // Whatever way the test ended, the write held at the pipe is let go before the library goes.
        if (!library.letWriterFinish())
            norvel::test::drainPipe(pipe()).join();
        std::filesystem::remove(pipe());
    }
    std::filesystem::path pipe() const { return library.dataPaths().root / "catalog.json.tmp"; }
    static QStringList journalNames(const JournalLibrary& shown) {
        QStringList listed;
        for (const QVariant& journal : shown.journals())
            listed << journal.toMap().value(QStringLiteral("name")).toString();
        return listed;
    }

    QString other;
    QStringList names;
};

TEST_P(ChangeWaitingQuit, QuitAsksAndASignalsQuitEnds) {
    const WaitingChange& change = GetParam();
    settings->setLanguage(QString::fromLatin1(change.language));
    QString shownText;
    QStringList buttons;
    bool answeredMeanwhile = false;
    bool endedUnasked = false;
    const int status = runProgram([&] {
        if (!change.ask(library, other) || !library.journalChangeUnderWay())
            return QCoreApplication::exit(-3);
        tray.quitApp();
        QMessageBox* box = waitForPrompt(tray);
        if (!box)
            return QCoreApplication::exit(-2);
        shownText = box->text() + QLatin1Char('\n') + box->informativeText();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        box->grab().save(QStringLiteral(NORVEL_SCREENSHOT_DIR "/change-waiting-prompt-%1-%2.png")
                             .arg(QString::fromLatin1(change.name), QString::fromLatin1(change.language)));
        button(box, "keepOpenButton")->click();
        // The window goes on: another change is refused with the reason, at once.
        answeredMeanwhile = library.renameJournal(other, QStringLiteral("Meanwhile")) == false &&
                            library.journalChangeUnderWay();
        // A logout: nobody to ask.
        tray.quitUnasked();
        endedUnasked = tray.unwrittenEditsPrompt() == nullptr;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(answeredMeanwhile);
    EXPECT_TRUE(endedUnasked);
    const bool english = QLatin1String(change.language) == QLatin1String("en");
    EXPECT_TRUE(shownText.contains(english ? QStringLiteral("A change still waits for the disk")
                                           : QStringLiteral("有一项更改仍在等待磁盘")))
        << shownText.toStdString();
    EXPECT_TRUE(shownText.contains(QString::fromUtf8(change.named))) << shownText.toStdString();
    EXPECT_TRUE(buttons.contains(english ? QStringLiteral("Quit Anyway") : QStringLiteral("仍然退出")));
    EXPECT_TRUE(buttons.contains(english ? QStringLiteral("Keep Norvel Open") : QStringLiteral("保持诺维日记打开")));
    // The disk answers (the held write fails); a start then lists the journals as before.
    norvel::test::drainPipe(pipe()).join();
    // The writer goes on from the pipe; the write it was held at has waited past any limit already.
    ASSERT_TRUE(waitUntil([&] { return library.letWriterFinish(); }));
    JournalLibrary next{library.dataPaths()};
    next.bootstrap();
    EXPECT_EQ(journalNames(next), names);
    for (const QVariant& journal : next.journals())
        EXPECT_TRUE(std::filesystem::exists(next.dataPaths().journalJSON(
            *norvel::Uuid::parse(journal.toMap().value(QStringLiteral("id")).toString().toStdString()))));
    settings->setLanguage(QStringLiteral("zh-Hans"));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeWaitingQuit,
    ::testing::Values(
        WaitingChange{"NewJournal", "zh-Hans", "新建日记本「Scalps」",
                      [](JournalLibrary& l, const QString&) { return l.addJournal(QStringLiteral("Scalps")).isEmpty(); }},
        WaitingChange{"Rename", "en", "renaming the journal \u201CSwing\u201D to \u201CPosition\u201D",
                      [](JournalLibrary& l, const QString& other) { return l.renameJournal(other, QStringLiteral("Position")); }},
        WaitingChange{"Deletion", "zh-Hans", "删除日记本「Swing」",
                      [](JournalLibrary& l, const QString& other) { return l.deleteJournal(other); }},
        WaitingChange{"DeletionEn", "en", "deleting the journal \u201CSwing\u201D",
                      [](JournalLibrary& l, const QString& other) { return l.deleteJournal(other); }}),
    [](const ::testing::TestParamInfo<WaitingChange>& info) { return std::string(info.param.name); });

} // namespace
