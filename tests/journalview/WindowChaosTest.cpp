#include "JournalViewRig.h"

#include "core/JournalStore.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

// The journal window driven as a trader drives it, at random from a seed: words typed into tags,
// bodies and review notes, days chosen in the list and the month grid, new days, journal switches,
// searches, dialogs opened and cancelled, and at the end a quit (the tray's, "--quit" and the
// signals all write through the same flush) or a kill. journal.json is then read back: every word
// the window showed is in it; after a kill, all but what was typed in the last two seconds, a tag
// still being typed included.
//
// A few seeds run by default. NORVEL_WINDOW_CHAOS_SEEDS=<n> runs seeds 1..n, NORVEL_WINDOW_CHAOS_SEED=<s>
// runs that one; a failing seed prints its steps, and NORVEL_WINDOW_CHAOS_TRACE=1 prints every seed's.

namespace {

const char* const kWords[] = {"breakout", "retest", "stop", "size", "vwap",  "fade",
                              "平仓",     "止损",   "加仓", "耐心", "trend", "chop"};
constexpr int kStepsPerSeed = 45;
constexpr qint64 kKillLossMs = 2000;

enum class End { quit, kill };

class WindowChaos : public JournalViewTest {
  protected:
    // A field the window showed words in: which journal and item, and which of its texts.
    struct FieldKey {
        QString journal;
        QString itemId;
        QString field; // "tag", "body" or "note"
        bool operator<(const FieldKey& other) const {
            return std::tie(journal, itemId, field) < std::tie(other.journal, other.itemId, other.field);
        }
    };
    struct Shown {
        QString text;
        qint64 lastKeyAt = 0;
    };

    void runSeed(std::uint64_t seed) {
        rng.seed(seed);
        steps.str({});
        shownFields.clear();
        clock.start();
        const End end = seed % 3 == 0 ? End::kill : End::quit;
        for (int i = 0; i < kStepsPerSeed && !::testing::Test::HasFatalFailure(); ++i)
            step();
        // Whatever the window shows now, read from its fields: the oracle for every field typed into.
        steps << (end == End::kill ? "kill -9\n" : "quit\n");
        const qint64 endedAt = clock.elapsed();
        if (end == End::quit) {
            library->flushNow();
            view.reset();
        } else {
            // Nothing more runs in a killed program: the window goes without a word to the library,
            // and the library goes without writing.
            const auto kept = std::move(library);
            library.reset();
            view.reset();
        }
        library.reset();
        check(seed, end, endedAt);
    }

    void check(std::uint64_t seed, End end, qint64 endedAt) {
        std::map<QString, std::map<QString, norvel::JournalItem>> onDisk;
        for (int n = 1; n <= 3; ++n) {
            const auto entries =
                norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(numberedId(n)));
            if (!entries)
                continue;
            for (const auto& entry : *entries)
                for (const auto& item : entry.items)
                    onDisk[idText(numberedId(n)).toUpper()][idText(item.id).toUpper()] = item;
        }
        std::ostringstream wrong;
        for (const auto& [key, shown] : shownFields) {
            // A tag still being typed is written by the save timer like any field.
            const bool recent = endedAt - shown.lastKeyAt < kKillLossMs;
            if (end == End::kill && recent)
                continue;
            const auto journal = onDisk.find(key.journal.toUpper());
            const norvel::JournalItem* item = nullptr;
            if (journal != onDisk.end()) {
                const auto found = journal->second.find(key.itemId.toUpper());
                if (found != journal->second.end())
                    item = &found->second;
            }
            std::string saved = "(no item)";
            if (item)
                saved = key.field == QLatin1String("tag")    ? item->tag
                        : key.field == QLatin1String("body") ? item->body
                        : item->review                       ? item->review->note
                                                             : std::string("(no review)");
            if (saved != shown.text.toStdString())
                wrong << "  " << key.field.toStdString() << " of item " << key.itemId.toStdString()
                      << ": shown \"" << shown.text.toStdString() << "\", journal.json \"" << saved << "\"\n";
        }
        if (std::getenv("NORVEL_WINDOW_CHAOS_TRACE"))
            std::cout << "seed " << seed << ", " << shownFields.size() << " fields typed into:\n"
                      << steps.str();
        if (!wrong.str().empty())
            ADD_FAILURE() << "seed " << seed << " (replay with NORVEL_WINDOW_CHAOS_SEED=" << seed << ")\n"
                          << wrong.str() << "steps:\n"
                          << steps.str();
    }

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng); }
    QString word() { return QString::fromUtf8(kWords[pick(int(std::size(kWords)))]); }

    // On screen and reachable by the pointer: inside the window and inside everything that clips it.
    bool reachable(QQuickItem* item) const {
        if (!shown(item) || item->width() < 2 || item->height() < 2)
            return false;
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, std::min(item->height() / 2, 10.0)));
        // A pixel inside every edge: the click lands on a whole pixel.
        if (!QRectF(1, 1, view->width() - 2, view->height() - 2).contains(at))
            return false;
        for (QQuickItem* above = item->parentItem(); above; above = above->parentItem()) {
            if (!above->isVisible() || above->opacity() <= 0)
                return false;
            if (above->clip() && !above->mapRectToScene(QRectF(0, 0, above->width(), above->height()))
                                      .adjusted(1, 1, -1, -1)
                                      .contains(at))
                return false;
        }
        return true;
    }
    QList<QQuickItem*> reachableNamed(const QString& name, QQuickItem* below = nullptr) const {
        QList<QQuickItem*> found;
        for (QQuickItem* item : all(name, below))
            if (reachable(item))
                found.append(item);
        return found;
    }
    QQuickItem* anyReachable(const QString& name, QQuickItem* below = nullptr) {
        const auto found = reachableNamed(name, below);
        return found.isEmpty() ? nullptr : found[pick(int(found.size()))];
    }
    // Clicks near the top of tall items: a body's middle may be below the page's edge.
    void clickAt(QQuickItem* item) {
        click(item, Qt::LeftButton, QPointF(item->width() / 2, std::min(item->height() / 2, 10.0)));
    }

    static QQuickItem* blockOf(QQuickItem* item) {
        for (QQuickItem* above = item; above; above = above->parentItem())
            if (above->objectName() == QLatin1String("itemBlock"))
                return above;
        return nullptr;
    }

    // Types a word onto the end of a field and notes what the field then shows.
    void typeInto(QQuickItem* field, const char* kind, bool textEdit) {
        QQuickItem* block = blockOf(field);
        if (!block)
            return;
        const QString itemId = block->property("itemId").toString();
        clickAt(field);
        if (!field->hasActiveFocus()) {
            steps << "  (the click did not reach the " << kind << ")\n";
            return;
        }
        key(Qt::Key_End, textEdit ? Qt::ControlModifier : Qt::NoModifier);
        const QString words = QStringLiteral(" ") + word();
        type(words);
        const FieldKey fieldKey{library->activeJournalId(), itemId, QString::fromLatin1(kind)};
        shownFields[fieldKey] = Shown{field->property("text").toString(), clock.elapsed()};
        steps << "  typed \"" << words.toStdString() << "\" into the " << kind << " of "
              << itemId.toStdString() << "\n";
        // Half the tags are confirmed; the rest are left being typed.
        if (QLatin1String(kind) == QLatin1String("tag") && pick(2) == 0) {
            key(Qt::Key_Return);
            steps << "  Return\n";
        }
    }

    void step() {
        switch (pick(13)) {
        case 0:
        case 1:
            if (QQuickItem* body = anyReachable(QStringLiteral("bodyArea"))) {
                steps << "body\n";
                typeInto(body, "body", true);
            }
            return;
        case 2:
        case 3:
            if (QQuickItem* tag = anyReachable(QStringLiteral("tagField"))) {
                steps << "tag\n";
                typeInto(tag, "tag", false);
            }
            return;
        case 4:
            if (QQuickItem* seal = anyReachable(QStringLiteral("floatingSeal"))) {
                steps << "review box\n";
                QQuickItem* block = blockOf(seal);
                clickAt(seal);
                QQuickItem* box = block ? one(QStringLiteral("reviewBox"), block) : nullptr;
                if (!box || !reachable(box))
                    return;
                if (QQuickItem* note = one(QStringLiteral("reviewNote"), box); note && reachable(note))
                    typeInto(note, "note", true);
                if (QQuickItem* done = one(QStringLiteral("reviewDone"), box); done && reachable(done)) {
                    clickAt(done);
                    steps << "  done\n";
                }
            }
            return;
        case 5:
            if (QQuickItem* row = anyReachable(QStringLiteral("dayRow"))) {
                steps << "day row "
                      << field(row->parentItem()->property("day"), "entryId").toString().toStdString()
                      << "\n";
                clickAt(row);
            }
            return;
        case 6: {
            QList<QQuickItem*> withEntries;
            for (QQuickItem* cell : reachableNamed(QStringLiteral("calendarCell")))
                if (field(cell->property("modelData"), "hasEntry").toBool())
                    withEntries.append(cell);
            if (pick(4) == 0) {
                if (QQuickItem* shift = anyReachable(QStringLiteral("previousMonth"))) {
                    steps << "previous month\n";
                    clickAt(shift);
                }
            } else if (!withEntries.isEmpty()) {
                QQuickItem* cell = withEntries[pick(int(withEntries.size()))];
                steps << "month cell "
                      << field(cell->property("modelData"), "dayKey").toString().toStdString() << "\n";
                clickAt(cell);
            }
            return;
        }
        case 7:
            steps << "Ctrl+N\n";
            key(Qt::Key_N, Qt::ControlModifier);
            return;
        case 8: {
            const int n = 1 + pick(3);
            steps << "Ctrl+" << n << "\n";
            key(Qt::Key_0 + n, Qt::ControlModifier);
            return;
        }
        case 9:
            if (QQuickItem* add = anyReachable(QStringLiteral("addItemButton"))) {
                steps << "add item\n";
                clickAt(add);
            }
            return;
        case 10: {
            QQuickItem* search = one(QStringLiteral("searchField"));
            if (!reachable(search))
                return;
            QString query = word();
            if (pick(2) == 0) {
                if (QQuickItem* chip = anyReachable(QStringLiteral("tagChip"))) {
                    steps << "tag chip\n";
                    clickAt(chip);
                    waitUntil([&] { return !library->searchText().isEmpty(); }, 2000);
                    query.clear();
                }
            }
            clickAt(search);
            if (!query.isEmpty()) {
                steps << "search \"" << query.toStdString() << "\"\n";
                type(query);
                waitUntil([&] { return library->searchText() == query; }, 3000);
            }
            // Browsed a moment, then the search is cleared as a trader clears it.
            key(Qt::Key_Escape);
            steps << "  Escape\n";
            waitUntil([&] { return library->searchText().isEmpty(); }, 3000);
            return;
        }
        case 11: {
            // A dialog opened and cancelled: the journal dialog, or a delete asked for and declined.
            const int which = pick(3);
            if (which == 0) {
                if (QQuickItem* plus = anyReachable(QStringLiteral("newJournalButton"))) {
                    steps << "new journal dialog, cancelled\n";
                    clickAt(plus);
                    type(word());
                    key(Qt::Key_Escape);
                }
            } else {
                const QString button =
                    which == 1 ? QStringLiteral("deleteItemButton") : QStringLiteral("deleteDayButton");
                const QString dialog =
                    which == 1 ? QStringLiteral("itemConfirmation") : QStringLiteral("dayConfirmation");
                for (QQuickItem* candidate : reachableNamed(button)) {
                    // An empty item goes without asking: only those showing words are tried, a tag
                    // being typed included.
                    QQuickItem* block = blockOf(candidate);
                    const auto showsWords = [&] {
                        for (const char* name : {"tagField", "bodyArea"})
                            if (QQuickItem* text = one(QString::fromLatin1(name), block);
                                text && !text->property("text").toString().trimmed().isEmpty())
                                return true;
                        return !field(block->property("item"), "isEmpty").toBool();
                    };
                    if (which == 1 && (!block || !showsWords()))
                        continue;
                    steps << (which == 1 ? "delete item" : "delete day") << " asked, cancelled\n";
                    clickAt(candidate);
                    QQuickItem* confirmation = one(dialog);
                    if (confirmation && shown(confirmation))
                        clickAt(one(QStringLiteral("confirmCancel"), confirmation));
                    else
                        steps << "  (no question was asked)\n";
                    break;
                }
            }
            return;
        }
        case 12:
            if (QQuickItem* row = anyReachable(QStringLiteral("journalRow"))) {
                const bool other = !row->property("active").toBool();
                steps << (other ? "another journal's row\n" : "the active journal's row\n");
                clickAt(row);
            }
            return;
        }
    }

    std::mt19937_64 rng;
    std::ostringstream steps;
    std::map<FieldKey, Shown> shownFields;
    QElapsedTimer clock;
};

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST_F(WindowChaos, EveryWordShownIsKept) {
    std::vector<std::uint64_t> seeds;
    if (const std::uint64_t one = envNumber("NORVEL_WINDOW_CHAOS_SEED", 0))
        seeds = {one};
    else
        for (std::uint64_t s = 1; s <= envNumber("NORVEL_WINDOW_CHAOS_SEEDS", 5); ++s)
            seeds.push_back(s);
    for (const std::uint64_t seed : seeds) {
        // Each seed on a journal of its own, as staged.
        std::filesystem::remove_all(home.journalsRoot().toStdString());
        stageTradingJournal();
        open();
        runSeed(seed);
        if (HasFatalFailure())
            return;
    }
    // Qt's own notes, nothing of the window's: a day's items changing while their sheet is still
    // being made in the background (the made part is dropped and made again), and a tap handler
    // whose item left the window while a press was on it (Qt 6.4 disconnects from no window).
    const QStringList qtsOwn = {QStringLiteral("DelegateModel::cancel: index out range"),
                                QStringLiteral("QObject::disconnect: Unexpected nullptr parameter")};
    QStringList warnings;
    for (const QString& warning : log.warnings())
        if (std::none_of(qtsOwn.begin(), qtsOwn.end(), [&](const QString& own) { return warning.startsWith(own); }))
            warnings << warning;
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
