// The trader types in a set used in place of the own drive (an older copy of it: the same journal,
// days and items) when the own drive comes back while the window runs. The field being typed in then
// shows the own set's words, so that nothing typed in the set used reaches the own drive unasked:
// neither by typing on in that field, nor by leaving it for another one. The set used keeps its words,
// which reach the own drive once, and only after the trader's yes.
#include "JournalViewRig.h"

#include "core/JournalsKeptRecord.h"

#include <QSignalSpy>

namespace {

namespace fs = std::filesystem;

enum class TypedIn { tag, body };
enum class Answer { notNow, bring };

struct OwnDriveBackCase {
    const char* name;
    TypedIn field;
    // Once the own drive is back, typed on in the same field; else in the other item's body.
    bool sameField;
    Answer answer;
};

void PrintTo(const OwnDriveBackCase& c, std::ostream* out) {
    *out << c.name;
}

class WordsStayWithTheirSet : public JournalViewTest, public ::testing::WithParamInterface<OwnDriveBackCase> {
  protected:
    fs::path aside(const char* name) const { return home.path(QString::fromLatin1(name)).toStdString(); }
    QQuickItem* today(int index, const char* name) const {
        const auto blocks = all(QStringLiteral("itemBlock"), sheetOf(numberedId(1001)));
        return index < blocks.size() ? one(QString::fromLatin1(name), blocks[index]) : nullptr;
    }
    static std::string journalIn(const fs::path& root) {
        return norvel::readFileBytes(norvel::JournalPaths::inRoot(root).journalJSON(numberedId(1))).value_or("");
    }
    static std::size_t count(const std::string& text, const std::string& words) {
        std::size_t n = 0;
        for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
            ++n;
        return n;
    }

    // The trader's own set, written twice by Norvel, and a copy of it taken aside between the writes:
    // an older copy, which the trader later uses in its place.
    void stageOwnSetAndAnOlderCopy() {
        keptRecord.emplace(home.path(QStringLiteral("config/norvel/journals-kept")).toStdString());
        ASSERT_TRUE(keptRecord->add(paths.root));
        rescueFolder = home.path(QStringLiteral("state/norvel")).toStdString();
        writeCatalog({journal(1, "Swing")});
        writeJournal(1, {day(1, QDate::currentDate(), {note(1, "BTC", "plan"), note(2, "ETH", "watch")})});
        JournalLibrary own(paths);
        own.setJournalsKeptRecord(keptRecord);
        own.setRescueFolder(rescueFolder);
        own.bootstrap();
        own.setItemBody(idText(numberedId(5002)), QStringLiteral("watch only"));
        own.flushNow();
        own.waitForWrites();
        fs::copy(paths.root, aside("copy"), fs::copy_options::recursive);
        own.setItemTag(idText(numberedId(5001)), QStringLiteral("BTC own"));
        own.setItemBody(idText(numberedId(5001)), QStringLiteral("plan on the own drive"));
        own.flushNow();
        own.waitForWrites();
        ASSERT_FALSE(own.isDirty());
    }
    // The older copy put in the own set's place, and "Use the journals there…" on the missing-folder page,
    // confirmed.
    void useTheOlderCopyInstead() {
        stageOwnSetAndAnOlderCopy();
        if (HasFatalFailure())
            return;
        fs::rename(paths.root, aside("own"));
        fs::rename(aside("copy"), paths.root);
        open();
        ASSERT_TRUE(library->isJournalsFolderMissing());
        ASSERT_TRUE(library->otherJournalsAreOlder());
        click(one(QStringLiteral("startAfreshButton")));
        click(one(QStringLiteral("wayOnConfirmButton")));
        ASSERT_FALSE(library->isJournalsFolderMissing());
        settle();
    }
};

TEST_P(WordsStayWithTheirSet, TheFieldShowsTheOwnSetAndItsWordsGoWhereTyped) {
    const OwnDriveBackCase& c = GetParam();
    useTheOlderCopyInstead();
    if (HasFatalFailure())
        return;

    const char* fieldName = c.field == TypedIn::tag ? "tagField" : "bodyArea";
    QQuickItem* field = today(0, fieldName);
    ASSERT_NE(field, nullptr);
    const QString usedText = c.field == TypedIn::tag ? QStringLiteral("BTC") : QStringLiteral("plan");
    ASSERT_EQ(field->property("text").toString(), usedText);
    click(field);
    key(Qt::Key_End);
    type(QStringLiteral(" zeta"));
    const std::string typedInUsed = (usedText + QStringLiteral(" zeta")).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty() && journalIn(paths.root).find(typedInUsed) != std::string::npos; },
                          20000));

    // The set used pulled out and the own drive put in, the field still being typed in.
    fs::rename(paths.root, aside("copy"));
    fs::rename(aside("own"), paths.root);
    const std::string usedBefore = journalIn(aside("copy"));
    ASSERT_TRUE(waitUntil([&] { return library->driveBackIsSetUsed(); }, 20000)) << library->driveBackNotice().toStdString();
    settle();
    field = today(0, fieldName);
    ASSERT_NE(field, nullptr);
    const QString ownText = c.field == TypedIn::tag ? QStringLiteral("BTC own") : QStringLiteral("plan on the own drive");
    EXPECT_EQ(field->property("text").toString(), ownText) << "the field still shows the set used";

    if (!c.sameField) {
        click(today(1, "bodyArea"));
        key(Qt::Key_End);
    }
    type(QStringLiteral(" kappa"));
    ASSERT_TRUE(waitUntil([&] { return !library->isDirty() && journalIn(paths.root).find("kappa") != std::string::npos; },
                          20000));
    EXPECT_EQ(journalIn(paths.root).find("zeta"), std::string::npos) << "the set used's words reached the own drive unasked";
    if (c.sameField) {
        EXPECT_NE(journalIn(paths.root).find((ownText + QStringLiteral(" kappa")).toStdString()), std::string::npos)
            << journalIn(paths.root);
    }

    // The trader's answer to the question.
    click(one(QStringLiteral("driveBackOpen")));
    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    click(one(QString::fromLatin1(c.answer == Answer::bring ? "driveBackConfirm" : "driveBackCancel")));
    if (c.answer == Answer::bring) {
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
        EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    }
    library->flushNow();
    library->waitForWrites();
    settle();

    const std::string own = journalIn(paths.root);
    EXPECT_EQ(count(own, "zeta"), c.answer == Answer::bring ? 1u : 0u) << own;
    EXPECT_EQ(count(own, "kappa"), 1u) << own;
    EXPECT_NE(own.find(ownText.toStdString()), std::string::npos) << "the own drive's word is gone: " << own;
    EXPECT_EQ(count(journalIn(aside("copy")), typedInUsed), 1u);
    EXPECT_EQ(journalIn(aside("copy")), usedBefore) << "the set used was written after it was pulled out";
    expectNoWarnings();
}

// The trader types on in the set used while the own drive comes back: the keys typed before the own set
// is taken up stay with the set used until the bring, those typed after go onto the own drive, and the
// bring brings the first once.
TEST_P(WordsStayWithTheirSet, KeysTypedAsTheOwnDriveComesBackStayWithTheSetUsedUntilTheBring) {
    const OwnDriveBackCase& c = GetParam();
    useTheOlderCopyInstead();
    if (HasFatalFailure())
        return;

    const char* fieldName = c.field == TypedIn::tag ? "tagField" : "bodyArea";
    QQuickItem* field = today(0, fieldName);
    ASSERT_NE(field, nullptr);
    click(field);
    key(Qt::Key_End);
    // Typed, not yet written, as the set used is pulled out and the own drive put in.
    type(QStringLiteral(" zeta"));
    ASSERT_TRUE(library->isDirty());
    fs::rename(paths.root, aside("copy"));
    fs::rename(aside("own"), paths.root);
    // Typing goes on, a key at a time, until the own drive is taken up, and a little after.
    int after = 0;
    for (int keys = 0; keys < 4000 && after < 5; ++keys) {
        if (library->driveBackIsSetUsed())
            ++after;
        QTest::sendKeyEvent(QTest::Click, view.get(), Qt::Key_Q, QStringLiteral("q"), Qt::NoModifier);
        settle(5);
    }
    ASSERT_TRUE(library->driveBackIsSetUsed()) << library->driveBackNotice().toStdString();
    library->flushNow();
    library->waitForWrites();
    settle();
    const QString ownText = c.field == TypedIn::tag ? QStringLiteral("BTC own") : QStringLiteral("plan on the own drive");
    std::string own = journalIn(paths.root);
    EXPECT_EQ(own.find("zeta"), std::string::npos) << "the set used's words reached the own drive unasked: " << own;
    EXPECT_EQ(count(own, ownText.toStdString()), 1u) << own;
    EXPECT_EQ(count(own, "BTC\""), 0u) << "the set used's tag reached the own drive: " << own;

    click(one(QStringLiteral("driveBackOpen")));
    QSignalSpy finished(library.get(), &JournalLibrary::driveBackFinished);
    click(one(QString::fromLatin1(c.answer == Answer::bring ? "driveBackConfirm" : "driveBackCancel")));
    if (c.answer == Answer::bring) {
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 20000));
    }
    library->flushNow();
    library->waitForWrites();
    settle();
    own = journalIn(paths.root);
    EXPECT_EQ(count(own, "zeta"), c.answer == Answer::bring ? 1u : 0u) << own;
    EXPECT_NE(own.find(ownText.toStdString()), std::string::npos) << "the own drive's word is gone: " << own;
    expectNoWarnings();
}

INSTANTIATE_TEST_SUITE_P(
    OwnDriveBack, WordsStayWithTheirSet,
    ::testing::Values(OwnDriveBackCase{"TagTypedOnNotNow", TypedIn::tag, true, Answer::notNow},
                      OwnDriveBackCase{"TagLeftForAnotherFieldBring", TypedIn::tag, false, Answer::bring},
                      OwnDriveBackCase{"BodyTypedOnBring", TypedIn::body, true, Answer::bring},
                      OwnDriveBackCase{"BodyLeftForAnotherFieldNotNow", TypedIn::body, false, Answer::notNow}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
