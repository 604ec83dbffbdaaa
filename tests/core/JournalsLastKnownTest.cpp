// A folder at the journals' path is the journals' own folder come back only when the files Norvel would
// write there hold what it last read or wrote: a copy byte for byte is, an older one is not.
#include "core/JournalsLastKnown.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

const Uuid kJournal = *Uuid::parse("11111111-1111-4111-8111-111111111111");

struct Case {
    const char* name;
    // Done to the copy of the folder before it is looked at; none leaves it byte for byte.
    std::function<void(const JournalPaths&)> change;
    bool textsKnown;
    bool holds;
};

void rewrite(const fs::path& file, const std::function<void(std::string&)>& edit) {
    std::string bytes = readFileBytes(file).value_or("");
    edit(bytes);
    ASSERT_TRUE(atomicWriteFile(file, bytes));
}

TEST(JournalsLastKnown, TellsTheFolderComeBackFromAnotherSet) {
    const Case cases[] = {
        {"a copy byte for byte", nullptr, true, true},
        {"a copy, the days' texts not known", nullptr, false, false},
        {"an older journal.json of the same size",
         [](const JournalPaths& there) { rewrite(there.journalJSON(kJournal), [](std::string& b) { b[b.find("now") + 1] = 'e'; }); },
         true, false},
        {"an older journal.json",
         [](const JournalPaths& there) { rewrite(there.journalJSON(kJournal), [](std::string& b) { b.erase(b.find("now"), 3); }); },
         true, false},
        {"no journal.json", [](const JournalPaths& there) { fs::remove(there.journalJSON(kJournal)); }, true, false},
        {"another catalog",
         [](const JournalPaths& there) { rewrite(there.catalogURL(), [](std::string& b) { b.insert(b.rfind('}'), " "); }); },
         true, false},
        {"no catalog", [](const JournalPaths& there) { fs::remove(there.catalogURL()); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir scratch;
        const JournalPaths here = JournalPaths::inRoot(scratch.path() / "here");
        fs::create_directories(here.root);
        ASSERT_TRUE(here.ensureJournalDirectories(kJournal));
        JournalCatalogSnapshot catalog;
        JournalInfo info;
        info.id = catalog.activeJournalID = kJournal;
        info.name = "Swing";
        catalog.journals = {info};
        ASSERT_TRUE(atomicWriteFile(here.catalogURL(), JournalSyncEncoding::encode(catalog)));
        JournalFileStore store(here, kJournal);
        JournalEntry entry;
        entry.id = Uuid::generate();
        JournalItem item;
        item.id = Uuid::generate();
        item.body = "written now";
        entry.items = {item};
        store.entries = {entry};
        ASSERT_TRUE(store.persist());

        JournalsLastKnown known;
        known.catalog = KnownCatalog::inPlace(here.catalogURL());
        auto texts = std::make_shared<std::vector<std::shared_ptr<const std::string>>>();
        for (auto& [id, text] : store.entryTexts())
            texts->push_back(text);
        known.journals = {{kJournal, JournalFileStore::journalStamp(here.journalDirectory(kJournal)),
                           c.textsKnown ? texts : nullptr}};
        // The very files: known by their stamps alone.
        JournalsLastKnown byStamp = known;
        byStamp.journals[0].texts = nullptr;
        EXPECT_TRUE(byStamp.holdIn(here));

        const JournalPaths there = JournalPaths::inRoot(scratch.path() / "there");
        fs::copy(here.root, there.root, fs::copy_options::recursive);
        if (c.change)
            c.change(there);
        EXPECT_EQ(known.holdIn(there), c.holds);
    }
}

// A journal not on screen that Norvel read or wrote this run (opened before, or synced) may yet take a
// write: an older file of it makes the folder another set as much as the open journal's would.
TEST(JournalsLastKnown, AJournalNotOnScreenCountsToo) {
    const fs::path notes = "22222222-2222-4222-8222-222222222222/journal.json";
    const std::string notesBytes = "{\"entries\":[\"the newer words\"]}\n";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change; // done to the copy's file
        bool knownAbsent;
        bool holds;
    } cases[] = {
        {"a copy byte for byte", nullptr, false, true},
        {"an older file", [](const fs::path& file) { ASSERT_TRUE(atomicWriteFile(file, "{\"entries\":[\"older\"]}\n")); },
         false, false},
        {"the same bytes in a new file", [&](const fs::path& file) { ASSERT_TRUE(atomicWriteFile(file, notesBytes)); },
         false, true},
        {"no file", [](const fs::path& file) { fs::remove(file); }, false, false},
        {"a file where none was known", nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir scratch;
        const JournalPaths here = JournalPaths::inRoot(scratch.path() / "here");
        fs::create_directories((here.root / notes).parent_path());
        ASSERT_TRUE(atomicWriteFile(here.root / notes, notesBytes));
        ASSERT_TRUE(atomicWriteFile(here.catalogURL(), "{}"));
        JournalsLastKnown known;
        known.catalog = KnownCatalog::inPlace(here.catalogURL());
        KnownFile file;
        if (!c.knownAbsent) {
            file.look = KnownFile::lookAt(here.root / notes);
            file.bytes = std::make_shared<const std::string>(notesBytes);
        }
        known.others = {{notes, file}};

        const JournalPaths there = JournalPaths::inRoot(scratch.path() / "there");
        fs::copy(here.root, there.root, fs::copy_options::recursive);
        if (c.change)
            c.change(there.root / notes);
        EXPECT_EQ(known.holdIn(there), c.holds);
    }
}

// A journal the catalog lists that Norvel has not read this run is known by its look alone: only the very
// file (from whichever device) is it; any other version of it, a copy of the same bytes included, makes
// the folder another set.
TEST(JournalsLastKnown, AJournalKnownByItsLookIsThatVeryFile) {
    const Uuid swing = *Uuid::parse("33333333-3333-4333-8333-333333333333");
    const std::string swingBytes = "{\"entries\":[\"the newer words\"]}\n";
    const struct {
        const char* name;
        bool absentWhenLooked;
        // Done to the look recorded, then to the file in the folder looked at.
        std::function<void(KnownFile::Look&)> seen;
        std::function<void(const fs::path&)> change;
        bool holds;
    } cases[] = {
        {"the very file", false, nullptr, nullptr, true},
        {"the very file from another device", false, [](KnownFile::Look& look) { ++look.device; }, nullptr, true},
        {"older bytes",
         false, nullptr, [](const fs::path& file) { ASSERT_TRUE(atomicWriteFile(file, "{\"entries\":[\"older\"]}\n")); },
         false},
        {"the same size at another time", false, nullptr,
         [](const fs::path& file) { fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24)); },
         false},
        {"a copy of the same bytes", false, nullptr, [&](const fs::path& file) { ASSERT_TRUE(atomicWriteFile(file, swingBytes)); },
         false},
        {"no file", false, nullptr, [](const fs::path& file) { fs::remove(file); }, false},
        {"no file, none when looked", true, nullptr, [](const fs::path& file) { fs::remove(file); }, true},
        {"a file where none was when looked", true, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir scratch;
        const JournalPaths here = JournalPaths::inRoot(scratch.path() / "here");
        fs::create_directories(here.journalDirectory(swing));
        ASSERT_TRUE(atomicWriteFile(here.journalJSON(swing), swingBytes));
        ASSERT_TRUE(atomicWriteFile(here.catalogURL(), "{}"));
        JournalsLastKnown known;
        known.catalog = KnownCatalog::inPlace(here.catalogURL());
        known.looked = JournalsLastKnown::lookAt(here, {swing});
        ASSERT_EQ(known.looked.size(), 1u);
        ASSERT_TRUE(known.looked[0].second);
        if (c.absentWhenLooked)
            known.looked[0].second.reset();
        else if (c.seen)
            c.seen(*known.looked[0].second);

        // The same files in another folder, as a drive plugged in anew shows them.
        const JournalPaths there = JournalPaths::inRoot(scratch.path() / "there");
        fs::copy(here.root, there.root, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        if (c.change)
            c.change(there.journalJSON(swing));
        EXPECT_EQ(known.holdIn(there), c.holds);
    }
}

} // namespace
