// What lies at the journals' path, and which set of journals the library takes up there.
#include "library/JournalsFolderSide.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/WordsInSetUsed.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"

#include <QDir>

#include <sys/stat.h>

namespace fs = std::filesystem;
using norvel::Uuid;

JournalsFolderSide::JournalsFolderSide(JournalLibrary& library) : lib(library) {
    journalsAwayTimer.setInterval(retryMs);
    connect(&journalsAwayTimer, &QTimer::timeout, this, &JournalsFolderSide::lookForJournals);
    driveBackTimer.setInterval(retryMs);
    connect(&driveBackTimer, &QTimer::timeout, this, &JournalsFolderSide::lookForDriveBack);
    otherSetTimer.setInterval(retryMs);
    connect(&otherSetTimer, &QTimer::timeout, this, &JournalsFolderSide::lookForJournalsComeBack);
    rescueTimer.setInterval(retryMs);
    connect(&rescueTimer, &QTimer::timeout, this, &JournalsFolderSide::putBackRescuedWords);
}

JournalsFolderSide::~JournalsFolderSide() = default;

std::vector<std::optional<norvel::KnownFile::Look>>
JournalsFolderSide::journalLooks(const std::vector<norvel::Uuid>& listed) const {
    std::vector<std::optional<norvel::KnownFile::Look>> looks;
    looks.reserve(listed.size());
    for (const auto& id : listed)
        looks.push_back(norvel::KnownFile::lookAt(lib.paths.journalJSON(id)));
    return looks;
}

void JournalsFolderSide::meetOtherSet(const std::vector<norvel::JournalInfo>& there, bool older) {
    norvel::JournalsFolderState::SetThere other{lib.held->device(), lib.held->inode(), {},
                                                norvel::KnownFile::lookAt(lib.paths.catalogURL()), {}, {}};
    for (const auto& info : there) {
        other.names.push_back(info.name);
        other.listed.push_back(info.id);
    }
    other.journals = journalLooks(other.listed);
    lib.enterCatalogReadOnly({});
    lib.folderState.meetSetThere(older, std::move(other));
    journalsAwayTimer.start();
    lookForHiddenWayOn();
    lib.announceStart();
}

norvel::JournalsRecord::Judged
JournalsFolderSide::verdictThere(const std::shared_ptr<norvel::JournalsRecord>& record, const fs::path& root,
                             const norvel::JournalPaths& files, const norvel::JournalCatalogLoader::Result& result) {
    if (!record)
        return {};
    std::vector<Uuid> listed;
    if (const auto* snapshot = result.snapshot())
        for (const auto& info : snapshot->journals)
            listed.push_back(info.id);
    else
        listed = norvel::journalFoldersIn(files.root);
    // A bare folder (the drive away) holds no set to judge.
    if (listed.empty() && !result.snapshot())
        return {};
    return record->judgeAt(root, files.root, listed);
}

void JournalsFolderSide::recordHeldSet(RecordAs as) {
    if (!lib.journalsRecord || !lib.held)
        return;
    std::string failure;
    if (as != RecordAs::heldSet || lib.folderState.heldSet().empty()) {
        lib.folderState.holdSet(
            lib.journalsRecord->begin(lib.paths.root, as == RecordAs::newAlone, &failure));
        if (!failure.empty())
            qWarning("norvel: could not begin the record of the journals in %s: %s",
                     lib.journalsRecord->file.c_str(), failure.c_str());
    }
    if (lib.keptRecord)
        JournalLibrary::keepMergeBasesIn(lib.held->known(), lib.keptRecord, lib.paths.root,
                                         lib.folderState.heldSet(), lib.mergeNotes);
    // A set taken up in place of the trader's own: its words are kept on the home disk too.
    std::optional<fs::path> used = setUsedFolder();
    if (used && !norvel::WordsInSetUsed::keeps(*used, lib.folderState.heldSet()))
        used.reset();
    // Said once while the record cannot be written, not at every write; again after it could be.
    auto saidFailing = std::make_shared<std::atomic<bool>>(false);
    lib.held->known().noteInto([record = lib.journalsRecord, root = lib.paths.root,
                                set = lib.folderState.heldSet(), saidFailing, used,
                                folder = std::weak_ptr<const norvel::JournalsFolder>(lib.held)](
                                   const fs::path& inside, const std::string* bytes,
                                   const std::optional<norvel::KnownFile::Look>& look) {
        // Only the folder's own files: a path outside it is no file of the set.
        if (inside.is_absolute() || inside.empty())
            return;
        // What Norvel leaves beside the file, as reached through the folder itself.
        const auto beside = [&]() -> std::optional<norvel::JournalsRecord::Beside> {
            const auto reached = folder.lock();
            if (!reached)
                return std::nullopt;
            const norvel::JournalPaths files = reached->files();
            return norvel::JournalsRecord::besideOf(files.root / inside);
        };
        std::string why;
        if (record->note(root, set, inside.string(), bytes, look, &why, beside) &&
            (!used || norvel::WordsInSetUsed::note(*used, set, inside, bytes, &why)))
            saidFailing->store(false);
        else if (!saidFailing->exchange(true))
            qWarning("norvel: could not note what was written in the journals (%s): %s", record->file.c_str(),
                     why.c_str());
    });
}

void JournalsFolderSide::noteWhereFolderLies() {
    metOnADrive = norvel::JournalsFolder::onMountOfItsOwn(lib.paths.root, toPath(QDir::homePath()), true);
    std::string failure;
    if (lib.keptRecord && !lib.keptRecord->noteMetOnADrive(lib.paths.root, *metOnADrive, &failure))
        qWarning("norvel: could not note whether the journals lie on a drive (%s): %s", lib.keptRecord->file.c_str(),
                 failure.c_str());
}

bool JournalsFolderSide::lastMetOnADrive() const {
    if (metOnADrive)
        return *metOnADrive;
    return lib.keptRecord && lib.keptRecord->metOnADrive(lib.paths.root);
}

std::optional<fs::path> JournalsFolderSide::setUsedFolder() const {
    if (!rescueFolder)
        return std::nullopt;
    return norvel::WordsInSetUsed::folderIn(*rescueFolder);
}

void JournalsFolderSide::keepWordsOfSetUsed(const std::string& own) {
    const auto folder = setUsedFolder();
    if (!folder || lib.folderState.heldSet().empty() || !lib.held)
        return;
    std::string failure;
    if (!norvel::WordsInSetUsed::begin(*folder, lib.paths.root, lib.folderState.heldSet(), own, &failure)) {
        qWarning("norvel: could not keep the words of the journals taken up in %s: %s", folder->c_str(),
                 failure.c_str());
        return;
    }
    // Told at once of every file known now: what the set held when taken up.
    recordHeldSet(RecordAs::heldSet);
    lib.folderState.meet(FolderEvent::foundSetUsed);
}

void JournalsFolderSide::lookForSetUsedWords() {
    const bool had = !setUsedWords.empty();
    setUsedWords.clear();
    if (const auto folder = setUsedFolder();
        folder && lib.held && !lib.folderState.away() && !lib.folderState.heldSet().empty())
        setUsedWords = norvel::WordsInSetUsed::waitingFor(*folder, lib.paths.root, lib.folderState.heldSet());
    if (!setUsedWords.empty())
        lib.folderState.meet(FolderEvent::ownBackWithWords);
    if (had || !setUsedWords.empty())
        emit lib.bannersChanged();
}

void JournalsFolderSide::lookForJournals() {
    if (!lib.folderState.away()) {
        journalsAwayTimer.stop();
        return;
    }
    if (!lib.folderState.answer().lookAgain)
        return;
    // A read of the drive just found is under way.
    if (lib.earlyRead.valid())
        return;
    // The other set found there at the last read, still there: nothing new to read.
    if (const auto* otherSetThere = lib.folderState.setThere()) {
        struct stat there {};
        // The same folder's numbers are those of a drive put in at the same device (an older image of
        // it taken out, the trader's own plugged in): the looks of its catalog and journals tell them apart.
        if (::stat(lib.paths.root.c_str(), &there) == 0 &&
            std::uint64_t(there.st_dev) == otherSetThere->device &&
            std::uint64_t(there.st_ino) == otherSetThere->inode &&
            norvel::KnownFile::lookAt(lib.paths.catalogURL()) == otherSetThere->catalog &&
            journalLooks(otherSetThere->listed) == otherSetThere->journals)
            return;
    }
    // A glance first: a drive away answers at once, and nothing is read until a catalog, or a
    // journal's folder, is there.
    std::error_code ec;
    if (!fs::exists(lib.paths.catalogURL(), ec) && !fs::exists(lib.paths.catalogBackupURL(), ec) &&
        norvel::journalFoldersIn(lib.paths.root).empty())
        return;
    // Read as at the start, away from the window: a long journal takes a while, and the drive just
    // mounted may hang.
    lib.readJournalsInBackground();
}
