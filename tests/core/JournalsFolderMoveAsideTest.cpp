// A journals' folder held open, emptied into a folder beside it once its journals are on the drive
// mounted over it: everything moved, nothing deleted, the drive never touched.
#include "core/JournalsFolder.h"
#include "core/JournalFiles.h"
#include "core/JournalModels.h"
#include "support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <sys/mount.h>

namespace fs = std::filesystem;
using namespace norvel;

namespace {

const std::string J1 = Uuid::parse("11111111-1111-4111-8111-111111111111")->toString();

void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Every file under `folder` with its bytes, every folder.
std::map<std::string, std::string> listingOf(const fs::path& folder) {
    std::map<std::string, std::string> listing;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        listing[it->path().lexically_relative(folder).string()] =
            it->is_directory() ? "folder" : readFileBytes(it->path()).value_or("(unreadable)");
    return listing;
}

class MoveAside : public ::testing::Test {
  protected:
    void SetUp() override {
        sandbox = fs::temp_directory_path() / ("move-aside-" + Uuid::generate().toString());
        data = sandbox / "data";
        journals = data / "Journals";
        drive = sandbox / "drive";
        put(journals / "catalog.json", "the kept catalog");
        put(journals / "catalog.json.bak", "the kept catalog, before");
        put(journals / J1 / "journal.json", "the kept words");
        put(journals / J1 / "images" / "chart.png", "a chart");
        put(journals / "notes.txt", "something of the trader's own");
        put(drive / "catalog.json", "the drive's catalog");
        put(drive / J1 / "journal.json", "the drive's words");
        kept = listingOf(journals);
        onDrive = listingOf(drive);
    }
    void TearDown() override { fs::remove_all(sandbox); }

    fs::path sandbox, data, journals, drive;
    std::map<std::string, std::string> kept, onDrive;
};

// With the drive mounted over the folder itself, or over the folder around it: everything the folder
// held lies in the folder beside it, named as asked (a number added when that name is taken, the
// folder of that name left alone), the folder stands bare, and the drive is as it was.
TEST_F(MoveAside, EverythingGoesBesideTheFolderAndTheDriveIsUntouched) {
    const auto report = test::inPrivateMounts([&]() -> std::string {
        std::string wrong;
        const auto expect = [&](bool holds, const std::string& what) {
            if (!holds)
                wrong += what + "\n";
        };
        for (const bool overAround : {false, true}) {
            const std::string name = overAround ? "over the folder around it: " : "over the folder: ";
            fs::remove_all(data);
            for (const auto& [path, bytes] : kept)
                if (bytes != "folder")
                    put(journals / path, bytes);
            put(data / "Journals-kept-2026-12-17" / "mine.txt", "taken already");
            const auto held = JournalsFolder::hold(journals);
            expect(held != nullptr, name + "not held");
            if (!held)
                continue;
            // The drive of the data folder holds its journals' folder.
            const fs::path mountAt = overAround ? data : journals;
            fs::create_directories(sandbox / "drive-data");
            fs::remove_all(sandbox / "drive-data" / "Journals");
            fs::copy(drive, sandbox / "drive-data" / "Journals", fs::copy_options::recursive);
            const fs::path what = overAround ? sandbox / "drive-data" : drive;
            if (::mount(what.c_str(), mountAt.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return wrong + "no bind mount\n";
            std::string failure;
            const auto aside = held->moveAside("Journals-kept-2026-12-17", &failure);
            expect(listingOf(journals) == onDrive, name + "the drive was touched");
            ::umount2(mountAt.c_str(), MNT_DETACH);
            expect(aside == data / "Journals-kept-2026-12-17-2",
                   name + "moved to " + (aside ? aside->string() : "nowhere: " + failure));
            expect(fs::is_directory(journals) && fs::is_empty(journals), name + "the folder is not bare");
            expect(listingOf(data / "Journals-kept-2026-12-17-2") == kept, name + "not everything was moved");
            expect(listingOf(data / "Journals-kept-2026-12-17") ==
                       std::map<std::string, std::string>{{"mine.txt", "taken already"}},
                   name + "the folder of the name taken was touched");
        }
        return wrong;
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*report, "");
}

// A move cut short (a journal's folder that cannot be moved, being a mount point) puts back what it
// moved and says why; a folder known only by identity is not moved at all.
TEST_F(MoveAside, AMoveCutShortPutsEverythingBack) {
    const auto report = test::inPrivateMounts([&]() -> std::string {
        std::string wrong;
        const auto held = JournalsFolder::hold(journals);
        if (::mount("tmpfs", (journals / J1).c_str(), "tmpfs", 0, "size=64k") != 0)
            return "no tmpfs\n";
        std::string failure;
        if (held->moveAside("Journals-kept", &failure))
            wrong += "moved, though a journal's folder could not be\n";
        if (failure.empty())
            wrong += "no reason given\n";
        ::umount2((journals / J1).c_str(), MNT_DETACH);
        if (listingOf(journals) != kept)
            wrong += "what was moved was not put back\n";
        if (fs::exists(data / "Journals-kept"))
            wrong += "the folder beside was left\n";
        const auto known = JournalsFolder::know(journals);
        if (known->moveAside("Journals-kept") || listingOf(journals) != kept)
            wrong += "a folder known by identity was moved\n";
        return wrong;
    });
    if (!report)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*report, "");
}

} // namespace
