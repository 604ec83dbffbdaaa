#include "JournalViewRig.h"
#include "support/HeldFile.h"

#include "../../bench/SyntheticJournal.h"
#include "trading/TradingModels.h"

#include <QElapsedTimer>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <random>

namespace {

struct FirstFrame {
    double window = 0;  // from loading the window's QML to its first frame, the first day list included
    double dayList = 0; // the library's day list and its first screenful of rows, on a library of its own
    double cpu = 0;     // the GUI thread's own processor time in `window`: what a busy machine does not add
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

class JournalWindowSpeed : public JournalViewTest {
  protected:
    // A ten-year journal (one day a day, three items each) with 20,000 positions.
    void stageTenYears() {
        writeCatalog({journal(1, "Ten years")});
        norvel::JournalSnapshot snapshot = norvel::bench::syntheticJournal();
        // Its pictures are not on disk; the figures are about the journal, not missing files.
        for (auto& entry : snapshot.entries)
            for (auto& item : entry.items)
                item.imageFilenames.clear();
        writeJournal(1, snapshot.entries);
        const norvel::TradingPositionSnapshot trading = norvel::bench::syntheticPositions();
        ASSERT_TRUE(norvel::test::stageFile(paths.tradingJSON(numberedId(1)), trading.encode()));
    }

    // When the window opens: as its journal is bound, with the positions still being read (held at a
    // named pipe, so the reader costs nothing and the first frame never races it), or once they are
    // read, as when the window is opened from the tray some time after the start.
    enum class Positions { StillRead, AlreadyRead };

    FirstFrame firstFrame(Positions positions = Positions::StillRead) {
        FirstFrame result;
        view.reset();
        // The last window's items go with deferred deletes; they are not this window's cost.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QElapsedTimer clock;
        {
            JournalLibrary alone(paths);
            alone.setWaitsForPositions(false);
            alone.bootstrap();
            clock.start();
            const int count = alone.dayCount();
            for (int i = 0; i < std::min(count, 20); ++i)
                alone.dayRowAt(i);
            result.dayList = clock.nsecsElapsed() / 1e6;
        }
        const std::filesystem::path tradingFile = paths.tradingJSON(numberedId(1));
        const std::optional<std::string> trading = norvel::readFileBytes(tradingFile);
        std::optional<norvel::test::HeldFile> held;
        if (trading && positions == Positions::StillRead) {
            std::filesystem::remove(tradingFile);
            held.emplace(tradingFile);
        }
        library = std::make_unique<JournalLibrary>(paths);
        library->setWaitsForPositions(false);
        library->bootstrap();
        if (positions == Positions::AlreadyRead)
            library->tradingPositions();

        prepareView(1440, 900);
        bool shownOnce = false;
        double cpuStart = 0;
        const auto connection = QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&] {
            if (!shownOnce) {
                result.window = clock.nsecsElapsed() / 1e6;
                result.cpu = threadCpuMs() - cpuStart;
            }
            shownOnce = true;
        });
        clock.restart();
        cpuStart = threadCpuMs();
        view->setSource(QUrl(QStringLiteral("qrc:/qml/journal/JournalWindow.qml")));
        view->show();
        EXPECT_TRUE(waitUntil([&] { return shownOnce; }, 10000));
        QObject::disconnect(connection);
        if (held) {
            held->give(*trading);
            library->tradingPositions();
            std::filesystem::remove(tradingFile);
            EXPECT_TRUE(norvel::test::stageFile(tradingFile, *trading));
        }
        settle(100);
        return result;
    }

    // Loads of each kind, taken in turns: a shared machine makes single loads vary by half, and its
    // slower spells then fall on every kind alike.
    struct Loads {
        std::vector<FirstFrame> runs;
        double window() const { return median(pick(&FirstFrame::window)); }
        double cpu() const { return median(pick(&FirstFrame::cpu)); }
        std::vector<double> pick(double FirstFrame::*field) const {
            std::vector<double> values;
            for (const FirstFrame& run : runs)
                values.push_back(run.*field);
            return values;
        }
        // The median of the ratios of loads taken side by side.
        double against(const Loads& other, double FirstFrame::*field = &FirstFrame::window) const {
            std::vector<double> ratios;
            for (size_t i = 0; i < std::min(runs.size(), other.runs.size()); ++i)
                ratios.push_back(runs[i].*field / other.runs[i].*field);
            return median(ratios);
        }
    };

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() / 2];
    }
};

// The figures asked of the journal window: its first frame on a ten-year journal against an empty
// one (and against a journal of a few days, to tell the cost of a full page from that of a long
// journal), opened as the journal is bound and once its positions are read, and a keystroke in an item's body from the key event to the frame that shows it.
// Seconds of loading that the test run cannot afford; run it with --gtest_also_run_disabled_tests.
TEST_F(JournalWindowSpeed, DISABLED_TenYearJournal) {
    const std::filesystem::path home = paths.root.parent_path();
    const norvel::JournalPaths emptyRoot = norvel::JournalPaths::inRoot(home / "empty");
    const norvel::JournalPaths fewDaysRoot = norvel::JournalPaths::inRoot(home / "few-days");
    const norvel::JournalPaths tenYearsRoot = norvel::JournalPaths::inRoot(home / "ten-years");
    paths = emptyRoot;
    writeCatalog({journal(1, "Empty")});
    paths = fewDaysRoot;
    stageTradingJournal();
    paths = tenYearsRoot;
    stageTenYears();

    Loads empty, fewDays, fewDaysRead, tenYears, tenYearsRead;
    const auto load = [&](const norvel::JournalPaths& root, Positions positions) {
        paths = root;
        return firstFrame(positions);
    };
    // One load of each first compiles the window's types and warms the files.
    for (const auto* root : {&emptyRoot, &fewDaysRoot, &tenYearsRoot})
        load(*root, Positions::StillRead);
    for (int round = 0; round < 7; ++round) {
        empty.runs.push_back(load(emptyRoot, Positions::StillRead));
        fewDays.runs.push_back(load(fewDaysRoot, Positions::StillRead));
        fewDaysRead.runs.push_back(load(fewDaysRoot, Positions::AlreadyRead));
        tenYearsRead.runs.push_back(load(tenYearsRoot, Positions::AlreadyRead));
        tenYears.runs.push_back(load(tenYearsRoot, Positions::StillRead));
    }
    ASSERT_EQ(library->days().size(), 3650);

    // Typing at the end of the first item of the newest day.
    QQuickItem* body = all(QStringLiteral("bodyArea")).value(0);
    ASSERT_NE(body, nullptr);
    click(body);
    ASSERT_TRUE(body->hasActiveFocus());
    key(Qt::Key_End, Qt::ControlModifier);
    std::vector<double> shown;
    std::vector<double> handled;
    for (int i = 0; i < 30; ++i) {
        bool swapped = false;
        QElapsedTimer clock;
        const auto connection = QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&] {
            if (!swapped)
                shown.push_back(clock.nsecsElapsed() / 1e6);
            swapped = true;
        });
        clock.start();
        QTest::sendKeyEvent(QTest::Click, view.get(), Qt::Key_A, QStringLiteral("a"), Qt::NoModifier);
        handled.push_back(clock.nsecsElapsed() / 1e6);
        EXPECT_TRUE(waitUntil([&] { return swapped; }, 2000));
        QObject::disconnect(connection);
    }
    EXPECT_TRUE(body->property("text").toString().endsWith(QString(30, QLatin1Char('a'))));

    const double ratio = tenYears.against(empty);
    std::cout << "first frame of the window, its first day list included (medians of 7 rounds): empty journal "
              << empty.window() << " ms, a few days " << fewDays.window() << " ms, ten years " << tenYears.window()
              << " ms (" << ratio << "x the empty journal's, " << tenYears.against(fewDays) << "x the few days')\n"
              << "the same with the positions read before the window opens: a few days " << fewDaysRead.window()
              << " ms, ten years " << tenYearsRead.window() << " ms (" << tenYearsRead.against(empty)
              << "x the empty journal's, " << tenYearsRead.against(fewDaysRead) << "x the few days')\n"
              << "the GUI thread's processor time in those first frames: empty journal " << empty.cpu()
              << " ms, a few days " << fewDays.cpu() << " ms, ten years " << tenYears.cpu() << " ms ("
              << tenYears.against(empty, &FirstFrame::cpu) << "x), positions read before: ten years "
              << tenYearsRead.cpu() << " ms (" << tenYearsRead.against(empty, &FirstFrame::cpu) << "x)\n"
              << "the day list and its first 20 rows alone: ten years " << median(tenYears.pick(&FirstFrame::dayList))
              << " ms\n"
              << "keystroke: handled in " << median(handled) << " ms, on screen after " << median(shown)
              << " ms (median), " << *std::max_element(shown.begin(), shown.end()) << " ms at the slowest\n";
    RecordProperty("firstFrameEmptyMs", QString::number(empty.window(), 'f', 1).toStdString());
    RecordProperty("firstFrameTenYearsMs", QString::number(tenYears.window(), 'f', 1).toStdString());
    RecordProperty("keystrokeMedianMs", QString::number(median(shown), 'f', 1).toStdString());
    // The figures asked of the window: its first frame on ten years at most twice an empty journal's,
    // and a keystroke handled well within a frame.
    EXPECT_LT(ratio, 2.0);
    EXPECT_LT(median(handled), 16.0);
}

} // namespace
