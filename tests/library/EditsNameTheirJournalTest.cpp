// A journal and its copy share the ids of their days and items. An edit handed over for the journal
// it was made in, once the copy is open, never touches the copy: words reach their own journal's
// file, and anything else is not done.
#include "LibraryTestRig.h"

#include <QUrl>

#include <functional>

namespace fs = std::filesystem;

namespace {

// Builds a library on disk in which journal 1 and its copy, journal 2, hold the same day, item and
// picture names under different words, opens the copy, and then hands the library edits that name
// journal 1. The rig writes its files before the library starts, with journal 1 active in the
// catalog, so the switch to journal 2 makes journal 1 the one just left. The tests compare the
// copy's file before and after an edit, and look in journal 1's file for words that should have
// arrived. Those reads first wait for the writer, so they see finished writes.
struct Rig {
    Rig() {
        root.writeCatalog({journalInfo(1, "主账户"), journalInfo(2, "主账户（副本）")}, fixedId(1));
        root.writeJournal(fixedId(1), entries("原本"));
        root.writeJournal(fixedId(2), entries("副本"));
        // The picture has the same file name in both folders, so a removal that picked the wrong
        // journal's folder would show as a missing file.
        for (int n : {1, 2})
            writeText(root.paths.imagesDirectory(fixedId(n)) / kPicture, "picture");
        library.bootstrap();
        library.selectJournal(idOf(2));
    }

    static constexpr const char* kPicture = "3B0C2B1E-1111-4000-8000-000000000001.png";

    // The same days and items in both, each with its own words.
    static std::vector<norvel::JournalEntry> entries(const std::string& words) {
        norvel::JournalItem first = itemWith(1, "BTC", words + "：开盘前计划");
        // The review is there from the start so that the note and verdict edits have something to
        // change.
        first.review =
            norvel::JournalReview{norvel::JournalReviewVerdict::correct, words + "：规则有效",
                                  norvel::timeFromUnix(1780000000), norvel::timeFromUnix(1780000000)};
        first.imageFilenames = {kPicture};
        // Item 3 is empty to give the empty-item deletion a target, and day 2 stands apart so that
        // it can be deleted whole.
        return {entryOn(1, QDate(2026, 12, 1),
                        {first, itemWith(2, "ETH", words + "：观望"), itemWith(3, "", "")}),
                entryOn(2, QDate(2026, 11, 20), {itemWith(4, "SOL", words + "：突破")})};
    }

    std::string onDisk(int n) {
        library.waitForWrites();
        return readText(root.paths.journalJSON(fixedId(n)));
    }
    // Parses the file instead of searching its text, so a field is checked on the right item: item
    // 1 is looked up as fixedId(5001). A missing item records a failure and yields an empty one,
    // so the caller's comparison still runs.
    norvel::JournalItem itemOnDisk(int journal, int item) {
        library.waitForWrites();
        const auto read =
            norvel::JournalFileStore::loadEntriesReadOnly(root.paths.journalDirectory(fixedId(journal)));
        if (read)
            for (const auto& entry : *read)
                for (const auto& held : entry.items)
                    if (held.id == fixedId(5000 + item))
                        return held;
        ADD_FAILURE() << "item " << item << " of journal " << journal << " is missing";
        return {};
    }

    // Declared before the library, which is built from its paths and so is also destroyed first.
    LibraryRoot root;
    TestLibrary library{root.paths};
};

TEST(EditsNameTheirJournal, AnEditOfTheJournalLeftNeverTouchesItsCopy) {
    const QString original = idOf(1);
    struct Case {
        const char* name;
        std::function<void(JournalLibrary&)> edit;
        // What journal 1's first item holds afterwards, when the edit carries words.
        std::function<std::string(const norvel::JournalItem&)> field;
        // Null for an edit that carries no words; field is then empty too and must not be called.
        const char* words;
    };
    const auto body = [](const norvel::JournalItem& item) { return item.body; };
    const auto tag = [](const norvel::JournalItem& item) { return item.tag; };
    const auto note = [](const norvel::JournalItem& item) {
        return item.review ? item.review->note : std::string();
    };
    const QString item = idOf(5001);
    const fs::path elsewhere = fs::temp_directory_path() / "norvel-another-picture.png";
    writeText(elsewhere, "another picture");
    const Case cases[] = {
        {"body",
         [&](JournalLibrary& l) { l.setItemBody(item, QStringLiteral("原本：开盘前计划，稍后"), original); },
         body, "原本：开盘前计划，稍后"},
        {"tag being typed", [&](JournalLibrary& l) { l.keepTypedTag(item, QStringLiteral("bre"), original); },
         tag, "bre"},
        {"tag", [&](JournalLibrary& l) { l.setItemTag(item, QStringLiteral("breakout"), original); }, tag,
         "breakout"},
        {"review note",
         [&](JournalLibrary& l) { l.setItemReviewNote(item, QStringLiteral("原本：再看"), original); }, note,
         "原本：再看"},
        {"verdict",
         [&](JournalLibrary& l) { l.setItemReview(item, QStringLiteral("wrong"), QString(), original); },
         {},
         nullptr},
        {"verdict cleared",
         [&](JournalLibrary& l) { l.setItemReview(item, QString(), QString(), original); },
         {},
         nullptr},
        {"item added", [&](JournalLibrary& l) { l.addItemTo(idOf(1001), original); }, {}, nullptr},
        {"item deleted", [&](JournalLibrary& l) { l.deleteItem(idOf(5002), original); }, {}, nullptr},
        {"empty item deleted",
         [&](JournalLibrary& l) { l.deleteEmptyItem(idOf(5003), original); },
         {},
         nullptr},
        {"day deleted", [&](JournalLibrary& l) { l.deleteDay(idOf(1002), original); }, {}, nullptr},
        {"picture removed",
         [&](JournalLibrary& l) { l.removeImage(item, QString::fromLatin1(Rig::kPicture), original); },
         {},
         nullptr},
        {"picture added",
         [&](JournalLibrary& l) {
             EXPECT_TRUE(l.addImageFromUrl(
                              item, QUrl::fromLocalFile(QString::fromStdString(elsewhere.string())), original)
                             .isEmpty());
         },
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that one case's deletion cannot hide what the next one does.
        Rig rig;
        ASSERT_EQ(rig.library.activeJournalId(), idOf(2));
        const std::string copyBefore = rig.onDisk(2);
        const std::string originalBefore = rig.onDisk(1);
        // Memory is compared as well as the file: a change to the open store might not have
        // reached the disk yet.
        const auto copyInMemory = rig.library.activeStore()->entries;

        c.edit(rig.library);
        rig.library.flushNow();

        EXPECT_EQ(rig.library.activeStore()->entries, copyInMemory);
        EXPECT_EQ(rig.onDisk(2), copyBefore);
        EXPECT_TRUE(fs::exists(rig.root.paths.imagesDirectory(fixedId(2)) / Rig::kPicture));
        // "tag being typed" expects "bre" in item 5001 of journal 1, while "day deleted" expects
        // that file byte for byte as it was.
        if (c.words)
            EXPECT_EQ(c.field(rig.itemOnDisk(1, 1)), c.words);
        else
            EXPECT_EQ(rig.onDisk(1), originalBefore);
        EXPECT_TRUE(fs::exists(rig.root.paths.imagesDirectory(fixedId(1)) / Rig::kPicture));
        // An edit naming the open journal is the copy's own.
        rig.library.setItemBody(item, QStringLiteral("副本：稍后"), idOf(2));
        // The same item id, now naming journal 2, must go through; otherwise a library that
        // dropped every edit would pass the checks on the copy.
        rig.library.flushNow();
        EXPECT_EQ(rig.itemOnDisk(2, 1).body, "副本：稍后");
    }
    fs::remove(elsewhere);
}

// Words for the journal left whose file cannot take them: the copy still never gets them, and the
// loss is said.
TEST(EditsNameTheirJournal, WordsTheirJournalCannotTakeStayOutOfTheCopy) {
    Rig rig;
    const std::string copyBefore = rig.onDisk(2);
    const std::string originalBefore = rig.onDisk(1);
    const fs::path blocker = rig.root.paths.journalDirectory(fixedId(1)) / "journal.json.tmp";
    // A directory under the temporary file's name keeps the writer from opening it, so journal 1's
    // write fails while journal 2's folder stays writable.
    fs::create_directories(blocker);
    testing::internal::CaptureStderr();
    rig.library.setItemBody(idOf(5001), QStringLiteral("原本：写不进去"), idOf(1));
    rig.library.flushNow();
    // Read only after the flush, so that the message about the failed write falls inside the
    // capture.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("could not be written there"), std::string::npos) << said;
    EXPECT_EQ(rig.onDisk(2), copyBefore);
    EXPECT_EQ(rig.onDisk(1), originalBefore);
    fs::remove_all(blocker);
}

} // namespace
