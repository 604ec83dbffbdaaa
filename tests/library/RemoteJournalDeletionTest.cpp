// A journal deleted on another computer while the open journal's edits cannot be written.
#include "LibraryTestRig.h"

namespace {

namespace fs = std::filesystem;

// The deletion leaves one journal, the open one; reading it again from disk would drop the text
// typed while journal.json refused writes.
TEST(RemoteJournalDeletion, KeepsTheOpenJournalsUnwrittenEdits) {
    LibraryRoot root;
    root.writeCatalog({journalInfo(1, "Open"), journalInfo(2, "Elsewhere")}, fixedId(1));
    root.writeJournal(fixedId(1), {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "first")})});
    root.writeJournal(fixedId(2), {});
    TestLibrary library(root.paths);
    library.bootstrap();

    const fs::path blocker = root.paths.journalJSON(fixedId(1)).string() + ".tmp";
    fs::create_directories(blocker);
    library.setItemBody(idOf(5001), QStringLiteral("first, then the stop under the range"));
    EXPECT_EQ(library.deleteJournalFromRemote(fixedId(2)), int(JournalLibrary::RemoteDeletionResult::deleted));

    EXPECT_EQ(library.activeJournalId(), idOf(1));
    EXPECT_TRUE(library.isDirty());
    EXPECT_EQ(library.items().value(0).toMap().value("body").toString().toStdString(),
              "first, then the stop under the range");
    // The deletion's write of the words has failed, its outcome not yet taken in, when the cause goes:
    // the flush that finds it still under way must write them again rather than take in the failure.
    library.awaitWriterAnswered();
    fs::remove(blocker);
    library.flushNow();
    EXPECT_FALSE(library.isDirty());
    EXPECT_NE(readText(root.paths.journalJSON(fixedId(1))).find("first, then the stop under the range"),
              std::string::npos);
}

} // namespace
