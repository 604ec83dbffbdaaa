#pragma once

#include "core/JournalCatalog.h"
#include "core/JournalPaths.h"
#include "core/JournalsFolder.h"
#include "core/JournalsFolderCopy.h"
#include "core/JournalsFolderState.h"
#include "core/JournalsKeptRecord.h"
#include "core/JournalsLastKnown.h"
#include "core/JournalsRecord.h"
#include "core/WordsInSetUsed.h"
#include "core/RescuedWords.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class JournalLibrary;

// The journals' folder's side of the library: what lies at the journals' path and which set of journals
// is taken up there, the ways on from a folder found missing, the drive come back after one, the set used
// in place of the trader's own and its words, and the words rescued at an ending. Owned by the library,
// on its thread: the library asks it, shows what it finds in the window's banners and questions, and keeps
// the journals' model, the day page and the edits, which this side reaches through it.
class JournalsFolderSide : public QObject {
    Q_OBJECT

  public:
    explicit JournalsFolderSide(JournalLibrary& library);
    ~JournalsFolderSide() override;
    JournalsFolderSide(const JournalsFolderSide&) = delete;
    JournalsFolderSide& operator=(const JournalsFolderSide&) = delete;

    // What the library's properties and commands of the same names answer (see JournalLibrary).
    QString rescueNotice() const;
    void setRescueFolder(std::optional<std::filesystem::path> folder) { rescueFolder = std::move(folder); }
    QString rescueFile() const;
    bool keepUnwrittenWords(QString* file, QString* failure);
    QString driveBackNotice() const;
    bool driveBackPending() const { return (driveBack.has_value() || !setUsedWords.empty()) && !bringingOntoDrive; }
    bool driveBackIsSetUsed() const { return !driveBack && !setUsedWords.empty(); }
    QString setUsedJournalNames() const;
    QString driveJournalNames() const;
    QString keptJournalNames() const;
    QString bringKeptJournalsOntoDrive();
    bool otherSetPending() const { return otherSet.has_value() && !bringingIntoOtherSet; }
    bool otherSetIsOwnChanged() const { return otherSet && otherSet->ownChanged; }
    QString bringWordsIntoOtherSet();
    QString startAfreshInJournalsFolder();
    QString takeJournalsFrom(const QUrl& folder);
    QString journalsFolderIn(const QUrl& folder) const;
    // What the last copy from another folder left out of it, for the banner; empty when nothing was.
    QString wayOnLeftOutText() const;

    // How often a look made in vain is made again; the library's tests look more often.
    static inline int retryMs = 2000;

  private:
    friend class JournalLibrary;
    using FolderEvent = norvel::JournalsFolderState::Event;

    // The library whose journals' folder this is: its catalog, store, writer and folder state.
    JournalLibrary& lib;

    std::optional<std::filesystem::path> journalsSourceIn(const QUrl& folder) const;
    void lookForJournals();
    // After a way on: whether the journals' path leads to a drive of other journals now, looked at off
    // this thread every two seconds (a drive just mounted may hang).
    struct DriveBack {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::vector<std::string> driveNames;
        std::optional<std::pair<std::int64_t, std::uint32_t>> born;
        // The trader's own set, changed elsewhere since Norvel last read or wrote it (as the record
        // of the set knows it), rather than another set.
        bool ownChanged = false;
        // The trader's own set, put back at the path while a set used stood in for it: taken up as a
        // start takes it (takeUpOwnSet), not met as another drive.
        bool ownOfSetUsed = false;
        // Met on a mount of its own: the questions about it speak of its drive also once that drive is
        // pulled out again, its mount point standing bare.
        bool onADrive = false;
    };
    std::optional<DriveBack> driveBack;
    QTimer driveBackTimer;
    std::future<std::optional<DriveBack>> driveBackLook;
    bool bringingOntoDrive = false;
    bool bringingIntoOtherSet = false;
    void lookForDriveBack();
    void driveBackLooked();
    // After the bring: the folder the journals were kept in is emptied into one beside it.
    void moveKeptJournalsAside(std::shared_ptr<const norvel::JournalsFolder> keptFolder);
    // A drive put back may come from a new device while the folder held is its old mount, which takes
    // no write: when the path leads to a folder whose files Norvel would write hold just what it last
    // read or wrote there (journalsLastKnown), they are held there. Any other folder of journals there
    // (an older backup of the drive, a clone, another drive) is another set: named in the window beside
    // the journals shown, nothing read from it or written onto it, and looked at every two seconds
    // until it goes or the journals' own folder is there.
    struct ComeBack {
        std::shared_ptr<const norvel::JournalsFolder> folder;
        norvel::KnownCatalog seen;
        // Not the journals held: another set.
        std::optional<DriveBack> other;
        // Of the journals `folder` lists.
        norvel::JournalsLastKnown::Looked looks;
    };
    std::future<std::optional<ComeBack>> comeBackLook;
    std::optional<DriveBack> otherSet;
    QTimer otherSetTimer;
    void lookForJournalsComeBack();
    void journalsComeBackLooked();
    // The same, waited for (a flush's limit at most): whether the journals are held elsewhere now.
    bool takeUpJournalsComeBackNow();
    void setOtherSet(std::optional<DriveBack> found);
    norvel::JournalsLastKnown journalsLastKnown() const;
    // The same, or none while a catalog write holds what is known of catalog.json (the disk may not answer).
    std::optional<norvel::JournalsLastKnown> journalsLastKnownUnlessWriting() const;
    norvel::JournalsLastKnown journalsLastKnownWith(norvel::KnownCatalog catalogKnown) const;
    // The look of each listed journal's journal.json in the folder held, taken when it was taken up:
    // all that is known of a journal not read or written since. Stale once another folder is held.
    norvel::JournalsLastKnown::Looked listedLooks;
    std::weak_ptr<const norvel::JournalsFolder> listedLooksOf;
    // Looks at the listed journals not looked at yet in the folder held; a stat each, nothing read.
    void lookAtListedJournals();
    // The way on just taken is noted in the record of kept journals, and the drive looked for. A copy
    // that went into a folder a drive has covered since is noted by that folder, and said as hidden.
    // `setUsed`: the journals found at the path taken up in place of the trader's own, a folder read
    // (see journalsFolderAt).
    void noteWayOn(std::optional<std::pair<std::uint64_t, std::uint64_t>> copiedInto = std::nullopt,
                   bool setUsed = false);
    // At a start: a way on noted for this folder whose journals are not the ones read.
    std::optional<norvel::JournalsKeptRecord::WayOn> hiddenWayOn;
    QString hiddenUnder;
    void lookForHiddenWayOn();
    // Whether the folder was last met at its path on a mount of its own (links followed): while it is
    // away, even a mount point in the home directory is then a drive's. Noted in the kept record, so a
    // start that finds it away knows it too; none until met in this run (the record answers then).
    std::optional<bool> metOnADrive;
    void noteWhereFolderLies();
    bool lastMetOnADrive() const;
    // A set at the path that is not the trader's own: nothing is read from it or written there, it is
    // said, and the trader's own set is looked for.
    void meetOtherSet(const std::vector<norvel::JournalInfo>& there, bool older);
    // Reads the journals' folder on this thread, once a change of the trader's own has just written it.
    void readJournalsHere(bool afresh = false);
    // The set a copy just made at the path stands in for, when it is a copy of one the record knows
    // there; "" when not.
    std::string ownSetCopiedIn() const;
    // While the journals' folder is met as missing (another set there is met so too): looked for again.
    QTimer journalsAwayTimer;
    std::vector<std::optional<norvel::KnownFile::Look>> journalLooks(const std::vector<norvel::Uuid>& listed) const;
    // What the record says of the set at the path, reached at `files`, whose catalog read as `result`.
    static norvel::JournalsRecord::Judged
    verdictThere(const std::shared_ptr<norvel::JournalsRecord>& record, const std::filesystem::path& root,
                 const norvel::JournalPaths& files, const norvel::JournalCatalogLoader::Result& result);
    // Whether the set reached at `files` is the trader's own set the set used `used` stands in for, as the
    // record knows it. Any thread.
    static bool isOwnOfSetUsed(const std::shared_ptr<norvel::JournalsRecord>& record,
                               const std::optional<std::filesystem::path>& usedFolder, const std::string& used,
                               const std::filesystem::path& root, const norvel::JournalPaths& files,
                               const norvel::JournalCatalogLoader::Result& result);
    // The trader's own set put back at the path while a set used is shown: the words the set used could
    // not take are kept with its others on this computer, and the own set is read as at a start, which
    // asks whether to bring them onto it. False, changing nothing, while they cannot be kept.
    bool takeUpOwnSet();
    // The folder held is the trader's set: from now on the record notes what is read or written there,
    // as the set the state holds, or as a new one beside the sets noted before or alone.
    enum class RecordAs { heldSet, newBeside, newAlone };
    void recordHeldSet(RecordAs as);
    // After "Use the journals there…": the set taken up stands in for `own` (the set the record last had
    // at the path), and the words typed in it are kept on the home disk (norvel::WordsInSetUsed), since
    // it lives on another drive than the one the trader's own set comes back on.
    void keepWordsOfSetUsed(const std::string& own);
    std::optional<std::filesystem::path> setUsedFolder() const;
    // The trader's own set held: the words typed in a set used in its place, waiting to come onto it.
    std::vector<norvel::WordsInSetUsed::Waiting> setUsedWords;
    void lookForSetUsedWords();
    // What the last copy from another folder left out of it, said in the banner.
    std::vector<norvel::JournalsLeftOut> wayOnLeftOut;
    // Words kept by an earlier run's end: the files read at the start, and what is done with them.
    std::optional<std::filesystem::path> rescueFolder;
    std::vector<norvel::RescueFile> rescuedFiles;
    // Rescue files found that do not read: left as they are, and said.
    std::vector<std::filesystem::path> rescueUnread;
    // Journals of those files put back into the journal in memory, by file and place in it; the write
    // that holds them, once handed over.
    std::set<std::pair<std::size_t, std::size_t>> rescuedInMemory;
    std::uint64_t rescueWrite = 0;
    // Put back and written: how many days, and how many items kept in both versions.
    int rescuedDaysBack = 0;
    // Days whose journal was gone, put into the journal of their own kept for it: by that journal.
    std::map<norvel::Uuid, int> rescuedDaysKeptApart;
    int rescuedBothVersions = 0;
    std::string rescueRemoveFailure;
    QTimer rescueTimer;
    void takeUpRescuedWords();
    void putBackRescuedWords();
    void putBackElsewhere(const norvel::Uuid& journalID);
    // Rescued words the set used in place of the held one could not take at an end, kept with its words
    // too: they come with the bring the trader is asked about, never into the own set unasked.
    bool waitsForTheBring(const norvel::RescuedJournal& journal) const;
    // Rescued words go back into the set held now: the set they were typed in, or (a file of an
    // earlier build, naming none, or a set the record no longer knows) the trader's own set as the
    // record knows it; never a set used in its place, an older copy or another set.
    bool rescueGoesHere(const norvel::RescuedJournal& journal) const;
    // The set held is the trader's own as the record says: not one used in its place nor made by a way on.
    bool holdsOwnSet() const;
    // The journal rescued words go back into: their own, else the one keeping the words of it after its
    // deletion; none when neither is listed.
    std::optional<norvel::Uuid> rescueTarget(const norvel::RescuedJournal& journal) const;
    // Rescued words whose journal is gone (deleted on another computer): a journal of their own, named
    // after it, is made and listed, and they go into it as into any journal not on screen.
    void keepRescuedApart(const norvel::RescuedJournal& journal);
    void rescuedWordsWritten();
    // The rescued words of the sets used whose journals the bring just carried (set used, journal), as
    // written: their words are on the own set now.
    void forgetRescuedBrought(const std::vector<std::pair<std::string, norvel::RescuedJournal>>& brought);
    QString bringSetUsedWords();
};
