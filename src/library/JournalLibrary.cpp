#include "library/JournalLibrary.h"

#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalMergeBases.h"
#include "core/JournalStore.h"
#include "core/JournalWriter.h"
#include "core/JournalEntryMerge.h"
#include "library/LibraryText.h"
#include "library/LunarCalendar.h"
#include "library/SearchText.h"
#include "services/AppSettings.h"
#include "services/TimeProgress.h"

#include <QCollator>
#include <QDir>
#include <QStringList>
#include <QLocale>
#include <QMetaMethod>
#include <QScopedValueRollback>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalEntry;
using norvel::JournalItem;
using norvel::TimePoint;
using norvel::Uuid;

namespace {

// Moves the records a finished write decided out of those still pending, keeping their order.
template <typename Record, typename Decided>
std::vector<Record> takeDecided(std::vector<Record>& pending, const Decided& decided) {
    const auto undecided = std::stable_partition(pending.begin(), pending.end(),
                                                 [&](const Record& record) { return !decided(record.write); });
    std::vector<Record> taken(std::make_move_iterator(undecided), std::make_move_iterator(pending.end()));
    pending.erase(undecided, pending.end());
    return taken;
}

const QString kSavedText = QStringLiteral("已自动保存");
const QString kReadOnlyText = QStringLiteral("只读");
const QString kDefaultJournalName = QStringLiteral("日记");
// Text edits are written once typing pauses this long, and at the latest this long after the first.
const int kSaveDelayMs = 400;
const int kSaveCeilingMs = 2000;
// A disk being cleared or a drive coming back: the words are on disk within this of it taking writes.
const int& kRetryMs = JournalsFolderSide::retryMs;
// A hung drive makes a write wait rather than fail. Once a write has waited this long the page no
// longer says the words are saved, but that they are being saved...
constexpr std::chrono::milliseconds kSavingShownAfter{2000};
// ...and a flush (a quit among them) stops waiting for it this long after it began.
constexpr std::chrono::milliseconds kFlushGivesUpAfter{3000};
// What the window waits for a write it hands away before it answers again (see setAnswerWithin): a
// drive that answers at all answers within it, and a person takes it for no wait.
std::chrono::milliseconds defaultAnswerWithin{250};

std::optional<fs::file_time_type> lastWriteTime(const fs::path& path) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return time;
}

JournalLibrary::FileIdentity fileIdentity(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {std::uint64_t(status.st_ino), std::int64_t(status.st_size)};
}

// As the day list's search finds it: the text and the query case-folded, the one inside the other.
// Folded without converting the text, since a search for what no day holds looks through them all.
bool contains(const std::string& haystack, const QString& query) {
    thread_local std::string folded;
    folded.clear();
    library_search::appendFolded(folded, haystack);
    return folded.find(query.toCaseFolded().toStdString()) != std::string::npos;
}

} // namespace

JournalLibrary::JournalLibrary(norvel::JournalPaths dataPaths, QObject* parent)
    : QObject(parent), answerWithin(defaultAnswerWithin), paths(std::move(dataPaths)),
      m_calendarMonth(QDate::currentDate()) {
    mergeNotes->library = this;
    folderSide = std::make_unique<JournalsFolderSide>(*this);
    qRegisterMetaType<norvel::Uuid>("norvel::Uuid");
    // First, so the views' rows are current before anyone else hears of the change.
    dayModel = new DayListModel(*this, this);
    connect(this, &JournalLibrary::daysChanged, dayModel, &DayListModel::refresh);
    persistTimer.setSingleShot(true);
    persistTimer.setInterval(kSaveDelayMs);
    connect(&persistTimer, &QTimer::timeout, this, &JournalLibrary::writePendingEdits);
    retryTimer.setSingleShot(true);
    retryTimer.setInterval(kRetryMs);
    connect(&retryTimer, &QTimer::timeout, this, [this] {
        if (holdsUnwritableEdits() && !persistTimer.isActive()) {
            lookForJournalsComeBack();
            writePendingEdits();
        }
    });
    missingFolderTimer.setInterval(kRetryMs);
    connect(&missingFolderTimer, &QTimer::timeout, this, &JournalLibrary::lookForMissingFolder);
    unreadCountsTimer.setInterval(kRetryMs);
    connect(&unreadCountsTimer, &QTimer::timeout, this, &JournalLibrary::lookForUnreadCounts);
    connect(this, &JournalLibrary::journalChangeFinished, this, &JournalLibrary::handOnUnlistedDeletions,
            Qt::QueuedConnection);
    keptRecordTimer.setInterval(kRetryMs);
    connect(&keptRecordTimer, &QTimer::timeout, this, &JournalLibrary::recordJournalsKept);
    startAnsweredTimer.setSingleShot(true);
    startAnsweredTimer.setInterval(kSavingShownAfter);
    connect(&startAnsweredTimer, &QTimer::timeout, this, &JournalLibrary::lookForStartAnswer);
    unansweredTimer.setSingleShot(true);
    unansweredTimer.setTimerType(Qt::PreciseTimer);
    connect(&unansweredTimer, &QTimer::timeout, this, &JournalLibrary::lookForUnansweredWrite);
    writer = std::make_unique<norvel::JournalWriter>([this](const norvel::JournalFileStore::WriteResult& result) {
        // A wait on this library's thread takes the outcome itself.
        if (!awaitingWriter.load(std::memory_order_acquire))
            QMetaObject::invokeMethod(
                this,
                [this, result] {
                    writeFinished(result);
                    takeInChangedJournal();
                },
                Qt::QueuedConnection);
    });
    m_today = QDate::currentDate();
    dateTimer.setSingleShot(true);
    connect(&dateTimer, &QTimer::timeout, this, &JournalLibrary::followTheDate);
    AppSettings* settings = AppSettings::instance();
    connect(settings, &AppSettings::languageChanged, this, &JournalLibrary::onLanguageChanged);
    tradingSyncEnabled.store(settings->syncTradingSnapshots(), std::memory_order_release);
    connect(settings, &AppSettings::syncChanged, this, [this, settings] {
        tradingSyncEnabled.store(settings->syncTradingSnapshots(), std::memory_order_release);
    });
}

JournalLibrary::JournalLibrary(QObject* parent) : JournalLibrary(norvel::JournalPaths::defaultPaths(), parent) {
    setJournalsKeptRecord(norvel::JournalsKeptRecord(norvel::JournalsKeptRecord::defaultFile()));
    setRescueFolder(norvel::RescuedWords::defaultFolder());
}

void JournalLibrary::setJournalsKeptRecord(std::optional<norvel::JournalsKeptRecord> record) {
    keptRecord = std::move(record);
    journalsRecord = keptRecord ? std::make_shared<norvel::JournalsRecord>(
                                      norvel::JournalsRecord::besideKept(keptRecord->file))
                                : nullptr;
}

JournalLibrary::~JournalLibrary() {
    {
        const std::lock_guard lock(mergeNotes->mutex);
        mergeNotes->library = nullptr;
    }
    folderState.meet(FolderEvent::end);
    // What was handed to the writer is written before the library goes.
    writer.reset();
    // A read still running is waited for: it must not outlive what it reads with.
    if (earlyRead.valid())
        earlyRead.wait();
    if (folderSide->driveBackLook.valid())
        folderSide->driveBackLook.wait();
    if (folderSide->comeBackLook.valid())
        folderSide->comeBackLook.wait();
    if (positionsReading.valid())
        positionsReading.wait();
    for (auto& read : abandonedReads)
        read.wait();
}

QString JournalLibrary::rescueNotice() const {
    return folderSide->rescueNotice();
}

QString JournalLibrary::rescueFile() const {
    return folderSide->rescueFile();
}

bool JournalLibrary::keepUnwrittenWords(QString* file, QString* failure) {
    return folderSide->keepUnwrittenWords(file, failure);
}

QString JournalLibrary::driveBackNotice() const {
    return folderSide->driveBackNotice();
}

QString JournalLibrary::setUsedJournalNames() const {
    return folderSide->setUsedJournalNames();
}

QString JournalLibrary::driveJournalNames() const {
    return folderSide->driveJournalNames();
}

QString JournalLibrary::keptJournalNames() const {
    return folderSide->keptJournalNames();
}

QString JournalLibrary::bringKeptJournalsOntoDrive() {
    return folderSide->bringKeptJournalsOntoDrive();
}

QString JournalLibrary::bringWordsIntoOtherSet() {
    return folderSide->bringWordsIntoOtherSet();
}

QString JournalLibrary::startAfreshInJournalsFolder() {
    return folderSide->startAfreshInJournalsFolder();
}

QString JournalLibrary::takeJournalsFrom(const QUrl& folder) {
    return folderSide->takeJournalsFrom(folder);
}

QString JournalLibrary::journalsFolderIn(const QUrl& folder) const {
    return folderSide->journalsFolderIn(folder);
}

void JournalLibrary::followTheDate() {
    const QDateTime now = QDateTime::currentDateTime();
    if (now.date() != m_today) {
        const QDate before = m_today;
        m_today = now.date();
        // A month grid on the month that was current moves on with it.
        if (m_calendarMonth == QDate(before.year(), before.month(), 1))
            m_calendarMonth = QDate(m_today.year(), m_today.month(), 1);
        emit daysChanged(); // rows say "today" and how much of a day has burnt
        emit itemsChanged();
        emit calendarChanged();
        emit selectionChanged();
    }
    dateTimer.start(TimeProgress::dateLookInterval(now));
}

void JournalLibrary::onLanguageChanged() {
    invalidateDaysCache();
    emit selectionChanged();
    emit daysChanged();
    emit calendarChanged();
    emit savedStateChanged();
    emit journalsChanged();
    if (folderState.away() || isJournalsFolderUnanswered() || !keptRecordFailure.empty() ||
        journalsListedFromFolders > 0 || !folderSide->wayOnLeftOut.empty() || folderSide->driveBack ||
        folderSide->hiddenWayOn || folderSide->otherSet || journalMergedFromDisk || catalogMergedFromDisk ||
        !keptFromOlderCatalog.isEmpty() || folderState.recordBegunHere())
        emit bannersChanged();
}

// ---------------------------------------------------------------------------------------------
// Bootstrap and persistence

namespace {

// Whether the journals at `root` are another set than the drive's that the record names there: kept
// in that folder before they were brought onto the drive, and found again with the drive away.
bool isAnotherSet(const std::optional<norvel::JournalsKeptRecord>& record, const fs::path& root,
                  const norvel::JournalsFolder* folder, const std::vector<norvel::JournalInfo>& journals) {
    if (!record || !folder || journals.empty())
        return false;
    const auto set = record->driveSetAt(root);
    if (!set)
        return false;
    std::vector<std::string> listed;
    for (const auto& info : journals)
        listed.push_back(info.id.toString());
    return !set->is(folder->inode(), folder->born(), listed);
}

// The journal a catalog opens with: the active one when it is listed, else the first.
std::optional<Uuid> journalToBind(const norvel::JournalCatalogSnapshot& catalog) {
    if (catalog.journals.empty())
        return std::nullopt;
    const bool activeListed = std::any_of(catalog.journals.begin(), catalog.journals.end(),
                                          [&](const auto& info) { return info.id == catalog.activeJournalID; });
    return activeListed ? catalog.activeJournalID : catalog.journals.front().id;
}

} // namespace

void JournalLibrary::bootstrap() {
    holdJournalsFolder();
    const norvel::JournalPaths files = filePaths();
    norvel::KnownCatalog seen;
    const auto result = norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1, &seen);
    bootstrapFrom(result, seen);
}

std::shared_ptr<const norvel::JournalsFolder>
JournalLibrary::journalsFolderAt(const fs::path& root, bool made,
                                 std::optional<std::pair<std::uint64_t, std::uint64_t>> madeAs,
                                 const std::optional<norvel::JournalsKeptRecord>& record) {
    auto known = norvel::JournalsFolder::know(root);
    if (!known)
        return nullptr;
    const auto is = [&](std::uint64_t device, std::uint64_t inode) {
        return known->device() == device && known->inode() == inode;
    };
    bool ownMaking = made && (!madeAs || is(madeAs->first, madeAs->second));
    if (!ownMaking && record)
        if (const auto wayOn = record->wayOnAt(root))
            ownMaking = !wayOn->setUsed && is(wayOn->device, wayOn->inode);
    if (!ownMaking)
        return known;
    auto open = norvel::JournalsFolder::hold(root);
    return open && is(open->device(), open->inode()) ? open : known;
}

bool JournalLibrary::holdJournalsFolder(bool made, std::optional<std::pair<std::uint64_t, std::uint64_t>> madeAs) {
    held = journalsFolderAt(paths.root, made, madeAs, keptRecord);
    return held != nullptr;
}

norvel::JournalPaths JournalLibrary::filePaths() const {
    if (!held)
        return paths;
    norvel::JournalPaths files = held->files();
    // Out of reach: the journals may have been put back from a new device.
    if (files.folder == held && !held->isHeldOpen())
        QMetaObject::invokeMethod(folderSide.get(), &JournalsFolderSide::lookForJournalsComeBack,
                                  Qt::QueuedConnection);
    return files;
}

void JournalLibrary::bootstrapInBackground() {
    startAnsweredTimer.start();
    readJournalsInBackground();
}

namespace {

// Waits until the drive holding the catalog takes writes, and changes nothing: a file renamed onto
// itself stays as it is, yet the kernel first waits for its file system to take a write, which a
// frozen or hung drive does not. A read alone can be answered from what the kernel holds in memory.
void awaitWritableDrive(const norvel::JournalPaths& paths) {
    for (const fs::path& file : {paths.catalogURL(), paths.catalogBackupURL()}) {
        if (::rename(file.c_str(), file.c_str()) == 0 || errno != ENOENT)
            return;
    }
}

} // namespace

bool JournalLibrary::seedFirstJournal(const norvel::JournalPaths& paths, CatalogWrites& writes) {
    norvel::JournalInfo info;
    info.id = Uuid::generate();
    info.name = kDefaultJournalName.toStdString();
    info.createdAt = nowTp();
    info.updatedAt = info.createdAt;
    norvel::JournalCatalogSnapshot first;
    first.version = 1;
    first.activeJournalID = info.id;
    first.journals = {info};
    {
        // Where none was read: a catalog there by now (another writer, a drive mounted) is kept.
        std::lock_guard lock(writes.mutex);
        norvel::KnownCatalog known = norvel::KnownCatalog::absent();
        if (!norvel::persistCatalog(paths, first, known))
            return false;
        writes.known = known;
    }
    // Failed, it is bound all the same: it finds no file and starts empty; the next save tries again.
    writeEmptyJournal(paths, info.id);
    return true;
}

void JournalLibrary::readJournalsInBackground() {
    // Nothing else reads or writes the journals until `bootstrapped`, or while none is shown (their
    // folder away or not answering), so the worker has them alone (a journal recovered from its
    // backup is written there, as any load does); the catalog's own writes (restored from its backup,
    // a first journal) are made on this thread afterwards.
    startAnswered = std::make_shared<std::atomic<bool>>(false);
    // A first start's own files are made here only at the program's start (with the catalog's writes
    // for it): a drive found later, or a start afresh, is never taken for one.
    auto seed = !m_bootstrapped ? catalogWrites : nullptr;
    earlyRead = std::async(std::launch::async, [this, paths = paths, record = keptRecord, answered = startAnswered, seed,
                                                journalsRecord = journalsRecord, takingUp = folderState.readingBroughtDrive(),
                                                notes = mergeNotes] {
        EarlyRead read;
        // Whatever goes wrong here is met again, and handled as ever, by the same reads on this
        // thread: `bootstrapped` always follows.
        try {
            // Held before it is read: what is read and written from now on is this folder's.
            read.folder = journalsFolderAt(paths.root, false, std::nullopt, record);
            norvel::JournalPaths files = read.folder ? read.folder->files() : paths;
            read.catalog =
                norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1, &read.seen);
            if (read.catalog->outcome() != norvel::JournalCatalogLoader::Outcome::missing) {
                awaitWritableDrive(files);
            } else if (!record || !record->lists(paths.root)) {
                // A first start's journals' folder, made here: its drive may hang too.
                std::error_code ignored;
                fs::create_directories(paths.root, ignored);
                const bool made = norvel::journalFoldersIn(paths.root).empty();
                if ((read.folder = journalsFolderAt(paths.root, made, std::nullopt, record)))
                    files = read.folder->files();
                // So are its first journal and catalog, in a folder holding no journal: the catalog
                // first, as ever, then the journal's files. Read back, they are shown as any catalog.
                if (seed && norvel::journalFoldersIn(files.root).empty() && seedFirstJournal(files, *seed)) {
                    read.seen = {};
                    read.catalog =
                        norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1, &read.seen);
                }
            }
            answered->store(true, std::memory_order_release);
            const auto* snapshot = read.catalog->snapshot();
            // Not the journals: nothing of them is read beyond their list.
            if (snapshot && isAnotherSet(record, paths.root, read.folder.get(), snapshot->journals))
                snapshot = nullptr;
            // Nor an older copy of them, nor another set the record does not know: loading a journal may
            // write it (one put back from its backup).
            if (snapshot && !takingUp) {
                using Verdict = norvel::JournalsRecord::Verdict;
                const auto judged =
                    JournalsFolderSide::verdictThere(journalsRecord, paths.root, files, *read.catalog);
                const Verdict verdict = judged.verdict;
                if (verdict == Verdict::older || verdict == Verdict::other)
                    snapshot = nullptr;
                // The trader's own set: a journal another hand changed since the last run is merged as it is read.
                else if (read.folder && (verdict == Verdict::own || verdict == Verdict::changed))
                    keepMergeBasesIn(read.folder->known(), record, paths.root, judged.set, notes);
            }
            if (snapshot) {
                if (const auto id = journalToBind(*snapshot)) {
                    // As the catalog's journals are made ready when it is applied.
                    files.ensureListedJournalDirectories(*id);
                    read.active = std::make_unique<norvel::JournalFileStore>(files, *id);
                    read.active->load();
                    // The texts each write is put together from, made here rather than at the first edit.
                    if (!read.active->readOnly)
                        read.active->warmEncodedEntries();
                }
            }
        } catch (const std::exception&) {
            read.active.reset();
        }
        QMetaObject::invokeMethod(this, [this] {
            EarlyRead read = earlyRead.get();
            // Bootstrapped already: without the journals, at a start that went unanswered or found
            // them away.
            const bool shownWithout = m_bootstrapped;
            loadedEarly = std::move(read.active);
            held = std::move(read.folder);
            if (read.catalog)
                bootstrapFrom(*read.catalog, read.seen);
            else
                bootstrap();
            loadedEarly.reset();
            if (!shownWithout) {
                emit bootstrapped();
                return;
            }
            announceJournalsRead();
        }, Qt::QueuedConnection);
        return read;
    });
}

void JournalLibrary::lookForStartAnswer() {
    if (m_bootstrapped || !earlyRead.valid() || startAnswered->load(std::memory_order_acquire))
        return;
    // As with journals away: nothing is shown or taken, and nothing is made, until the read answers.
    folderState.meet(FolderEvent::lookUnanswered);
    enterCatalogReadOnly({});
    announceStart();
    emit bootstrapped();
}

void JournalLibrary::bootstrapFrom(const norvel::JournalCatalogLoader::Result& result,
                                   const norvel::KnownCatalog& seen, bool afresh) {
    using Outcome = norvel::JournalCatalogLoader::Outcome;
    // What the record knew before the catalog read is noted in it.
    const auto noted = journalsRecord && held ? journalsRecord->setsAt(paths.root) : std::vector<norvel::JournalsRecord::Set>{};
    {
        std::lock_guard lock(catalogWrites->mutex);
        knowCatalogLocked(seen);
    }
    // The drive just brought onto is the set the record names: the drive noted before is not looked for.
    const bool brought = folderState.readingBroughtDrive();
    folderState.meet(FolderEvent::start);
    // Asked again once the set read is known.
    folderSide->setUsedWords.clear();
    folderSide->journalsAwayTimer.stop();
    journalsListedFromFolders = 0;
    startAnsweredTimer.stop();
    const bool keptRecordListedBefore = keptRecord && keptRecord->lists(paths.root);
    using Verdict = norvel::JournalsRecord::Verdict;
    const bool takingUp = afresh || folderState.takingUp();
    const norvel::JournalsRecord::Judged judged =
        held ? JournalsFolderSide::verdictThere(journalsRecord, paths.root, filePaths(), result)
             : norvel::JournalsRecord::Judged{};
    const Verdict verdict = judged.verdict;
    if (!takingUp && (verdict == Verdict::older || verdict == Verdict::other)) {
        // Not what Norvel last read or wrote there: said, and met as a missing folder. Nothing is read
        // from it or written there, rescued words wait, and the trader's own set is looked for.
        std::vector<norvel::JournalInfo> there;
        if (const auto* snapshot = result.snapshot())
            there = snapshot->journals;
        else if (auto found = catalogFromJournalFolders())
            there = found->journals;
        folderSide->meetOtherSet(there, verdict == Verdict::older);
        return;
    }
    // The trader's own set: a journal another hand changed since Norvel last wrote it is merged as it is read.
    if (held && !takingUp && (verdict == Verdict::own || verdict == Verdict::changed))
        keepMergeBasesIn(held->known(), keptRecord, paths.root, judged.set, mergeNotes);
    if (!afresh && !brought && held && keptRecord && keptRecord->driveSetAt(paths.root)) {
        std::vector<norvel::JournalInfo> there;
        if (const auto* snapshot = result.snapshot())
            there = snapshot->journals;
        else if (result.outcome() == Outcome::missing)
            if (auto found = catalogFromJournalFolders())
                there = found->journals;
        if (isAnotherSet(keptRecord, paths.root, held.get(), there)) {
            // Said, and met as a missing folder: nothing is read from it or written there, and the
            // drive is looked for.
            folderSide->meetOtherSet(there, false);
            return;
        }
    }
    switch (result.outcome()) {
    case Outcome::missing:
        if (auto found = catalogFromJournalFolders()) {
            applyCatalog(*found, false);
            journalsListedFromFolders = int(found->journals.size());
            recordJournalsKept();
            break;
        }
        if (!afresh && keptRecord && keptRecord->lists(paths.root)) {
            // Not a first start: the journals are on a drive not connected yet, or a mount point
            // stands bare where they were. Nothing is made there; the folder is looked for.
            enterCatalogReadOnly({});
            folderState.meet(FolderEvent::foundNothing);
            folderSide->journalsAwayTimer.start();
            break;
        }
        {
            std::error_code ignored;
            fs::create_directories(paths.root, ignored);
        }
        // The folder made here, or the empty one found, is the one the first journal is written in.
        holdJournalsFolder(true);
        seedDefaultJournal();
        break;
    case Outcome::loaded: {
        norvel::JournalCatalogSnapshot there = *result.snapshot();
        const bool ownSet = held && !takingUp && (verdict == Verdict::own || verdict == Verdict::changed);
        const auto set = std::find_if(noted.begin(), noted.end(), [&](const auto& s) { return s.id == judged.set; });
        const bool kept = ownSet && set != noted.end() && keepUnlistedAtStart(there, *set, seen);
        applyCatalog(there, false);
        if (kept)
            writeCatalog();
        recordJournalsKept();
        break;
    }
    case Outcome::restoredFromBackup:
        applyCatalog(*result.snapshot(), true);
        recordJournalsKept();
        break;
    case Outcome::corrupt:
        catalogFault = true;
        enterCatalogReadOnly(QStringLiteral("目录损坏，已只读保护（未改写 catalog.json）"));
        break;
    case Outcome::tooNew:
        catalogTooNew = true;
        catalogFault = true;
        enterCatalogReadOnly(
            QStringLiteral("目录版本过新（v%1），已只读保护").arg(std::get<norvel::JournalCatalogLoader::TooNew>(result).version));
        break;
    }
    if (held && !folderState.away()) {
        // Journals kept here before the record knew any: taken as the trader's own, as ever, and said.
        folderState.take(takingUp ? Verdict::own : verdict, verdict == Verdict::unrecorded && judged.nothingNoted &&
                                                                !takingUp && journalsRecord && keptRecordListedBefore);
        // A set a way on took up stands beside the one the record knew, whatever it holds: noted as that
        // one, what is written in it would make the drive back look older than it is.
        const bool wayOn = takingUp && !brought && (afresh || held->isHeldOpen());
        const bool known = !wayOn && (verdict == Verdict::own || verdict == Verdict::changed);
        if (known)
            folderState.holdSet(judged.set);
        folderSide->recordHeldSet(known ? JournalsFolderSide::RecordAs::heldSet
                                        : JournalsFolderSide::RecordAs::newBeside);
        const auto used = folderSide->setUsedFolder();
        folderState.meet(used && norvel::WordsInSetUsed::keeps(*used, folderState.heldSet()) ? FolderEvent::foundSetUsed
                                                                                : FolderEvent::foundOwn);
        folderSide->noteWhereFolderLies();
    } else if (folderState.takingUp()) {
        folderState.meet(FolderEvent::setReadUnheld);
    }
    folderSide->lookForSetUsedWords();
    folderSide->lookForHiddenWayOn();
    announceStart();
}

void JournalLibrary::keepMergeBasesIn(norvel::KnownFiles& known, const std::optional<norvel::JournalsKeptRecord>& record,
                                      const fs::path& root, const std::string& set,
                                      const std::shared_ptr<MergeNotes>& notes) {
    if (!record || set.empty()) {
        known.keepBasesIn(nullptr);
        return;
    }
    auto bases = norvel::JournalMergeBases::at(norvel::JournalMergeBases::folderFor(record->file, root, set));
    bases->tellMergesTo([notes](const fs::path&, const norvel::JournalMergeTally& tally) {
        const std::lock_guard lock(notes->mutex);
        if (JournalLibrary* library = notes->library)
            QMetaObject::invokeMethod(library, [library, tally] { library->mergedAtRead(tally); }, Qt::QueuedConnection);
    });
    known.keepBasesIn(std::move(bases));
}

void JournalLibrary::mergedAtRead(const norvel::JournalMergeTally& tally) {
    journalMergeTally += tally;
    journalMergedFromDisk = true;
    emit bannersChanged();
}

void JournalLibrary::announceStart() {
    const QDate today = QDate::currentDate();
    m_calendarMonth = QDate(today.year(), today.month(), 1);
    m_today = today;
    followTheDate();

    invalidateDaysCache();
    journalTagsChanged();
    emit journalsChanged();
    announceTags(true);
    emit daysChanged();
    emit itemsChanged();
    emit calendarChanged();
    emit selectionChanged();
    emit readOnlyChanged();
    emit bannersChanged();
    emit savedStateChanged();
    m_bootstrapped = true;
    folderSide->takeUpRescuedWords();
}

void JournalLibrary::applyCatalog(const norvel::JournalCatalogSnapshot& snapshot, bool restoredFromBackup) {
    catalogFault = false;
    catalog = snapshot;
    m_errorBanner.clear();
    if (restoredFromBackup) {
        m_restoreBanner = QStringLiteral("已从 catalog.json.bak 恢复目录");
        writeCatalog();
    } else {
        m_restoreBanner.clear();
    }
    if (catalog.journals.empty()) {
        seedDefaultJournal();
        return;
    }
    catalog.activeJournalID = *journalToBind(catalog);
    // A listed journal whose folder is missing gets one in the journals' folder just read; one that
    // cannot be made is read-only, and says why.
    for (const auto& info : catalog.journals)
        filePaths().ensureListedJournalDirectories(info.id);
    folderSide->lookAtListedJournals();
    bindActive(catalog.activeJournalID);
}

void JournalLibrary::seedDefaultJournal() {
    norvel::JournalInfo info;
    info.id = Uuid::generate();
    info.name = kDefaultJournalName.toStdString();
    info.createdAt = nowTp();
    info.updatedAt = info.createdAt;

    catalog = norvel::JournalCatalogSnapshot{};
    catalog.version = 1;
    catalog.activeJournalID = info.id;
    catalog.journals = {info};
    catalogFault = false;
    seedCatalogPending = false;
    storeSeedCatalog();

    // Failed, binding below finds no file and starts empty; the next save tries again.
    writeEmptyJournal(info.id);
    bindActive(info.id);
}

void JournalLibrary::bindActive(const Uuid& id) {
    // A write of the journal bound before ends before anything else is done with either, and so does
    // a synced write of this one on the sync thread: its file is read once that write is on disk.
    waitForWrites();
    awaitUnboundSyncWrite(id);
    const norvel::JournalPaths files = filePaths();
    const bool loaded = loadedEarly && loadedEarly->directory == files.lasting().journalDirectory(id);
    store = loaded ? std::move(loadedEarly) : std::make_unique<norvel::JournalFileStore>(files, id);
    store->beforeWrite = [this] { settleWriter(); };
    journalTagsChanged();
    reloadTradingPositions(true); // read beside the load below
    if (!loaded) {
        store->load();
        if (!store->readOnly)
            store->warmEncodedEntries();
    }
    // As read: what the journal's file holds until a write of it is answered.
    activeKnownTexts.reset();
    if (!store->readOnly) {
        auto texts = std::make_shared<std::vector<std::shared_ptr<const std::string>>>();
        for (auto& [id, text] : store->entryTexts())
            texts->push_back(std::move(text));
        activeKnownTexts = std::move(texts);
    }
    releaseOnWriter(activeVersions.clear());
    activeVersions.add(activeKnownTexts);
    earlierVersionsRead = false;
    saveError.clear();
    // Words put back into the journal bound before and not written go on waiting in their file.
    if (!folderState.rescuedGoingElsewhere() &&
        (folderSide->rescueWrite != 0 || !folderSide->rescuedInMemory.empty())) {
        folderSide->rescuedInMemory.clear();
        folderSide->rescueWrite = 0;
    }
    // Edits pending for the journal bound before are not this one's.
    dirty = false;
    typedTags.clear();
    forgetPendingChanges();
    if (store->readOnly) {
        const QString reason = store->readOnlyReason ? systemReason(*store->readOnlyReason, journalsFolderOnADrive(false))
                                                     : QStringLiteral("journal.json 损坏");
        m_errorBanner = QStringLiteral("日记只读：") + reason;
        savedState = kReadOnlyText;
    } else if (store->recoveredFromBackup) {
        m_restoreBanner = QStringLiteral("已从 journal.json.bak 恢复");
        savedState = kSavedText;
    } else {
        if (!catalogReadOnly())
            m_errorBanner.clear();
        savedState.clear();
    }
    if (store->readOnly && store->readOnlyReason == norvel::JournalFileStore::folderMissingFailure)
        missingFolderTimer.start();
    else
        missingFolderTimer.stop();
    // Another hand's file merged as it was read, and the merge could not be written: tried again as any save.
    if (store->mergedAtRead && store->lastPersistError) {
        dirty = true;
        retryTimer.start();
    }
    ensureSelection();
}

void JournalLibrary::lookForMissingFolder() {
    if (!store || !store->readOnly || store->readOnlyReason != norvel::JournalFileStore::folderMissingFailure) {
        missingFolderTimer.stop();
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(store->directory, ec) || (store->folder && store->folder->isAway()))
        return;
    // Read-only, it holds no edits: read afresh, it is the journal on the drive, writable again.
    bindActive(catalog.activeJournalID);
    emit activeJournalChanged();
    emit readOnlyChanged();
    emit bannersChanged();
    rebuildAfterStructuralChange();
}

void JournalLibrary::storeSeedCatalog() {
    storeCatalog(catalog, [this](bool written, const std::string&) {
        seedCatalogPending = !written;
        if (written)
            recordJournalsKept();
    });
}

void JournalLibrary::recordJournalsKept() {
    if (!keptRecord || journalsKeptRecorded) {
        keptRecordTimer.stop();
        return;
    }
    std::string failure;
    journalsKeptRecorded = keptRecord->add(paths.root, &failure);
    if (journalsKeptRecorded) {
        keptRecordTimer.stop();
        if (!std::exchange(keptRecordFailure, {}).empty())
            emit bannersChanged();
        return;
    }
    // Until it is written, a start while the journals' drive is away would take the bare folder for
    // a first start: said where the trader sees it, and tried again.
    if (!keptRecordTimer.isActive())
        keptRecordTimer.start();
    if (failure == keptRecordFailure)
        return;
    qWarning("norvel: could not note where the journals are kept (%s): %s", keptRecord->file.c_str(),
             failure.c_str());
    keptRecordFailure = failure.empty() ? std::string("?") : failure;
    emit bannersChanged();
}

void JournalLibrary::lookForUnreadCounts() {
    bool unread = false;
    for (const auto& info : catalog.journals) {
        const auto cached = inactiveCounts.find(info.id);
        if (info.id == catalog.activeJournalID || cached == inactiveCounts.end() ||
            cached->second.journalModified != fs::file_time_type{})
            continue;
        if (const auto files = filePaths(); !files.isAway() && lastWriteTime(files.journalJSON(info.id))) {
            journals(); // the counts read now, whether or not a view reads the list
            emit journalsChanged();
            return;
        }
        unread = true;
    }
    if (!unread)
        unreadCountsTimer.stop();
}

QString JournalLibrary::otherJournalsInFolder() const {
    const auto* there = folderState.setThere();
    if (!folderState.away() || !there)
        return {};
    QStringList names;
    for (const auto& name : there->names)
        names << QString::fromStdString(name);
    return names.join(isEnglish() ? QStringLiteral(", ") : QStringLiteral("、"));
}

QString JournalLibrary::journalsFolder() const {
    return QString::fromStdString(paths.root.string());
}

bool JournalLibrary::journalsFolderOnADrive() const {
    using State = norvel::JournalsFolderState::State;
    const State state = folderState.state();
    return journalsFolderOnADrive(state != State::away && state != State::waiting);
}

bool JournalLibrary::journalsFolderOnADrive(bool there) const {
    // Journals brought onto a drive at this path are the drive's, whatever lies at the path now.
    if (const auto set = keptRecord ? keptRecord->driveSetAt(paths.root) : std::nullopt; set && set->onADrive)
        return true;
    if ((folderSide->driveBack && folderSide->driveBack->onADrive) ||
        (folderSide->otherSet && folderSide->otherSet->onADrive))
        return true;
    // Away, a drive's mount point in the home directory is a bare folder there, or none.
    if (!there && folderSide->lastMetOnADrive())
        return true;
    return norvel::JournalsFolder::onMountOfItsOwn(paths.root, toPath(QDir::homePath()), there);
}

QString JournalLibrary::errorBanner() const {
    using State = norvel::JournalsFolderState::State;
    switch (folderState.state()) {
    case State::unanswered:
        return journalsFolderOnADrive(true)
                   ? tr2("日记本的文件夹没有应答（所在的磁盘是否卡住了？）",
                         "The journals' folder does not answer (is its drive hanging?)")
                   : tr2("日记本的文件夹没有应答（正在等它应答）",
                         "The journals' folder does not answer (waiting for it to answer)");
    case State::olderCopy:
        return journalsFolderOnADrive(true)
                   ? tr2("日记本的文件夹里是这套日记本较早的副本（%1），不是诺维日记最后写入的那一份；没有打开它，也没有写入（磁盘是否已连接？）",
                         "The journals' folder holds an older copy of your journals (%1), not what Norvel last wrote "
                         "there; it was neither opened nor written (is the drive connected?)")
                         .arg(otherJournalsInFolder())
                   : tr2("日记本的文件夹里是这套日记本较早的副本（%1），不是诺维日记最后写入的那一份；没有打开它，也没有写入（是从备份放回的吗？）",
                         "The journals' folder holds an older copy of your journals (%1), not what Norvel last wrote "
                         "there; it was neither opened nor written (was it put back from a backup?)")
                         .arg(otherJournalsInFolder());
    case State::otherSet:
        return journalsFolderOnADrive(true)
                   ? tr2("日记本的文件夹里是另一套日记本（%1），不是磁盘上的那一套，没有打开它（磁盘是否已连接？）",
                         "The journals' folder holds other journals (%1), not those on the drive; they were not "
                         "opened (is the drive connected?)")
                         .arg(otherJournalsInFolder())
                   : tr2("日记本的文件夹里是另一套日记本（%1），不是诺维日记在那里记下的那一套，没有打开它（是从别处放进来的吗？）",
                         "The journals' folder holds other journals (%1), not those Norvel kept there; they were not "
                         "opened (were they put there from elsewhere?)")
                         .arg(otherJournalsInFolder());
    case State::away:
        return journalsFolderOnADrive(false)
                   ? tr2("找不到日记本的文件夹（所在的磁盘是否已连接？）",
                         "The journals' folder cannot be found (is its drive connected?)")
                   : tr2("找不到日记本的文件夹（是否被移动或删除了？）",
                         "The journals' folder cannot be found (was it moved or deleted?)");
    default:
        return m_errorBanner;
    }
}

void JournalLibrary::catalogWriteRefused(const std::string& failure) {
    if (failure != norvel::catalogChangedFailure)
        return;
    // After the caller has put its own catalog back as it was.
    QMetaObject::invokeMethod(this, &JournalLibrary::readCatalogAfresh, Qt::QueuedConnection);
}

void JournalLibrary::lookAtCatalogLocked(const CatalogWrites& writes, const norvel::JournalPaths& files) {
    // The folder's own refusals (its drive away) are met by the writes themselves.
    if (const char* refusal = norvel::catalogWriteRefusal(files, writes.known))
        catalogWriteRefused(refusal);
}

void JournalLibrary::lookAtCatalog() {
    if (!storeTakesWrites() || readingCatalogAfresh)
        return;
    writer->submitTask([this, writes = catalogWrites, files = filePaths()] {
        std::lock_guard lock(writes->mutex);
        lookAtCatalogLocked(*writes, files);
    });
}

std::optional<std::string> JournalLibrary::catalogWriteWouldBeRefused() {
    std::lock_guard lock(catalogWrites->mutex);
    const char* refusal = norvel::catalogWriteRefusal(filePaths(), catalogWrites->known);
    if (!refusal)
        return std::nullopt;
    catalogWriteRefused(refusal);
    return std::string(refusal);
}

void JournalLibrary::knowCatalogLocked(const norvel::KnownCatalog& seen) {
    catalogWrites->known = seen;
    const norvel::JournalPaths files = filePaths();
    if (!files.folder)
        return;
    const auto at = files.folder->inside(files.catalogURL());
    if (seen.state == norvel::KnownCatalog::State::present)
        files.folder->known().remember(at, seen.bytes, files.catalogURL());
    else if (seen.state == norvel::KnownCatalog::State::absent)
        files.folder->known().rememberAbsent(at);
    else
        files.folder->known().forget(at);
}

void JournalLibrary::readCatalogAfresh() {
    // One read at a time: what another refusal or look asks for meanwhile is read by it.
    if (catalogReadOnly() || readingCatalogAfresh)
        return;
    struct Read {
        norvel::KnownCatalog seen;
        std::optional<norvel::JournalCatalogSnapshot> found;
        std::map<Uuid, UnlistedFolder> unlisted;
    };
    auto read = std::make_shared<Read>();
    std::vector<Uuid> listedHere;
    for (const norvel::JournalInfo& info : catalog.journals)
        listedHere.push_back(info.id);
    readingCatalogAfresh = true;
    // Read on the writer's thread, as every other read of the journals' drive while running: a drive that
    // hangs leaves the window answering.
    awayFromWindow(
        [read, files = filePaths(), bases = held ? held->known().bases() : nullptr, listedHere] {
            const auto result =
                norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1, &read->seen);
            if (!result.snapshot())
                return;
            read->found = *result.snapshot();
            std::vector<Uuid> dropped;
            for (const Uuid& id : listedHere)
                if (!listsJournal(*read->found, id))
                    dropped.push_back(id);
            read->unlisted = lookAtUnlisted(files, dropped, bases);
        },
        [this, read] {
            readingCatalogAfresh = false;
            if (!catalogReadOnly())
                takeCatalogRead(read->seen, read->found, read->unlisted);
        });
}

void JournalLibrary::takeCatalogRead(const norvel::KnownCatalog& seen,
                                     const std::optional<norvel::JournalCatalogSnapshot>& found,
                                     const std::map<Uuid, UnlistedFolder>& unlisted) {
    // One that cannot be read is neither taken nor written over: every write stays refused.
    if (!found)
        return;
    norvel::JournalCatalogSnapshot fresh = *found;
    std::optional<norvel::JournalCatalogSnapshot> base;
    // Asked before the catalog read is noted as the last.
    const bool older = catalogNotedBefore(seen);
    {
        std::lock_guard lock(catalogWrites->mutex);
        // The catalog last read or written is what tells which side changed a journal.
        if (catalogWrites->known.state == norvel::KnownCatalog::State::present) {
            try {
                base = norvel::JournalCatalogCodec::decode(catalogWrites->known.bytes, 1);
            } catch (const std::exception&) {
            }
        }
        knowCatalogLocked(seen);
    }
    // Another hand's changes are taken in beside this computer's own, and the result written. A catalog
    // come where Norvel knew none is the list as it stands.
    if (base && !catalog.journals.empty() && !(*base == fresh)) {
        // One Norvel wrote before holds no change of another hand's: this computer's list stands. Another
        // hand's drops a journal whose folder holds words written here as a deletion on another computer.
        std::vector<norvel::JournalInfo> dropped;
        for (const norvel::JournalInfo& info : catalog.journals)
            if (!listsJournal(fresh, info.id) && (older || listsJournal(*base, info.id)))
                dropped.push_back(info);
        norvel::JournalCatalogSnapshot merged = older ? catalog : norvel::mergeCatalogs(catalog, fresh, &*base);
        const int keptBefore = int(keptFromOlderCatalog.size());
        keepUnlistedWords(merged, dropped, older, unlisted);
        merged.activeJournalID = fresh.activeJournalID;
        const bool ours = !(merged == fresh);
        fresh = std::move(merged);
        catalogMergedFromDisk = !older || int(keptFromOlderCatalog.size()) == keptBefore;
        emit bannersChanged();
        if (ours)
            QMetaObject::invokeMethod(this, [this] { writeCatalog(); }, Qt::QueuedConnection);
    }
    catalogDueWithWrite = false;
    inactiveCounts.clear();
    const bool boundListed = store && std::any_of(fresh.journals.begin(), fresh.journals.end(), [&](const auto& info) {
                                 return info.id == catalog.activeJournalID;
                             });
    if (boundListed) {
        fresh.activeJournalID = catalog.activeJournalID;
        catalog = std::move(fresh);
        folderSide->lookAtListedJournals();
        emit journalsChanged();
        return;
    }
    flushNow();
    if (dirty && store) {
        // Its words could not be written: it stays on screen, and listed, until they are.
        for (const auto& info : catalog.journals)
            if (info.id == catalog.activeJournalID)
                fresh.journals.push_back(info);
        fresh.activeJournalID = catalog.activeJournalID;
        catalog = std::move(fresh);
        folderSide->lookAtListedJournals();
        emit journalsChanged();
        return;
    }
    catalog = std::move(fresh);
    catalog.activeJournalID = *journalToBind(catalog);
    folderSide->lookAtListedJournals();
    filePaths().ensureJournalDirectories(catalog.activeJournalID);
    bindActive(catalog.activeJournalID);
    emit activeJournalChanged();
    emit readOnlyChanged();
    emit bannersChanged();
    rebuildAfterStructuralChange();
}

void JournalLibrary::enterCatalogReadOnly(const QString& message) {
    m_errorBanner = message;
    m_restoreBanner.clear();
    catalog = norvel::JournalCatalogSnapshot{};
    catalog.version = 1;
    store.reset();
    journalTagsChanged();
    positions.clear();
    positionKeys.clear();
    positionMapCache.clear();
    tallyCache.reset();
    positionsByDay.reset();
    monthTallies.reset();
    m_selectedEntryId.clear();
    savedState = kReadOnlyText;
}

QString JournalLibrary::recoverCatalogFromScratch() {
    const norvel::JournalPaths files = filePaths();
    const fs::path primary = files.catalogURL();
    std::error_code error;
    if (fs::exists(primary, error)) {
        const fs::path aside = files.root / ("catalog.corrupt-" + Uuid::generate().toString() + ".json");
        fs::rename(primary, aside, error);
        if (error)
            return QStringLiteral("无法隔离损坏的目录");
    }
    {
        // What was read is aside: the new catalog takes a place that is known to be empty.
        std::lock_guard lock(catalogWrites->mutex);
        knowCatalogLocked(norvel::KnownCatalog::inPlace(primary));
    }
    catalogFault = false;
    m_errorBanner.clear();
    seedDefaultJournal();
    if (!catalogReadOnly() && store) {
        emit readOnlyChanged();
        emit bannersChanged();
        rebuildAfterStructuralChange();
        return {};
    }
    return QStringLiteral("无法重建日记目录");
}

bool JournalLibrary::writeCatalog() {
    if (catalogReadOnly())
        return false;
    storeCatalog(catalog);
    return true;
}

bool JournalLibrary::writeCatalogNow(std::string* failure) {
    if (catalogReadOnly())
        return false;
    auto outcome = std::make_shared<std::pair<bool, std::string>>(false, std::string());
    const QScopedValueRollback waitAsLongAsItTakes(answerWithin, std::chrono::milliseconds(-1));
    storeCatalog(catalog, [outcome](bool written, const std::string& reason) { *outcome = {written, reason}; });
    if (failure)
        *failure = outcome->second;
    return outcome->first;
}

bool JournalLibrary::storeCatalog(const norvel::JournalCatalogSnapshot& snapshot, CatalogWritten then) {
    const std::uint64_t number = ++catalogWrites->handedOver;
    // This one holds the time of change a journal write would carry, unless it fails.
    const bool wasDue = std::exchange(catalogDueWithWrite, false);
    struct Outcome {
        bool written = false;
        std::string failure;
    };
    auto outcome = std::make_shared<Outcome>();
    return awayFromWindow(
        [writes = catalogWrites, files = filePaths(), snapshot = snapshot, outcome, number]() mutable {
            std::lock_guard lock(writes->mutex);
            writes->leaveOutGone(snapshot);
            try {
                outcome->written = norvel::persistCatalog(files, snapshot, writes->known, &outcome->failure);
            } catch (const std::exception& failure) {
                outcome->failure = failure.what();
            }
            if (outcome->written)
                writes->writtenUpTo = std::max(writes->writtenUpTo, number);
        },
        [this, outcome, wasDue, then = std::move(then)] {
            if (!outcome->written && wasDue)
                catalogDueWithWrite = true;
            if (!outcome->written)
                catalogWriteRefused(outcome->failure);
            if (then)
                then(outcome->written, outcome->failure);
        });
}

void JournalLibrary::CatalogWrites::leaveOutGone(norvel::JournalCatalogSnapshot& snapshot) const {
    if (gone.empty())
        return;
    for (auto& info : snapshot.journals) {
        const auto kept = keptAs.find(info.id);
        if (kept == keptAs.end())
            continue;
        const bool listed = std::any_of(snapshot.journals.begin(), snapshot.journals.end(),
                                        [&](const norvel::JournalInfo& other) { return other.id == kept->second.id; });
        if (!listed)
            info = kept->second;
    }
    std::erase_if(snapshot.journals, [&](const norvel::JournalInfo& info) { return gone.count(info.id) != 0; });
    if (const auto replaced = gone.find(snapshot.activeJournalID); replaced != gone.end())
        snapshot.activeJournalID = replaced->second;
}

void JournalLibrary::setDefaultAnswerWithin(std::chrono::milliseconds limit) {
    defaultAnswerWithin = limit;
}

struct JournalLibrary::AwayWork {
    const norvel::JournalWriter::Clock::time_point handedOver = norvel::JournalWriter::Clock::now();
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool followed = false;
    std::function<void()> then;
};

bool JournalLibrary::awayFromWindow(std::function<void()> work, std::function<void()> then) {
    auto piece = std::make_shared<AwayWork>();
    piece->then = std::move(then);
    awayWork.push_back(piece);
    writer->submitTask([this, piece, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception&) {
            // The work says its own outcome; nothing may leave the writer's thread.
        }
        {
            std::lock_guard lock(piece->mutex);
            piece->done = true;
        }
        piece->answered.notify_all();
        QMetaObject::invokeMethod(this, [this] { followAwayWork(); }, Qt::QueuedConnection);
    });
    {
        std::unique_lock lock(piece->mutex);
        if (answerWithin.count() < 0)
            piece->answered.wait(lock, [&] { return piece->done; });
        else
            piece->answered.wait_for(lock, answerWithin, [&] { return piece->done; });
    }
    followAwayWork();
    if (piece->followed)
        return true;
    if (!awayUnanswered) {
        awayUnanswered = true;
        emit savedStateChanged();
    }
    if (!unansweredTimer.isActive())
        unansweredTimer.start(kSavingShownAfter);
    return false;
}

void JournalLibrary::followAwayWork() {
    // A `then` may hand over more work: the loop below follows it too, in its turn.
    if (followingAwayWork)
        return;
    {
        const QScopedValueRollback following(followingAwayWork, true);
        while (!awayWork.empty()) {
            const std::shared_ptr<AwayWork> piece = awayWork.front();
            {
                std::lock_guard lock(piece->mutex);
                if (!piece->done)
                    break;
            }
            awayWork.pop_front();
            piece->followed = true;
            if (auto then = std::exchange(piece->then, nullptr))
                then();
        }
    }
    if (awayWork.empty()) {
        bool changed = std::exchange(awayUnanswered, false);
        // Nothing of the journal's own is waiting either: the disk has answered everything.
        if (writeUnanswered && submittedWrite <= takenWrite) {
            writeUnanswered = false;
            changed = true;
        }
        if (changed)
            emit savedStateChanged();
    }
    advanceJournalChange();
}

void JournalLibrary::stampActiveJournal() {
    if (catalogReadOnly())
        return;
    for (auto& info : catalog.journals) {
        if (info.id == catalog.activeJournalID) {
            info.updatedAt = nowTp();
            catalogDueWithWrite = true;
            emit journalsChanged();
            return;
        }
    }
}

// The one place text edits are timed: each waits for a pause in the typing, but none for longer than
// the ceiling, so a crash during steady typing loses its last two seconds at most.
void JournalLibrary::schedulePersist() {
    if (isReadOnly())
        return;
    if (!dirty || !unsavedSince.isValid())
        unsavedSince.start();
    dirty = true;
    ++editSerial;
    ownEditsSinceWrite = true;
    const qint64 untilCeiling = kSaveCeilingMs - unsavedSince.elapsed();
    persistTimer.start(int(std::clamp<qint64>(untilCeiling, 0, kSaveDelayMs)));
    emit journalContentChanged();
}

void JournalLibrary::takeViewEdits() {
    if (takingViewEdits || !takesFieldWords())
        return;
    const QScopedValueRollback taking(takingViewEdits, true);
    emit commitFieldsRequested();
    // A tag kept while typed whose field did not commit it (it lost its item): it is finished now.
    settleTypedTags();
}

JournalLibrary::FieldsRenewal::FieldsRenewal(JournalLibrary& library) : library(library) {
    if (library.fieldsRenewing == 0)
        library.takeViewEdits();
    ++library.fieldsRenewing;
}

JournalLibrary::FieldsRenewal::~FieldsRenewal() {
    if (--library.fieldsRenewing == 0)
        emit library.fieldsRenewed();
}

void JournalLibrary::flushNow() {
    takeViewEdits();
    // A picture is named by its item only once its own write has answered: taken in first, the words
    // written now name it, rather than losing it to a quit that follows.
    // Each is awaited as a journal write is, for at most a flush's limit after it was handed over.
    if (!awayWork.empty()) {
        for (const auto& piece : awayWork) {
            std::unique_lock lock(piece->mutex);
            piece->answered.wait_until(lock, piece->handedOver + kFlushGivesUpAfter, [&] { return piece->done; });
        }
        followAwayWork();
    }
    writePendingEditsWithin();
}

void JournalLibrary::flushForQuit() {
    flushNow();
    // The journals put back a moment ago (their drive plugged in again) are looked for now rather
    // than at the next try, which a quit does not wait for.
    if (holdsUnwritableEdits() && folderSide->takeUpJournalsComeBackNow())
        flushNow();
    // A step that answered hands on the next: waited for in turn, until one has gone unanswered for a
    // flush's limit.
    while ((journalChange || exportsUnderWay > 0) && !awayWork.empty() &&
           norvel::JournalWriter::Clock::now() - awayWork.front()->handedOver < kFlushGivesUpAfter)
        flushNow();
}

void JournalLibrary::writePendingEditsWithin() {
    const std::uint64_t handedOverBefore = submittedWrite;
    writePendingEdits();
    // A write under way with every edit is awaited rather than repeated; when it turns out to have
    // failed, the edits are written once more now: what made it fail may have passed, and a quit
    // that follows would drop them.
    const bool awaitedOnly = submittedWrite == handedOverBefore && submittedWrite > takenWrite;
    waitForWritesUnlessStuck();
    if (takeInChangedJournal())
        waitForWritesUnlessStuck();
    if (awaitedOnly && submittedWrite <= takenWrite && dirty && !saveError.empty()) {
        writePendingEdits();
        waitForWritesUnlessStuck();
    }
}

void JournalLibrary::writePendingEdits() {
    persistTimer.stop();
    if (dirty)
        writeActive();
}

bool JournalLibrary::persistActive(bool own) {
    if (!store || isReadOnly())
        return false;
    dirty = true;
    ++editSerial;
    ownEditsSinceWrite = ownEditsSinceWrite || own;
    writeActive();
    return true;
}

void JournalLibrary::writeActive() {
    // Not isReadOnly: an import about to begin has the edits before it written.
    if (!storeTakesWrites())
        return;
    // The write under way holds every edit: its outcome is awaited rather than a second write.
    if (submittedWrite > takenWrite && submittedEdits == editSerial)
        return;
    // Tried now: the clock starts again with the next edit (a failed write is retried on a timer of its own).
    unsavedSince.invalidate();
    if (store->persistDisabled) {
        // Nothing is written, and nothing is pending either.
        dirty = false;
        saveError.clear();
        emit savedStateChanged();
        return;
    }
    auto job = store->prepareWrite();
    if (!job)
        return;
    for (const auto& change : pendingImages)
        if (change.attached)
            job->flushFirst.push_back(change.path);
    if (catalogDueWithWrite && !catalogReadOnly()) {
        catalogDueWithWrite = false;
        std::lock_guard lock(catalogWrites->mutex);
        catalogWrites->withWrite = CatalogWrites::Due{++catalogWrites->handedOver, catalog, filePaths().root};
    }
    // Each save writes the catalog due with it, or looks at the one there: another hand's (a sync
    // client's) is read at once, not at this computer's next change to the list. A job replaced before
    // it is written leaves the catalog due to the next.
    if (!catalogReadOnly())
        job->afterWritten = [this, writes = catalogWrites, files = filePaths()] {
            std::lock_guard lock(writes->mutex);
            auto due = std::exchange(writes->withWrite, std::nullopt);
            // A catalog handed over since and written holds this one's stamp already; one handed over for
            // another journals' folder went with the write it came with.
            if (due && (writes->writtenUpTo > due->number || due->root != files.root))
                due.reset();
            if (due) {
                writes->leaveOutGone(due->snapshot);
                std::string failure;
                if (norvel::persistCatalog(files, due->snapshot, writes->known, &failure))
                    writes->writtenUpTo = due->number;
                else
                    catalogWriteRefused(failure);
            } else {
                lookAtCatalogLocked(*writes, files);
            }
        };
    submittedEdits = editSerial;
    // The texts themselves, not the list the store goes on changing in place: the writer copies them.
    job->keepTexts = true;
    submittedWrite = writer->submit(std::move(*job));
    if (!folderSide->rescuedInMemory.empty() && folderSide->rescueWrite == 0)
        folderSide->rescueWrite = submittedWrite;
    if (!unansweredTimer.isActive())
        unansweredTimer.start(kSavingShownAfter);
    if (ownEditsSinceWrite) {
        ownEditsSinceWrite = false;
        ownEditWrite = submittedWrite;
        if (unannouncedOwnWrite == 0)
            unannouncedOwnWrite = submittedWrite;
    }
    for (auto& change : pendingImages)
        if (change.write == 0)
            change.write = submittedWrite;
    for (auto& record : pendingSyncedWrites)
        if (record.write == 0)
            record.write = submittedWrite;
}

void JournalLibrary::writeFinished(const norvel::JournalFileStore::WriteResult& result, bool tell) {
    // Outcomes arrive in order; one already taken in by a wait arrives again through the queue.
    if (result.serial <= takenWrite)
        return;
    takenWrite = result.serial;
    // An outcome is in: the page says what it was. A write after it is timed afresh.
    writeUnanswered = false;
    if (submittedWrite > takenWrite && !unansweredTimer.isActive())
        unansweredTimer.start(kSavingShownAfter);
    // Every write holds all that came before it: this one answers for the trader's edits handed over
    // up to it.
    if (unannouncedOwnWrite != 0 && result.serial >= unannouncedOwnWrite) {
        unannouncedOwnWrite = ownEditWrite > result.serial ? ownEditWrite : 0;
        announceWritten = true;
    }
    if (!store)
        return;
    store->finishWrite(result);
    noteWriteKnown(result);
    if (!result.written) {
        if (result.changedOnDisk)
            journalChangedOnDisk = true;
        // Keep the edits pending and the page saying it failed; they are tried again without a key,
        // one write at a time.
        saveError = result.failure;
        dirty = true;
        retryTimer.start();
        if (saveError.find(std::strerror(EROFS)) != std::string::npos)
            folderState.meet(FolderEvent::writeRefusedReadOnly);
        // The journal's folder gone, not the drive: deleted by another hand, perhaps.
        if (saveError == norvel::JournalFileStore::folderMissingFailure)
            QMetaObject::invokeMethod(this, &JournalLibrary::lookForShownJournalGone, Qt::QueuedConnection);
    } else {
        saveError.clear();
        folderState.meet(FolderEvent::writeSucceeded);
        // Only the newest write, made after the last edit, leaves nothing pending.
        if (result.serial == submittedWrite && submittedEdits == editSerial)
            dirty = false;
        if (!store->readOnly)
            savedState = kSavedText;
        // The first start's catalog that could not be written (a full disk) is written with the first
        // words that can be: without it the next start would not find this journal.
        if (std::exchange(seedCatalogPending, false))
            storeSeedCatalog();
        if (folderSide->rescueWrite != 0 && result.serial >= folderSide->rescueWrite)
            folderSide->rescuedWordsWritten();
    }
    settlePendingChanges(result);
    if (!tell)
        return;
    emit savedStateChanged();
    if (std::exchange(announceWritten, false))
        emit journalContentChanged();
    advanceJournalChange();
}

bool JournalLibrary::takeInChangedJournal() {
    if (!std::exchange(journalChangedOnDisk, false) || !store || store->readOnly)
        return false;
    // Whatever the fields still hold is the trader's too.
    takeViewEdits();
    // One that cannot be read as a journal is not written over: the words wait, and the next try reads it again.
    const auto changed = store->readChangedPrimary();
    if (!changed)
        return false;
    if (!changed->same) {
        // Their words may be merged into the item being typed in: its field shows the merge after.
        const FieldsRenewal renewal(*this);
        const auto bases = store->known().bases();
        norvel::JournalMergeTally tally;
        std::vector<JournalEntry> merged;
        if (bases && (bases->versions(store->knownAs()) > 0 || changed->base)) {
            // Every version written or read here for weeks, on the own disk: what the file descends from is among them.
            merged = bases->merge(store->knownAs(), store->entries, changed->theirs,
                                  changed->base ? &*changed->base : nullptr, nowTp(), &tally);
        } else {
            if (!std::exchange(earlierVersionsRead, true)) {
                const auto earlier = store->earlierVersions();
                for (auto version = earlier.rbegin(); version != earlier.rend(); ++version)
                    activeVersions.addOlder(activeVersions.textsSharedWithKept(*version));
            }
            const norvel::JournalVersions::Days seen(activeVersions);
            merged = norvel::JournalEntryMerge::mergeJournal(
                store->entries, changed->theirs,
                [&](const norvel::Uuid& id) {
                    norvel::JournalEntryMerge::DayLineage lineage;
                    for (const auto& day : seen.of(id))
                        lineage.push_back(day ? std::optional(norvel::JournalDayPrint::of(*day)) : std::nullopt);
                    return lineage;
                },
                nullptr, &tally);
        }
        journalMergeTally += tally;
        // What was read is a version known here from now on: a later file may descend from it.
        releaseOnWriter(activeVersions.add(norvel::JournalVersions::textsOf(changed->theirs)));
        norvel::JournalFileStore::sortNewestFirst(merged);
        store->entries = std::move(merged);
        store->forgetEncodedEntries();
        journalMergedFromDisk = true;
        emit bannersChanged();
        ensureSelection();
        showStructuralChange();
    }
    return persistActive(false);
}

void JournalLibrary::releaseOnWriter(std::vector<norvel::JournalVersions::Texts> texts) {
    // Letting go of a whole version touches every day's text: done where the writes are made.
    if (texts.empty())
        return;
    if (writer)
        writer->submitTask([gone = std::move(texts)] {});
}

void JournalLibrary::noteWriteKnown(const norvel::JournalFileStore::WriteResult& result) {
    if (result.written && result.writtenTexts) {
        activeKnownTexts = result.writtenTexts;
        releaseOnWriter(activeVersions.add(activeKnownTexts));
    }
}

QString JournalLibrary::waitingEditsJournal() const {
    return holdsUnwritableEdits() ? activeJournalName() : QString();
}

void JournalLibrary::settlePendingChanges(const norvel::JournalFileStore::WriteResult& result) {
    settleImports(result);
    const auto decided = [&](std::uint64_t write) { return write != 0 && write <= result.serial; };
    if (!result.written) {
        // The stamp of a picture's change goes with the next write.
        if (!pendingImages.empty())
            catalogDueWithWrite = true;
        // The synced changes this write held are taken back; the engine is told and fetches them again.
        std::vector<SyncedWrite> failed = takeDecided(pendingSyncedWrites, decided);
        for (auto it = failed.rbegin(); it != failed.rend(); ++it)
            takeBack(*it);
        return;
    }
    std::erase_if(pendingSyncedWrites, [&](const SyncedWrite& record) { return decided(record.write); });
    const std::vector<ImageChange> settled = takeDecided(pendingImages, decided);
    for (const auto& change : settled) {
        if (change.attached)
            continue;
        // journal.json no longer names it: the file goes, unless the journal names it again since
        // (a sync brought it back) or a change of it waits for a write of its own.
        const bool stillWanted =
            std::any_of(pendingImages.begin(), pendingImages.end(),
                        [&](const ImageChange& other) { return other.name == change.name; }) ||
            std::any_of(store->entries.begin(), store->entries.end(), [&](const JournalEntry& entry) {
                return std::any_of(entry.items.begin(), entry.items.end(), [&](const JournalItem& item) {
                    return std::find(item.imageFilenames.begin(), item.imageFilenames.end(), change.name) !=
                           item.imageFilenames.end();
                });
            });
        if (!stillWanted) {
            std::error_code ignored;
            fs::remove(change.path, ignored);
        }
    }
}

void JournalLibrary::forgetPendingChanges() {
    pendingImages.clear();
    pendingSyncedWrites.clear();
    // An import still waiting hears that its days did not reach this journal's file.
    for (const auto& import : std::exchange(pendingImports, {}))
        emit positionEntriesWritten(import.write, false);
}

void JournalLibrary::waitForWrites() {
    if (!writer || submittedWrite <= takenWrite)
        return;
    awaitingWriter.store(true, std::memory_order_release);
    writer->waitIdle();
    awaitingWriter.store(false, std::memory_order_release);
    // Every outcome in turn (a failed write among them takes back the synced changes it held), the
    // views told once.
    const auto results = writer->finishedAfter(takenWrite);
    for (std::size_t i = 0; i < results.size(); ++i)
        writeFinished(results[i], i + 1 == results.size());
}

void JournalLibrary::waitForWritesUnlessStuck() {
    if (!writer || submittedWrite <= takenWrite)
        return;
    // Not marked as awaited: the outcome of a write this wait gives up on must still be posted.
    const bool idle = writer->waitIdleUnlessStuck(kFlushGivesUpAfter);
    const auto results = writer->finishedAfter(takenWrite);
    for (std::size_t i = 0; i < results.size(); ++i)
        writeFinished(results[i], i + 1 == results.size());
    if (!idle && submittedWrite > takenWrite && !std::exchange(writeUnanswered, true))
        emit savedStateChanged();
}

bool JournalLibrary::waitForWriterBriefly() {
    const auto now = norvel::JournalWriter::Clock::now();
    auto deadline = now + answerWithin;
    if (answerWithin.count() < 0) {
        // Waiting as long as it takes: as a flush does, until a write has gone unanswered too long.
        const auto since = writer->busySince();
        deadline = since ? *since + kFlushGivesUpAfter : now;
    }
    const bool idle = writer->waitIdleUntil(deadline);
    const auto results = writer->finishedAfter(takenWrite);
    for (std::size_t i = 0; i < results.size(); ++i)
        writeFinished(results[i], i + 1 == results.size());
    followAwayWork();
    if (!idle && answerWithin.count() < 0 && submittedWrite > takenWrite && !std::exchange(writeUnanswered, true))
        emit savedStateChanged();
    return idle;
}

void JournalLibrary::lookForUnansweredWrite() {
    const auto since = writer ? writer->busySince() : std::nullopt;
    // An idle writer's outcome is on its way.
    if (!since || (submittedWrite <= takenWrite && awayWork.empty()) || writeUnanswered)
        return;
    const auto waited = norvel::JournalWriter::Clock::now() - *since;
    if (waited < kSavingShownAfter) {
        unansweredTimer.start(std::chrono::ceil<std::chrono::milliseconds>(kSavingShownAfter - waited));
        return;
    }
    writeUnanswered = true;
    emit savedStateChanged();
    // A journal change waiting for it gives up.
    advanceJournalChange();
}

bool JournalLibrary::letWriterFinish() {
    if (writer && !writer->waitIdleUnlessStuck(kFlushGivesUpAfter))
        return false;
    // The start's read, waiting for a drive that does not answer, holds nothing typed: the journals
    // were not shown until it answered.
    return !earlyRead.valid() || earlyRead.wait_for(kFlushGivesUpAfter) == std::future_status::ready;
}

void JournalLibrary::settleWriter() {
    if (!writer || submittedWrite <= takenWrite)
        return;
    awaitingWriter.store(true, std::memory_order_release);
    const auto result = writer->waitIdle();
    awaitingWriter.store(false, std::memory_order_release);
    if (result && result->serial > takenWrite) {
        takenWrite = result->serial;
        writeUnanswered = false;
        if (store) {
            store->finishWrite(*result);
            noteWriteKnown(*result);
        }
    }
}

void JournalLibrary::touchActiveJournalMetadata() {
    if (catalogReadOnly())
        return;
    for (auto& info : catalog.journals) {
        if (info.id == catalog.activeJournalID) {
            info.updatedAt = nowTp();
            writeCatalog();
            emit journalsChanged();
            return;
        }
    }
}

void JournalLibrary::rebuildAfterStructuralChange(std::optional<norvel::Uuid> onlyDay) {
    // The views may make their items afresh: a field's words not handed over yet would go with them.
    takeViewEdits();
    showStructuralChange(onlyDay);
}

void JournalLibrary::showStructuralChange(std::optional<norvel::Uuid> onlyDay) {
    if (onlyDay) {
        dayAddedOrRemoved(*onlyDay);
        dayTagsChanged(*onlyDay, findEntry(*onlyDay));
    } else {
        invalidateDaysCache();
        journalTagsChanged();
    }
    emit journalsChanged();
    announceTags();
    emit daysChanged();
    emit itemsChanged();
    emit calendarChanged();
    emit selectionChanged();
    emit savedStateChanged();
}

QString JournalLibrary::saveFailureText() const {
    return tr2("保存失败：", "Save failed: ") + lastSaveError();
}

QString JournalLibrary::lastSaveError() const {
    if (writeUnanswered)
        return tr2("磁盘没有响应", "the disk does not answer");
    // The other journals at the path are the trader's own, changed on another computer.
    if (saveError == norvel::JournalsFolder::coveredFailure && folderSide->otherSet &&
        folderSide->otherSet->ownChanged)
        return journalsFolderOnADrive(true)
                   ? tr2("你磁盘上的日记本在别处被改过，合并之前没有写到那里",
                         "your drive's journals were changed elsewhere; nothing is written there until they are merged")
                   : tr2("你的日记本在别处被改过，合并之前没有写到那里",
                         "your journals were changed elsewhere; nothing is written there until they are merged");
    // Covered: other journals lie at the path, which is there.
    return systemReason(saveError, journalsFolderOnADrive(saveError == norvel::JournalsFolder::coveredFailure));
}

QString JournalLibrary::lastSaveSystemError() const {
    if (writeUnanswered)
        return QStringLiteral("the disk does not answer");
    return fromSystem(saveError);
}

QString JournalLibrary::pageSavedState() const {
    // Never "saved" for words whose write has not answered: the outcome says which it is.
    if (storeTakesWrites() && (writeUnanswered || awayUnanswered || changeUnderWayIs(JournalChange::Kind::import)))
        return tr2("正在保存…", "Saving…");
    if (!saveError.empty() && !isReadOnly())
        return saveFailureText();
    if (isEnglish()) {
        if (isReadOnly())
            return QStringLiteral("Read-only");
        if (savedState == kSavedText)
            return QStringLiteral("Saved");
        // The raw state holds Chinese words only; never show them in English.
        return savedState == kReadOnlyText ? QStringLiteral("Read-only") : QString();
    }
    if (isReadOnly())
        return kReadOnlyText;
    return savedState;
}

// ---------------------------------------------------------------------------------------------
// Small accessors and layout

QString JournalLibrary::activeJournalId() const {
    if (catalog.journals.empty())
        return {};
    return idText(catalog.activeJournalID);
}

QString JournalLibrary::activeJournalName() const {
    for (const auto& info : catalog.journals)
        if (info.id == catalog.activeJournalID)
            return fromUtf8(info.name);
    return {};
}

bool JournalLibrary::hasJournal(const Uuid& id) const {
    return std::any_of(catalog.journals.begin(), catalog.journals.end(),
                       [&](const auto& info) { return info.id == id; });
}

std::vector<Uuid> JournalLibrary::journalIds() const {
    std::vector<Uuid> ids;
    ids.reserve(catalog.journals.size());
    for (const auto& info : catalog.journals)
        ids.push_back(info.id);
    return ids;
}

bool JournalLibrary::isReadOnly() const {
    // An import replaces the journal whole: nothing typed meanwhile could be kept.
    // So does a deletion of it.
    return catalogReadOnly() || (store && store->readOnly) ||
           changeUnderWayIs(JournalChange::Kind::import) || deletingActiveJournal();
}

void JournalLibrary::setColumnMode(int mode) {
    const int clamped = std::clamp(mode, 0, 2);
    if (clamped == m_columnMode)
        return;
    m_columnMode = clamped;
    emit layoutChanged();
}

void JournalLibrary::cycleColumns() {
    setColumnMode((m_columnMode + 1) % 3);
}

void JournalLibrary::setInspectorVisible(bool visible) {
    if (visible == m_inspectorVisible)
        return;
    m_inspectorVisible = visible;
    emit layoutChanged();
}

void JournalLibrary::toggleInspector() {
    setInspectorVisible(!m_inspectorVisible);
}

std::optional<std::size_t> JournalLibrary::lastFoundAt(const Uuid& id) const {
    for (const auto& [key, index] : foundAt)
        if (key == id)
            return index;
    return std::nullopt;
}

void JournalLibrary::rememberFoundAt(const Uuid& id, std::size_t index) const {
    for (auto& [key, at] : foundAt) {
        if (key == id) {
            at = index;
            return;
        }
    }
    foundAt[nextFoundAt++ % foundAt.size()] = {id, index};
}

const JournalEntry* JournalLibrary::entryById(const Uuid& id) const {
    if (!store)
        return nullptr;
    const auto& entries = store->entries;
    if (const auto at = lastFoundAt(id); at && *at < entries.size() && entries[*at].id == id)
        return &entries[*at];
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].id == id) {
            rememberFoundAt(id, i);
            return &entries[i];
        }
    }
    return nullptr;
}

JournalEntry* JournalLibrary::findEntry(const Uuid& id) {
    return const_cast<JournalEntry*>(entryById(id));
}

// ---------------------------------------------------------------------------------------------
// Journal list, tags and search

QVariantList JournalLibrary::journals() const {
    QVariantList rows;
    const bool english = isEnglish();
    const QString todayMark = english ? QStringLiteral("NOW") : QStringLiteral("今");
    // While the folder's path leads nowhere its files count as not there, as a drive away leaves them.
    const norvel::JournalPaths files = filePaths();
    const bool away = files.isAway();
    for (const auto& info : catalog.journals) {
        const bool active = info.id == catalog.activeJournalID;
        int entryCount = 0;
        int positionsCount = 0;
        if (active && store) {
            entryCount = int(store->entries.size());
            positionsCount = positionsShown() ? int(positions.size()) : 0;
        } else {
            // A count is kept only with the file it was read from: one taken while the file was not
            // there (its drive away) is read again once it is, though it comes back as it was.
            auto& cache = inactiveCounts[info.id];
            if (const auto modified = away ? std::nullopt : lastWriteTime(files.journalJSON(info.id))) {
                const FileIdentity file = fileIdentity(files.journalJSON(info.id));
                if (*modified != cache.journalModified || file != cache.journalFile) {
                    cache.journalModified = *modified;
                    cache.journalFile = file;
                    cache.entryCount = norvel::JournalFileStore::entryCountOnDisk(files.journalDirectory(info.id));
                }
                entryCount = cache.entryCount;
            } else {
                cache.entryCount = 0;
                cache.journalModified = {};
                cache.journalFile = {};
            }
            if (cache.journalModified == fs::file_time_type{} && !unreadCountsTimer.isActive())
                unreadCountsTimer.start();
            if (const auto modified = lastWriteTime(filePaths().tradingJSON(info.id))) {
                const FileIdentity file = fileIdentity(filePaths().tradingJSON(info.id));
                if (*modified != cache.tradingModified || file != cache.tradingFile) {
                    cache.tradingModified = *modified;
                    cache.tradingFile = file;
                    cache.positionsCount = 0;
                    if (const auto bytes = norvel::readFileBytes(filePaths().tradingJSON(info.id)))
                        if (const auto snapshot = norvel::TradingPositionSnapshot::decode(*bytes))
                            cache.positionsCount = int(snapshot->positions.size());
                }
                positionsCount = cache.positionsCount;
            } else {
                cache.positionsCount = 0;
                cache.tradingModified = {};
                cache.tradingFile = {};
            }
        }

        QString stats;
        if (english) {
            stats = entryCount == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(entryCount);
            if (positionsCount > 0)
                stats += QStringLiteral(" · %1 pos").arg(positionsCount);
        } else {
            stats = QStringLiteral("%1 篇").arg(entryCount);
            if (positionsCount > 0)
                stats += QStringLiteral(" · %1 仓").arg(positionsCount);
        }

        QVariantMap row;
        row.insert(QStringLiteral("id"), idText(info.id));
        row.insert(QStringLiteral("name"), fromUtf8(info.name));
        row.insert(QStringLiteral("entryCount"), entryCount);
        row.insert(QStringLiteral("isActive"), active);
        row.insert(QStringLiteral("positionsCount"), positionsCount);
        row.insert(QStringLiteral("statsText"), stats);
        row.insert(QStringLiteral("todayMark"), todayMark);
        row.insert(QStringLiteral("exchangeBound"), info.exchangeBinding.has_value());
        row.insert(QStringLiteral("venue"), info.exchangeBinding
                                                ? QString::fromLatin1(norvel::toString(info.exchangeBinding->venue))
                                                : QString());
        row.insert(QStringLiteral("accountLabel"),
                   info.exchangeBinding ? fromUtf8(info.exchangeBinding->accountLabel) : QString());
        rows.append(row);
    }
    return rows;
}

// The list shows each tag once, however it is spelt across the journal: trimmed, letters compared
// without their case, in the spelling of its first item in the journal's order, sorted as the
// system's language sorts. A keystroke in a tag field changes one item's tag: the index takes that
// one change in, instead of every item of a thirty-year journal being looked at again.
struct JournalLibrary::TagIndex {
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    struct QStringHash {
        std::size_t operator()(const QString& text) const noexcept { return qHash(text); }
    };

    // A day's id as the key of Qt's hash, which keeps thirty years of days in a few blocks of memory
    // rather than one allocation a day.
    struct DayKey {
        Uuid id;
        friend bool operator==(const DayKey& a, const DayKey& b) noexcept { return a.id == b.id; }
        friend std::size_t qHash(const DayKey& key, std::size_t seed = 0) noexcept {
            std::uint64_t high = 0;
            std::uint64_t low = 0;
            std::memcpy(&high, key.id.bytes.data(), 8);
            std::memcpy(&low, key.id.bytes.data() + 8, 8);
            return std::size_t((high * 0x9E3779B97F4A7C15ull) ^ low ^ (low >> 29)) ^ seed;
        }
    };

    // One tag of the list: the items whose tags fold to it, in each spelling.
    struct Tag {
        QString folded;
        int items = 0;
        std::map<QString, int> spellings; // trimmed spelling -> items
        QString shown;
        bool listed = false;  // in the list as it was last settled
        bool touched = false; // an item of it changed since
    };
    // One tag exactly as an item holds it; a blank one belongs to no tag.
    struct Spelling {
        const std::string* text = nullptr; // the map's own key
        int items = 0;
        QString trimmed;
        Tag* tag = nullptr;
    };

    // Nothing is kept as the journal is: gathered afresh before the next use.
    bool stale = true;
    // The list changed since the views were last told.
    bool changed = false;
    std::unordered_map<std::string, Spelling, TextHash, std::equal_to<>> spellings;
    std::unordered_map<QString, Tag, QStringHash> tags; // by the folded spelling
    // Each day's non-empty tags in the order of its items, to take out what a changed or removed day
    // held: a run of `held`, found by the day's id. Runs left behind by edits are `unused` until the
    // list is packed again.
    struct Run {
        std::uint32_t begin = 0;
        std::uint32_t count = 0;
    };
    QHash<DayKey, Run> days;
    std::vector<Spelling*> held;
    std::size_t unused = 0;
    bool twins = false;
    std::vector<Tag*> touched;
    bool rowsValid = false;
    QLocale rowsLocale;
    QVariantList rows;

    Spelling* add(const std::string& text, bool gathering) {
        auto found = spellings.find(std::string_view(text));
        if (found == spellings.end()) {
            found = spellings.emplace(text, Spelling{}).first;
            Spelling& spelling = found->second;
            spelling.text = &found->first;
            const QString trimmed = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
            if (!trimmed.isEmpty()) {
                const QString folded = trimmed.toLower();
                const auto [tag, made] = tags.try_emplace(folded);
                tag->second.folded = folded;
                spelling.trimmed = trimmed;
                spelling.tag = &tag->second;
                // Gathered in the journal's order, a tag's first item is the one met first.
                if (made && gathering) {
                    tag->second.shown = trimmed;
                    tag->second.listed = true;
                }
            }
        }
        Spelling& spelling = found->second;
        ++spelling.items;
        // A gathering counts each tag's items once it has met them all (`gather`).
        if (spelling.tag && !gathering) {
            ++spelling.tag->items;
            ++spelling.tag->spellings[spelling.trimmed];
            touch(spelling.tag);
        }
        return &spelling;
    }

    void remove(Spelling* spelling) {
        if (Tag* tag = spelling->tag) {
            --tag->items;
            const auto written = tag->spellings.find(spelling->trimmed);
            if (--written->second == 0)
                tag->spellings.erase(written);
            touch(tag);
        }
        if (--spelling->items == 0)
            spellings.erase(spellings.find(std::string_view(*spelling->text)));
    }

    void touch(Tag* tag) {
        if (!tag->touched) {
            tag->touched = true;
            touched.push_back(tag);
        }
    }

    void takeDay(const JournalEntry& entry) {
        if (twins) {
            stale = true;
            return;
        }
        Run& run = days[DayKey{entry.id}];
        std::size_t i = 0;
        bool same = true;
        for (const JournalItem& item : entry.items) {
            if (item.tag.empty())
                continue;
            if (i >= run.count || *held[run.begin + i]->text != item.tag) {
                same = false;
                break;
            }
            ++i;
        }
        if (same && i == run.count)
            return; // a keystroke in a body, a review: the tags are as they were
        // The new ones first: a spelling the day keeps is not let go of and made again.
        std::vector<Spelling*> now;
        now.reserve(entry.items.size());
        for (const JournalItem& item : entry.items)
            if (!item.tag.empty())
                now.push_back(add(item.tag, false));
        for (std::uint32_t k = 0; k < run.count; ++k)
            remove(held[run.begin + k]);
        if (now.size() > run.count) {
            unused += run.count;
            run.begin = std::uint32_t(held.size());
            held.insert(held.end(), now.begin(), now.end());
        } else {
            unused += run.count - now.size();
            std::copy(now.begin(), now.end(), held.begin() + run.begin);
        }
        run.count = std::uint32_t(now.size());
        packIfWasteful();
    }

    void dropDay(const Uuid& id) {
        if (twins) {
            stale = true;
            return;
        }
        const auto found = days.find(DayKey{id});
        if (found == days.end())
            return;
        for (std::uint32_t k = 0; k < found->count; ++k)
            remove(held[found->begin + k]);
        unused += found->count;
        days.erase(found);
        packIfWasteful();
    }

    void packIfWasteful() {
        if (unused < 4096 || unused < held.size() / 2)
            return;
        std::vector<Spelling*> packed;
        packed.reserve(held.size() - unused);
        for (Run& run : days) {
            const std::uint32_t begin = std::uint32_t(packed.size());
            packed.insert(packed.end(), held.begin() + run.begin, held.begin() + run.begin + run.count);
            run.begin = begin;
        }
        held = std::move(packed);
        unused = 0;
    }

    // Tags being typed, by item, as last finished: the list shows them so until their editing ends.
    using Typed = std::map<Uuid, std::string>;
    static const std::string& shownTag(const JournalItem& item, const Typed* typed) {
        if (typed)
            if (const auto found = typed->find(item.id); found != typed->end())
                return found->second;
        return item.tag;
    }

    void gather(const std::vector<JournalEntry>* entries, const Typed* typed) {
        std::vector<QString> before;
        before.reserve(tags.size());
        for (const auto& [folded, tag] : tags)
            if (tag.listed)
                before.push_back(tag.shown);
        touched.clear();
        days.clear();
        held.clear();
        unused = 0;
        twins = false;
        tags.clear();
        spellings.clear();
        if (entries) {
            days.reserve(qsizetype(entries->size()));
            held.reserve(entries->size() * 4);
            // A journal writes a few tags over and over: the last ones met are compared first, before
            // a tag is looked up by its hash.
            std::array<Spelling*, 4> recent{};
            std::size_t next = 0;
            const auto spellingOf = [&](const std::string& text) {
                for (Spelling* spelling : recent) {
                    if (spelling && *spelling->text == text) {
                        ++spelling->items;
                        return spelling;
                    }
                }
                Spelling* spelling = add(text, true);
                recent[next++ % recent.size()] = spelling;
                return spelling;
            };
            for (const JournalEntry& entry : *entries) {
                Run run{std::uint32_t(held.size()), 0};
                for (const JournalItem& item : entry.items)
                    if (const std::string& tag = shownTag(item, typed); !tag.empty())
                        held.push_back(spellingOf(tag));
                if (const auto twin = days.constFind(DayKey{entry.id}); twin != days.constEnd()) {
                    // Two days of one id, which only a damaged file holds: both are counted, and any
                    // change of either has every tag gathered again.
                    twins = true;
                    for (std::uint32_t k = 0; k < twin->count; ++k) {
                        Spelling* spelling = held[twin->begin + k];
                        held.push_back(spelling);
                    }
                    unused += twin->count;
                }
                run.count = std::uint32_t(held.size()) - run.begin;
                days.insert(DayKey{entry.id}, run);
            }
        }
        for (auto& [text, spelling] : spellings) {
            if (spelling.tag) {
                spelling.tag->items += spelling.items;
                spelling.tag->spellings[spelling.trimmed] += spelling.items;
            }
        }
        stale = false;
        std::vector<QString> after;
        after.reserve(tags.size());
        for (const auto& [folded, tag] : tags)
            after.push_back(tag.shown);
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        if (before != after)
            listChanged();
    }

    // The spelling of the tag's first item in the journal's order, for a tag spelt more than one way.
    QString firstSpelling(const Tag& tag, const std::vector<JournalEntry>& entries,
                          const Typed* typed) const {
        for (const JournalEntry& entry : entries) {
            for (const JournalItem& item : entry.items) {
                const std::string& text = shownTag(item, typed);
                if (text.empty())
                    continue;
                const auto found = spellings.find(std::string_view(text));
                if (found != spellings.end() && found->second.tag == &tag)
                    return found->second.trimmed;
            }
        }
        return tag.spellings.begin()->first;
    }

    void settle(const std::vector<JournalEntry>* entries, const Typed* typed) {
        if (stale) {
            gather(entries, typed);
            return;
        }
        for (Tag* tag : std::exchange(touched, {})) {
            tag->touched = false;
            if (tag->items == 0) {
                if (tag->listed)
                    listChanged();
                const QString folded = tag->folded; // not the key of the node erased
                tags.erase(folded);
                continue;
            }
            const QString shown = tag->spellings.size() == 1 || !entries
                                      ? tag->spellings.begin()->first
                                      : firstSpelling(*tag, *entries, typed);
            if (!tag->listed || shown != tag->shown)
                listChanged();
            tag->shown = shown;
            tag->listed = true;
        }
    }

    void listChanged() {
        changed = true;
        rowsValid = false;
    }
};
void JournalLibrary::TagIndexDeleter::operator()(TagIndex* index) const {
    delete index;
}

JournalLibrary::TagIndex& JournalLibrary::keptTags() const {
    if (!tagIndex)
        tagIndex.reset(new TagIndex);
    return *tagIndex;
}

void JournalLibrary::dayTagsChanged(const Uuid& day, const JournalEntry* entry) {
    TagIndex& index = keptTags();
    if (index.stale)
        return; // gathered whole before the next use
    JournalEntry copy;
    if (entry)
        index.takeDay(shownDay(*entry, copy));
    else
        index.dropDay(day);
}

void JournalLibrary::journalTagsChanged() {
    keptTags().stale = true;
}

void JournalLibrary::announceTags(bool always) {
    TagIndex& index = keptTags();
    // With no view on the list (a start to the tray, a sync while the window is closed), the tags are
    // gathered when one first reads them, not now.
    static const QMetaMethod announcement = QMetaMethod::fromSignal(&JournalLibrary::tagsChanged);
    if (index.stale && !isSignalConnected(announcement))
        return;
    index.settle(store ? &store->entries : nullptr, typedTags.empty() ? nullptr : &typedTags);
    if (std::exchange(index.changed, false) || always)
        emit tagsChanged();
}

QVariantList JournalLibrary::tags() const {
    TagIndex& index = keptTags();
    index.settle(store ? &store->entries : nullptr, typedTags.empty() ? nullptr : &typedTags);
    const QLocale locale; // the system's language, whose order the list follows
    if (index.rowsValid && index.rowsLocale == locale)
        return index.rows;
    std::vector<QString> shown;
    shown.reserve(index.tags.size());
    for (const auto& [folded, tag] : index.tags)
        shown.push_back(tag.shown);
    QCollator collator(locale);
    // Tags the language sorts alike keep one order, whatever order they are kept in.
    std::sort(shown.begin(), shown.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    QVariantList rows;
    rows.reserve(qsizetype(shown.size()));
    for (const auto& tag : shown)
        rows.append(QVariantMap{{QStringLiteral("tag"), tag}});
    index.rows = rows;
    index.rowsLocale = locale;
    index.rowsValid = true;
    return rows;
}

void JournalLibrary::setSearchText(const QString& text) {
    if (text == m_searchText)
        return;
    takeViewEdits(); // a field the search hides goes with its text
    m_searchText = text;
    searchDays(); // the days are as they were: only the search changed
    emit searchTextChanged();
    emit daysChanged();
    emit itemsChanged();
    ensureSelection();
    emit selectionChanged();
}

bool JournalLibrary::entryMatchesSearch(const JournalEntry& entry) const {
    const QString query = m_searchText.trimmed();
    if (query.isEmpty())
        return true;
    return entryMatchesSearch(entry, query, query.toCaseFolded().toStdString());
}

bool JournalLibrary::entryMatchesSearch(const JournalEntry& entry, const QString& query,
                                        std::string_view folded) const {
    // The list's search has folded the day's texts already, usually: the selection that follows a
    // search looks through the days it found nothing in without folding them again.
    if (const auto kept = keptDayMatches(entry, folded))
        return *kept;
    if (contains(entry.title, query))
        return true;
    return std::any_of(entry.items.begin(), entry.items.end(),
                       [&](const JournalItem& item) { return itemMatchesSearch(entry, item); });
}

bool JournalLibrary::itemMatchesSearch(const JournalEntry& entry, const JournalItem& item) const {
    const QString query = m_searchText.trimmed();
    if (query.isEmpty())
        return true;
    return contains(entry.title, query) || contains(item.tag, query) || contains(item.body, query) ||
           (item.review && contains(item.review->note, query));
}

void JournalLibrary::ensureSelection(bool onlyRemoved) {
    if (!store) {
        m_selectedEntryId.clear();
        return;
    }
    const QString query = m_searchText.trimmed();
    const std::string folded = query.toCaseFolded().toStdString();
    // After days were only removed, the days the search finds are read from the list's kept texts
    // at once; a look-up and a comparison per day of the journal cost a long one milliseconds.
    std::optional<std::vector<norvel::Uuid>> finding =
        query.isEmpty() || !onlyRemoved ? std::nullopt : keptDaysFinding(folded);
    if (finding)
        std::sort(finding->begin(), finding->end());
    const auto matches = [&](const JournalEntry& entry) {
        if (query.isEmpty())
            return true;
        if (finding)
            return std::binary_search(finding->begin(), finding->end(), entry.id);
        return entryMatchesSearch(entry, query, folded);
    };
    if (!m_selectedEntryId.isEmpty()) {
        if (const auto id = parseUuid(m_selectedEntryId)) {
            for (const auto& entry : store->entries)
                if (entry.id == *id && matches(entry))
                    return;
        }
    }
    for (const auto& entry : store->entries) {
        if (matches(entry)) {
            m_selectedEntryId = idText(entry.id);
            return;
        }
    }
    m_selectedEntryId.clear();
}

void JournalLibrary::reloadTradingPositions(bool showBefore) {
    positions.clear();
    positionKeys.clear();
    positionMapCache.clear();
    tallyCache.reset();
    positionsByDay.reset();
    monthTallies.reset();
    forgetDayRows(); // the rows show the positions
    positionsRead = false;
    showBeforePositions = showBefore;
    if (positionsReading.valid())
        abandonedReads.push_back(std::move(positionsReading));
    std::erase_if(abandonedReads, [](const std::future<ReadPositions>& read) {
        return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (catalog.journals.empty())
        return;
    // The library waits for every read before it goes, so the read may post back to it.
    const quint64 number = ++positionsReadNumber;
    positionsReading = std::async(std::launch::async, [this, number, files = filePaths(), id = catalog.activeJournalID] {
        const fs::path file = files.tradingJSON(id);
        ReadPositions read = readPositions(file);
        QMetaObject::invokeMethod(this, [this, number] { positionsArrived(number); }, Qt::QueuedConnection);
        return read;
    });
}

bool JournalLibrary::positionsShown() const {
    if (positionsRead)
        return true;
    if (!waitsForPositions && showBeforePositions && positionsReading.valid() &&
        positionsReading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        shownWithoutPositions = true;
        return false;
    }
    ensurePositions();
    return true;
}

void JournalLibrary::positionsArrived(quint64 read) {
    if (read != positionsReadNumber)
        return; // a read of a journal bound before
    ensurePositions(); // the read has posted this as its last step: at most a moment's wait
    if (!shownWithoutPositions)
        return;
    shownWithoutPositions = false;
    positionMapCache.clear();
    forgetDayRows();
    emit daysChanged();
    emit itemsChanged();
    emit calendarChanged();
    emit selectionChanged();
    emit journalsChanged();
    emit positionsShown();
}

JournalLibrary::ReadPositions JournalLibrary::readPositions(const std::filesystem::path& file) {
    ReadPositions read;
    try {
        if (const auto bytes = norvel::readFileBytes(file))
            if (auto snapshot = norvel::TradingPositionSnapshot::decode(*bytes))
                read.positions = std::move(snapshot->positions);
    } catch (const std::exception&) {
        read.positions.clear(); // an unreadable file shows no positions, as before
    }
    read.keys.reserve(read.positions.size());
    for (const auto& position : read.positions)
        read.keys.push_back(QString::fromStdString(positionDayKey(position.openTime)));
    indexPositions(read);
    return read;
}

void JournalLibrary::ensurePositions() const {
    if (positionsRead)
        return;
    positionsRead = true;
    if (!positionsReading.valid() && catalog.journals.empty())
        return;
    ReadPositions read = positionsReading.valid() ? positionsReading.get()
                                                  : readPositions(filePaths().tradingJSON(catalog.activeJournalID));
    if (catalog.journals.empty())
        return; // the catalog became unreadable since the journal was bound
    positions = std::move(read.positions);
    positionKeys = std::move(read.keys);
    tallyCache = std::move(read.tallies);
    positionsByDay = std::move(read.byDay);
    monthTallies = std::move(read.months);
}

// ---------------------------------------------------------------------------------------------
// Dates and labels

TimePoint JournalLibrary::nowTp() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

int JournalLibrary::tzOffsetSeconds() {
    return QDateTime::currentDateTime().offsetFromUtc();
}

QDate JournalLibrary::dateOf(TimePoint time) {
    return QDateTime::fromSecsSinceEpoch(norvel::unixFromTime(time), Qt::LocalTime).date();
}

TimePoint JournalLibrary::startOfDay(const QDate& date) {
    return norvel::timeFromUnix(date.startOfDay(Qt::LocalTime).toSecsSinceEpoch());
}

std::string JournalLibrary::dayKeyOfTime(TimePoint time) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(norvel::unixFromTime(time), Qt::LocalTime);
    return norvel::JournalDayKey::make(time, local.offsetFromUtc());
}

std::string JournalLibrary::dayKeyOf(const QDate& date) {
    return dayKeyOfTime(startOfDay(date));
}

std::pair<QDate, std::int32_t> JournalLibrary::localDateAndOffset(std::int64_t seconds) {
    // Straight from the C library, as QDateTime reads it in this range: QDateTime's round trip
    // through mktime cost five microseconds an instant, half a second over a long trading history.
    if (seconds >= 0 && seconds < std::int64_t{1} << 31) {
        const std::time_t instant = std::time_t(seconds);
        std::tm local{};
        tzset(); // a zone changed since is followed, as QDateTime follows it
        if (localtime_r(&instant, &local))
            return {QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday), std::int32_t(local.tm_gmtoff)};
    }
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    return {local.date(), local.offsetFromUtc()};
}

std::string JournalLibrary::positionDayKey(std::int64_t openTimeMs) {
    const std::int64_t seconds = openTimeMs / 1000;
    return norvel::JournalDayKey::make(norvel::timeFromUnix(seconds), localDateAndOffset(seconds).second);
}

QString JournalLibrary::weekdayName(const QDate& date) {
    static const char* const kNames[8] = {"", "周一", "周二", "周三", "周四", "周五", "周六", "周日"};
    static const char* const kNamesEn[8] = {"", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (!date.isValid())
        return {};
    const int day = date.dayOfWeek();
    return isEnglish() ? QString::fromLatin1(kNamesEn[day]) : QString::fromUtf8(kNames[day]);
}

QString JournalLibrary::monthLabel(int month) {
    static const char* const kNames[13] = {"",     "一月", "二月", "三月", "四月",   "五月",  "六月",
                                           "七月", "八月", "九月", "十月", "十一月", "十二月"};
    static const char* const kNamesEn[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month < 1 || month > 12)
        return {};
    return isEnglish() ? QString::fromLatin1(kNamesEn[month]) : QString::fromUtf8(kNames[month]);
}

QString JournalLibrary::bigDateLabel(const QDate& date) {
    if (isEnglish())
        return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, QStringLiteral("MMM d"));
    return QStringLiteral("%1月%2日").arg(date.month()).arg(date.day());
}

QString JournalLibrary::todayDateLabel() const {
    return bigDateLabel(QDate::currentDate());
}

QString JournalLibrary::todayWeekday() const {
    return weekdayName(QDate::currentDate());
}

QString JournalLibrary::todayLunar() const {
    return norvel::lunarLine(QDate::currentDate());
}

bool JournalLibrary::todayIsWeekend() const {
    return QDate::currentDate().dayOfWeek() >= 6;
}

QString JournalLibrary::calendarMonthLabel() const {
    if (isEnglish())
        return QLocale(QLocale::English, QLocale::UnitedStates).toString(m_calendarMonth, QStringLiteral("MMMM yyyy"));
    return QStringLiteral("%1年%2月").arg(m_calendarMonth.year()).arg(m_calendarMonth.month());
}

QString JournalLibrary::lunarLineFor(QDate date) const {
    return norvel::lunarLine(date);
}
