#pragma once

#include <filesystem>
#include <functional>

// Declared only: the secret store, which must include no Qt header, writes through withFolder.
class QByteArray;
class QString;

// The program's data folder (the journals' folder's parent), where Norvel keeps a few files of its own
// beside the journals: the fonts folder and the current-executable file. The data folder may be a
// drive's mount point; while the drive is away it stands bare, and whatever is made there is hidden
// under the drive once it is mounted again.
class DataFolder {
  public:
    // XDG_DATA_HOME/norvel, as the journals' folder is found.
    static std::filesystem::path defaultFolder();

    // The record of kept journals is the config folder's, as found now: a DataFolder made on one
    // thread may be used on another, which reads no environment.
    explicit DataFolder(std::filesystem::path folder);

    // Runs `make` with the folder open (a descriptor to make files relative to), unless journals were
    // kept in its journals' folder and that folder is not in it: the drive is away and the folder bare.
    // Whatever `make` writes through the descriptor lands in the folder as it was looked at, even if
    // the drive is pulled meanwhile. A folder never used for journals is made first. False when
    // nothing was run.
    bool withFolder(const std::function<void(int folder)>& make) const;

    // Makes a folder in it (see withFolder); true when it is there afterwards.
    bool makeFolder(const QString& name) const;
    // Writes a small file in it in place (see withFolder); true when written.
    bool writeFile(const QString& name, const QByteArray& bytes) const;

    std::filesystem::path folder;
    std::filesystem::path recordFile;
};
