// journal.json changed by another hand while the trader types in the window: the save takes the other
// hand's change in beside the typed words, and the window says so in the trader's language.
#include "JournalViewRig.h"

namespace {

class ChangedElsewhereView : public JournalViewTest {
  protected:
    QQuickItem* todayBody(int index) const { return todayField(index, "bodyArea"); }
    QQuickItem* todayField(int index, const char* name) const {
        const auto blocks = all(QStringLiteral("itemBlock"), sheetOf(numberedId(1001)));
        return index < blocks.size() ? one(QString::fromLatin1(name), blocks[index]) : nullptr;
    }
};

TEST_F(ChangedElsewhereView, TheTypedWordsAndTheOtherHandsChangeAreBothKeptAndSaid) {
    stageTradingJournal();
    open();
    library->waitForWrites();
    // The other hand edits the day three days ago and removes the last day's second item.
    auto days = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(numberedId(1))).value();
    for (auto& entry : days) {
        if (entry.id == numberedId(1002))
            entry.items[0].body = "另一处改过的计划。";
        if (entry.id == numberedId(1003))
            entry.items.pop_back();
    }
    writeJournal(1, days);

    click(todayBody(1));
    key(Qt::Key_End);
    type(QStringLiteral(" waiting"));
    QQuickItem* banner = one(QStringLiteral("restoreBanner"));
    ASSERT_TRUE(waitUntil([&] { return shown(banner) && !library->isDirty(); }, 20000));
    const std::string written = onDisk();
    EXPECT_NE(written.find("ETH/BTC 汇率走弱，今天只观察，不追。 waiting"), std::string::npos);
    EXPECT_NE(written.find("另一处改过的计划。"), std::string::npos);
    EXPECT_EQ(written.find("ETH 现货 ETF 流入"), std::string::npos);
    for (const char* language : {"zh-Hans", "en"}) {
        SCOPED_TRACE(language);
        settings->setLanguage(QString::fromLatin1(language));
        settle();
        EXPECT_TRUE(shownTexts(banner).contains(library->restoreBanner()));
        EXPECT_TRUE(library->restoreBanner().contains(QStringLiteral("journal.json")));
        screenshot(QStringLiteral("journal-changed-elsewhere-") + QString::fromLatin1(language));
    }
    expectNoWarnings();
}

// The other hand changes the item being typed in, later than the trader, and removes the day's last
// item, keeping the middle one as it was (which tells the version their file was made from, so the
// removal is theirs): the merge keeps their version under the item's id and the trader's beside it, in
// the removed item's place. The field being typed in shows their version, so that typing on in it
// writes over neither hand's words.
TEST_F(ChangedElsewhereView, TheFieldBeingTypedInShowsTheMergeOfItsItem) {
    stageTradingJournal();
    auto staged = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(numberedId(1))).value();
    for (auto& entry : staged)
        if (entry.id == numberedId(1001))
            entry.items.push_back(note(7, "SOL", "SOL 只看不做。"));
    writeJournal(1, staged);
    open();
    QQuickItem* body = todayBody(0);
    click(body);
    key(Qt::Key_End);
    type(QStringLiteral(" mine"));
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty() && onDisk().find(" mine") != std::string::npos; }, 20000));
    auto days = norvel::JournalFileStore::loadEntriesReadOnly(paths.journalDirectory(numberedId(1))).value();
    for (auto& entry : days)
        if (entry.id == numberedId(1001)) {
            entry.items[0].body = "theirs";
            entry.items.pop_back();
            entry.updatedAt = JournalLibrary::nowTp() + std::chrono::hours(1);
        }
    writeJournal(1, days);

    type(QStringLiteral(" more"));
    ASSERT_TRUE(waitUntil([&] { return shown(one(QStringLiteral("restoreBanner"))) && !library->isDirty(); }, 20000));
    settle();
    ASSERT_EQ(itemOnDisk(1).value().body, "theirs");
    ASSERT_TRUE(itemOnDisk(2).has_value());
    ASSERT_FALSE(itemOnDisk(7).has_value()) << "the day no longer keeps its number of items";
    ASSERT_EQ(todayBody(0), body) << "the field was made afresh";
    EXPECT_TRUE(body->hasActiveFocus());
    EXPECT_EQ(body->property("text").toString(), QStringLiteral("theirs"));
    type(QStringLiteral(" next"));
    library->flushNow();
    EXPECT_EQ(itemOnDisk(1).value().body, "theirs next");
    const std::string written = onDisk();
    EXPECT_NE(written.find("止损放在前低下方。 mine more\""), std::string::npos) << written;
    expectNoWarnings();
}

} // namespace
