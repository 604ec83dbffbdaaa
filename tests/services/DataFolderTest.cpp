#include "services/DataFolder.h"

#include "SettingsSandbox.h"

#include "core/JournalsKeptRecord.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

QByteArray contentsOf(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(none)");
}

// The data folder's own files are made only where its journals are, or where none were ever kept: a
// folder whose journals were kept before and are not in it is the bare mount point of their drive.
TEST(DataFolderTest, FilesAreMadeOnlyWhereTheJournalsAre) {
    struct Case {
        const char* name;
        bool kept;         // the record lists its journals' folder
        bool folderThere;  // the data folder exists (a mount point, bare or not)
        bool journalsThere;
        bool made;
    };
    const Case cases[] = {
        {"first start, no folder yet", false, false, false, true},
        {"first start, folder there", false, true, false, true},
        {"journals there", true, true, true, true},
        {"bare mount point", true, true, false, false},
        {"folder gone with its drive", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsSandbox sandbox;
        const DataFolder data(DataFolder::defaultFolder());
        ASSERT_EQ(data.folder, fs::path(sandbox.dataHome().toStdString()) / "norvel");
        if (c.folderThere)
            fs::create_directories(data.folder);
        if (c.journalsThere)
            fs::create_directories(data.folder / "Journals");
        if (c.kept) {
            ASSERT_TRUE(norvel::JournalsKeptRecord(norvel::JournalsKeptRecord::defaultFile()).add(data.folder / "Journals"));
        }

        EXPECT_EQ(data.writeFile(QStringLiteral("current-executable"), "/usr/bin/norvel\n"), c.made);
        EXPECT_EQ(data.makeFolder(QStringLiteral("fonts")), c.made);
        EXPECT_EQ(fs::exists(data.folder / "current-executable"), c.made);
        EXPECT_EQ(fs::is_directory(data.folder / "fonts"), c.made);
        EXPECT_EQ(fs::exists(data.folder), c.folderThere || c.made);
        if (c.made) {
            EXPECT_EQ(contentsOf(data.folder / "current-executable"), QByteArray("/usr/bin/norvel\n"));
        }
    }
}

// The drive pulled between the look and the write, and its mount point bare again: the write lands on
// the drive it was looked at, never on the bare folder now in its place.
TEST(DataFolderTest, AWriteLandsInTheFolderAsItWasLookedAt) {
    SettingsSandbox sandbox;
    const DataFolder data(DataFolder::defaultFolder());
    fs::create_directories(data.folder / "Journals");
    ASSERT_TRUE(norvel::JournalsKeptRecord(norvel::JournalsKeptRecord::defaultFile()).add(data.folder / "Journals"));
    const fs::path pulled = data.folder.parent_path() / "pulled-drive";

    const bool ran = data.withFolder([&](int folder) {
        fs::rename(data.folder, pulled);
        fs::create_directory(data.folder); // the bare mount point
        const int file = ::openat(folder, "current-executable", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(fs::exists(pulled / "current-executable"));
    EXPECT_TRUE(fs::is_empty(data.folder)) << "written on the bare mount point";
    // Looked at again, the bare folder takes nothing.
    EXPECT_FALSE(data.writeFile(QStringLiteral("current-executable"), "x\n"));
    EXPECT_TRUE(fs::is_empty(data.folder));
}

} // namespace
