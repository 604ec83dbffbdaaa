// The window's tag list, kept as the journal changes: after every kind of change it is the list a
// look at every item gives, and the views are told exactly when it changed.
#include "LibraryTestRig.h"

#include <QCollator>
#include <QSet>
#include <QUrl>

#include <functional>
#include <random>
#include <unordered_set>

namespace fs = std::filesystem;
using norvel::JournalEntry;
using norvel::JournalItem;

namespace {

// Every item of the journal looked at, as the list was made before it was kept: each tag trimmed,
// once whatever its case, in the spelling of its first item in the journal's order, sorted as the
// system's language sorts.
QStringList everyItemsTags(const std::vector<JournalEntry>& entries) {
    QStringList kept;
    QSet<QString> seen;
    std::unordered_set<std::string_view> spellings;
    for (const auto& entry : entries) {
        for (const auto& item : entry.items) {
            if (!spellings.insert(item.tag).second)
                continue;
            const QString tag = QString::fromStdString(item.tag).trimmed();
            if (tag.isEmpty())
                continue;
            const QString folded = tag.toLower();
            if (seen.contains(folded))
                continue;
            seen.insert(folded);
            kept.append(tag);
        }
    }
    QCollator collator;
    std::sort(kept.begin(), kept.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return kept;
}

using Tags = std::vector<std::string>;

Tags texts(const QStringList& list) {
    Tags out;
    for (const auto& tag : list)
        out.push_back(tag.toStdString());
    return out;
}

Tags listed(const JournalLibrary& library) {
    QStringList out;
    for (const auto& row : library.tags())
        out << row.toMap().value(QStringLiteral("tag")).toString();
    return texts(out);
}

Tags reference(const JournalLibrary& library) {
    return library.activeStore() ? texts(everyItemsTags(library.activeStore()->entries)) : Tags();
}

std::string joined(const Tags& tags) {
    std::string out;
    for (const auto& tag : tags)
        out += (out.empty() ? "" : ",") + tag;
    return out;
}

QString itemId(int n) {
    return idOf(5000 + n);
}

QString dayId(int n) {
    return idOf(1000 + n);
}

JournalItem positionItem(int n, const std::string& tag) {
    JournalItem item = itemWith(n, tag, "position");
    return item;
}

class TagList : public ::testing::Test {
  protected:
    void SetUp() override {
        root.writeCatalog({journalInfo(1, "One"), journalInfo(2, "Two")}, fixedId(1));
        // Stored newest first, as the store keeps them.
        root.writeJournal(fixedId(1),
                          {entryOn(1, QDate(2020, 3, 5), {itemWith(1, "BTC"), itemWith(2, "eth "), itemWith(3, "Range")}),
                           entryOn(2, QDate(2020, 3, 4),
                                   {itemWith(4, " btc"), itemWith(5, "Breakout"), itemWith(6, ""), itemWith(7, "range")}),
                           entryOn(3, QDate(2020, 3, 3), {itemWith(8, "SOL"), itemWith(9, "   "), itemWith(10, "止损")})});
        root.writeJournal(fixedId(2), {entryOn(4, QDate(2020, 2, 1), {itemWith(11, "Alpha"), itemWith(12, "beta")})});
        QObject::connect(&library, &JournalLibrary::tagsChanged, [this] { ++announced; });
    }
    // Blocks or frees the writes of the first journal, as a folder in the way of its temporary file does.
    void blockWrites(bool blocked) {
        const fs::path in = root.paths.journalDirectory(fixedId(1)) / "journal.json.tmp";
        if (blocked)
            fs::create_directories(in);
        else
            fs::remove_all(in);
    }

    LibraryRoot root;
    TestLibrary library{root.paths};
    int announced = 0;
    QTemporaryDir scratch;
};

// One story through every kind of change, each step with the announcements it makes: none when the
// list stays as it was, one when it changes, two when a change is made and then taken back.
TEST_F(TagList, AfterEveryKindOfChangeTheListIsTheJournalsAndIsAnnouncedOnlyWhenItChanged) {
    library.bootstrap();
    ASSERT_EQ(announced, 1);
    ASSERT_EQ(listed(library), reference(library));
    Tags sorted = listed(library);
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (Tags{"BTC", "Breakout", "Range", "SOL", "eth", "止损"}));
    const QUrl archive = QUrl::fromLocalFile(scratch.filePath(QStringLiteral("two.zip")));
    struct Step {
        const char* name;
        std::function<void(TestLibrary&)> act;
        int announcements;
    };
    const Step steps[] = {
        {"a tag's first item spelt in another case", [](TestLibrary& l) { l.setItemTag(itemId(1), "btc"); }, 1},
        {"a letter typed into a blank item", [](TestLibrary& l) { l.setItemTag(itemId(6), "B"); }, 1},
        {"a letter more", [](TestLibrary& l) { l.setItemTag(itemId(6), "Br"); }, 1},
        {"a tag typed out that an earlier item spells otherwise",
         [](TestLibrary& l) { l.setItemTag(itemId(6), "BREAKOUT"); }, 1},
        {"a space typed after it", [](TestLibrary& l) { l.setItemTag(itemId(6), "BREAKOUT "); }, 0},
        {"a later item's case changed", [](TestLibrary& l) { l.setItemTag(itemId(6), "breakout"); }, 0},
        {"the same tag again", [](TestLibrary& l) { l.setItemTag(itemId(6), "breakout"); }, 0},
        {"the first item's spelling changed", [](TestLibrary& l) { l.setItemTag(itemId(5), "BreakOut"); }, 1},
        {"a body typed", [](TestLibrary& l) { l.setItemBody(itemId(5), "long the retest"); }, 0},
        {"a review set", [](TestLibrary& l) { l.setItemReview(itemId(5), QStringLiteral("wrong")); }, 0},
        {"a blank item added", [](TestLibrary& l) { l.addItemTo(dayId(1)); }, 0},
        {"the only item of a tag deleted", [](TestLibrary& l) { l.deleteItem(itemId(2)); }, 1},
        {"an item deleted whose tag a later item spells alike", [](TestLibrary& l) { l.deleteItem(itemId(1)); }, 0},
        {"a day deleted that held a tag's first spelling", [](TestLibrary& l) { l.deleteDay(dayId(1)); }, 1},
        {"a day deleted with tags of its own", [](TestLibrary& l) { l.deleteDay(dayId(3)); }, 1},
        {"today's day made", [](TestLibrary& l) { l.openOrCreateToday(); }, 0},
        {"today's day opened again", [](TestLibrary& l) { l.openOrCreateToday(); }, 0},
        {"a tag typed on today's item",
         [](TestLibrary& l) {
             l.setItemTag(QString::fromStdString(l.activeStore()->entries.front().items.front().id.toString()),
                          QStringLiteral("ETH"));
         },
         1},
        {"today's day deleted", [](TestLibrary& l) { l.deleteSelectedDay(); }, 1},
        {"position items imported into a day that exists",
         [](TestLibrary& l) { l.ensurePositionEntries(fixedId(1), {{QDate(2020, 3, 4), {positionItem(20, "Funding")}}}); },
         1},
        {"position items with a tag the journal has",
         [](TestLibrary& l) { l.ensurePositionEntries(fixedId(1), {{QDate(2020, 3, 4), {positionItem(21, "RANGE")}}}); },
         0},
        {"a day made by an import",
         [](TestLibrary& l) { l.ensurePositionEntries(fixedId(1), {{QDate(2020, 5, 1), {positionItem(22, "Hedge")}}}); },
         1},
        {"two days made by an import, one spelling a tag first",
         [](TestLibrary& l) {
             l.ensurePositionEntries(fixedId(1), {{QDate(2020, 5, 2), {positionItem(23, "hedge")}},
                                                  {QDate(2020, 5, 3), {positionItem(24, "Scalp")}}});
         },
         1},
        {"a day made by an import whose write fails, taken back",
         [this](TestLibrary& l) {
             blockWrites(true);
             EXPECT_EQ(l.ensurePositionEntries(fixedId(1), {{QDate(2020, 5, 9), {positionItem(25, "Basis")}}}), 0);
             blockWrites(false);
             l.flushNow();
         },
         2},
        {"a synced day with a new tag",
         [](TestLibrary& l) { l.applySyncedEntry(entryOn(30, QDate(2020, 1, 10), {itemWith(30, "Swing")}), fixedId(1)); },
         1},
        {"a synced day with a tag the journal has",
         [](TestLibrary& l) { l.applySyncedEntry(entryOn(31, QDate(2020, 1, 9), {itemWith(31, "swing")}), fixedId(1)); },
         0},
        {"a synced day changed so that its tag goes",
         [](TestLibrary& l) { l.applySyncedEntry(entryOn(30, QDate(2020, 1, 10), {itemWith(30, "", "x")}), fixedId(1)); },
         1},
        {"a synced removal", [](TestLibrary& l) { l.removeSyncedEntry(fixedId(1031), fixedId(1)); }, 1},
        {"a synced change of another journal", [](TestLibrary& l) {
             l.applySyncedEntry(entryOn(32, QDate(2020, 1, 8), {itemWith(32, "Gamma")}), fixedId(2));
         }, 0},
        {"a synced change whose write fails, taken back",
         [this](TestLibrary& l) {
             blockWrites(true);
             EXPECT_THROW(l.applySyncedEntry(entryOn(33, QDate(2020, 1, 7), {itemWith(33, "Delta")}), fixedId(1)),
                          std::runtime_error);
             blockWrites(false);
         },
         2},
        {"another journal bound", [](TestLibrary& l) { l.selectJournal(idOf(2)); }, 1},
        {"the journal exported", [&](TestLibrary& l) { EXPECT_EQ(l.exportArchiveTo(archive), QString()); }, 0},
        {"the first journal bound again", [](TestLibrary& l) { l.selectJournal(idOf(1)); }, 1},
        {"the other journal's archive imported", [&](TestLibrary& l) { EXPECT_EQ(l.importArchiveFrom(archive), QString()); }, 1},
        {"a new journal made and bound", [](TestLibrary& l) { EXPECT_EQ(l.addJournal(QStringLiteral("Three")), QString()); }, 1},
        {"today's day made in it", [](TestLibrary& l) { l.openOrCreateToday(); }, 0},
        {"back to the first journal", [](TestLibrary& l) { l.selectJournal(idOf(1)); }, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const Tags before = reference(library);
        announced = 0;
        step.act(library);
        const Tags after = reference(library);
        // The table says what the journal's list does: a step announced once changed it; one announced
        // not at all, or twice (made, then taken back), left it as it was.
        EXPECT_EQ(step.announcements % 2 == 0, before == after) << joined(before) << " / " << joined(after);
        EXPECT_EQ(announced, step.announcements);
        EXPECT_EQ(listed(library), after);
        EXPECT_EQ(listed(library), after); // read again, as kept
    }
}

// A few journals whose tags are spelt several ways, read as they load.
TEST(TagListOnLoad, EachTagShowsItsFirstItemsSpellingInTheJournalsOrder) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> days; // newest first, each day's tags in order
        Tags expected;
    };
    const Case cases[] = {
        {"no tags", {{"", "  "}, {"\t"}}, {}},
        {"one tag in three spellings", {{"eth"}, {" ETH", "Eth "}}, {"eth"}},
        {"the newest day's spelling first", {{"Eth "}, {"eth", "ETH"}}, {"Eth"}},
        {"within a day, the first item's", {{"", "sol", "SOL"}}, {"sol"}},
        {"letters beyond ASCII fold too", {{"Ärger", "ärger"}, {"ÄRGER"}}, {"Ärger"}},
        {"several tags sorted", {{"zeta", "Alpha"}, {"beta", "ALPHA"}}, {"Alpha", "beta", "zeta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryRoot root;
        root.writeCatalog({journalInfo(1, "One")}, fixedId(1));
        std::vector<JournalEntry> entries;
        int item = 0;
        for (std::size_t d = 0; d < c.days.size(); ++d) {
            std::vector<JournalItem> items;
            for (const auto& tag : c.days[d])
                items.push_back(itemWith(++item, tag, "x"));
            entries.push_back(entryOn(int(d) + 1, QDate(2020, 6, 30).addDays(-int(d)), items));
        }
        root.writeJournal(fixedId(1), entries);
        TestLibrary library(root.paths);
        library.bootstrap();
        EXPECT_EQ(listed(library), reference(library));
        EXPECT_EQ(listed(library), c.expected);
    }
}

// A day whose items come and go one by one leaves its earlier tags behind in the index, which is
// packed now and then: the list stays the journal's through it.
TEST_F(TagList, ADayGrownItemByItemKeepsTheListTrue) {
    library.bootstrap();
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        const JournalEntry& day = library.activeStore()->entries[1];
        if (round % 10 == 9) {
            library.deleteItem(QString::fromStdString(day.items.front().id.toString()));
        } else {
            library.addItemTo(dayId(2));
            const JournalEntry& grown = library.activeStore()->entries[1];
            library.setItemTag(QString::fromStdString(grown.items.back().id.toString()),
                               round % 3 == 0 ? QStringLiteral("Tag%1").arg(round % 7) : QStringLiteral("tag%1").arg(round % 11));
        }
        ASSERT_EQ(listed(library), reference(library));
    }
    library.flushNow();
}

// Two days of one id, which only a damaged or hand-made file holds: both days' tags are listed, and
// stay so through an edit of either.
TEST_F(TagList, TwoDaysOfOneIdAreBothListed) {
    JournalEntry first = entryOn(1, QDate(2020, 3, 5), {itemWith(1, "Alpha"), itemWith(2, "Beta")});
    JournalEntry second = entryOn(1, QDate(2020, 3, 4), {itemWith(3, "alpha"), itemWith(4, "Gamma")});
    root.writeJournal(fixedId(1), {first, second});
    library.bootstrap();
    ASSERT_EQ(library.activeStore()->entries.size(), 2u);
    EXPECT_EQ(listed(library), reference(library));
    library.setItemTag(itemId(2), QStringLiteral("Delta"));
    EXPECT_EQ(listed(library), reference(library));
    library.setItemTag(itemId(1), QStringLiteral("Omega"));
    EXPECT_EQ(listed(library), reference(library));
    const Tags tags = listed(library);
    EXPECT_NE(std::find(tags.begin(), tags.end(), "alpha"), tags.end()); // the second day's own
}

// With no view on the list, nothing is gathered as the journal changes; the first view to read it
// finds the journal's list, and is told of the changes from then on.
TEST_F(TagList, AListFirstReadAfterEditsWithNoViewIsTheJournalsList) {
    TestLibrary quiet(root.paths);
    quiet.bootstrap();
    quiet.setItemTag(itemId(6), QStringLiteral("Scalp"));
    quiet.deleteDay(dayId(3));
    quiet.selectJournal(idOf(2));
    quiet.selectJournal(idOf(1));
    quiet.setItemTag(itemId(1), QStringLiteral("bitcoin"));
    EXPECT_EQ(listed(quiet), reference(quiet));
    int told = 0;
    QObject::connect(&quiet, &JournalLibrary::tagsChanged, [&] { ++told; });
    quiet.setItemTag(itemId(5), QStringLiteral("Fade"));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(listed(quiet), reference(quiet));
    quiet.setItemTag(itemId(5), QStringLiteral("fade"));
    EXPECT_EQ(told, 2);
    EXPECT_EQ(listed(quiet), reference(quiet));
}

// Random edits of a small journal in few spellings, most of which fold alike: after each, the list
// is the journal's and was announced exactly when it changed.
TEST_F(TagList, RandomEditsInSpellingsThatFoldAlikeKeepTheListTrue) {
    library.bootstrap();
    static const char* const spellings[] = {"a", "A", " a", "a ", "b", "B", "Ä", "ä", "", "  ", "ab", "AB", "止损"};
    std::mt19937 random(20261215);
    const auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
    std::vector<std::string> story;
    int synced = 0;
    for (int step = 0; step < 600; ++step) {
        const auto& entries = library.activeStore()->entries;
        std::vector<std::pair<QString, QString>> items; // day, item
        for (const auto& entry : entries)
            for (const auto& item : entry.items)
                items.emplace_back(QString::fromStdString(entry.id.toString()), QString::fromStdString(item.id.toString()));
        const Tags before = reference(library);
        announced = 0;
        const std::size_t kind = items.empty() ? 9 : pick(11);
        if (kind < 6) {
            const auto& [day, item] = items[pick(items.size())];
            const char* tag = spellings[pick(std::size(spellings))];
            story.push_back("tag " + item.toStdString().substr(0, 8) + " \"" + tag + "\"");
            library.setItemTag(item, QString::fromUtf8(tag));
        } else if (kind == 6) {
            const auto& [day, item] = items[pick(items.size())];
            story.push_back("add to " + day.toStdString().substr(0, 8));
            library.addItemTo(day);
        } else if (kind == 7) {
            const auto& [day, item] = items[pick(items.size())];
            story.push_back("delete " + item.toStdString().substr(0, 8));
            library.deleteItem(item);
        } else if (kind == 8) {
            const auto& [day, item] = items[pick(items.size())];
            story.push_back("delete day " + day.toStdString().substr(0, 8));
            library.deleteDay(day);
        } else if (kind == 9) {
            story.push_back("today");
            library.openOrCreateToday();
        } else {
            // A day from another computer, at the end of the journal.
            ++synced;
            std::vector<JournalItem> tags;
            for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i)
                tags.push_back(itemWith(1000 + synced * 4 + int(i), spellings[pick(std::size(spellings))], "x"));
            story.push_back("synced day " + std::to_string(synced));
            library.applySyncedEntry(entryOn(100 + synced, QDate(2019, 1, 1).addDays(synced), tags), fixedId(1));
        }
        const Tags after = reference(library);
        ASSERT_EQ(listed(library), after) << "after: " << story.back() << " (step " << step << ")";
        ASSERT_EQ(announced, before == after ? 0 : 1) << "after: " << story.back() << " (step " << step << ")";
    }
}

} // namespace
