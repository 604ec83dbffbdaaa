#pragma once

#include "core/DeletedDaysRecord.h"
#include "core/JournalCatalog.h"
#include "core/JournalModels.h"
#include "core/JournalStore.h"
#include "core/JournalsFolder.h"
#include "core/JournalsFolderCopy.h"
#include "core/JournalsFolderState.h"
#include "core/JournalsKeptRecord.h"
#include "core/RescuedWords.h"
#include "core/JournalsLastKnown.h"
#include "core/JournalVersions.h"
#include "core/JournalsRecord.h"
#include "core/WordsInSetUsed.h"
#include "library/DayListModel.h"
#include "library/JournalsFolderSide.h"
#include "library/UnboundSyncWrites.h"
#include "core/JournalPaths.h"
#include "core/JournalEntryMerge.h"
#include "sync/JournalLocalSource.h"
#include "sync/JournalSyncRecords.h"
#include "trading/TradingModels.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvel {
class JournalWriter;
}

Q_DECLARE_METATYPE(norvel::Uuid)

// The model behind the journal window: the catalog and the active journal's file store, the
// selection and search, the banners and the saved state. Lives on the GUI thread; other threads
// reach it only through blocking queued calls. What lies at the journals' path, which set is taken up
// there, the ways on and the rescued words are its folder side's (JournalsFolderSide).
class JournalLibrary : public QObject, public norvel::JournalLocalSource {
    Q_OBJECT
    Q_PROPERTY(QVariantList journals READ journals NOTIFY journalsChanged)
    Q_PROPERTY(QVariantList tags READ tags NOTIFY tagsChanged)
    Q_PROPERTY(DayListModel* dayList READ dayList CONSTANT)
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QVariantList calendarDays READ calendarDays NOTIFY calendarChanged)
    Q_PROPERTY(QString activeJournalId READ activeJournalId NOTIFY journalsChanged)
    Q_PROPERTY(QString activeJournalName READ activeJournalName NOTIFY journalsChanged)
    Q_PROPERTY(QString selectedEntryId READ selectedEntryId NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedDayKey READ selectedDayKey NOTIFY selectionChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isReadOnly READ isReadOnly NOTIFY readOnlyChanged)
    Q_PROPERTY(bool isCatalogReadOnly READ isCatalogReadOnly NOTIFY readOnlyChanged)
    Q_PROPERTY(bool isJournalsFolderMissing READ isJournalsFolderMissing NOTIFY readOnlyChanged)
    Q_PROPERTY(bool isJournalsFolderUnanswered READ isJournalsFolderUnanswered NOTIFY readOnlyChanged)
    // While the journals' folder is missing: the names of the other journals found at its path instead
    // (kept there before they were brought onto the drive), not opened; empty when none are there.
    Q_PROPERTY(QString otherJournalsInFolder READ otherJournalsInFolder NOTIFY bannersChanged)
    // Those journals are an older copy of the trader's own (an older backup or clone of the drive).
    Q_PROPERTY(bool otherJournalsAreOlder READ otherJournalsAreOlder NOTIFY bannersChanged)
    Q_PROPERTY(QString journalsFolder READ journalsFolder CONSTANT)
    // The journals' folder lies on a mount of its own (a drive, a share): the texts about it ask after
    // its drive. Else (a folder in the home directory) they speak of the folder.
    Q_PROPERTY(bool journalsFolderOnADrive READ journalsFolderOnADrive NOTIFY bannersChanged)
    Q_PROPERTY(QString errorBanner READ errorBanner NOTIFY bannersChanged)
    Q_PROPERTY(QString restoreBanner READ restoreBanner NOTIFY bannersChanged)
    // The record of kept journals could not be written: where, why, and what it risks. Empty once written.
    Q_PROPERTY(QString keptRecordNotice READ keptRecordNotice NOTIFY bannersChanged)
    // Words an earlier run could not write when it ended: where they wait, or that they are back in
    // their days. Empty when there were none.
    Q_PROPERTY(QString rescueNotice READ rescueNotice NOTIFY bannersChanged)
    // Journals made by a way on lie under a drive mounted again over their folder: where, and (while
    // Norvel runs) that they can be brought onto it. Empty when none do.
    Q_PROPERTY(QString driveBackNotice READ driveBackNotice NOTIFY bannersChanged)
    // The drive came back while Norvel runs: bringKeptJournalsOntoDrive waits for the trader's confirm.
    Q_PROPERTY(bool driveBackPending READ driveBackPending NOTIFY bannersChanged)
    Q_PROPERTY(bool isBringingOntoDrive READ isBringingOntoDrive NOTIFY bannersChanged)
    // The two sets the confirm names: the drive's journals and those kept since the way on.
    Q_PROPERTY(QString driveJournalNames READ driveJournalNames NOTIFY bannersChanged)
    Q_PROPERTY(QString keptJournalNames READ keptJournalNames NOTIFY bannersChanged)
    // The drive back is the trader's own set after "Use the journals there…": what comes onto it are the
    // words typed in the set used (setUsedJournalNames), merged into the same journals.
    Q_PROPERTY(bool driveBackIsSetUsed READ driveBackIsSetUsed NOTIFY bannersChanged)
    Q_PROPERTY(QString setUsedJournalNames READ setUsedJournalNames NOTIFY bannersChanged)
    // Another set at the journals' path: bringWordsIntoOtherSet waits for the trader's confirm.
    Q_PROPERTY(bool otherSetPending READ otherSetPending NOTIFY bannersChanged)
    // That set is the trader's own drive, changed elsewhere since Norvel last wrote there.
    Q_PROPERTY(bool otherSetIsOwnChanged READ otherSetIsOwnChanged NOTIFY bannersChanged)
    Q_PROPERTY(bool isBringingIntoOtherSet READ isBringingIntoOtherSet NOTIFY bannersChanged)
    // The journal whose edits wait to be written; empty when none do.
    Q_PROPERTY(QString waitingEditsJournal READ waitingEditsJournal NOTIFY savedStateChanged)
    Q_PROPERTY(QString pageDateLabel READ pageDateLabel NOTIFY selectionChanged)
    Q_PROPERTY(QString pageWeekday READ pageWeekday NOTIFY selectionChanged)
    Q_PROPERTY(QString pageLunar READ pageLunar NOTIFY selectionChanged)
    Q_PROPERTY(bool pageHasPnl READ pageHasPnl NOTIFY selectionChanged)
    Q_PROPERTY(QString pagePnlText READ pagePnlText NOTIFY selectionChanged)
    Q_PROPERTY(double pagePnl READ pagePnl NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedDayStamp READ selectedDayStamp NOTIFY selectionChanged)
    Q_PROPERTY(QString pageSavedState READ pageSavedState NOTIFY savedStateChanged)
    Q_PROPERTY(double pageBurnElapsed READ pageBurnElapsed NOTIFY selectionChanged)
    Q_PROPERTY(bool pageIsToday READ pageIsToday NOTIFY selectionChanged)
    Q_PROPERTY(bool pageReviewEligible READ pageReviewEligible NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelectedDay READ hasSelectedDay NOTIFY selectionChanged)
    Q_PROPERTY(QString todayDateLabel READ todayDateLabel NOTIFY calendarChanged)
    Q_PROPERTY(QString todayWeekday READ todayWeekday NOTIFY calendarChanged)
    Q_PROPERTY(QString todayLunar READ todayLunar NOTIFY calendarChanged)
    Q_PROPERTY(bool todayIsWeekend READ todayIsWeekend NOTIFY calendarChanged)
    Q_PROPERTY(QString calendarMonthLabel READ calendarMonthLabel NOTIFY calendarChanged)
    Q_PROPERTY(bool hasCalendarMonthPnl READ hasCalendarMonthPnl NOTIFY calendarChanged)
    Q_PROPERTY(QString calendarMonthPnlText READ calendarMonthPnlText NOTIFY calendarChanged)
    Q_PROPERTY(double calendarMonthPnl READ calendarMonthPnl NOTIFY calendarChanged)
    Q_PROPERTY(int columnMode READ columnMode WRITE setColumnMode NOTIFY layoutChanged)
    Q_PROPERTY(bool inspectorVisible READ inspectorVisible WRITE setInspectorVisible NOTIFY layoutChanged)
    // Why the last image offered to an item was refused: { itemId, text }, empty when none.
    Q_PROPERTY(QVariantMap imageNotice READ imageNotice NOTIFY imageNoticeChanged)
    // A journal switch, a new journal, a rename, a deletion or an archive import handed to the disk
    // and not answered yet; journalFailure() says how the last one ended once it has.
    Q_PROPERTY(bool journalChangeUnderWay READ journalChangeUnderWay NOTIFY journalChangeFinished)
    // Why the last journal change was refused while another was under way; empty when none.
    Q_PROPERTY(QString journalNotice READ journalNotice NOTIFY journalNoticeChanged)
    // An archive export handed to the disk and not answered yet; archiveExportFinished brings the outcome.
    Q_PROPERTY(bool archiveExportUnderWay READ archiveExportUnderWay NOTIFY archiveExportFinished)

  public:
    enum class RemoteDeletionResult : int { deleted = 0, notFound = 1, catalogReadOnly = 2, failed = 3 };

    // Closed and open positions and the closed result of each position day key.
    struct DayTallies {
        QHash<QString, int> closed;
        QHash<QString, int> open;
        QHash<QString, double> result;
    };
    // The positions of each day key, in the order of the positions.
    using PositionIndex = QHash<QString, std::vector<std::size_t>>;
    // A month's closed positions, summed in the order of the positions as the month total reads them.
    struct MonthTally {
        bool closed = false;
        double result = 0.0;
    };
    using MonthTallies = QHash<QString, MonthTally>; // by the month's key prefix, "yyyy-MM-"

    // Two writes within one tick of the file system's clock leave the same modification time; the
    // file's inode and size tell them apart (an atomic write always leaves a new file behind the name).
    using FileIdentity = std::pair<std::uint64_t, std::int64_t>;
    struct InactiveCountsCache {
        std::filesystem::file_time_type journalModified{};
        FileIdentity journalFile{};
        int entryCount = 0;
        std::filesystem::file_time_type tradingModified{};
        FileIdentity tradingFile{};
        int positionsCount = 0;
    };

    explicit JournalLibrary(norvel::JournalPaths paths, QObject* parent = nullptr);
    explicit JournalLibrary(QObject* parent = nullptr);
    ~JournalLibrary() override;

    // Start-up: loads or seeds the catalog, binds the active journal, announces everything.
    void bootstrap();
    // The same, with the catalog and the active journal read on a worker, so that the caller's event
    // loop runs meanwhile (a ten-year journal takes a while); `bootstrapped` follows on this thread.
    // Until then the library is as constructed: nothing may be asked of it.
    void bootstrapInBackground();
    bool isBootstrapped() const { return m_bootstrapped; }

    const norvel::JournalPaths& dataPaths() const { return paths; }
    // Where the journals' files are read and written: through the journals' folder held since it was
    // read or made (see norvel::JournalsFolder), or at dataPaths() while none is.
    norvel::JournalPaths filePaths() const;
    const norvel::JournalCatalogSnapshot& catalogSnapshot() const { return catalog; }
    const norvel::JournalFileStore* activeStore() const { return store.get(); }

    QString activeJournalId() const;
    QString activeJournalName() const;
    bool hasJournal(const norvel::Uuid& id) const;
    std::vector<norvel::Uuid> journalIds() const;
    bool isReadOnly() const;
    bool isCatalogReadOnly() const { return catalogReadOnly(); }
    // The start found no catalog where this computer has kept journals (their drive not connected
    // yet): nothing is shown or taken until the folder is there, looked for every two seconds.
    bool isJournalsFolderMissing() const { return folderState.away(); }
    // The start's read of the journals' folder has gone unanswered for a while (a drive that hangs):
    // the library is bootstrapped, showing and taking nothing, until the read answers.
    bool isJournalsFolderUnanswered() const { return folderState.state() == norvel::JournalsFolderState::State::unanswered; }
    // The journals' folder's state: what lies at the path, and what may be read and written there.
    const norvel::JournalsFolderState& journalsFolderState() const { return folderState; }
    QString otherJournalsInFolder() const;
    QString journalsFolder() const;
    bool journalsFolderOnADrive() const;
    // The same for the folder as it is now: `there`, at its path (else gone, or a bare mount point).
    bool journalsFolderOnADrive(bool there) const;
    // Where the start learns whether journals were kept before; without one every start that finds
    // no catalog is a first start. The program's library has the config folder's.
    // The record of what Norvel last read or wrote in each set lies beside it (see norvel::JournalsRecord).
    void setJournalsKeptRecord(std::optional<norvel::JournalsKeptRecord> record);
    bool otherJournalsAreOlder() const { return folderState.state() == norvel::JournalsFolderState::State::olderCopy; }
    // What the record says of the set the start took up at the journals' path.
    std::optional<norvel::JournalsRecord::Verdict> journalsVerdict() const { return folderState.takenVerdict(); }
    QString errorBanner() const;
    QString restoreBanner() const;
    QString keptRecordNotice() const;
    QString rescueNotice() const;
    // Where words the journal's folder cannot take are kept when Norvel ends (see norvel::RescuedWords),
    // and looked for at the start; none: nowhere. The program's library has the state folder's.
    void setRescueFolder(std::optional<std::filesystem::path> folder) {
        folderSide->setRescueFolder(std::move(folder));
    }
    // The file the words would be kept in now; empty without a rescue folder.
    QString rescueFile() const;
    // At the end: the days whose words the journal's folder could not take are kept in the rescue file,
    // to be put back by a later start. True when there was nothing to keep or it was kept (`file`: where);
    // false with the system's reason.
    bool keepUnwrittenWords(QString* file = nullptr, QString* failure = nullptr);
    QString driveBackNotice() const;
    bool driveBackPending() const { return folderSide->driveBackPending(); }
    // The trader's own set is back at the path after "Use the journals there…": the words typed in the
    // set used meanwhile wait for the trader's confirm (bringKeptJournalsOntoDrive) to come onto it.
    bool driveBackIsSetUsed() const { return folderSide->driveBackIsSetUsed(); }
    // The journals of the set used holding such words.
    QString setUsedJournalNames() const;
    // The confirmed bring is copying now; driveBackFinished follows.
    bool isBringingOntoDrive() const { return folderSide->bringingOntoDrive; }
    QString driveJournalNames() const;
    QString keptJournalNames() const;
    // After the trader's confirm: the journals kept since the way on are copied onto the drive come
    // back over their folder, as journals of their own (one whose id the drive holds under a new id,
    // named as a copy), the pending words written first; then the drive's journals are shown. The
    // outcome comes with driveBackFinished. Returns why nothing was done, else empty.
    Q_INVOKABLE QString bringKeptJournalsOntoDrive();
    bool otherSetPending() const { return folderSide->otherSetPending(); }
    bool otherSetIsOwnChanged() const { return folderSide->otherSetIsOwnChanged(); }
    bool isBringingIntoOtherSet() const { return folderSide->bringingIntoOtherSet; }
    QString waitingEditsJournal() const;
    // After the trader's confirm: the set found at the journals' path, looked at again now, becomes the
    // journals' folder (its catalog and the open journal's file read as they are), the edits waiting
    // are merged into its journal per item and written; a set without that journal gets it, listed in
    // its catalog first. The outcome comes with otherSetBroughtFinished. Returns why nothing was done,
    // else empty.
    Q_INVOKABLE QString bringWordsIntoOtherSet();
    // The ways on from a journals' folder found missing, each after the trader's confirm. Afresh: a
    // first start in that folder, made again. The other: the journals of another folder (one holding
    // a catalog or journals' folders, or its Journals/ subfolder) copied into it, that folder left as
    // it is; its outcome comes with `wayOnFinished`. Both return why nothing was done, else empty.
    Q_INVOKABLE QString startAfreshInJournalsFolder();
    Q_INVOKABLE QString takeJournalsFrom(const QUrl& folder);
    // The folder `takeJournalsFrom` would copy from, as a path; empty when it holds no journals.
    Q_INVOKABLE QString journalsFolderIn(const QUrl& folder) const;
    QString selectedEntryId() const { return m_selectedEntryId; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    int columnMode() const { return m_columnMode; }
    void setColumnMode(int mode);
    bool inspectorVisible() const { return m_inspectorVisible; }
    void setInspectorVisible(bool visible);
    bool isDirty() const { return dirty; }
    // Edits that the last write could not put on disk, or whose write the disk has not answered for a
    // while (a hung drive makes a write wait rather than fail): quitting now loses them.
    bool holdsUnwritableEdits() const { return dirty && (!saveError.empty() || writeUnanswered); }
    // A write has gone without an answer for a while: the page says the words are being saved, and a
    // quit does not wait for it any longer. Cleared when an outcome is taken in.
    bool isWriteUnanswered() const { return writeUnanswered; }
    // Why the last write failed, or that the disk does not answer, in the interface language where it
    // is a common reason.
    QString lastSaveError() const;
    // The same in the system's own words, for logs.
    QString lastSaveSystemError() const;
    // How long the window's thread waits for a write it hands to the writer (a picture, catalog.json,
    // a journal made or imported) before it goes on and takes the outcome when it comes: a drive that
    // hangs never holds the window. Negative: until the outcome, whatever it takes.
    void setAnswerWithin(std::chrono::milliseconds limit) { answerWithin = limit; }
    static void setDefaultAnswerWithin(std::chrono::milliseconds limit);
    bool journalChangeUnderWay() const { return journalChange.has_value(); }
    bool archiveExportUnderWay() const { return exportsUnderWay > 0; }
    // What a journal change or an archive export still waits for the disk to do, in the trader's
    // language (or English, for logs): "deleting the journal “Swing”"; empty when nothing does. A quit
    // now may leave it undone.
    QString changeWaitingForDisk(bool inEnglish = false) const;
    // A quit's flush: pending words written, and each step of a journal change or an export waited
    // for as a flush waits for a write, the next step after it too, until one goes unanswered.
    void flushForQuit();
    QString journalNotice() const { return m_journalNotice; }
    // At the program's end: waits for the writer as a flush does, and for the start's read of the
    // journals as long. False when a write or that read is still under way then, stuck in the kernel:
    // the library cannot be destroyed without waiting for it for ever.
    bool letWriterFinish();
    QDate calendarMonth() const { return m_calendarMonth; }

    QVariantList journals() const;
    QVariantList tags() const;
    bool entryMatchesSearch(const norvel::JournalEntry& entry) const;
    // With the query trimmed and folded once by a caller asking of many days.
    bool entryMatchesSearch(const norvel::JournalEntry& entry, const QString& query, std::string_view folded) const;
    bool itemMatchesSearch(const norvel::JournalEntry& entry, const norvel::JournalItem& item) const;
    // A window shows the journal at once and the positions when they are read, which on a long
    // trading history takes a while after a journal is bound; everyone else waits for them.
    void setWaitsForPositions(bool wait) { waitsForPositions = wait; }
    const std::vector<norvel::TradingPosition>& tradingPositions() const {
        ensurePositions();
        return positions;
    }

    // Dates and labels.
    static norvel::TimePoint nowTp();
    static int tzOffsetSeconds();
    static QDate dateOf(norvel::TimePoint time);
    static QDate dateOf(const norvel::JournalEntry& entry) { return dateOf(entry.date); }
    static norvel::TimePoint startOfDay(const QDate& date);
    // The key of a day is its own local calendar date, and the key of an instant the local date at
    // that instant: using today's offset would move summer days when read in winter.
    static std::string dayKeyOf(const QDate& date);
    static std::string dayKeyOf(const norvel::JournalEntry& entry) { return dayKeyOfTime(entry.date); }
    static std::string dayKeyOfTime(norvel::TimePoint time);
    static std::string positionDayKey(std::int64_t openTimeMs);
    // The local calendar date at an instant (seconds since 1970) and the zone's offset then.
    static std::pair<QDate, std::int32_t> localDateAndOffset(std::int64_t seconds);
    static QString weekdayName(const QDate& date);
    static QString monthLabel(int month);
    static QString bigDateLabel(const QDate& date);

    QString todayDateLabel() const;
    QString todayWeekday() const;
    QString todayLunar() const;
    bool todayIsWeekend() const;
    QString calendarMonthLabel() const;
    QString pageSavedState() const;

    // Day list and day page. The views read the list through `dayList`, which makes only the rows
    // they show; `days` makes every row (for callers that want the list whole).
    DayListModel* dayList() const { return dayModel; }
    QVariantList days() const;
    int dayCount() const;
    QVariant dayRowAt(int index) const;
    // The listed days in order, for the day list's model to tell the views which row came or went.
    // `othersKept`: since the last call the list changed only by days added or removed, and every
    // other row is as it was but for its month header and its selection mark.
    std::vector<norvel::Uuid> listedDayIds(bool& othersKept) const;
    int dayIndexOf(const QString& entryId) const;
    QVariantList items() const;
    QVariantList itemsForEntry(const norvel::JournalEntry& entry) const;
    QString selectedDayKey() const;
    QString pageDateLabel() const;
    QString pageWeekday() const;
    QString pageLunar() const;
    bool pageHasPnl() const;
    double pagePnl() const;
    QString pagePnlText() const;
    QString selectedDayStamp() const;
    double pageBurnElapsed() const;
    bool pageIsToday() const;
    bool pageReviewEligible() const;
    bool hasSelectedDay() const { return selectedEntry() != nullptr; }
    // The elapsed share of today, by the day's own length (23 or 25 hours across a clock change).
    static double todayBurnFraction();
    static bool itemIsEmpty(const norvel::JournalItem& item);

    // Month calendar.
    QVariantList calendarDays() const;
    bool hasCalendarMonthPnl() const;
    double calendarMonthPnl() const;
    QString calendarMonthPnlText() const;

    // Exchange bindings and imported positions (the exchange coordinator, on this thread).
    std::optional<norvel::JournalExchangeBinding> exchangeBindingFor(const norvel::Uuid& journalId) const;
    void setExchangeBinding(const norvel::Uuid& journalId,
                            const std::optional<norvel::JournalExchangeBinding>& binding);
    void refreshTradingPositions();
    // What an import plans its items from, read where the journal is rather than from a copy of it:
    // the tags of the days asked for (by day key), how often each tag is written across the journal,
    // and which of the identifiers asked about an item already holds.
    struct ImportFacts {
        std::map<std::string, std::vector<std::string>> tagsByDay;
        std::map<std::string, int> tagCounts;
        std::set<norvel::Uuid> heldIds;
    };
    ImportFacts importFacts(const norvel::Uuid& journalId, const std::set<std::string>& dayKeys,
                            const std::set<norvel::Uuid>& ids);
    // The journal's earliest day, none when it has none.
    std::optional<norvel::TimePoint> firstEntryTime(const norvel::Uuid& journalId);
    // Adds the position items. The active journal's are handed to the writer in order with the
    // trader's edits and `write` is the write that holds them: positionEntriesWritten follows on this
    // thread once its outcome is in, a failed one's additions taken back first, but not from a day
    // the trader changed since. Another journal's file is written at once (`write` 0). `filled`: the
    // days that changed, 0 when none did or the file could not be written.
    struct QueuedPositionEntries {
        int filled = 0;
        std::uint64_t write = 0;
    };
    QueuedPositionEntries queuePositionEntries(const norvel::Uuid& journalId,
                                               const std::vector<std::pair<QDate, std::vector<norvel::JournalItem>>>& days);
    // The same, returning once the days are on disk; 0 when they could not be written.
    int ensurePositionEntries(const norvel::Uuid& journalId,
                              const std::vector<std::pair<QDate, std::vector<norvel::JournalItem>>>& days);

    // Journal management.
    Q_INVOKABLE void selectJournal(const QString& id);
    // Empty when the journal was made and is active; otherwise why not, for the journal dialog.
    Q_INVOKABLE QString addJournal(const QString& name);
    Q_INVOKABLE bool renameJournal(const QString& id, const QString& name);
    Q_INVOKABLE bool deleteJournal(const QString& id);
    // Why the last new journal, rename or delete did not happen, for the journal dialog; empty after
    // one that did. A deletion is under way once taken (journalChangeFinished tells how it ended).
    Q_INVOKABLE QString journalFailure() const { return m_journalFailure; }
    Q_INVOKABLE bool moveJournal(int fromIndex, int toIndex);
    Q_INVOKABLE void selectJournalByIndex(int index);
    // A deletion the disk has not answered within the window's wait goes on on the writer's thread
    // and reports `failed` meanwhile; the sync's next try finds it done (`notFound`).
    // `mayTake`: the days (id and content hash) the deletion may take; every other day the journal
    // holds, as it holds it then, stays in the journal that keeps the deleted one's words
    // (`norvel::journalKeptAfterDeletion`), named so that the trader can tell: made for them, or, when
    // it is here already, merged into it per item. Without it every day goes. `tradesMayTake`: the
    // content hash of trading.json the deletion may take; other trades held then stay there too.
    // `keepIn`: the kept journal's id when the sync knows `journalKeptAfterDeletion(id)` deleted too.
    // `agreed`: the parts of the version of each kept day the sync last agreed on, which a copy of it
    // in the kept journal is merged against. `positionsHeld`: the positions its deleters held (sorted, as
    // their record names them); trades kept join the kept journal's position by position, as the sync joins
    // two keepers' (joinedKeptTradingSnapshot), so a position only one of them fetched stays unless a
    // deleter held it.
    int deleteJournalFromRemote(const norvel::Uuid& id,
                                std::optional<std::map<norvel::Uuid, std::string>> mayTake = std::nullopt,
                                std::optional<std::string> tradesMayTake = std::nullopt,
                                std::optional<norvel::Uuid> keepIn = std::nullopt,
                                std::map<norvel::Uuid, std::vector<std::uint64_t>> agreed = {},
                                std::vector<std::string> positionsHeld = {});
    // What the trader saw of a journal deleted here, once: the days it held as the window showed them,
    // those deleted within the record of deleted days, and its trades; for the deletion's record.
    std::optional<norvel::JournalSeenAtDeletion> takeSeenAtDeletion(const norvel::Uuid& id);
    // The name of the journal that keeps the days of `name` a deletion elsewhere could not take.
    static QString keptAfterDeletionName(const QString& name);
    std::optional<norvel::JournalInfo> registerRemoteJournal(const norvel::Uuid& id, const QString& name);
    // Whether the journal's folder is here with its journal.json while the catalog does not list it
    // (the catalog could not be written when it was listed), and no change of journals is under way.
    bool holdsUnlistedJournal(const norvel::Uuid& id) const;
    QString uniquifyName(const QString& name, const norvel::Uuid& excluded = norvel::Uuid()) const;
    static QString defaultJournalName();

    // Images and archives.
    Q_INVOKABLE QUrl imageFileUrl(const QString& filename) const;
    // `journalId`, as for the edits below: the journal the item was shown in.
    Q_INVOKABLE QString addImageFromUrl(const QString& itemId, const QUrl& fileUrl,
                                        const QString& journalId = QString());
    Q_INVOKABLE bool pasteClipboardImage(const QString& itemId, const QString& journalId = QString());
    Q_INVOKABLE void removeImage(const QString& itemId, const QString& filename,
                                 const QString& journalId = QString());
    Q_INVOKABLE QString exportArchiveTo(const QUrl& destination);
    Q_INVOKABLE QString importArchiveFrom(const QUrl& source);
    // Where a file dialog starts: the trader's home folder, or Pictures for images where it exists.
    Q_INVOKABLE QUrl fileDialogFolder(bool forImages) const;
    QVariantMap imageNotice() const { return m_imageNotice; }

    // Per-journal accessors for the sync worker's proxy (journals other than the active one).
    std::map<norvel::Uuid, norvel::JournalEntry> entrySnapshotsFor(const norvel::Uuid& journalID);
    // The days' texts of the journal on screen, shared with its write cache; no value for another.
    std::optional<std::vector<norvel::JournalLocalSource::EntryText>> entryTextsFor(const norvel::Uuid& journalID);
    std::optional<norvel::JournalEntry> entrySnapshotFor(const norvel::Uuid& journalID, const norvel::Uuid& entryID);
    // The days deleted from the journal while this program ran, with their hashes: those whose
    // record may still wait for the writer's thread. The file holds the earlier ones.
    std::vector<norvel::DeletedDaysRecord::Day> daysDeletedThisRunFrom(const norvel::Uuid& journalID) const;
    std::set<std::string> imageFilenamesFor(const norvel::Uuid& journalID);
    std::optional<std::string> imageDataFor(const norvel::Uuid& journalID, const std::string& name) const;
    bool hasImageFor(const norvel::Uuid& journalID, const std::string& name) const;
    std::string journalNameFor(const norvel::Uuid& journalID) const;
    bool journalWritable(const norvel::Uuid& journalID) const;

    // norvel::JournalLocalSource
    std::optional<norvel::Uuid> syncJournalID() const override;
    std::string syncJournalName() const override;
    bool syncIsWritable() const override;
    std::map<norvel::Uuid, norvel::JournalEntry> syncEntrySnapshots() override;
    std::optional<std::vector<EntryText>> syncEntryTexts() override;
    std::optional<norvel::JournalEntry> syncEntrySnapshot(const norvel::Uuid& entryID) override;
    std::map<norvel::Uuid, std::string> syncDeletedEntryHashes() override;
    void prepareForRemoteApply(const norvel::Uuid& entryID) override;
    std::set<norvel::Uuid> applySyncedChanges(const std::vector<norvel::JournalSyncMutation>& mutations,
                                              const norvel::Uuid& journalID) override;
    void applySyncedEntry(const norvel::JournalEntry& entry, const norvel::Uuid& journalID) override;
    void removeSyncedEntry(const norvel::Uuid& entryID, const norvel::Uuid& journalID) override;
    std::string applySyncedJournalName(const std::string& name, const norvel::Uuid& journalID) override;
    std::set<std::string> syncedImageFilenames() override;
    std::optional<std::string> syncedImageData(const std::string& filename) override;
    bool hasSyncedImage(const std::string& filename) override;
    std::vector<std::string> syncedImagesMissing(const std::vector<std::string_view>& filenames) override;
    void storeSyncedImage(const std::string& filename, std::string_view bytes,
                          const norvel::Uuid& journalID) override;
    // Read from the sync thread: the setting is read through its thread-safe copy.
    bool syncTradingSnapshotEnabled() const override;
    std::optional<norvel::JournalTradingSnapshotDocument> syncedTradingSnapshot(const norvel::Uuid& journalID) override;
    // The document of trading.json's bytes, absent when they do not decode; it needs no library, so
    // the sync thread makes it without holding the window's thread.
    static std::optional<norvel::JournalTradingSnapshotDocument> tradingSnapshotDocument(std::string bytes,
                                                                                       const norvel::Uuid& journalID);
    void applySyncedTradingSnapshot(const norvel::JournalTradingSnapshotDocument& document,
                                    const norvel::Uuid& journalID) override;
    void removeSyncedTradingSnapshot(const norvel::Uuid& journalID) override;
    // The look at trading.json and the write are one step under the trading files' lock, so an import's
    // file put in place meanwhile lands before the look or after the write. They never wait for the
    // lock on the window's thread: while an import holds it they do nothing and return false, and the
    // next pass decides again.
    bool applySyncedTradingSnapshotIfUnchanged(const norvel::JournalTradingSnapshotDocument& document,
                                               const norvel::Uuid& journalID,
                                               const std::optional<std::string>& expected) override;
    bool removeSyncedTradingSnapshotIfUnchanged(const norvel::Uuid& journalID,
                                                const std::optional<std::string>& expected) override;

    // The synced changes of the active journal are handed to the writer like any edit: these apply
    // them on this thread and return the write that holds them (0 when none is to be awaited, as for
    // another journal, written at once). Whoever reports to the sync engine then waits for that write
    // with awaitSyncedWrite, on its own thread, so the window never waits for the disk.
    struct QueuedSyncedChanges {
        std::set<norvel::Uuid> applied;
        std::uint64_t write = 0;
    };
    QueuedSyncedChanges queueSyncedChanges(const std::vector<norvel::JournalSyncMutation>& mutations,
                                           const norvel::Uuid& journalID);
    std::uint64_t queueSyncedEntry(const norvel::JournalEntry& entry, const norvel::Uuid& journalID);
    std::uint64_t queueSyncedRemoval(const norvel::Uuid& entryID, const norvel::Uuid& journalID);
    // Returns once the write is on disk. Throws when it could not be written: the synced changes it
    // held are then taken back (on this library's thread, before anything else it is asked), so the
    // engine records nothing and fetches them again. Any thread may call it.
    void awaitSyncedWrite(std::uint64_t write);
    // Hands the pending edits to the writer and returns the write to wait for with awaitWrite, 0 when
    // nothing is pending: prepareForRemoteApply in two halves. The fields hand over their words as they
    // are typed, so none is asked: a tag being typed is written as typed and stays being typed.
    std::uint64_t queuePendingEdits();
    // Returns once the write is done, its outcome taken in on this library's thread; false when it failed.
    bool awaitWrite(std::uint64_t write);
    // A synced change to a journal not on screen is written on the caller's thread (the sync thread's),
    // not on this one. First, on this thread, the journal is checked and claimed: an empty claim when
    // it is the one on screen (its change goes through queueSyncedChanges and its like) or must not
    // be written (the catalog is read-only, the journal is gone). Binding, deleting or writing the
    // journal here waits while the claim is held.
    UnboundSyncWrites::Claim claimUnboundSyncTarget(const norvel::Uuid& journalID);
    // Then, on any thread, the claimed journal is loaded (repaired from its backup as by any load), the
    // change applied and journal.json written; the journal list hears of it on this library's thread.
    // Nothing is written to a journal that is read-only or cannot be read. Throws when journal.json
    // could not be written: nothing on disk changed then, so the engine records nothing.
    static std::set<norvel::Uuid> applyUnboundSyncedChanges(JournalLibrary* library,
                                                          const UnboundSyncWrites::Claim& claim,
                                                          const std::vector<norvel::JournalSyncMutation>& mutations);
    static void applyUnboundSyncedEntry(JournalLibrary* library, const UnboundSyncWrites::Claim& claim,
                                        const norvel::JournalEntry& entry);
    static void removeUnboundSyncedEntry(JournalLibrary* library, const UnboundSyncWrites::Claim& claim,
                                         const norvel::Uuid& entryID);
    UnboundSyncWrites& unboundSyncWrites() const { return *unboundWrites; }

    Q_INVOKABLE void selectDay(const QString& entryId);
    Q_INVOKABLE void openOrCreateToday();
    Q_INVOKABLE void addItem();
    // The page's edits name the journal their item or day was shown in (`journalId`; none: the open
    // one). Items and days keep their ids in a copy of a journal, so an edit made in one journal and
    // handed over once another is open never touches that one: the words go to their own journal's
    // file, and anything else is not done.
    Q_INVOKABLE void addItemTo(const QString& entryId = QString(), const QString& journalId = QString());
    Q_INVOKABLE void deleteItem(const QString& itemId, const QString& journalId = QString());
    Q_INVOKABLE void deleteEmptyItem(const QString& itemId, const QString& journalId = QString());
    Q_INVOKABLE void deleteSelectedDay();
    Q_INVOKABLE void deleteDay(const QString& entryId, const QString& journalId = QString());
    // A tag whose editing finished: the day's rows, the tag list and the positions follow it.
    Q_INVOKABLE void setItemTag(const QString& itemId, const QString& tag,
                                const QString& journalId = QString());
    // A tag still being typed: written with the next save like any text, while everything that
    // follows a finished tag waits for setItemTag.
    Q_INVOKABLE void keepTypedTag(const QString& itemId, const QString& tag,
                                  const QString& journalId = QString());
    Q_INVOKABLE void setItemBody(const QString& itemId, const QString& body,
                                 const QString& journalId = QString());
    Q_INVOKABLE void setItemReview(const QString& itemId, const QString& verdict,
                                   const QString& note = QString(), const QString& journalId = QString());
    Q_INVOKABLE void setItemReviewNote(const QString& itemId, const QString& note,
                                       const QString& journalId = QString());
    Q_INVOKABLE void cycleColumns();
    Q_INVOKABLE void toggleInspector();
    // Takes what the views' fields show and the library does not hold yet, then writes every pending
    // edit and waits for the writer: whatever leaves the page (a quit, a journal switch, the window
    // closing) comes through here. The wait ends once a write has gone unanswered for a few seconds,
    // the edits then held as ones that cannot be written (holdsUnwritableEdits).
    Q_INVOKABLE void flushNow();
    // Waits until the writer has written what it was given, and takes in how it went.
    void waitForWrites();
    Q_INVOKABLE void selectCalendarDay(const QString& dayKey);
    Q_INVOKABLE void shiftCalendarMonth(int delta);
    Q_INVOKABLE QString lunarLineFor(QDate date) const;

    // Plain operations shared by the editing commands.
    void schedulePersist();
    // Hands the journal as it is now to the writer; how the write went arrives later (writeFinished).
    // False when the journal cannot be written at all.
    // `own`: an edit of the trader's, which the sync coordinator hears of when it is written; a synced
    // change's write is not announced (it would start another sync).
    bool persistActive(bool own = true);
    // catalog.json written with the catalog as it is, unless it is read-only; the outcome is not
    // awaited. False only when the catalog is read-only.
    bool writeCatalog();
    // The same, waiting for the outcome however long it takes: whether it was written (else why not).
    bool writeCatalogNow(std::string* failure = nullptr);
    // Every write of catalog.json goes through here, onto the writer's thread, whatever the mode:
    // `snapshot` is written and `then` hears how it went, on this thread (the system's reason when it
    // failed). Waits for the outcome as long as answerWithin; true when `then` has run already.
    using CatalogWritten = std::function<void(bool written, const std::string& failure)>;
    bool storeCatalog(const norvel::JournalCatalogSnapshot& snapshot, CatalogWritten then = {});
    void touchActiveJournalMetadata();
    // `onlyDay`: the command added or removed this one day and changed no other (or changed none):
    // the day list then brings only that day up to date instead of looking at every day again.
    void rebuildAfterStructuralChange(std::optional<norvel::Uuid> onlyDay = std::nullopt);
    // The same without taking the views' fields first: for a change that leaves them in place.
    void showStructuralChange(std::optional<norvel::Uuid> onlyDay = std::nullopt);
    // The journal may have changed: the day list is assembled again on its next read, from the kept
    // rows, and only the rows of days that changed are made again.
    void invalidateDaysCache();
    // Drops the kept rows too: the next read makes every row afresh.
    void forgetDayRows();
    void ensureSelection() { ensureSelection(false); }
    // `onlyRemoved`: the journal changed only by days removed since the day list's kept days were last
    // true to it, so their texts tell which days the search finds.
    void ensureSelection(bool onlyRemoved);
    // `showBefore`: the views need not wait for this read (see positionsShown).
    void reloadTradingPositions(bool showBefore = false);

  public slots:
    // The debounced save, as schedulePersist.
    void persistSoon() { schedulePersist(); }
    // catalog.json looked at on the writer's thread, and read when another hand changed it (as each
    // save does): the window come back shows the list as it is there.
    void lookAtCatalog();

  signals:
    void journalContentChanged();
    void journalsChanged();
    void activeJournalChanged();
    void tagsChanged();
    void daysChanged();
    void itemsChanged();
    void calendarChanged();
    void selectionChanged();
    void searchTextChanged();
    void readOnlyChanged();
    void bannersChanged();
    void savedStateChanged();
    void imageNoticeChanged();
    void layoutChanged();
    void journalDeletedLocally(norvel::Uuid id);
    // A journal change that was under way has its outcome (journalFailure() is empty when it was made).
    void journalChangeFinished();
    void journalNoticeChanged();
    // An archive import that went on after importArchiveFrom returned has ended: empty when it was
    // imported, else the text to show.
    void archiveImportFinished(const QString& message);
    // The same for an export that went on after exportArchiveTo returned.
    void archiveExportFinished(const QString& message);
    // The outcome of a write that holds position items (queuePositionEntries).
    void positionEntriesWritten(quint64 write, bool written);
    // Asked before the page is left: a view hands over at once (the connection is direct) what a field
    // shows and has not given the library yet, such as a tag still being typed.
    void commitFieldsRequested();
    // Another set was taken up, or another hand's file merged into the journal shown: every field,
    // the one being typed in too, shows the items as they are now. What the fields held before was
    // handed over first, to the set it was typed in.
    void fieldsRenewed();
    // What was shown without the positions is shown again with them (after the announcements above).
    void positionsShown();
    void bootstrapped();
    // The journals' folder the start found missing is there, its journals shown.
    void journalsFolderFound();
    // The copy of `takeJournalsFrom` has ended: empty when its journals are shown, else why not.
    void wayOnFinished(const QString& failure);
    // bringKeptJournalsOntoDrive has ended: empty when the drive's journals are shown, else why not.
    void driveBackFinished(const QString& failure);
    // bringWordsIntoOtherSet has ended: empty when the set found is the journals and the edits are
    // written there, else why not.
    void otherSetBroughtFinished(const QString& failure);

  protected:
    // The views' fields first, wherever the page may change under them: flushNow (so every quit, journal
    // switch and window close), a day chosen, a search, a new day, and before a day's items or the whole
    // page are made afresh (dayEdited, rebuildAfterStructuralChange, a synced change to the day being
    // typed in). What they hand over is an edit like any other; a tag being typed finishes its editing.
    void takeViewEdits();
    // Stops the save timer and writes the pending text edits, without asking the views: the save timer,
    // which must not cut a tag short while it is typed.
    void writePendingEdits();
    // The same, waiting a few seconds at most for the write: a flush that leaves the fields as they are.
    void writePendingEditsWithin();
    // The journal may have changed anywhere, or another one is bound: its tags are gathered afresh
    // before they are next read.
    void journalTagsChanged();
    void applyCatalog(const norvel::JournalCatalogSnapshot& snapshot, bool restoredFromBackup);
    void seedDefaultJournal();
    // The first start's catalog: once written, the journals' folder is recorded as kept; one that
    // could not be written is tried again with the next journal write that succeeds.
    void storeSeedCatalog();
    void bindActive(const norvel::Uuid& id);
    // `afresh`: a first start the trader asked for in a folder on the record of kept journals.
    void bootstrapFrom(const norvel::JournalCatalogLoader::Result& result, const norvel::KnownCatalog& seen,
                       bool afresh = false);
    // This computer keeps journals in the journals' folder: said in the record, once. One that cannot
    // be written is said in the window and tried again until it is.
    void recordJournalsKept();
    // A journals' folder holding journals' folders and no catalog: a catalog listing them, each named
    // by the span of its months so that they can be told apart; not written until a catalog write.
    std::optional<norvel::JournalCatalogSnapshot> catalogFromJournalFolders() const;
    // The open journal's days' texts as its journal.json last held them here (read or written).
    using KnownTexts = std::shared_ptr<const std::vector<std::shared_ptr<const std::string>>>;
    KnownTexts activeKnownTexts;
    // The versions the open journal's backups hold are among those its file may descend from: read once
    // the first time another hand's file is merged, as a file a sync client brings may be made from a
    // version written before this run.
    bool earlierVersionsRead = false;
    // The last versions of it read or written here, oldest first: what another hand's file may descend from.
    norvel::JournalVersions activeVersions;
    void releaseOnWriter(std::vector<norvel::JournalVersions::Texts> texts);
    void noteWriteKnown(const norvel::JournalFileStore::WriteResult& result);
    // The same, with nothing noted of a way on; `copied`: the folder a copy has just made there.
    void readJournalsAt(bool afresh = false,
                        std::optional<std::pair<std::uint64_t, std::uint64_t>> copied = std::nullopt);
    // After a read of the journals' folder by a library already shown without its journals.
    void announceJournalsRead();
    // A catalog write found a catalog.json it did not know: the catalog is read as it is now.
    void readCatalogAfresh();
    bool readingCatalogAfresh = false;
    // Called on any thread with a write's failure: a catalog it did not know is read on this one.
    void catalogWriteRefused(const std::string& failure);
    // Why a catalog write now would touch nothing (see persistCatalog), before anything is made for it.
    std::optional<std::string> catalogWriteWouldBeRefused();
    void enterCatalogReadOnly(const QString& message);
    QString recoverCatalogFromScratch();
    norvel::JournalEntry* findEntry(const norvel::Uuid& id);
    norvel::JournalEntry* selectedEntry();
    const norvel::JournalEntry* selectedEntry() const;
    std::pair<norvel::JournalEntry*, norvel::JournalItem*> findItemAndEntry(const QString& itemId);
    // Whether an edit naming this journal (none: the open one) is for the journal open now.
    bool isOpenJournal(const QString& journalId) const;
    // Words typed for an item of a journal no longer open, written to that journal's own file.
    // `apply` changes the item and says whether it changed.
    void writeWordsToTheirJournal(const QString& journalId, const QString& itemId,
                                  const std::function<bool(norvel::JournalItem&)>& apply);
    bool isWritable() const { return store && !isReadOnly(); }
    // The journal on screen takes writes, an import under way aside (its edits before it are written).
    bool storeTakesWrites() const { return !catalogReadOnly() && store && !store->readOnly; }
    void reselect();
    // After a command removed days and changed no other.
    void reselectAfterRemoval();
    // Before a day the trader deletes leaves the active journal: its hash goes to the journal's
    // record of deleted days, ahead of the journal.json that lacks it.
    void noteDeletedDay(const norvel::JournalEntry& day);
    // The trader's deletion of a day of the active journal, noted so, in memory.
    void removeDay(const norvel::Uuid& id);
    // After an image was attached or dropped in memory (`changed`) or could not be (`failure`).
    void afterImageChange(bool changed, const norvel::Uuid& entryId);
    // Hands the picture to the writer's thread and names it in the item once it is written;
    // journal.json follows on the writer, which flushes the picture first. Its name, or no value when
    // it could not be written (nothing changed). `pasted`: a refusal is told as the paste's.
    std::optional<std::string> attachImage(norvel::JournalEntry& entry, norvel::JournalItem& item, std::string bytes,
                                           std::string extension, bool pasted);
    // The picture's write has answered: the item names it, or the page says why not.
    void imagePlaced(const std::filesystem::path& directory, const std::string& name, const QString& itemId,
                     bool written, const std::string& failure, bool pasted);
    // Drops every mention of the picture from the item; its file goes once journal.json no longer names it.
    bool detachImage(norvel::JournalEntry& entry, norvel::JournalItem& item, const std::string& name);
    // No value when the journal's folder and journal.json were made; otherwise the system's reason.
    static std::optional<std::string> writeEmptyJournal(const norvel::JournalPaths& paths, const norvel::Uuid& id);
    std::optional<std::string> writeEmptyJournal(const norvel::Uuid& id) { return writeEmptyJournal(paths, id); }

    // Work handed to the writer's thread on the window's behalf: `work` runs there, then `then` here,
    // in the order they were handed over. Waits as long as answerWithin; true when `then` has run.
    bool awayFromWindow(std::function<void()> work, std::function<void()> then);
    struct AwayWork;
    std::deque<std::shared_ptr<AwayWork>> awayWork;
    // Runs `then` of every answered piece of work at the front, in order.
    void followAwayWork();
    bool followingAwayWork = false;
    std::chrono::milliseconds answerWithin;
    // Work handed away has gone unanswered past answerWithin: the page says the words are being saved.
    bool awayUnanswered = false;
    // A switch, a new journal, a rename or an import, step by step as the disk answers: the open
    // journal's edits written, then the files it makes, then the catalog, then the journal shown.
    struct JournalChange {
        enum class Kind { select, add, rename, import, remove };
        explicit JournalChange(Kind kind, const norvel::Uuid& target = {}) : kind(kind), target(target) {}
        Kind kind;
        norvel::Uuid target;
        QString name;
        std::filesystem::path source;
        norvel::JournalInfo made;
        bool fromRemote = false; // a deletion the sync asked for
        // Of a deletion the sync asked for: the days it may take (none: every day), and the trades.
        std::optional<std::map<norvel::Uuid, std::string>> mayTake;
        std::optional<std::string> tradesMayTake;
        std::vector<std::string> positionsHeld; // the deleters' positions, which kept trades let go of
        std::map<norvel::Uuid, std::vector<std::uint64_t>> agreed; // what each kept day came from
        norvel::Uuid keepIn;     // the journal that keeps the words it may not take
        bool intoActive = false; // the words it keeps merge into the journal open in the window
        bool handedOn = false; // its own writes are with the writer
        bool catalogWritten = false;
    };
    std::optional<JournalChange> journalChange;
    bool changeUnderWayIs(JournalChange::Kind kind) const { return journalChange && journalChange->kind == kind; }
    QString m_journalNotice;
    int m_journalNoticeSerial = 0;
    bool advancingJournalChange = false;
    // Takes the change one step further, as far as the disk has answered.
    void advanceJournalChange();
    // Its own writes, once the open journal's edits are on disk.
    void handOnJournalChange();
    // A deletion's one step on the writer's thread: catalog.json without the journal, then its folder
    // moved aside and removed. Whatever ends the program between them, the journal is listed with its
    // folder or not listed at all.
    void handOnDeletion();
    bool deletingActiveJournal() const {
        return changeUnderWayIs(JournalChange::Kind::remove) &&
               (journalChange->target == catalog.activeJournalID || journalChange->intoActive);
    }
    int exportsUnderWay = 0;
    // A switch whose catalog.json has answered, the open journal's words on disk: the journal is shown.
    void showSelectedJournal();
    void endJournalChange(const QString& failure);
    // A journal change asked for while another is under way is refused, and says so.
    bool refusedWhileChanging(const QString& what);
    void showJournalNotice(const QString& text);
    QString saveFailureText() const;
    bool isBound(const norvel::Uuid& journalID) const { return store && journalID == catalog.activeJournalID; }
    // Journals not on screen claimed for a synced write on another thread (claimUnboundSyncTarget).
    std::shared_ptr<UnboundSyncWrites> unboundWrites = std::make_shared<UnboundSyncWrites>();
    // Per journal, the days deleted while this program ran (see noteDeletedDay).
    std::map<norvel::Uuid, std::vector<norvel::DeletedDaysRecord::Day>> deletedThisRun;
    // Journals the trader deleted here, with what the trader saw of each, until the sync takes it.
    std::map<norvel::Uuid, norvel::JournalSeenAtDeletion> seenAtDeletion;
    // On this thread, before a journal not on screen is bound, deleted, or loaded to be written or
    // repaired: returns once no synced write of it is under way.
    void awaitUnboundSyncWrite(const norvel::Uuid& journalID) { unboundWrites->await(journalID); }
    void onLanguageChanged();

    norvel::JournalPaths paths;
    // The journals' folder as it was read or made: every file of the journals is written and removed
    // in it (filePaths), never in whatever its path leads to since.
    std::shared_ptr<const norvel::JournalsFolder> held;
    // Takes the folder at the journals' path as it is now, before it is read; false when none is there.
    // `made`: of this run's own making (a first start, a way on), and with `madeAs` only while the
    // path leads to that folder. Such a folder, or one a way on noted in the record, is held open,
    // since only its descriptor reaches it once a drive is mounted over it; any other is known by
    // identity, so that the trader can unmount its drive. A set used was read, not made: known by
    // identity as the trader's own set is.
    bool holdJournalsFolder(bool made = false,
                            std::optional<std::pair<std::uint64_t, std::uint64_t>> madeAs = std::nullopt);
    static std::shared_ptr<const norvel::JournalsFolder>
    journalsFolderAt(const std::filesystem::path& root, bool made,
                     std::optional<std::pair<std::uint64_t, std::uint64_t>> madeAs,
                     const std::optional<norvel::JournalsKeptRecord>& record);
    norvel::JournalCatalogSnapshot catalog;
    std::unique_ptr<norvel::JournalFileStore> store;
    bool m_bootstrapped = false;
    // What a background start read: the catalog and, when it names one, its active journal loaded.
    struct EarlyRead {
        std::optional<norvel::JournalCatalogLoader::Result> catalog;
        norvel::KnownCatalog seen;
        std::unique_ptr<norvel::JournalFileStore> active;
        std::shared_ptr<const norvel::JournalsFolder> folder;
    };
    std::future<EarlyRead> earlyRead;
    // Reads the catalog and its active journal on a worker; a read that goes unanswered for a while
    // makes the library bootstrapped without them (isJournalsFolderUnanswered), and shows them
    // once it answers.
    void readJournalsInBackground();
    // A first start's catalog and first journal, made on the start's worker; false when the catalog
    // could not be written (nothing then is made).
    struct CatalogWrites;
    static bool seedFirstJournal(const norvel::JournalPaths& paths, CatalogWrites& writes);
    QTimer startAnsweredTimer;
    // Set by the worker once the catalog is read and its drive takes writes: what is left is reading
    // the journal, which takes a while when it is long.
    std::shared_ptr<std::atomic<bool>> startAnswered;
    void lookForStartAnswer();
    // What every start announces, once the catalog is taken or the library is read-only without it.
    void announceStart();
    // Taken by bindActive when it binds the journal it holds.
    std::unique_ptr<norvel::JournalFileStore> loadedEarly;
    mutable std::map<norvel::Uuid, InactiveCountsCache> inactiveCounts;
    // While a journal's count could not be read from its file: the list is read again once it can.
    mutable QTimer unreadCountsTimer;
    void lookForUnreadCounts();
    QString m_selectedEntryId;
    QString m_searchText;
    QString m_errorBanner;
    QString m_restoreBanner;
    // Journals deleted on another computer whose days written here stay, each in a journal of its own;
    // said until the trader next switches journals.
    struct KeptAfterDeletion {
        QString deletedName;
        QString keptName;
        int days = 0;
    };
    std::vector<KeptAfterDeletion> keptAfterDeletion;
    QString m_journalFailure;
    QVariantMap m_imageNotice;
    int m_imageNoticeSerial = 0;
    void refuseImage(const QString& itemId, const QString& text);
    void clearImageNotice();
    QString savedState;
    // The store's error from the last failed write, in the system's words; cleared by the next good one.
    std::string saveError;
    static QString fromSystem(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
    // The catalog read is refused for a fault of its own (corrupt, of a newer format): nothing of it is
    // written until it is recovered or read again. The folder's part (none held) is its state's.
    bool catalogFault = false;
    bool catalogReadOnly() const { return catalogFault || folderState.catalogShut(); }
    // What lies at the journals' path and what follows from it (away: met as a missing folder).
    norvel::JournalsFolderState folderState;
    using FolderEvent = norvel::JournalsFolderState::Event;
    // What Norvel last read or wrote in each set, kept beside the record of kept journals; none without one.
    std::shared_ptr<norvel::JournalsRecord> journalsRecord;
    std::optional<norvel::JournalsKeptRecord> keptRecord;
    // The words not yet written are told apart from the texts journal.json last held (activeKnownTexts).
    std::vector<norvel::RescuedDay> unwrittenDays();
    // The put-back of rescued words its timer tries every few seconds, tried now.
    void putBackRescuedWords() { folderSide->putBackRescuedWords(); }
    // The looks at the journals' path its timers make every few seconds.
    void lookForDriveBack() { folderSide->lookForDriveBack(); }
    void lookForJournalsComeBack() { folderSide->lookForJournalsComeBack(); }
    bool journalsKeptRecorded = false;
    std::string keptRecordFailure;
    QTimer keptRecordTimer;
    // The catalog in memory was made from the journals' folders found without one: how many.
    int journalsListedFromFolders = 0;
    // The catalog made at first start, listing the journal it started, is not on disk yet.
    bool seedCatalogPending = false;
    // The trading snapshot setting, mirrored here so the sync thread can read it safely.
    std::atomic<bool> tradingSyncEnabled{false};
    // The catalog was refused for being of a newer format: it must never be moved aside.
    bool catalogTooNew = false;
    bool dirty = false;
    int m_columnMode = 0;
    bool m_inspectorVisible = true;
    QDate m_calendarMonth;
    QTimer persistTimer;
    // While a failed write leaves edits pending: tried again without waiting for a key.
    QTimer retryTimer;
    // While the journal on screen is read-only because its folder was missing (its drive away): looks
    // for the folder, and reads the journal afresh once it is back.
    QTimer missingFolderTimer;
    void lookForMissingFolder();
    // A write of the shown journal found its folder gone while the journals' folder is there: when the
    // catalog there, read again, no longer lists it and the set is still the trader's own as the record
    // knows it, another hand deleted it (another computer sharing the folder). It goes from the list as
    // a deletion on another computer does, and the words that were not written stay in a journal of their
    // own there, as a start after an ending would keep them; a drive gone is no deletion.
    void lookForShownJournalGone();
    bool lookingForShownJournalGone = false;
    // Writes the active journal on a thread of its own, so no edit waits for the disk.
    std::unique_ptr<norvel::JournalWriter> writer;
    // Counts of the edits made, of the writes handed over (with the edits the newest one holds), and
    // of the newest write whose outcome was taken in: an edit made while a write is under way keeps
    // the journal pending after it.
    std::uint64_t editSerial = 0;
    std::uint64_t submittedWrite = 0;
    std::uint64_t submittedEdits = 0;
    std::uint64_t takenWrite = 0;
    // Edits of the trader's made since the last write was handed over; the newest write holding some,
    // and the oldest such write whose outcome has not been announced yet.
    bool ownEditsSinceWrite = false;
    std::uint64_t ownEditWrite = 0;
    std::uint64_t unannouncedOwnWrite = 0;
    // Set while this thread waits for the writer: the outcomes are taken by the wait, not posted.
    std::atomic<bool> awaitingWriter{false};
    // Waits for the writer as long as answerWithin and takes in its outcomes; whether it is idle.
    bool waitForWriterBriefly();
    // waitForWrites, giving up once a write has gone unanswered for a few seconds.
    void waitForWritesUnlessStuck();
    // See isWriteUnanswered; the timer looks at the write under way once it may have waited too long.
    bool writeUnanswered = false;
    QTimer unansweredTimer;
    void lookForUnansweredWrite();
    // Hands the journal to the writer unless the write under way already holds every edit.
    void writeActive();
    // `tell`: the views and the sync coordinator hear of it now (a wait taking several outcomes tells
    // them once, with the last).
    void writeFinished(const norvel::JournalFileStore::WriteResult& result, bool tell = true);
    bool announceWritten = false;
    // A write found journal.json put there by another hand: its changes are taken in with the trader's,
    // day by day and item by item, and the result written (true when a write was handed over).
    bool journalChangedOnDisk = false;
    bool takeInChangedJournal();
    // Said until the trader next switches journals: a file changed by another hand was merged, and what
    // the merges took from it.
    bool journalMergedFromDisk = false;
    norvel::JournalMergeTally journalMergeTally;
    // Where the versions of the journals of the set held are kept for merges (beside the record of kept
    // journals): each journal.json another hand changed is merged at any read of it, on any thread, and
    // the window is told here.
    struct MergeNotes {
        std::mutex mutex;
        JournalLibrary* library = nullptr;
    };
    std::shared_ptr<MergeNotes> mergeNotes = std::make_shared<MergeNotes>();
    static void keepMergeBasesIn(norvel::KnownFiles& known, const std::optional<norvel::JournalsKeptRecord>& record,
                                 const std::filesystem::path& root, const std::string& set,
                                 const std::shared_ptr<MergeNotes>& notes);
    void mergedAtRead(const norvel::JournalMergeTally& tally);
    // What a merge took, in the trader's words; empty when it took nothing.
    static QString mergeTallyText(const norvel::JournalMergeTally& tally);
    bool catalogMergedFromDisk = false;
    // Journals Norvel's own list had (`had`) that a catalog read since leaves out, while their folders hold
    // words: kept in `there`, the list taken.
    // An older catalog put back never had them: they stay listed, named here until the trader next
    // switches journals. Another hand's that dropped them deleted them on another computer: each is
    // handed on as such deletion once the list is taken, with the days its deleter may take (those
    // holding nothing written here), one after another.
    // What a journal's folder holds once a catalog no longer lists it: whether it is still there, and the
    // days its deleter may take (none: nothing in it was written here, the deletion stands). Read on
    // any thread; one not looked at is kept whole.
    struct UnlistedFolder {
        bool there = false;
        std::optional<std::map<norvel::Uuid, std::string>> mayTake;
    };
    static std::map<norvel::Uuid, UnlistedFolder> lookAtUnlisted(const norvel::JournalPaths& files,
                                                                 const std::vector<norvel::Uuid>& ids,
                                                                 const std::shared_ptr<norvel::JournalMergeBases>& bases);
    void keepUnlistedWords(norvel::JournalCatalogSnapshot& there, const std::vector<norvel::JournalInfo>& had,
                           bool older, const std::map<norvel::Uuid, UnlistedFolder>& folders);
    // The catalog just read (`found`; none when it does not read), with what the folders of the journals
    // it leaves out hold, taken in beside this computer's list.
    void takeCatalogRead(const norvel::KnownCatalog& seen, const std::optional<norvel::JournalCatalogSnapshot>& found,
                         const std::map<norvel::Uuid, UnlistedFolder>& unlisted);
    void handOnUnlistedDeletions();
    // The same at a start, by what the record knew of the set `set` read: true when an older catalog's
    // list changed and is written again.
    bool keepUnlistedAtStart(norvel::JournalCatalogSnapshot& there, const norvel::JournalsRecord::Set& set,
                             const norvel::KnownCatalog& seen);
    static bool listsJournal(const norvel::JournalCatalogSnapshot& catalog, const norvel::Uuid& id);
    // Whether `seen`, catalog.json as just read, is one Norvel noted in the set held before its last.
    bool catalogNotedBefore(const norvel::KnownCatalog& seen) const;
    QStringList keptFromOlderCatalog;
    std::map<norvel::Uuid, std::map<norvel::Uuid, std::string>> unlistedDeletions;
    // Pictures attached or dropped whose journal.json is not yet written: an attached one is flushed
    // by every write until one succeeds; a dropped one's file is deleted once one does. A failed write
    // keeps both, as it keeps every edit: the next write tries again.
    struct ImageChange {
        std::string name;
        std::filesystem::path path;
        bool attached = false;
        std::uint64_t write = 0; // the first write that holds it
    };
    std::vector<ImageChange> pendingImages;
    // Every write of catalog.json is made on the writer's thread (the active journal's time of change
    // with the journal's next write): each is numbered as it is handed over, and the time of change's
    // write is left out once a newer one is on disk, so an older catalog never replaces a newer one.
    struct CatalogWrites {
        std::mutex mutex;
        // catalog.json as last read or written here: no write replaces another.
        norvel::KnownCatalog known;
        // Counted on the library's thread: a change applied once its own write has answered knows
        // whether a catalog without it was handed over after.
        std::atomic<std::uint64_t> handedOver{0};
        std::uint64_t writtenUpTo = 0; // on the writer's thread
        // Journals whose deletion catalog.json holds, each with the journal made active in its place: a
        // catalog handed over before the deletion and written after it leaves them out.
        std::map<norvel::Uuid, norvel::Uuid> gone;
        // Of those, the ones whose days the deletion could not take, with the journal that keeps them in
        // their place.
        std::map<norvel::Uuid, norvel::JournalInfo> keptAs;
        // The catalog due with the next journal.json written, numbered as handed over, for the folder at `root`.
        struct Due {
            std::uint64_t number = 0;
            norvel::JournalCatalogSnapshot snapshot;
            std::filesystem::path root;
        };
        std::optional<Due> withWrite;
        // Under the mutex, on the writer's thread: `snapshot` as it may be written now.
        void leaveOutGone(norvel::JournalCatalogSnapshot& snapshot) const;
    };
    std::shared_ptr<CatalogWrites> catalogWrites = std::make_shared<CatalogWrites>();
    // catalog.json as just read: what a catalog write may replace, also where the journals' folder
    // keeps what Norvel knows of its files. Under catalogWrites->mutex.
    void knowCatalogLocked(const norvel::KnownCatalog& seen);
    // On the writer's thread, under writes.mutex: a catalog.json another hand changed since it was last
    // read or written is read (its look first, its bytes only where that differs).
    void lookAtCatalogLocked(const CatalogWrites& writes, const norvel::JournalPaths& files);
    bool catalogDueWithWrite = false;
    void stampActiveJournal();
    // Synced changes of the active journal whose write is not decided yet, with what to take back
    // when it fails: each day as it was and as the sync left it (absent: not there).
    struct SyncedChange {
        norvel::Uuid id;
        std::optional<norvel::JournalEntry> before;
        std::optional<norvel::JournalEntry> after;
        std::size_t position = 0;
    };
    struct SyncedWrite {
        std::uint64_t write = 0;
        std::vector<SyncedChange> changes;
    };
    std::vector<SyncedWrite> pendingSyncedWrites;
    // Position items of the active journal whose write is not decided yet: each day the import changed
    // as it was (absent: the import made it) and as the import left it. `edits`: the edit count the
    // import left, and whether the journal was all on disk before it.
    struct ImportedDay {
        norvel::Uuid id;
        std::optional<norvel::JournalEntry> before;
        norvel::JournalEntry after;
    };
    struct PendingImport {
        std::uint64_t write = 0;
        std::uint64_t edits = 0;
        bool cleanBefore = false;
        std::vector<ImportedDay> days;
    };
    std::vector<PendingImport> pendingImports;
    void settleImports(const norvel::JournalFileStore::WriteResult& result);
    // Whether every day was put back as it was.
    bool takeBackImport(const PendingImport& import);
    std::uint64_t queueSyncedWrite(SyncedWrite record);
    void settlePendingChanges(const norvel::JournalFileStore::WriteResult& result);
    void takeBack(const SyncedWrite& record);
    // What was pending for the journal bound before is not this one's.
    void forgetPendingChanges();
    // Before a write on this thread: the writer finishes first, and what it did counts for nothing
    // but the file's stamp, since the write that follows holds all of it.
    void settleWriter();
    // Since the oldest text edit not yet tried on disk: typing without a pause is written every two
    // seconds all the same.
    QElapsedTimer unsavedSince;
    bool takingViewEdits = false;
    // While another set is taken up, or another hand's file merged in: the fields' words were handed
    // over when it began and belong to what was shown then, so a field hands over nothing more until
    // fieldsRenewed has shown it what is shown now. Nested, the outermost one renews the fields.
    int fieldsRenewing = 0;
    class FieldsRenewal {
      public:
        explicit FieldsRenewal(JournalLibrary& library);
        ~FieldsRenewal();
        FieldsRenewal(const FieldsRenewal&) = delete;
        FieldsRenewal& operator=(const FieldsRenewal&) = delete;

      private:
        JournalLibrary& library;
    };
    // Whether a field's words are taken now (see fieldsRenewing).
    bool takesFieldWords() const { return fieldsRenewing == 0; }
    // Items whose tag was kept while being typed, its editing not finished yet, each with its tag as
    // last finished: what the day's rows, the tag list and the positions go on showing meanwhile.
    std::map<norvel::Uuid, std::string> typedTags;
    void settleTypedTags();
    // The day as the views show it: `entry` itself, or `copy` made of it with each tag being typed
    // as last finished.
    const norvel::JournalEntry& shownDay(const norvel::JournalEntry& entry, norvel::JournalEntry& copy) const;
    // Whether a tag is being typed in one of these days, or in an item no longer there.
    bool typedTagAmong(const std::vector<norvel::Uuid>& days);
    // A synced change to these days of the journal on screen, shown: a tag being typed elsewhere is
    // left so, as the save timer leaves it.
    void showSyncedChange(const std::vector<norvel::Uuid>& days);
    // The look at trading.json and its change as one step under the trading files' lock, for a synced
    // snapshot; `acts` false: agrees without changing anything.
    bool changeTradingFileIfUnchanged(const norvel::Uuid& journalID, const std::optional<std::string>& expected,
                                      bool acts, const std::function<void()>& change);
    // Today's date as last announced: rows, the month grid and the page say "today" of it.
    QDate m_today;
    QTimer dateTimer;
    void followTheDate();
    // The active journal's imported positions, read from trading.json when first needed: the tray
    // needs none of them, and a long journal has tens of thousands.
    mutable std::vector<norvel::TradingPosition> positions;
    // Each position's day key, computed once per load: the day list and the calendar look them up
    // for every day and cell.
    mutable std::vector<QString> positionKeys;
    mutable bool positionsRead = true;
    void ensurePositions() const;
    // Whether the positions are read. While the first read after a journal is bound is still running
    // and nobody waits for it, what is shown goes ahead without them (false) and is announced again
    // when they arrive.
    bool positionsShown() const;
    void positionsArrived(quint64 read);
    bool showBeforePositions = false;
    bool waitsForPositions = true;
    mutable bool shownWithoutPositions = false;
    quint64 positionsReadNumber = 0;
    // trading.json decoded and keyed on a worker from the moment a journal is bound, while its
    // journal.json loads and the window is made: the first day list then rarely waits for it.
    // With the keys, what the day list and the calendar look up by day and month, made on the worker
    // too: for a long trading history each is a pass over every position.
    struct ReadPositions {
        std::vector<norvel::TradingPosition> positions;
        std::vector<QString> keys;
        DayTallies tallies;
        PositionIndex byDay;
        MonthTallies months;
    };
    static ReadPositions readPositions(const std::filesystem::path& file);
    static void indexPositions(ReadPositions& read);
    mutable std::optional<PositionIndex> positionsByDay;
    mutable std::optional<MonthTallies> monthTallies;
    const MonthTally* calendarMonthTally() const;
    mutable std::future<ReadPositions> positionsReading;
    // Reads of journals bound before, let finish before the library goes.
    std::vector<std::future<ReadPositions>> abandonedReads;

  private:
    // Where a few days and items were last found in the store's list: an edit of the same day looks
    // there first rather than through thirty years of days. Checked at every use, so never wrong.
    mutable std::array<std::pair<norvel::Uuid, std::size_t>, 8> foundAt{};
    mutable std::size_t nextFoundAt = 0;
    std::optional<std::size_t> lastFoundAt(const norvel::Uuid& id) const;
    void rememberFoundAt(const norvel::Uuid& id, std::size_t index) const;
    const norvel::JournalEntry* entryById(const norvel::Uuid& id) const;

    // What the day list and the calendar need of an entry's date: an instant's local date does not
    // change while the zone does not.
    struct DayFacts {
        QDate date;
        QString key;
    };
    const DayFacts& dayFacts(norvel::TimePoint date) const;
    // The active journal's day on a local date, if it has one.
    const norvel::JournalEntry* dayOn(const QDate& date) const;
    mutable QHash<qint64, DayFacts> dayFactsCache;
    // A position's receipt, once per language and lean: copies of a map are shared, not rebuilt.
    const QVariantMap& positionMap(std::size_t index, bool chinese, bool secondTilt) const;
    mutable std::vector<std::array<QVariantMap, 4>> positionMapCache;
    const DayTallies& dayTallies() const;
    mutable std::optional<DayTallies> tallyCache;

    // The items of a day; only those the search finds unless `searched` is false.
    QVariantList itemsForEntry(const norvel::JournalEntry& entry, const std::vector<std::size_t>& dayPositions,
                               bool searched = true) const;
    std::vector<std::size_t> positionsOnDay(const QString& key) const;

    // The day list's rows, kept per day and made again only when their day, the language, the
    // positions or today's date changed (JournalLibraryDays.cpp).
    struct DayRows;
    struct DayRowsDeleter {
        void operator()(DayRows* rows) const;
    };
    mutable std::unique_ptr<DayRows, DayRowsDeleter> dayRows;
    DayRows& keptRows() const;
    // A new search: the list is assembled again from the kept rows as they are.
    void searchDays();
    // Whether the search (case-folded) finds the day in the texts the list keeps for it; no value
    // when they are not kept, or not kept as the day is now.
    std::optional<bool> keptDayMatches(const norvel::JournalEntry& entry, std::string_view folded) const;
    // The ids of the journal's days whose kept texts hold the folded query, in one pass over the
    // kept texts; no value when the kept days may not be the journal's.
    std::optional<std::vector<norvel::Uuid>> keptDaysFinding(std::string_view folded) const;
    // After an edit of one day: its row is made again at once and the views are told.
    void dayEdited(const norvel::Uuid& entryId);
    // Brings the list of days up to date with the journal and the search; the rows are made later.
    void listDays() const;
    // See rebuildAfterStructuralChange's `onlyDay`.
    void dayAddedOrRemoved(const norvel::Uuid& day);
    // Whether the day list's views would start afresh, rather than keep their rows, on being told of
    // the list as it is now.
    bool dayListStartsAfresh() const;
    DayListModel* dayModel = nullptr;

    // The journal's distinct tags, kept up to date by the edits rather than gathered from every item
    // whenever the list is read (JournalLibrary.cpp).
    struct TagIndex;
    struct TagIndexDeleter {
        void operator()(TagIndex* index) const;
    };
    mutable std::unique_ptr<TagIndex, TagIndexDeleter> tagIndex;
    TagIndex& keptTags() const;
    // A day's tags may have changed, or the day was added or removed (`entry` null: it is gone).
    void dayTagsChanged(const norvel::Uuid& day, const norvel::JournalEntry* entry);
    // tagsChanged, when the list the views were last told of is no longer the list (`always`: told
    // in any case).
    void announceTags(bool always = false);

    // The journals' folder's side (see JournalsFolderSide), last so that it goes first: its looks under
    // way are waited for while all they may reach is still here.
    friend class JournalsFolderSide;
    std::unique_ptr<JournalsFolderSide> folderSide;
};
