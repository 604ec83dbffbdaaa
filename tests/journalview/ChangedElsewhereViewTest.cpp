// journal.json changed by another hand while the trader types in the window: the save takes the other
// hand's change in beside the typed words, and the window says so in the trader's language.
#include "JournalViewRig.h"

namespace {

class ChangedElsewhereView : public JournalViewTest {
  protected:
    QQuickItem* todayBody(int index) const {
        const auto blocks = all(QStringLiteral("itemBlock"), sheetOf(numberedId(1001)));
        return index < blocks.size() ? one(QStringLiteral("bodyArea"), blocks[index]) : nullptr;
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

} // namespace
