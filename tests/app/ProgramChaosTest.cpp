// The program itself, started as a process, driven as a trader drives it at random from a seed: words
// typed into tags and bodies, items added, days chosen in the day list, today's page (Ctrl+N), other
// journals (Ctrl+1..3), and the journal's folder refusing writes for a few steps and then taking them
// again, or the drive holding the data folder unplugged for a few steps and plugged in again (as root,
// the program then runs in a mount namespace of its own with its data folder bind-mounted from the
// drive; nothing may be made on the bare mount point meanwhile). The seed's end is the tray's Quit, a second launch's "--quit", SIGTERM, SIGINT or kill -9.
// journal.json is then read back: it holds every word typed; after a kill, all but what was typed in
// the two seconds before it. Before the kill the test waits, with a deadline, for the words to reach
// the disk: a loaded machine may take the keys later than they were sent.
//
// The window is alone on a screen of its own, so its parts are where a 1280 x 800 screen puts them,
// and the test reads the screen to know when a page has settled after a change.
//
// Five seeds run by default, one for each end. NORVEL_PROGRAM_CHAOS_SEEDS=<n> runs seeds 1..n,
// NORVEL_PROGRAM_CHAOS_SEED=<s> runs that one; a failing seed prints its steps, and
// NORVEL_PROGRAM_CHAOS_TRACE=1 prints every seed's.
#include "AppTestSupport.h"
#include "DataDrive.h"
#include "DrivenDesktop.h"
#include "OwnScreen.h"
#include "PrivateDesktop.h"
#include "StatusNotifierReading.h"
#include "X11Input.h"
#include "X11Windows.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalPaths.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"
#include "support/StagedFile.h"

#include <QDBusObjectPath>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kWords[] = {"breakout", "retest", "stop", "size", "vwap", "fade",
                              "trend",    "chop",   "gap",  "range", "bid", "ask"};
constexpr int kStepsPerSeed = 14;
constexpr int kJournals = 3;
constexpr int kStagedDays = 7;
constexpr int kMostItems = 3;
constexpr qint64 kKillLossMs = 2000;

// The window's columns, and where a page's parts are once the chosen day's sheet is at the top. A
// past day's item has a review button below its body; today's has none, and its sheet shows the
// hours elapsed below the date.
const QRect kNavArea(0, 46, 220, 754);
const QRect kListArea(221, 46, 240, 754);
const int kSheetTop = 66;
const int kFieldX = 560;
const int kDayRowX = 340;
struct SheetLayout {
    int firstTag;
    int firstBody;
    int firstAdd;
    int itemHeight;
};
const SheetLayout kToday{215, 247, 342, 150};
const SheetLayout kPastDay{195, 227, 354, 182};

enum class End { trayQuit, forwardedQuit, terminate, interrupt, kill };
const char* endName(End end) {
    switch (end) {
    case End::trayQuit:
        return "tray Quit";
    case End::forwardedQuit:
        return "--quit";
    case End::terminate:
        return "SIGTERM";
    case End::interrupt:
        return "SIGINT";
    case End::kill:
        return "kill -9";
    }
    return "";
}

norvel::Uuid numbered(int n) {
    const QString text = QStringLiteral("%1-0000-4000-8000-000000000000").arg(n, 8, 10, QLatin1Char('0'));
    return *norvel::Uuid::parse(text.toStdString());
}

class ProgramChaos : private OnOwnScreen, public ::testing::Test {
  protected:
    // What the test typed into one text of an item, and when its last words were sent (or, for
    // words held while the folder refused writes, when it took writes again).
    struct Field {
        std::string text;
        qint64 dueAt = -1; // never typed into
    };
    struct Item {
        Field tag;
        Field body;
    };
    struct Day {
        QDate date;
        std::vector<Item> items;
    };
    struct Journal {
        std::vector<Day> days; // newest first, as the day list shows them
        int selected = 0;
    };

    void SetUp() override {
        if (!desktop.hasBus())
            GTEST_SKIP() << "dbus-daemon could not be started";
        if (!PrivateDesktop::hasDisplay() || !windows.isOpen() || !input.isOpen())
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        desktop.writeQuietSettings();
        onDrive = DataDrive::unavailable().isEmpty();
        if (!onDrive)
            std::cout << "no drive to unplug: " << DataDrive::unavailable().toStdString() << "\n";
        watcher = desktop.start(QStringLiteral(NORVEL_SNI_WATCHER), {}, desktop.environment());
        ASSERT_TRUE(waitForLine(watcher, QStringLiteral("ready"), nullptr));
    }

    norvel::JournalPaths paths() const {
        if (onDrive)
            return drive.paths();
        return norvel::JournalPaths::inRoot(desktop.path(QStringLiteral("data/norvel/Journals")).toStdString());
    }

    // Three journals of a week's days each, one item a day; each journal's days end a day earlier
    // than the one before, so that their day lists differ.
    void stage() {
        std::filesystem::remove_all(paths().root);
        // A set staged afresh, as at a first start: the program's notes of the set before (where it kept
        // journals, what it last wrote in them) are not this set's.
        for (const char* note : {"config/norvel/journals-kept", "config/norvel/journals-record.json"})
            std::filesystem::remove(desktop.path(QString::fromLatin1(note)).toStdString());
        norvel::JournalCatalogSnapshot catalog;
        catalog.activeJournalID = numbered(1);
        journals.assign(kJournals, Journal{});
        const QDate today = QDate::currentDate();
        for (int n = 1; n <= kJournals; ++n) {
            norvel::JournalInfo info;
            info.id = numbered(n);
            info.name = "journal " + std::to_string(n);
            info.createdAt = info.updatedAt = norvel::timeFromUnix(1780000000);
            catalog.journals.push_back(info);
            norvel::JournalSnapshot snapshot;
            for (int d = 0; d < kStagedDays; ++d) {
                const QDate date = today.addDays(-(n + d));
                norvel::JournalEntry entry;
                entry.id = numbered(1000 + n * 100 + d);
                entry.date = JournalLibrary::startOfDay(date);
                entry.createdAt = entry.updatedAt = entry.date;
                norvel::JournalItem item;
                item.id = numbered(5000 + n * 100 + d);
                item.tag = "staged " + std::to_string(n) + " " + std::to_string(d);
                item.body = "written before " + std::to_string(n) + " " + std::to_string(d);
                entry.items = {item};
                snapshot.entries.push_back(entry);
                journals[n - 1].days.push_back(Day{date, {Item{{item.tag}, {item.body}}}});
            }
            ASSERT_TRUE(norvel::test::stageFile(paths().journalJSON(info.id),
                                                norvel::JournalSyncEncoding::encode(snapshot)));
        }
        ASSERT_TRUE(norvel::test::stageCatalog(paths().root, catalog));
        active = 0;
    }

    void runSeed(std::uint64_t seed) {
        rng.seed(seed);
        steps.str({});
        refusing = -1;
        driveAway = false;
        ASSERT_NO_FATAL_FAILURE(stage());
        QFile::remove(desktop.socketPath()); // a killed program's
        clock.start();
        primary = onDrive ? drive.startNorvel({QStringLiteral("--journal")})
                          : desktop.startNorvel({QStringLiteral("--journal")});
        QString registration;
        ASSERT_TRUE(waitForLine(watcher, QStringLiteral("registered "), &registration, 20000));
        trayItem = registration.split(QLatin1Char(' '));
        ASSERT_EQ(trayItem.size(), 3);
        ASSERT_TRUE(onDrive ? drive.waitForPrimary() : desktop.waitForPrimary(primary));
        ASSERT_TRUE(waitUntil([&] { return windows.isShown(primary->processId(), kJournalTitle); }));
        window = windows.findShown(primary->processId(), kJournalTitle)->id;
        // The newest day is chosen at the start; the page has settled once the sheet is at the top.
        ASSERT_TRUE(waitUntil([&] { return sheetAtTop(); }, 20000));
        ASSERT_TRUE(settled());

        for (int i = 0; i < kStepsPerSeed && !HasFatalFailure(); ++i)
            step();
        if (refusing >= 0)
            takeWritesAgain();
        const End end = End(seed % 5 == 0 ? 4 : seed % 5 - 1);
        steps << endName(end) << "\n";
        ASSERT_NO_FATAL_FAILURE(finish(end));
        check(seed, end);
    }

    void finish(End end) {
        // The last keys sent may still be on their way to a program a loaded machine starves: the
        // end comes once the page shows them, as the trader's would.
        settled();
        const qint64 pid = primary->processId();
        switch (end) {
        case End::trayQuit: {
            const QString failure = clickMenuItem(desktop.bus(), trayItem[1], trayItem[2], QStringLiteral("退出"));
            ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
            break;
        }
        case End::forwardedQuit:
            desktop.startNorvel({QStringLiteral("--quit")});
            break;
        case End::terminate:
            ::kill(pid_t(pid), SIGTERM);
            break;
        case End::interrupt:
            ::kill(pid_t(pid), SIGINT);
            break;
        case End::kill:
            // The keys may still be on their way on a loaded machine: the words are given time to
            // reach the disk, and the kill comes once they have or at the deadline.
            waitUntil([&] { return wrongOnDisk(-1).empty(); }, 10000);
            killedAt = clock.elapsed();
            ::kill(pid_t(pid), SIGKILL);
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return primary->state() == QProcess::NotRunning; }, kQuitWaitMs))
            << "the program did not end";
        if (end != End::kill) {
            EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(primary->exitCode(), 0);
        }
    }

    // Every field typed into whose words journal.json does not hold, as lines; after a kill at
    // `killedAt`, the words of its last seconds are not asked for.
    std::string wrongOnDisk(qint64 killed) const {
        std::ostringstream wrong;
        for (int n = 0; n < kJournals; ++n) {
            const auto entries =
                norvel::JournalFileStore::loadEntriesReadOnly(paths().journalDirectory(numbered(n + 1)));
            for (const Day& day : journals[n].days) {
                const norvel::JournalEntry* entry = nullptr;
                if (entries)
                    for (const auto& e : *entries)
                        if (e.date == JournalLibrary::startOfDay(day.date))
                            entry = &e;
                for (std::size_t i = 0; i < day.items.size(); ++i) {
                    const auto compare = [&](const Field& field, const char* kind) {
                        if (field.dueAt < 0 || (killed >= 0 && field.dueAt > killed - kKillLossMs))
                            return;
                        const norvel::JournalItem* item =
                            entry && i < entry->items.size() ? &entry->items[i] : nullptr;
                        const std::string saved =
                            !item ? std::string("(no item)") : kind[0] == 't' ? item->tag : item->body;
                        if (saved != field.text)
                            wrong << "  journal " << n + 1 << ", " << day.date.toString(Qt::ISODate).toStdString()
                                  << ", item " << i + 1 << "'s " << kind << ": typed \"" << field.text
                                  << "\", journal.json \"" << saved << "\"\n";
                    };
                    compare(day.items[i].tag, "tag");
                    compare(day.items[i].body, "body");
                }
            }
        }
        return wrong.str();
    }

    void check(std::uint64_t seed, End end) {
        const std::string wrong = wrongOnDisk(end == End::kill ? killedAt : -1);
        if (std::getenv("NORVEL_PROGRAM_CHAOS_TRACE"))
            std::cout << "seed " << seed << ":\n" << steps.str();
        if (!wrong.empty())
            ADD_FAILURE() << "seed " << seed << " (replay with NORVEL_PROGRAM_CHAOS_SEED=" << seed << ")\n"
                          << wrong << "steps:\n"
                          << steps.str();
        const QString errors = QString::fromUtf8(primary->readAllStandardError());
        EXPECT_FALSE(errors.contains(QStringLiteral(".qml"))) << errors.toStdString();
    }

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng); }
    std::string word() { return kWords[pick(int(std::size(kWords)))]; }
    Journal& journal() { return journals[std::size_t(active)]; }
    Day& chosenDay() { return journal().days[std::size_t(journal().selected)]; }
    const SheetLayout& layout() { return chosenDay().date == QDate::currentDate() ? kToday : kPastDay; }
    void note(const std::string& line) { steps << clock.elapsed() << " ms  " << line << "\n"; }

    QImage grab(const QRect& area) const { return windows.grab(window, area); }
    // The chosen day's sheet at the top of the page: its top edge drawn where the page puts it, with
    // the page's own colour above it.
    bool sheetAtTop() const {
        const QImage page = grab(QRect(kPageArea.x(), kSheetTop - 6, kPageArea.width(), 12));
        if (page.isNull())
            return false;
        const QRgb paper = page.pixel(4, 2);
        const int middle = 736 - kPageArea.x();
        return page.pixel(middle, 2) == paper && page.pixel(middle, 6) != paper && page.pixel(middle, 9) != paper;
    }
    // The chosen sheet says its save failed: the failure's words reach further left than "saved".
    bool failureShown() const {
        return holdsInk(grab(kFailureArea));
    }
    // The page and the day list drawn alike over four looks a while apart, with the chosen sheet at
    // the top: a scroll to a day has ended.
    bool settled() {
        QImage last;
        int alike = 0;
        return waitUntil(
            [&] {
                const QImage now = grab(kListArea.united(kPageArea));
                alike = !now.isNull() && now == last ? alike + 1 : 0;
                last = now;
                if (alike < 3)
                    runEventsFor(60);
                return alike >= 3 && sheetAtTop();
            },
            15000);
    }
    // After a click or a key that changes `area`: waits for the change, then for the page to settle.
    void settleAfter(const QImage& before, const QRect& area, const char* what) {
        if (!waitUntil([&] {
                const QImage now = grab(area);
                return !now.isNull() && now != before;
            }, 10000))
            note(std::string("  (nothing changed after ") + what + ")");
        ASSERT_TRUE(settled()) << what << ": the page never settled\n" << steps.str();
    }

    // Types a word onto the end of a tag or a body of the chosen day's item.
    void typeInto(int index, bool tag) {
        Item& item = chosenDay().items[std::size_t(index)];
        Field& field = tag ? item.tag : item.body;
        if (field.text.size() > 80)
            return; // a body kept to its first lines keeps the items below where they are
        const SheetLayout& at = layout();
        const std::string words = " " + word();
        const int y = (tag ? at.firstTag : at.firstBody) + index * at.itemHeight;
        const QRect line(kPageArea.x() + 40, y - 10, kPageArea.width() - 80, 20);
        const QImage before = grab(line);
        // Never twice on one spot: the synthetic clicks carry no time, and two there would be a
        // double click however far apart.
        input.click(window, QPoint(kFieldX + 40 * (++fieldClicks % 8), y));
        ASSERT_TRUE(input.key(window, 0xff57, tag ? 0 : 4)); // End, Ctrl+End
        ASSERT_TRUE(input.type(window, QString::fromStdString(words)));
        // As a trader's eyes would: the next click waits for the words on the screen. Clicks sent
        // ahead of a busy program reach it together, as nobody's hand could send them.
        if (!waitUntil([&] {
                const QImage now = grab(line);
                return !now.isNull() && now != before;
            }, 5000))
            note("  (the words did not show)");
        field.text += words;
        field.dueAt = clock.elapsed();
        changedSinceRefusal = true;
        const bool confirmed = tag && pick(2) == 0;
        if (confirmed) {
            ASSERT_TRUE(input.key(window, 0xff0d)); // Return
        }
        note("typed \"" + words + "\" into the " + (tag ? "tag" : "body") + " of item " +
             std::to_string(index + 1) + (confirmed ? ", Return" : ""));
    }

    void chooseDay(int row) {
        Journal& j = journal();
        int y = kListArea.y();
        for (int r = 0; r <= row; ++r) {
            const QDate date = j.days[std::size_t(r)].date;
            const bool header = r == 0 || date.month() != j.days[std::size_t(r - 1)].date.month() ||
                                date.year() != j.days[std::size_t(r - 1)].date.year();
            y += (header ? 28 : 0) + (r < row ? 52 : 26);
        }
        const QImage before = grab(kListArea);
        input.click(window, QPoint(kDayRowX, y));
        j.selected = row;
        note("day row " + std::to_string(row + 1) + " (" + j.days[std::size_t(row)].date.toString(Qt::ISODate).toStdString() + ")");
        settleAfter(before, kListArea, "a day chosen");
    }

    void takeWritesAgain() {
        // Once a write has failed, if anything was given to write.
        if (changedSinceRefusal) {
            if (waitUntil([&] { return failureShown(); }, 10000))
                note("  the page says the save failed");
            else
                note("  (the page never said the save failed)");
        }
        const bool pluggedIn = driveAway;
        if (driveAway) {
            EXPECT_EQ(drive.leftOnMountPoint(), onMountPoint) << "made on the bare mount point\n" << steps.str();
            ASSERT_TRUE(drive.plugIn()) << "the drive could not be mounted again";
            driveAway = false;
        } else {
            std::filesystem::remove(paths().journalJSON(numbered(refusing + 1)).string() + ".tmp");
        }
        const qint64 now = clock.elapsed();
        // What waited for a write since the refusal is due once the folder takes writes.
        for (Day& day : journals[std::size_t(refusing)].days)
            for (Item& item : day.items)
                for (Field* field : {&item.tag, &item.body})
                    if (field->dueAt >= refusedAt - kKillLossMs)
                        field->dueAt = now;
        note(pluggedIn ? std::string("the drive is plugged in again")
                       : "journal " + std::to_string(refusing + 1) + "'s folder takes writes again");
        refusing = -1;
    }

    void step() {
        Journal& j = journal();
        switch (pick(13)) {
        case 0:
        case 1:
        case 2:
            typeInto(pick(int(chosenDay().items.size())), false);
            return;
        case 3:
        case 4:
        case 5:
            typeInto(pick(int(chosenDay().items.size())), true);
            return;
        case 6:
            if (chosenDay().items.size() < kMostItems) {
                const SheetLayout& at = layout();
                const QImage before = grab(kPageArea);
                input.click(window, QPoint(736, at.firstAdd + int(chosenDay().items.size() - 1) * at.itemHeight));
                chosenDay().items.push_back(Item{});
                changedSinceRefusal = true;
                note("add entry");
                settleAfter(before, kPageArea, "an item added");
            }
            return;
        case 7:
        case 8: {
            // Days with at least two sheets below them, so that the chosen one comes to the top.
            const int rows = int(j.days.size()) - 2;
            const int row = pick(rows);
            if (row != j.selected)
                chooseDay(row);
            return;
        }
        case 9: {
            const bool made = j.days.front().date != QDate::currentDate();
            if (!made && j.selected == 0)
                return;
            const QImage before = grab(kListArea);
            ASSERT_TRUE(input.key(window, 'n', 4));
            if (made) {
                j.days.insert(j.days.begin(), Day{QDate::currentDate(), {Item{}}});
                changedSinceRefusal = true;
            }
            j.selected = 0;
            note(made ? "Ctrl+N, today made" : "Ctrl+N");
            settleAfter(before, kListArea, "Ctrl+N");
            return;
        }
        case 10: {
            // Another journal: its newest day is chosen. Not while a folder refuses writes.
            if (refusing >= 0)
                return;
            const int other = (active + 1 + pick(kJournals - 1)) % kJournals;
            const QImage before = grab(kNavArea);
            ASSERT_TRUE(input.key(window, '1' + other, 4));
            active = other;
            journal().selected = 0;
            note("Ctrl+" + std::to_string(other + 1));
            settleAfter(before, kNavArea, "another journal");
            return;
        }
        case 11:
            if (refusing >= 0) {
                takeWritesAgain();
            } else if (onDrive && pick(2) == 0) {
                // The drive unplugged: every journal's folder is gone, and the mount point is bare.
                onMountPoint = drive.leftOnMountPoint();
                ASSERT_TRUE(drive.unplug()) << "the drive could not be unmounted";
                driveAway = true;
                refusing = active;
                refusedAt = clock.elapsed();
                changedSinceRefusal = false;
                note("the drive is unplugged");
            } else {
                // A folder where the writer puts its temporary file: every write of it fails.
                std::filesystem::create_directories(paths().journalJSON(numbered(active + 1)).string() + ".tmp");
                refusing = active;
                refusedAt = clock.elapsed();
                changedSinceRefusal = false;
                note("journal " + std::to_string(active + 1) + "'s folder refuses writes");
            }
            return;
        case 12:
            // The trader stops a moment: until the words are on disk, or the page says they could
            // not be written.
            if (refusing >= 0) {
                if (changedSinceRefusal)
                    note(waitUntil([&] { return failureShown(); }, 10000)
                             ? "pause until the page says the save failed"
                             : "pause (the page never said the save failed)");
            } else {
                note(waitUntil([&] { return wrongOnDisk(-1).empty(); }, 10000)
                         ? "pause until the words are on disk"
                         : "pause (the words were not on disk after 10 s)");
            }
            return;
        }
    }

    PrivateDesktop desktop;
    X11Windows windows;
    X11Input input;
    QProcess* watcher = nullptr;
    QProcess* primary = nullptr;
    QStringList trayItem;
    quint32 window = 0;

    std::mt19937_64 rng;
    std::ostringstream steps;
    QElapsedTimer clock;
    std::vector<Journal> journals;
    int active = 0;
    int refusing = -1; // the journal whose folder refuses writes, or whose drive is away
    bool onDrive = false;
    DataDrive drive{desktop};
    bool driveAway = false;
    QStringList onMountPoint; // what the bare mount point held when the drive was unplugged
    qint64 refusedAt = 0;
    bool changedSinceRefusal = false;
    int fieldClicks = 0;
    qint64 killedAt = 0;
};

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST_F(ProgramChaos, EveryWordTypedIsKept) {
    std::vector<std::uint64_t> seeds;
    if (const std::uint64_t one = envNumber("NORVEL_PROGRAM_CHAOS_SEED", 0))
        seeds = {one};
    else
        for (std::uint64_t s = 1; s <= envNumber("NORVEL_PROGRAM_CHAOS_SEEDS", 5); ++s)
            seeds.push_back(s);
    for (const std::uint64_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        runSeed(seed);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
