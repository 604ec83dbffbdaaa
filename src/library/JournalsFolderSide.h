#pragma once

#include "core/JournalsFolderState.h"
#include "core/RescuedWords.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <filesystem>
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

    QString rescueNotice() const;
    void setRescueFolder(std::optional<std::filesystem::path> folder) { rescueFolder = std::move(folder); }
    QString rescueFile() const;
    bool keepUnwrittenWords(QString* file, QString* failure);

    // How often a look made in vain is made again.
    static constexpr int retryMs = 2000;

  private:
    friend class JournalLibrary;
    using FolderEvent = norvel::JournalsFolderState::Event;

    JournalLibrary& lib;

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
    QString bringSetUsedWords();
};
