/*
 * Checks how the journal catalog is decoded, loaded and written, against real files in a fresh
 * temporary folder. The decoder turns text into a snapshot or throws a typed error; the loader
 * tries `catalog.json`, then its `.bak`, and reports one outcome without touching the disk.
 * `persistCatalog` writes a snapshot only when the `KnownCatalog` passed in agrees with what is on
 * disk, and updates that object on success, so consecutive writes must share it. Tests of a
 * refusal or failure compare the files before and after, since leaving them intact matters as much
 * as the returned false. The last test covers which folders count as journals when a catalog has
 * to be rebuilt.
 */
#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"

#include "support/FileSwaps.h"
#include "support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

// A missing fixture throws here and fails the test, so it can't pass for the empty-text case.
std::string fixture(const std::string& name) {
    return readFileBytes(fs::path(NORVEL_TEST_DATA_DIR) / "core" / name).value();
}

// ASSERT_TRUE returns from this helper only: after a failed write the calling test is marked
// failed but runs on.
void writeFile(const fs::path& path, const std::string& bytes) {
    ASSERT_TRUE(atomicWriteFile(path, bytes));
}

// Every file under a folder with its bytes ("<dir>" for folders), to show that nothing changed.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    // Keys are relative to the root and the map sorts them, so two snapshots compare equal
    // whatever order the iterator visits the entries in. The root must exist, or the iterator
    // throws.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[fs::relative(entry.path(), root).string()] =
            entry.is_directory() ? "<dir>" : readFileBytes(entry.path()).value_or("<unreadable>");
    return files;
}

// The id is fixed, so two calls with the same name give equal catalogs and calls with different
// names differ in the name alone. Tests rely on this to build an expected value a second time.
JournalCatalogSnapshot catalogNamed(const std::string& name) {
    JournalCatalogSnapshot catalog;
    JournalInfo info;
    info.id = Uuid::parse("55555555-5555-4555-8555-555555555555").value();
    info.name = name;
    catalog.activeJournalID = info.id;
    catalog.journals.push_back(info);
    return catalog;
}

class JournalCatalogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random part of the name keeps tests running at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("catalog-test-" + Uuid::generate().toString());
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path primary() const { return root / "catalog.json"; }
    fs::path backup() const { return root / "catalog.json.bak"; }

    fs::path root;
};

TEST_F(JournalCatalogTest, DecodeRefusalsCarryKindMessageAndVersion) {
    using Kind = JournalCatalogCodec::LoadError::Kind;
    struct Case {
        std::string text;
        Kind kind;
        const char* message;
        // 0 where the text is refused without a version to report; the version 1 catalog without
        // journals still reports its 1.
        int version;
    };
    const Case cases[] = {
        {"", Kind::corrupt, "empty catalog data", 0},
        {fixture("corrupt.txt"), Kind::corrupt, "corrupt catalog", 0},
        {"[]", Kind::corrupt, "corrupt catalog", 0},
        {fixture("catalog-v2.json"), Kind::unsupportedVersion, "unsupported catalog version", 2},
        // The version is tested before the journal list.
        {fixture("catalog-v2-no-journals.json"), Kind::unsupportedVersion, "unsupported catalog version", 2},
        {fixture("catalog-v1-no-journals.json"), Kind::emptyJournals, "empty catalog journals", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // The 1 is the version this reader supports: the version 2 fixtures are refused for
            // their version, while the version 1 fixture gets past that test and fails on its
            // journal list.
            JournalCatalogCodec::decode(c.text, 1);
            // Reached only when nothing was thrown. An exception of another type isn't caught
            // below and fails the test through the framework.
            ADD_FAILURE() << "decoded";
        } catch (const JournalCatalogCodec::LoadError& error) {
            EXPECT_EQ(error.kind, c.kind);
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.version, c.version);
        }
    }
}

TEST_F(JournalCatalogTest, DecodeKeepsAnActiveIdThatNamesNoJournal) {
    JournalCatalogSnapshot catalog = catalogNamed("Main");
    // A fresh id matches no journal in the list. Decoding must hand it back as it is, neither
    // refusing the catalog nor picking another active journal.
    catalog.activeJournalID = Uuid::generate();
    EXPECT_EQ(JournalCatalogCodec::decode(JournalSyncEncoding::encode(catalog), 1), catalog);
}

TEST_F(JournalCatalogTest, LoadOutcomeFollowsBothFiles) {
    using Outcome = JournalCatalogLoader::Outcome;
    // "" = absent; "<empty>" = a file without bytes; "<dir>" = a directory.
    struct Case {
        const char* primary;
        const char* backup;
        Outcome outcome;
        const char* name; // journal name of the snapshot taken
        int version;      // for tooNew
    };
    // A primary that is too new ends the load even beside a good backup, so an older program never
    // falls back to older data. A damaged, journal-less or absent primary lets the backup decide:
    // good gives restoredFromBackup, version 2 gives tooNew, damaged gives corrupt. Missing is
    // reported only when neither place holds a file, and a directory in the primary's place counts
    // as no file.
    const Case cases[] = {
        {"catalog-v1-main.json", "", Outcome::loaded, "Main", 0},
        {"catalog-v1-main.json", "catalog-v2.json", Outcome::loaded, "Main", 0},
        {"catalog-v2.json", "catalog-v1-backup.json", Outcome::tooNew, nullptr, 2},
        {"catalog-v2-no-journals.json", "", Outcome::tooNew, nullptr, 2},
        {"corrupt.txt", "catalog-v1-backup.json", Outcome::restoredFromBackup, "From backup", 0},
        {"catalog-v1-no-journals.json", "catalog-v1-backup.json", Outcome::restoredFromBackup, "From backup",
         0},
        {"corrupt.txt", "catalog-v2.json", Outcome::tooNew, nullptr, 2},
        {"corrupt.txt", "corrupt.txt", Outcome::corrupt, nullptr, 0},
        {"corrupt.txt", "", Outcome::corrupt, nullptr, 0},
        {"<empty>", "", Outcome::corrupt, nullptr, 0},
        {"", "catalog-v1-backup.json", Outcome::restoredFromBackup, "From backup", 0},
        {"", "catalog-v2.json", Outcome::tooNew, nullptr, 2},
        {"", "corrupt.txt", Outcome::corrupt, nullptr, 0},
        {"", "", Outcome::missing, nullptr, 0},
        {"<dir>", "", Outcome::missing, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.primary) + " / " + c.backup);
        // Each row starts from an empty root; otherwise a backup left by the row before would
        // change the outcome of a row that expects none.
        fs::remove_all(root);
        fs::create_directories(root);
        const auto place = [](const fs::path& path, const std::string& what) {
            if (what == "<dir>")
                fs::create_directories(path);
            else if (what == "<empty>")
                writeFile(path, "");
            else if (!what.empty())
                writeFile(path, fixture(what));
        };
        place(primary(), c.primary);
        place(backup(), c.backup);
        const auto before = tree(root);

        const auto result = JournalCatalogLoader::load(primary(), backup(), 1);
        EXPECT_EQ(result.outcome(), c.outcome);
        // A null name marks the outcomes that must carry no snapshot at all.
        if (c.name) {
            ASSERT_NE(result.snapshot(), nullptr);
            EXPECT_EQ(result.snapshot()->journals.at(0).name, c.name);
        } else {
            EXPECT_EQ(result.snapshot(), nullptr);
        }
        if (c.outcome == Outcome::tooNew) {
            // std::get throws if the result holds another alternative, so the version is read only
            // in rows that expect tooNew.
            EXPECT_EQ(std::get<JournalCatalogLoader::TooNew>(result).version, c.version);
        }
        EXPECT_EQ(tree(root), before) << "load must write nothing";
    }
}

TEST_F(JournalCatalogTest, LoadOfAMissingRootIsMissing) {
    // Here the parent folder is absent too, which must give the same outcome as an absent file and
    // not an error.
    const auto result = JournalCatalogLoader::load(root / "nowhere" / "catalog.json",
                                                   root / "nowhere" / "catalog.json.bak", 1);
    EXPECT_EQ(result.outcome(), JournalCatalogLoader::Outcome::missing);
}

TEST_F(JournalCatalogTest, PersistWritesCanonicalTextAndKeepsThePreviousAsBackup) {
    const fs::path nested = root / "a" / "b";
    const auto first = catalogNamed("A");
    const auto second = catalogNamed("B");
    // The journals' folder is the first start's to make: one that is gone stays gone.
    KnownCatalog known = KnownCatalog::absent();
    std::string failure;
    EXPECT_FALSE(persistCatalog(nested, first, known, &failure));
    EXPECT_EQ(failure, journalsFolderMissingFailure);
    EXPECT_FALSE(fs::exists(root / "a"));

    fs::create_directories(nested);
    ASSERT_TRUE(persistCatalog(nested, first, known));
    EXPECT_EQ(readFileBytes(nested / "catalog.json"), JournalSyncEncoding::encode(first));
    // There was no earlier catalog, so there is nothing to back up yet.
    EXPECT_FALSE(fs::exists(nested / "catalog.json.bak"));

    // Allowed only because the first write updated `known`: had it still said absent, the
    // `catalog.json` now in place would count as changed and the write would be refused.
    ASSERT_TRUE(persistCatalog(nested, second, known));
    EXPECT_EQ(readFileBytes(nested / "catalog.json"), JournalSyncEncoding::encode(second));
    EXPECT_EQ(readFileBytes(nested / "catalog.json.bak"), JournalSyncEncoding::encode(first));

    const auto loaded = JournalCatalogLoader::load(nested / "catalog.json", nested / "catalog.json.bak", 1);
    ASSERT_EQ(loaded.outcome(), JournalCatalogLoader::Outcome::loaded);
    EXPECT_EQ(*loaded.snapshot(), second);
}

// On a disk filled to its last byte, a write of the catalog fails and leaves the catalog and its
// backup as they were: the backup is never traded for a partial copy of a larger catalog.
TEST_F(JournalCatalogTest, AFullDiskKeepsTheCatalogAndItsBackupWhole) {
    const fs::path disk = root / "disk";
    fs::create_directories(disk);
    // The body returns its findings as text, empty when everything held. No report at all means
    // that it could not run here, which becomes a skip below.
    const auto report = norvel::test::inPrivateMounts([&]() -> std::string {
        // The small size limit keeps the filling quick and confined to this mount, away from the
        // machine's own disk.
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
            return "no tmpfs: " + std::string(std::strerror(errno));
        const JournalCatalogSnapshot small = catalogNamed("Small");
        JournalCatalogSnapshot large = catalogNamed("Large");
        // With 201 journals against one, the current catalog needs far more room than the backup
        // beside it. The next write would have to turn this large catalog into the backup, which
        // is where a partial copy could arise.
        for (int i = 0; i < 200; ++i) {
            JournalInfo info;
            info.id = Uuid::generate();
            info.name = "Journal " + std::to_string(i);
            large.journals.push_back(info);
        }
        KnownCatalog known = KnownCatalog::absent();
        // Two writes through the same `known` leave the large catalog in `catalog.json` and the
        // small one in `catalog.json.bak`.
        if (!persistCatalog(disk, small, known) || !persistCatalog(disk, large, known))
            return "the catalogs could not be staged";
        norvel::test::fillToTheLastByte(disk);
        std::string wrong;
        if (persistCatalog(disk, catalogNamed("No room"), known))
            wrong += "written on a full disk\n";
        if (readFileBytes(disk / "catalog.json") != JournalSyncEncoding::encode(large))
            wrong += "catalog.json changed\n";
        if (readFileBytes(disk / "catalog.json.bak") != JournalSyncEncoding::encode(small))
            wrong += "catalog.json.bak is not the previous catalog whole\n";
        // A failed write must also clear away its temporary files, which would otherwise go on
        // taking space on the full disk.
        for (const char* name : {"catalog.json.tmp", "catalog.json.bak.tmp"})
            if (fs::exists(disk / name))
                wrong += std::string(name) + " was left\n";
        return wrong;
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*report, "");
}

TEST_F(JournalCatalogTest, PersistRefusesAnEmptyJournalList) {
    writeFile(primary(), "primary");
    writeFile(backup(), "backup");
    const auto before = tree(root);
    // `known` is taken from the file in place, so the refusal comes from the empty journal list
    // and not from a catalog that changed.
    KnownCatalog known = KnownCatalog::inPlace(primary());
    EXPECT_FALSE(persistCatalog(root, JournalCatalogSnapshot{}, known));
    EXPECT_EQ(tree(root), before);
}

TEST_F(JournalCatalogTest, PersistOverADamagedCatalogKeepsTheGoodBackup) {
    const std::string damaged = fixture("corrupt.txt");
    const std::string good = fixture("catalog-v1-backup.json");
    writeFile(primary(), damaged);
    writeFile(backup(), good);
    // The library writes again at once after restoring from the backup, over the damaged file it read.
    KnownCatalog seen;
    ASSERT_EQ(JournalCatalogLoader::load(primary(), backup(), 1, &seen).outcome(),
              JournalCatalogLoader::Outcome::restoredFromBackup);
    // After a restore, the loader's record is of the damaged primary bytes, not of the backup it
    // took the snapshot from. The write compares against `catalog.json`, so it needs those bytes
    // to be let through.
    EXPECT_TRUE(seen.matches(KnownCatalog::holding(damaged)));

    const auto catalog = catalogNamed("Rewritten");
    ASSERT_TRUE(persistCatalog(root, catalog, seen));
    EXPECT_EQ(readFileBytes(primary()), JournalSyncEncoding::encode(catalog));
    // The usual step of turning the previous primary into the backup must not happen here: it
    // would replace the only good copy with damaged bytes.
    EXPECT_EQ(readFileBytes(backup()), good);

    std::vector<std::string> aside;
    // The damaged file is kept under a name starting with `catalog.corrupt-`; rfind with position
    // 0 tests for that prefix only. Exactly one such file, with the original bytes, is expected.
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind("catalog.corrupt-", 0) == 0)
            aside.push_back(readFileBytes(entry.path()).value());
    EXPECT_EQ(aside, std::vector<std::string>{damaged});
}

TEST_F(JournalCatalogTest, FailedWriteReportsFalseAndKeepsTheCatalog) {
    const auto first = catalogNamed("A");
    KnownCatalog known = KnownCatalog::absent();
    ASSERT_TRUE(persistCatalog(root, first, known));
    fs::create_directories(root / "catalog.json.tmp"); // the temporary file cannot be created
    EXPECT_FALSE(persistCatalog(root, catalogNamed("B"), known));
    EXPECT_EQ(readFileBytes(primary()), JournalSyncEncoding::encode(first));
    // Still the catalog it knows: written once the way is clear.
    fs::remove(root / "catalog.json.tmp");
    EXPECT_TRUE(persistCatalog(root, catalogNamed("B"), known));
}

// A catalog write replaces only the catalog.json it last read or wrote. Any other (one on a drive
// mounted over the folder since, one of another writer, none where one was read) is left as it is,
// its backup too, and nothing is made; the write says why.
TEST_F(JournalCatalogTest, PersistReplacesOnlyTheCatalogItKnows) {
    const std::string ours = JournalSyncEncoding::encode(catalogNamed("Ours"));
    const std::string theirs = JournalSyncEncoding::encode(catalogNamed("On the drive"));
    const std::string oldBackup = JournalSyncEncoding::encode(catalogNamed("Older"));
    struct Case {
        const char* name;
        KnownCatalog known;
        std::optional<std::string> inPlace; // none: no catalog.json
        const char* failure;
    };
    const Case cases[] = {
        {"another writer's catalog", KnownCatalog::holding(ours), theirs, catalogChangedFailure},
        {"a drive's catalog where none was", KnownCatalog::absent(), theirs, catalogChangedFailure},
        {"none where one was read", KnownCatalog::holding(ours), std::nullopt, journalsFolderMissingFailure},
        {"nothing read yet", KnownCatalog{}, std::nullopt, catalogChangedFailure},
        {"nothing read yet, a catalog there", KnownCatalog{}, theirs, catalogChangedFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        if (c.inPlace) {
            writeFile(primary(), *c.inPlace);
            writeFile(backup(), oldBackup);
        }
        const auto before = tree(root);
        // A copy, because the table is const and `persistCatalog` may change the object it is
        // given.
        KnownCatalog known = c.known;
        std::string failure;
        EXPECT_FALSE(persistCatalog(root, catalogNamed("New"), known, &failure));
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(tree(root), before);
        // A refusal must not adopt the catalog it found, or a simple retry would overwrite it.
        // Rows that start from the unknown state are exempt from this check.
        EXPECT_TRUE(known.matches(c.known) || c.known.state == KnownCatalog::State::unknown);
    }

    // The catalog it read, as the loader saw it: written, the backup taken from it.
    fs::remove_all(root);
    fs::create_directories(root);
    writeFile(primary(), theirs);
    KnownCatalog seen;
    ASSERT_EQ(JournalCatalogLoader::load(primary(), backup(), 1, &seen).outcome(),
              JournalCatalogLoader::Outcome::loaded);
    ASSERT_TRUE(persistCatalog(root, catalogNamed("New"), seen));
    EXPECT_EQ(readFileBytes(backup()), theirs);
    EXPECT_TRUE(seen.matches(KnownCatalog::inPlace(primary())));
    // No catalog at all, as the loader saw it: the first start's write goes ahead.
    fs::remove_all(root);
    fs::create_directories(root);
    // `seen` still holds the catalog written above. The load must reset it to absent, or the write
    // below would be refused as one whose catalog has gone.
    ASSERT_EQ(JournalCatalogLoader::load(primary(), backup(), 1, &seen).outcome(),
              JournalCatalogLoader::Outcome::missing);
    EXPECT_TRUE(persistCatalog(root, catalogNamed("New"), seen));
}

// A catalog another hand renamed in after the write's look and before its rename goes back in place,
// unread by the write, which is refused as changed; the same bytes copied in are no change.
TEST_F(JournalCatalogTest, ACatalogRenamedInDuringTheWriteIsNeverWrittenOverUnread) {
    const std::string ours = JournalSyncEncoding::encode(catalogNamed("Ours"));
    const std::string theirs = JournalSyncEncoding::encode(catalogNamed("Renamed in"));
    for (const bool same : {false, true}) {
        SCOPED_TRACE(same ? "the same bytes" : "another catalog");
        fs::remove_all(root);
        fs::create_directories(root);
        KnownCatalog known = KnownCatalog::absent();
        ASSERT_TRUE(persistCatalog(root, catalogNamed("Ours"), known));
        std::string failure;
        {
            const test::RenamedInDuringReplace renamedIn(primary(), same ? ours : theirs);
            // The expected result equals `same`: identical bytes swapped in are let through,
            // different ones refused.
            EXPECT_EQ(persistCatalog(root, catalogNamed("New"), known, &failure), same);
            // Without this check the test could pass with no swap having taken place during the
            // write.
            EXPECT_TRUE(renamedIn.happened());
        }
        // The first write left no backup, so this one was made by the second write, even in the
        // case where that write was refused.
        EXPECT_EQ(readFileBytes(backup()), ours);
        EXPECT_FALSE(fs::exists(root / "catalog.json.tmp"));
        if (same) {
            EXPECT_EQ(readFileBytes(primary()), JournalSyncEncoding::encode(catalogNamed("New")));
            continue;
        }
        EXPECT_EQ(failure, catalogChangedFailure);
        EXPECT_EQ(readFileBytes(primary()), theirs);
        // The record stays at our own catalog, so a further write would again be refused while the
        // other one is in place.
        EXPECT_TRUE(known.matches(KnownCatalog::holding(ours)));
    }
}

} // namespace

// The journals' folders a lost catalog is made again from: only folders a catalog could name (the id
// spelt as a journals' folder spells it) that hold a journal, in the order of their names.
TEST_F(JournalCatalogTest, JournalFoldersAreThoseACatalogCouldName) {
    // This id is staged first but sorts after the next one (5E after 1A), so the expected result
    // {b, a} shows ordering by name and not by creation.
    const Uuid a = *Uuid::parse("5E0B7C1A-93D2-4F6E-A8B4-2C71D09E3F58");
    const Uuid b = *Uuid::parse("1A2B3C4D-93D2-4F6E-A8B4-2C71D09E3F58");
    const Uuid lower = *Uuid::parse("7B2E4C1A-3D5F-4A6B-8C7D-9E0F1A2B3C4D");
    const Uuid empty = *Uuid::parse("2C2E4C1A-3D5F-4A6B-8C7D-9E0F1A2B3C4D");
    const auto stage = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        return atomicWriteFile(file, "{}");
    };
    ASSERT_TRUE(stage(root / a.toString() / "journal.json"));
    // A backup alone is enough for a folder to count as holding a journal.
    ASSERT_TRUE(stage(root / b.toString() / "journal.json.bak"));
    // A folder spelt otherwise would never be the one the catalog's id names.
    std::string lowerName = lower.toString();
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : lowerName)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(stage(root / lowerName / "journal.json"));
    // A valid name without a journal file inside is left out.
    fs::create_directories(root / empty.toString() / "images");
    ASSERT_TRUE(stage(root / (".NorvelJournalQuarantine-" + a.toString()) / "journal.json"));
    // A plain file with a valid id for its name must not be listed either.
    ASSERT_TRUE(atomicWriteFile(root / Uuid::generate().toString(), "a file, not a folder"));
    EXPECT_EQ(journalFoldersIn(root), (std::vector<Uuid>{b, a}));
    // A root that doesn't exist gives an empty list, not an exception.
    EXPECT_TRUE(journalFoldersIn(root / "not-there").empty());
}
