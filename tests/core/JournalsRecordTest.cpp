#include "core/JournalFiles.h"
#include "core/JournalModels.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalsRecord.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

using Verdict = JournalsRecord::Verdict;

class JournalsRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("journals-record-" + Uuid::generate().toString());
        root = home / "drive" / "Journals";
        fs::create_directories(root / journal.toString());
    }
    void TearDown() override { fs::remove_all(home); }

  public:
    fs::path journalFile() const { return root / journal.toString() / "journal.json"; }
    fs::path journalInside() const { return fs::path(journal.toString()) / "journal.json"; }

    // Writes the file as Norvel would (the version it replaces moved to its .bak first; for a journal,
    // `rotate`: a rotating backup made too) and notes it.
    void write(JournalsRecord& record, const fs::path& inside, const std::string& bytes, const std::string& set = "drive",
               const std::string& rotate = {}) {
        const fs::path at = root / inside;
        if (fs::exists(at)) {
            fs::remove(at.string() + ".bak");
            fs::copy_file(at, at.string() + ".bak");
            if (!rotate.empty()) {
                fs::create_directories(at.parent_path() / "backups");
                fs::copy_file(at, at.parent_path() / "backups" / ("journal-" + rotate + ".json"));
            }
        }
        ASSERT_TRUE(atomicWriteFile(at, bytes));
        ASSERT_TRUE(record.note(root, set, inside, &bytes, KnownFile::lookAt(at), nullptr,
                                [at] { return JournalsRecord::besideOf(at); }));
    }
    // Puts bytes at a file as another hand would, with a look of its own.
    void put(const fs::path& inside, const std::string& bytes) {
        fs::remove(root / inside);
        std::ofstream(root / inside, std::ios::binary) << bytes;
    }
    Verdict judged(const JournalsRecord& record, const std::vector<Uuid>& listed) {
        return record.judgeAt(root, root, listed).verdict;
    }
    JournalsRecord::File noted(const JournalsRecord& record, const std::string& inside) {
        const auto sets = record.setsAt(root);
        return sets.empty() ? JournalsRecord::File{} : sets.front().files.at(inside);
    }

    fs::path home;
    fs::path root;
    Uuid journal = Uuid::generate();
};

// A catalog listing `journals`, told apart from its other versions by `version`.
std::string catalogOf(const std::vector<Uuid>& journals, const std::string& version) {
    JournalCatalogSnapshot catalog;
    for (const Uuid& id : journals) {
        JournalInfo info;
        info.id = id;
        info.name = version;
        catalog.journals.push_back(info);
    }
    if (!journals.empty())
        catalog.activeJournalID = journals.front();
    return JournalSyncEncoding::encode(catalog);
}

// The record as a build before it wrote it: no catalog's list, nothing of what lies beside the files.
void asAnEarlierBuildWroteIt(const fs::path& file) {
    auto record = nlohmann::json::parse(*readFileBytes(file));
    for (auto& set : record.at("sets")) {
        set.erase("journals");
        for (auto& [inside, noted] : set.at("files").items())
            noted.erase("beside");
    }
    ASSERT_TRUE(atomicWriteFile(file, record.dump(1)));
}

// Norvel wrote three versions of the catalog (listing the journal and "Swing") and of the journal, a
// rotating backup with the last; the set at the path is then judged by what it holds and what lies
// beside each file, each case read back by a record of its own from the file, as a later start reads
// it, and again from the record as a build before this one wrote it.
TEST_F(JournalsRecordTest, TellsTheOwnSetFromAnOlderCopyAnotherHandAndAnotherSet) {
    const Uuid swing = Uuid::generate();
    const std::string cat[] = {catalogOf({journal, swing}, "v1"), catalogOf({journal, swing}, "v2"),
                               catalogOf({journal, swing}, "v3")};
    const std::string json[] = {"json v1", "json v2", "json v3"};
    struct Case {
        const char* name;
        std::function<void(JournalsRecordTest&)> change;
        std::vector<int> listed; // 0: the journal, 1: "Swing", 2: a journal never seen
        Verdict verdict;
        Verdict earlierBuild; // the verdict by a record of a build before this one
    };
    const std::vector<Case> cases = {
        {"as last written", [](auto&) {}, {0, 1}, Verdict::own, Verdict::own},
        {"every file copied anew, the same bytes (rsync of the drive)",
         [](JournalsRecordTest& t) {
             for (const fs::path& inside : {fs::path("catalog.json"), fs::path("catalog.json.bak"), t.journalInside(),
                                            fs::path(t.journal.toString()) / "journal.json.bak"})
                 t.put(inside, *readFileBytes(t.root / inside));
         },
         {0, 1}, Verdict::own, Verdict::own},
        {"journal.json.bak copied over journal.json",
         [](JournalsRecordTest& t) { t.put(t.journalInside(), *readFileBytes(t.journalFile().string() + ".bak")); },
         {0, 1}, Verdict::changed, Verdict::changed},
        {"an older journal.json checked out", [&](JournalsRecordTest& t) { t.put(t.journalInside(), json[0]); }, {0, 1},
         Verdict::changed, Verdict::changed},
        {"the journal changed by another hand", [](JournalsRecordTest& t) { t.put(t.journalInside(), "other hand"); },
         {0, 1}, Verdict::changed, Verdict::changed},
        {"the journal written by Norvel on another computer",
         [&](JournalsRecordTest& t) {
             t.put(fs::path(t.journal.toString()) / "journal.json.bak", json[2]);
             t.put(t.journalInside(), "written there");
         },
         {0, 1}, Verdict::changed, Verdict::changed},
        {"the journal deleted on another computer",
         [&](JournalsRecordTest& t) {
             t.put("catalog.json.bak", cat[2]);
             t.put("catalog.json", catalogOf({swing}, "there"));
             fs::remove_all(t.root / t.journal.toString());
         },
         {1}, Verdict::changed, Verdict::changed},
        {"an older image: the journal and its .bak older, the catalog as last written",
         [&](JournalsRecordTest& t) {
             t.put(fs::path(t.journal.toString()) / "journal.json.bak", json[0]);
             t.put(t.journalInside(), json[1]);
             fs::remove_all(t.root / t.journal.toString() / "backups");
         },
         {0, 1}, Verdict::older, Verdict::older},
        {"an older image: the catalog and its .bak older",
         [&](JournalsRecordTest& t) {
             t.put("catalog.json.bak", cat[0]);
             t.put("catalog.json", cat[1]);
         },
         {0, 1}, Verdict::older, Verdict::older},
        {"an older image from before every version noted: its newest rotating backup not there",
         [&](JournalsRecordTest& t) {
             t.put(fs::path(t.journal.toString()) / "journal.json.bak", "json v-1");
             t.put(t.journalInside(), "json v0");
             fs::remove_all(t.root / t.journal.toString() / "backups");
         },
         {0, 1}, Verdict::older, Verdict::changed},
        {"another set",
         [](JournalsRecordTest& t) {
             t.put("catalog.json", catalogOf({Uuid::generate()}, "another"));
             fs::remove_all(t.root / t.journal.toString());
         },
         {2}, Verdict::other, Verdict::other},
    };
    for (const bool earlierBuild : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (earlierBuild ? ", the record of an earlier build" : ""));
            fs::remove_all(home / "state");
            fs::remove_all(root);
            fs::create_directories(root / journal.toString());
            const fs::path file = home / "state" / "journals-record.json";
            {
                JournalsRecord record(file);
                for (int v = 0; v < 3; ++v) {
                    write(record, "catalog.json", cat[v]);
                    write(record, journalInside(), json[v], "drive", v == 2 ? "20261201-100000" : "");
                }
            }
            if (earlierBuild)
                asAnEarlierBuildWroteIt(file);
            c.change(*this);
            std::vector<Uuid> listed;
            for (const int n : c.listed)
                listed.push_back(n == 0 ? journal : n == 1 ? swing : Uuid::generate());
            const JournalsRecord later(file);
            EXPECT_EQ(judged(later, listed), earlierBuild ? c.earlierBuild : c.verdict);
        }
    }
}

// A record missing or damaged knows no set (and says which); it begins again with the next note. A
// path is one folder however it is spelt, and another folder is not it.
TEST_F(JournalsRecordTest, AMissingOrDamagedRecordKnowsNoSetAndBeginsAgain) {
    const fs::path file = home / "state" / "journals-record.json";
    bool unreadable = true;
    EXPECT_TRUE(JournalsRecord(file).setsAt(root, &unreadable).empty());
    EXPECT_FALSE(unreadable);

    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{ \"format\": 1, \"sets\": [ {";
    JournalsRecord damaged(file);
    EXPECT_TRUE(damaged.setsAt(root, &unreadable).empty());
    EXPECT_TRUE(unreadable);
    write(damaged, "catalog.json", "cat v1");

    JournalsRecord read(file);
    const auto sets = read.setsAt(root.string() + "/./", &unreadable);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_FALSE(unreadable);
    EXPECT_EQ(sets[0].files.at("catalog.json").last, JournalsRecord::checkOf("cat v1"));
    EXPECT_TRUE(read.setsAt(home / "other").empty());
}

// A way on keeps its set beside the drive's: at the path, either is the trader's own, an older copy of
// the drive's is older, and any other set another. A drive the record knows nothing of, met where only
// a way on's set is noted, is what the build before took it for; once another set is taken up alone,
// the sets before are no longer the trader's.
TEST_F(JournalsRecordTest, AWayOnsSetStandsBesideTheDrives) {
    JournalsRecord record(home / "journals-record.json");
    const Uuid wayOnJournal = Uuid::generate();
    const std::string wayOn = record.begin(root, false);
    fs::create_directories(root / wayOnJournal.toString());
    write(record, "catalog.json", "way on's catalog", wayOn);
    write(record, fs::path(wayOnJournal.toString()) / "journal.json", "way on's journal", wayOn);
    ASSERT_TRUE(record.markWayOn(root, wayOn));
    EXPECT_EQ(judged(record, {journal}), Verdict::own);
    put("catalog.json", "the drive's catalog, never read");
    EXPECT_EQ(judged(record, {journal}), Verdict::unrecorded);

    const std::string drive = record.begin(root, false);
    write(record, "catalog.json", "the drive's catalog v1", drive);
    write(record, journalInside(), "json v1", drive);
    write(record, "catalog.json", "the drive's catalog v2", drive);
    write(record, "catalog.json", "the drive's catalog v3", drive);
    EXPECT_EQ(judged(record, {journal}), Verdict::own);
    EXPECT_EQ(record.judgeAt(root, root, {journal}).set, drive);
    put("catalog.json", "way on's catalog");
    EXPECT_EQ(judged(record, {wayOnJournal}), Verdict::own);
    EXPECT_EQ(record.judgeAt(root, root, {wayOnJournal}).set, wayOn);
    put("catalog.json.bak", "the drive's catalog v1");
    put("catalog.json", "the drive's catalog v2");
    EXPECT_EQ(judged(record, {journal}), Verdict::older);
    put("catalog.json", "someone else's catalog");
    fs::remove(journalFile());
    EXPECT_EQ(judged(record, {Uuid::generate()}), Verdict::other);

    const std::string taken = record.begin(root, true);
    const Uuid theirs = Uuid::generate();
    fs::create_directories(root / theirs.toString());
    write(record, "catalog.json", "someone else's catalog", taken);
    write(record, fs::path(theirs.toString()) / "journal.json", "their journal", taken);
    EXPECT_EQ(record.setsAt(root).size(), 1u);
    put("catalog.json", "the drive's catalog v2");
    EXPECT_EQ(judged(record, {journal}), Verdict::other);
}

// Each file keeps the checks of a bounded number of versions before its last, newest first; a version
// written again is the last, not one before, and a file removed keeps what it held among them.
TEST_F(JournalsRecordTest, KeepsTheFewVersionsBefore) {
    JournalsRecord record(home / "journals-record.json");
    for (std::size_t n = 0; n < JournalsRecord::kVersionsBefore + 5; ++n)
        write(record, "catalog.json", "cat " + std::to_string(n));
    auto noted = this->noted(record, "catalog.json");
    ASSERT_EQ(noted.before.size(), JournalsRecord::kVersionsBefore);
    EXPECT_EQ(noted.before.front(), JournalsRecord::checkOf("cat " + std::to_string(JournalsRecord::kVersionsBefore + 3)));

    const std::string again = "cat " + std::to_string(JournalsRecord::kVersionsBefore + 2);
    write(record, "catalog.json", again);
    noted = this->noted(record, "catalog.json");
    EXPECT_EQ(noted.last, JournalsRecord::checkOf(again));
    EXPECT_EQ(std::count(noted.before.begin(), noted.before.end(), JournalsRecord::checkOf(again)), 0);

    fs::remove(root / "catalog.json");
    ASSERT_TRUE(record.note(root, "drive", "catalog.json", nullptr, std::nullopt));
    noted = this->noted(record, "catalog.json");
    EXPECT_FALSE(noted.last);
    EXPECT_EQ(noted.before.front(), JournalsRecord::checkOf(again));
    // Known not there, and not there: the set is as last known.
    EXPECT_EQ(judged(record, {}), Verdict::own);

    record.begin(root, true);
    ASSERT_EQ(record.setsAt(root).size(), 1u);
    EXPECT_TRUE(record.setsAt(root).front().files.empty());
}

// What a catalog read later is asked against: the journals the last catalog listed whose files were
// noted (not one its list dropped since), the name each last had, read back from the file, and whether a
// catalog is one noted before the last (an older one put back) rather than the last or another hand's.
TEST_F(JournalsRecordTest, KnowsTheJournalsHeldTheirNamesAndTheCatalogsBefore) {
    const Uuid swing = Uuid::generate();
    fs::create_directories(root / swing.toString());
    const fs::path swingInside = fs::path(swing.toString()) / "journal.json";
    JournalsRecord record(home / "journals-record.json");
    write(record, "catalog.json", catalogOf({journal}, "first"));
    write(record, journalInside(), "days");
    const std::string withSwing = catalogOf({journal, swing}, "second");
    write(record, "catalog.json", withSwing);
    write(record, swingInside, "swing's days");
    const std::string swingDropped = catalogOf({journal}, "third");
    write(record, "catalog.json", swingDropped);

    const JournalsRecord again(home / "journals-record.json");
    const auto set = again.setsAt(root).front();
    EXPECT_EQ(set.journalsHeld(), std::vector<Uuid>{journal});
    EXPECT_EQ(set.names.at(journal.toString()), "third");
    EXPECT_EQ(set.names.at(swing.toString()), "second");
    EXPECT_TRUE(set.catalogBefore(catalogOf({journal}, "first")));
    EXPECT_TRUE(set.catalogBefore(withSwing));
    EXPECT_FALSE(set.catalogBefore(swingDropped));
    EXPECT_FALSE(set.catalogBefore(catalogOf({journal}, "another hand's")));
}

} // namespace
