#include "JournalViewRig.h"
#include "support/HeldFile.h"

#include "../../bench/SyntheticJournal.h"
#include "trading/TradingModels.h"

#include <QElapsedTimer>

#include <algorithm>
#include <iostream>
#include <random>

namespace {

struct FirstFrame {
    double window = 0;  // from loading the window's QML to its first frame, the first day list included
    double dayList = 0; // the library's day list and its first screenful of rows, on a library of its own
};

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
        ASSERT_TRUE(norvel::atomicWriteFile(paths.tradingJSON(numberedId(1)), trading.encode()));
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
        const auto connection = QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&] {
            if (!shownOnce)
                result.window = clock.nsecsElapsed() / 1e6;
            shownOnce = true;
        });
        clock.restart();
        view->setSource(QUrl(QStringLiteral("qrc:/qml/journal/JournalWindow.qml")));
        view->show();
        EXPECT_TRUE(waitUntil([&] { return shownOnce; }, 10000));
        QObject::disconnect(connection);
        if (held) {
            held->give(*trading);
            library->tradingPositions();
            std::filesystem::remove(tradingFile);
            EXPECT_TRUE(norvel::atomicWriteFile(tradingFile, *trading));
        }
        settle(100);
        return result;
    }

    // The median of seven loads of the same journal: a shared machine makes single loads vary by half.
    FirstFrame typicalFirstFrame(Positions positions = Positions::StillRead) {
        std::vector<FirstFrame> runs;
        for (int i = 0; i < 7; ++i)
            runs.push_back(firstFrame(positions));
        std::sort(runs.begin(), runs.end(),
                  [](const FirstFrame& a, const FirstFrame& b) { return a.window < b.window; });
        return runs[3];
    }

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
    writeCatalog({journal(1, "Empty")});
    firstFrame(); // loads and compiles the window's types once, for every run below
    const FirstFrame empty = typicalFirstFrame();

    std::filesystem::remove_all(paths.root);
    stageTradingJournal();
    const FirstFrame fewDays = typicalFirstFrame();
    const FirstFrame fewDaysRead = typicalFirstFrame(Positions::AlreadyRead);

    std::filesystem::remove_all(paths.root);
    stageTenYears();
    const FirstFrame tenYearsRead = typicalFirstFrame(Positions::AlreadyRead);
    const FirstFrame tenYears = typicalFirstFrame();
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

    const double ratio = tenYears.window / empty.window;
    std::cout << "first frame of the window, its first day list included: empty journal " << empty.window
              << " ms, a few days " << fewDays.window << " ms, ten years " << tenYears.window << " ms (" << ratio
              << "x the empty journal's, " << tenYears.window / fewDays.window << "x the few days')\n"
              << "the same with the positions read before the window opens: a few days " << fewDaysRead.window
              << " ms, ten years " << tenYearsRead.window << " ms (" << tenYearsRead.window / empty.window
              << "x the empty journal's, " << tenYearsRead.window / fewDaysRead.window << "x the few days')\n"
              << "the day list and its first 20 rows alone: ten years " << tenYears.dayList << " ms\n"
              << "keystroke: handled in " << median(handled) << " ms, on screen after " << median(shown)
              << " ms (median), " << *std::max_element(shown.begin(), shown.end()) << " ms at the slowest\n";
    RecordProperty("firstFrameEmptyMs", QString::number(empty.window, 'f', 1).toStdString());
    RecordProperty("firstFrameTenYearsMs", QString::number(tenYears.window, 'f', 1).toStdString());
    RecordProperty("keystrokeMedianMs", QString::number(median(shown), 'f', 1).toStdString());
    // The figures asked of the window: its first frame on ten years at most twice an empty journal's,
    // and a keystroke handled well within a frame.
    EXPECT_LT(ratio, 2.0);
    EXPECT_LT(median(handled), 16.0);
}

} // namespace
