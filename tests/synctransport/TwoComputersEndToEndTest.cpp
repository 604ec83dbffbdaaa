// Two computers in one process: two journal libraries, each with a sync worker on its own thread
// and a Dropbox backend, meeting in the Dropbox stand-in. What one types reaches the other's day list.
#include "SyncTransportRig.h"

#include "sync/transport/DropboxSyncBackend.h"

namespace {

QStringList bodiesOnDays(const JournalLibrary& library) {
    QStringList bodies;
    for (const QVariant& day : library.days())
        for (const QVariant& item : day.toMap().value(QStringLiteral("items")).toList())
            bodies << item.toMap().value(QStringLiteral("body")).toString();
    return bodies;
}

struct EndToEndComputer {
    EndToEndComputer(norvel::test::DropboxRig& rig, const char* device) {
        tokens->value = rig.standIn.issueRefreshToken();
        backend = [&rig, tokens = tokens] { return rig.backendOn(tokens); };
        name = device;
    }
    void start() {
        library.bootstrap();
        worker = std::make_unique<synctest::WorkerOnThread>(&library, backend, name);
    }
    void pass() {
        worker->pass();
        EXPECT_EQ(worker->log.lastStatus(), QStringLiteral("Synced just now")) << name;
    }

    std::shared_ptr<norvel::test::MemoryTokenStore> tokens =
        std::make_shared<norvel::test::MemoryTokenStore>();
    std::function<std::unique_ptr<norvel::JournalSyncBackend>()> backend;
    std::string name;
    LibraryRoot root;
    TestLibrary library{root.paths};
    std::unique_ptr<synctest::WorkerOnThread> worker;
};

TEST(TwoComputersEndToEnd, AnEditOnOneReachesTheOthersDayList) {
    norvel::test::DropboxRig rig;
    EndToEndComputer laptop(rig, "LAPTOP-DEVICE");
    EndToEndComputer desktop(rig, "DESKTOP-DEVICE");
    laptop.root.writeCatalog({journalInfo(1, "交易日记")}, fixedId(1));
    laptop.root.writeJournal(fixedId(1),
                             {entryOn(1, QDate(2026, 3, 2), {itemWith(1, "BTC", "breakout long")})});
    desktop.root.writeCatalog({journalInfo(2, "Desk")}, fixedId(2));
    desktop.root.writeJournal(fixedId(2), {});
    laptop.start();
    desktop.start();

    laptop.pass();
    desktop.pass(); // finds the laptop's journal and registers it
    ASSERT_TRUE(desktop.library.hasJournal(fixedId(1)));
    desktop.pass(); // fills it
    desktop.library.selectJournal(idOf(1));
    EXPECT_EQ(desktop.library.activeJournalName(), QStringLiteral("交易日记"));
    EXPECT_EQ(bodiesOnDays(desktop.library), QStringList{QStringLiteral("breakout long")});

    // Typed on the laptop, saved by its timer's flush, carried by one pass on each side.
    laptop.library.setItemBody(idOf(5001), QStringLiteral("breakout long, stop under the range"));
    laptop.library.flushNow();
    laptop.pass();
    desktop.pass();
    EXPECT_EQ(bodiesOnDays(desktop.library),
              QStringList{QStringLiteral("breakout long, stop under the range")});

    // And back: a new day on the desktop appears on the laptop.
    desktop.library.openOrCreateToday();
    const QString itemId =
        desktop.library.items().value(0).toMap().value(QStringLiteral("itemId")).toString();
    ASSERT_FALSE(itemId.isEmpty());
    desktop.library.setItemBody(itemId, QStringLiteral("written at the desk"));
    desktop.library.flushNow();
    desktop.pass();
    laptop.pass();
    EXPECT_TRUE(bodiesOnDays(laptop.library).contains(QStringLiteral("written at the desk")));
    EXPECT_EQ(laptop.library.days().size(), 2);
    // Every pass reads the sign-in again, but an access token lasts hours: one each.
    EXPECT_EQ(rig.standIn.countOf(QStringLiteral("oauth2/token")), 2);
}

} // namespace
