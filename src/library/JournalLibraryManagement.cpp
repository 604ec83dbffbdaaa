// Journals created, switched, renamed, reordered and deleted; images; archives.
#include "core/DeletedDaysRecord.h"
#include "core/JournalArchive.h"
#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalMergeBases.h"
#include "core/JournalStore.h"
#include "core/JournalSyncEncoding.h"
#include "core/JournalWriter.h"
#include "core/JournalsFolder.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"
#include "core/JournalEntryMerge.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopedValueRollback>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalEntry;
using norvel::JournalInfo;
using norvel::JournalItem;
using norvel::Uuid;

namespace {

const QString kDefaultName = QStringLiteral("日记");

// A trader's pictures are kept at any size (a stitched screenshot can be 8000 pixels a side), and their
// thumbnails must still decode: Qt's default refuses any picture above 128 MB once decoded. A PNG decodes
// whole before it is scaled to a thumbnail; a JPEG is decoded at the thumbnail's size.
[[maybe_unused]] const bool kLargePicturesDecode = [] {
    QImageReader::setAllocationLimit(1024);
    return true;
}();

fs::path quarantinePath(const norvel::JournalPaths& paths) {
    return paths.root / (".NorvelJournalQuarantine-" + Uuid::generate().toString());
}

// The reasons the journal dialog shows after its colon.
QString catalogProtectedText() {
    return tr2("日记目录只读保护中", "the journal list is under read-only protection");
}

QString journalGoneText() {
    return tr2("日记本已不存在", "the journal no longer exists");
}

QString catalogWriteText(const std::string& failure) {
    return failure.empty() ? tr2("catalog.json 无法写入", "catalog.json could not be written") : systemReason(failure);
}

QString cannotCreateText() {
    return tr2("无法创建日记本：", "Could not create the journal: ");
}

QString cannotRenameText() {
    return tr2("无法重命名日记本：", "Could not rename the journal: ");
}

QString importFailureText(const norvel::ArchiveImportFailure& failure);

} // namespace

namespace library_text {

QString systemReason(int error, const std::string& text) {
    if (!isEnglish()) {
        switch (error) {
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("磁盘空间不足");
        case EACCES:
        case EPERM:
            return QStringLiteral("没有写入权限");
        case EROFS:
            return QStringLiteral("磁盘为只读");
        case ENOENT:
            return QStringLiteral("文件或文件夹不存在");
        case EISDIR:
            return QStringLiteral("同名的文件夹挡住了写入");
        case ENOTDIR:
            return QStringLiteral("同名的文件挡住了文件夹");
        case EIO:
            return QStringLiteral("磁盘读写出错");
        case EEXIST:
            return QStringLiteral("同名的文件或文件夹已经存在");
        case ELOOP:
            return QStringLiteral("链接绕成了圈");
        default:
            break;
        }
    }
    return fromUtf8(text);
}

QString systemReason(const std::string& text, bool onADrive) {
    if (text == norvel::JournalFileStore::folderMissingFailure)
        return onADrive ? tr2("找不到日记的文件夹（所在的磁盘是否已连接？）",
                              "the journal's folder cannot be found (is its drive connected?)")
                        : tr2("找不到日记的文件夹（是否被移动或删除了？）",
                              "the journal's folder cannot be found (was it moved or deleted?)");
    if (text == norvel::journalsFolderMissingFailure)
        return onADrive ? tr2("找不到日记本的文件夹（所在的磁盘是否已连接？）",
                              "the journals' folder cannot be found (is its drive connected?)")
                        : tr2("找不到日记本的文件夹（是否被移动或删除了？）",
                              "the journals' folder cannot be found (was it moved or deleted?)");
    if (text == norvel::JournalsFolder::coveredFailure)
        return onADrive ? tr2("日记本文件夹的路径上现在是另一个磁盘上的另一套日记本，没有写到那里",
                              "the journals' folder's path now leads to another drive's journals; nothing was written there")
                        : tr2("日记本文件夹的路径上现在是另一套日记本，没有写到那里",
                              "the journals' folder's path now leads to other journals; nothing was written there");
    if (text == norvel::JournalFileStore::changedOnDiskFailure)
        return tr2("journal.json 在诺维日记之外被改过，先读入那边的改动再写",
                   "journal.json was changed outside Norvel; its changes are read in before writing");
    if (text == norvel::catalogChangedFailure)
        return tr2("日记本列表已在磁盘上改变，已重新读取，请再试一次",
                   "the journal list changed on disk and was read again; try once more");
    for (const int error :
         {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, ENOENT, EISDIR, ENOTDIR, EIO, EEXIST, ELOOP}) {
        const std::string known = std::strerror(error);
        if (text == known || (text.size() > known.size() + 2 &&
                              text.compare(text.size() - known.size() - 2, std::string::npos, ": " + known) == 0))
            return systemReason(error, text);
    }
    return fromUtf8(text);
}

} // namespace library_text

// ---------------------------------------------------------------------------------------------
// Names

QString JournalLibrary::defaultJournalName() {
    return tr2("我的日记", "My Journal");
}

QString JournalLibrary::uniquifyName(const QString& name, const Uuid& excluded) const {
    QString base = name.trimmed();
    if (base.isEmpty())
        base = kDefaultName;
    const auto taken = [&](const QString& candidate) {
        const QString folded = candidate.toCaseFolded();
        return std::any_of(catalog.journals.begin(), catalog.journals.end(), [&](const JournalInfo& info) {
            return info.id != excluded && fromUtf8(info.name).toCaseFolded() == folded;
        });
    };
    if (!taken(base))
        return base;
    for (int n = 2;; ++n) {
        const QString candidate = base + QLatin1Char(' ') + QString::number(n);
        if (!taken(candidate))
            return candidate;
    }
}

std::optional<std::string> JournalLibrary::writeEmptyJournal(const norvel::JournalPaths& paths, const Uuid& id) {
    // In the journals' folder as it is: one that is missing (its drive gone away) is not made here.
    if (paths.isAway())
        return std::string(norvel::journalsFolderMissingFailure);
    std::error_code error;
    fs::create_directory(paths.journalDirectory(id), error);
    if (error)
        return error.message();
    try {
        paths.ensureJournalDirectories(id);
        norvel::JournalFileStore fresh(paths, id);
        fresh.ensureDirectories();
        if (!fresh.persist())
            return fresh.lastPersistError.value_or("journal.json could not be written");
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Switching, adding, renaming, reordering

void JournalLibrary::selectJournal(const QString& id) {
    if (catalogReadOnly())
        return;
    const auto parsed = parseUuid(id);
    if (!parsed || *parsed == catalog.activeJournalID || !hasJournal(*parsed))
        return;
    if (refusedWhileChanging(tr2("无法切换日记本：", "Could not switch journals: ")))
        return;
    m_journalFailure.clear();
    // The trader has seen where the days of a journal deleted elsewhere went.
    // And what another hand's changes to the files became.
    if (!keptAfterDeletion.empty() || journalMergedFromDisk || catalogMergedFromDisk || !keptFromOlderCatalog.isEmpty()) {
        keptAfterDeletion.clear();
        keptFromOlderCatalog.clear();
        journalMergedFromDisk = catalogMergedFromDisk = false;
        journalMergeTally = {};
        emit bannersChanged();
    }
    takeViewEdits();
    writePendingEdits();
    journalChange = JournalChange{JournalChange::Kind::select, *parsed};
    advanceJournalChange();
}

void JournalLibrary::selectJournalByIndex(int index) {
    if (index < 0 || index >= int(catalog.journals.size()))
        return;
    selectJournal(idText(catalog.journals[std::size_t(index)].id));
}

QString JournalLibrary::addJournal(const QString& name) {
    if (catalogReadOnly())
        return {};
    m_journalFailure.clear();
    if (refusedWhileChanging(cannotCreateText()))
        return m_journalFailure;
    takeViewEdits();
    writePendingEdits();
    JournalChange change{JournalChange::Kind::add};
    change.made.id = Uuid::generate();
    change.made.name = uniquifyName(name).toStdString();
    change.made.createdAt = nowTp();
    change.made.updatedAt = change.made.createdAt;
    change.target = change.made.id;
    journalChange = std::move(change);
    advanceJournalChange();
    // Under way: journalChangeFinished tells how it ends.
    return journalChange ? QString() : m_journalFailure;
}

bool JournalLibrary::renameJournal(const QString& id, const QString& name) {
    m_journalFailure.clear();
    const QString cannotRename = cannotRenameText();
    if (catalogReadOnly()) {
        m_journalFailure = cannotRename + catalogProtectedText();
        return false;
    }
    if (name.trimmed().isEmpty()) {
        m_journalFailure = tr2("请输入日记本名称", "Enter a name for the journal");
        return false;
    }
    const auto parsed = parseUuid(id);
    const auto found = std::find_if(catalog.journals.begin(), catalog.journals.end(),
                                    [&](const JournalInfo& info) { return parsed && info.id == *parsed; });
    if (found == catalog.journals.end()) {
        m_journalFailure = cannotRename + journalGoneText();
        return false;
    }
    const QString renamed = uniquifyName(name, *parsed);
    if (found->name == renamed.toStdString())
        return true;
    if (refusedWhileChanging(cannotRename))
        return false;
    JournalChange change{JournalChange::Kind::rename, *parsed};
    change.name = renamed;
    journalChange = std::move(change);
    advanceJournalChange();
    return journalChange || m_journalFailure.isEmpty();
}

// ---------------------------------------------------------------------------------------------
// A journal change, step by step as the disk answers

bool JournalLibrary::refusedWhileChanging(const QString& what) {
    if (!journalChange)
        return false;
    m_journalFailure = what + tr2("上一项更改仍在等待磁盘（正在保存…）", "the last change still waits for the disk (Saving…)");
    showJournalNotice(m_journalFailure);
    return true;
}

void JournalLibrary::showJournalNotice(const QString& text) {
    m_journalNotice = text;
    const int serial = ++m_journalNoticeSerial;
    emit journalNoticeChanged();
    // Gone a while later, or once the change it was refused for has ended.
    QTimer::singleShot(8000, this, [this, serial] {
        if (serial == m_journalNoticeSerial && !m_journalNotice.isEmpty()) {
            m_journalNotice.clear();
            emit journalNoticeChanged();
        }
    });
}

void JournalLibrary::advanceJournalChange() {
    if (!journalChange || advancingJournalChange)
        return;
    const QScopedValueRollback advancing(advancingJournalChange, true);
    while (journalChange && !journalChange->handedOn) {
        // A rename, or a deletion of a journal not on screen, leaves the open journal's words alone.
        const bool leavesWords = journalChange->kind == JournalChange::Kind::rename ||
                                 (journalChange->kind == JournalChange::Kind::remove && !deletingActiveJournal());
        if (leavesWords) {
            handOnJournalChange();
            continue;
        }
        // The open journal's edits are on disk first: another journal or an import would drop them.
        if (writeUnanswered) {
            endJournalChange(saveFailureText());
            return;
        }
        if (dirty && submittedWrite <= takenWrite && saveError.empty())
            writeActive();
        if (submittedWrite > takenWrite || !awayWork.empty()) {
            // A moment here; otherwise the outcome, or the disk's silence, brings the change on.
            if (!waitForWriterBriefly() && !writeUnanswered)
                return;
            continue;
        }
        // Another hand's journal.json is taken in, and the result written, before the change goes on.
        if (takeInChangedJournal())
            continue;
        // Words that could not be written go with the journal they belong to.
        if (dirty && journalChange->kind != JournalChange::Kind::remove) {
            endJournalChange(saveFailureText());
            return;
        }
        if (journalChange->kind == JournalChange::Kind::select && journalChange->catalogWritten) {
            showSelectedJournal();
            return;
        }
        handOnJournalChange();
    }
}

void JournalLibrary::showSelectedJournal() {
    const Uuid target = journalChange->target;
    if (!hasJournal(target)) {
        endJournalChange(journalGoneText());
        return;
    }
    catalog.activeJournalID = target;
    bindActive(target);
    rebuildAfterStructuralChange();
    emit readOnlyChanged();
    emit bannersChanged();
    emit activeJournalChanged();
    endJournalChange({});
}

void JournalLibrary::handOnJournalChange() {
    JournalChange& change = *journalChange;
    change.handedOn = true;
    using Kind = JournalChange::Kind;
    switch (change.kind) {
    case Kind::select: {
        norvel::JournalCatalogSnapshot next = catalog;
        next.activeJournalID = change.target;
        // Its outcome is awaited only for the order (a failure is not checked): the journal is shown
        // once catalog.json has answered.
        storeCatalog(next, [this](bool, const std::string&) {
            if (!changeUnderWayIs(JournalChange::Kind::select))
                return;
            journalChange->catalogWritten = true;
            journalChange->handedOn = false;
            advanceJournalChange();
        });
        return;
    }
    case Kind::add: {
        struct Made {
            std::optional<std::string> failure;
            bool refused = false; // by the catalog, before anything was made
        };
        auto made = std::make_shared<Made>();
        awayFromWindow(
            [this, made, paths = filePaths(), id = change.made.id, writes = catalogWrites] {
                // Its folder is made only beside the catalog that will list it: not on a bare mount point.
                {
                    std::lock_guard lock(writes->mutex);
                    if (const char* refusal = norvel::catalogWriteRefusal(paths, writes->known)) {
                        made->failure = refusal;
                        made->refused = true;
                        catalogWriteRefused(refusal);
                        return;
                    }
                }
                made->failure = writeEmptyJournal(paths, id);
                if (made->failure) {
                    std::error_code ignored;
                    fs::remove_all(paths.journalDirectory(id), ignored);
                }
            },
            [this, made] {
                if (!changeUnderWayIs(JournalChange::Kind::add))
                    return;
                if (made->failure) {
                    endJournalChange(cannotCreateText() + (made->refused ? systemReason(*made->failure, journalsFolderOnADrive(false))
                                                                          : fromUtf8(*made->failure)));
                    return;
                }
                const JournalInfo info = journalChange->made;
                norvel::JournalCatalogSnapshot next = catalog;
                next.journals.push_back(info);
                next.activeJournalID = info.id;
                const std::uint64_t handedOverBefore = catalogWrites->handedOver + 1;
                storeCatalog(next, [this, info, handedOverBefore](bool written, const std::string& failure) {
                    if (!changeUnderWayIs(JournalChange::Kind::add))
                        return;
                    if (!written) {
                        awayFromWindow([files = filePaths(), id = info.id] {
                            std::error_code ignored;
                            if (!files.isAway())
                                fs::remove_all(files.journalDirectory(id), ignored);
                        }, {});
                        endJournalChange(cannotCreateText() + catalogWriteText(failure));
                        return;
                    }
                    catalog.journals.push_back(info);
                    // A catalog handed over meanwhile did not list it.
                    if (catalogWrites->handedOver != handedOverBefore)
                        writeCatalog();
                    emit journalsChanged();
                    // Shown as a switch to it is: once the open journal's words are on disk.
                    journalChange->kind = JournalChange::Kind::select;
                    journalChange->catalogWritten = true;
                    journalChange->handedOn = false;
                    advanceJournalChange();
                });
            });
        return;
    }
    case Kind::rename: {
        const auto found = std::find_if(catalog.journals.begin(), catalog.journals.end(),
                                        [&](const JournalInfo& info) { return info.id == change.target; });
        if (found == catalog.journals.end()) {
            endJournalChange(cannotRenameText() + journalGoneText());
            return;
        }
        JournalInfo renamed = *found;
        renamed.name = change.name.toStdString();
        renamed.updatedAt = nowTp();
        norvel::JournalCatalogSnapshot next = catalog;
        for (auto& info : next.journals)
            if (info.id == renamed.id)
                info = renamed;
        const std::uint64_t handedOverBefore = catalogWrites->handedOver + 1;
        storeCatalog(next, [this, renamed, handedOverBefore](bool written, const std::string& failure) {
            if (!changeUnderWayIs(JournalChange::Kind::rename))
                return;
            if (!written) {
                // Reported as failed, so it must not reach the disk later with another write.
                endJournalChange(cannotRenameText() + catalogWriteText(failure));
                return;
            }
            for (auto& info : catalog.journals) {
                if (info.id == renamed.id) {
                    info.name = renamed.name;
                    info.updatedAt = renamed.updatedAt;
                }
            }
            if (catalogWrites->handedOver != handedOverBefore)
                writeCatalog();
            emit journalsChanged();
            endJournalChange({});
        });
        return;
    }
    case Kind::import: {
        struct Imported {
            std::optional<norvel::ArchiveImportFailure> failure;
        };
        auto imported = std::make_shared<Imported>();
        awayFromWindow(
            [imported, files = filePaths(), id = catalog.activeJournalID, source = change.source] {
                norvel::JournalFileStore target(files, id);
                target.load();
                if (target.readOnly) {
                    norvel::ArchiveImportFailure failure;
                    failure.kind = norvel::ArchiveImportFailure::Kind::cannotWrite;
                    failure.detail = target.readOnlyReason.value_or("journal.json");
                    imported->failure = failure;
                    return;
                }
                imported->failure = norvel::importArchiveInto(target, source);
            },
            [this, imported] {
                if (!changeUnderWayIs(JournalChange::Kind::import))
                    return;
                // A failed import leaves the journal's files as they were, and so the journal on screen.
                if (imported->failure) {
                    emit bannersChanged();
                    endJournalChange(importFailureText(*imported->failure));
                    return;
                }
                // Read again as the import left it.
                bindActive(catalog.activeJournalID);
                m_errorBanner.clear();
                m_restoreBanner.clear();
                savedState = QStringLiteral("已自动保存");
                ensureSelection();
                touchActiveJournalMetadata();
                rebuildAfterStructuralChange();
                emit bannersChanged();
                endJournalChange({});
            });
        return;
    }
    case Kind::remove:
        handOnDeletion();
        return;
    }
}

void JournalLibrary::endJournalChange(const QString& failure) {
    if (!journalChange)
        return;
    const bool wasImport = journalChange->kind == JournalChange::Kind::import;
    const bool wasReadOnly = wasImport || deletingActiveJournal();
    const bool fromRemote = journalChange->fromRemote;
    journalChange.reset();
    // The sync's deletion is not the trader's: the journal dialog's reason stays its own.
    if (!fromRemote)
        m_journalFailure = failure;
    if (!m_journalNotice.isEmpty()) {
        m_journalNotice.clear();
        ++m_journalNoticeSerial;
        emit journalNoticeChanged();
    }
    if (wasReadOnly)
        emit readOnlyChanged();
    emit savedStateChanged();
    emit journalChangeFinished();
    if (wasImport)
        emit archiveImportFinished(failure);
}

bool JournalLibrary::moveJournal(int fromIndex, int toIndex) {
    const int count = int(catalog.journals.size());
    if (catalogReadOnly() || fromIndex < 0 || fromIndex >= count || toIndex < 0 || toIndex >= count)
        return false;
    if (fromIndex == toIndex)
        return true;
    const std::vector<JournalInfo> previous = catalog.journals;
    JournalInfo moved = catalog.journals[std::size_t(fromIndex)];
    catalog.journals.erase(catalog.journals.begin() + fromIndex);
    catalog.journals.insert(catalog.journals.begin() + toIndex, std::move(moved));
    const auto order = [](const std::vector<JournalInfo>& journals) {
        std::vector<Uuid> ids;
        for (const auto& info : journals)
            ids.push_back(info.id);
        return ids;
    };
    // Shown at once, as the trader dragged it; taken back if catalog.json cannot hold it.
    auto failed = std::make_shared<bool>(false);
    storeCatalog(catalog, [this, failed, previous, movedOrder = order(catalog.journals), order](bool written, const std::string&) {
        if (written || order(catalog.journals) != movedOrder)
            return;
        *failed = true;
        catalog.journals = previous;
        emit journalsChanged();
    });
    if (*failed)
        return false;
    emit journalsChanged();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Deleting

namespace {

Uuid mostRecentlyUpdated(const std::vector<JournalInfo>& journals) {
    const JournalInfo* best = &journals.front();
    for (const auto& info : journals)
        if (info.updatedAt > best->updatedAt)
            best = &info;
    return best->id;
}

QString cannotDeleteText() {
    return tr2("无法删除日记本：", "Could not delete the journal: ");
}

} // namespace

bool JournalLibrary::deleteJournal(const QString& id) {
    m_journalFailure.clear();
    const QString cannotDelete = cannotDeleteText();
    if (catalogReadOnly()) {
        m_journalFailure = cannotDelete + catalogProtectedText();
        return false;
    }
    const auto parsed = parseUuid(id);
    if (!parsed || !hasJournal(*parsed)) {
        m_journalFailure = cannotDelete + journalGoneText();
        return false;
    }
    if (catalog.journals.size() <= 1) {
        m_journalFailure = cannotDelete + tr2("至少保留一个日记本", "one journal must remain");
        return false;
    }
    if (refusedWhileChanging(cannotDelete))
        return false;
    const bool active = *parsed == catalog.activeJournalID;
    takeViewEdits();
    writePendingEdits();
    journalChange = JournalChange{JournalChange::Kind::remove, *parsed};
    // Nothing is typed into a journal on its way out.
    if (active)
        emit readOnlyChanged();
    advanceJournalChange();
    // Under way: journalChangeFinished tells how it ends.
    return journalChange || m_journalFailure.isEmpty();
}

int JournalLibrary::deleteJournalFromRemote(const Uuid& id,
                                            std::optional<std::map<Uuid, std::string>> mayTake,
                                            std::optional<std::string> tradesMayTake,
                                            std::optional<Uuid> keepIn,
                                            std::map<Uuid, std::vector<std::uint64_t>> agreed,
                                            std::vector<std::string> positionsHeld) {
    using Result = RemoteDeletionResult;
    if (catalogReadOnly())
        return int(Result::catalogReadOnly);
    if (!hasJournal(id))
        return int(Result::notFound);
    // A journal change waiting for the disk decides first (this deletion among them); the next pass
    // tries again.
    if (journalChange)
        return int(Result::failed);
    // A pass that deletes another journal leaves the page, and a tag being typed, as they are,
    // unless the journal on screen is read again once it is done and its fields made afresh.
    // Words kept merge into the journal that keeps them; when it is the one open, the window's words
    // are on disk first and nothing is typed into it until it is read again.
    const Uuid kept = keepIn.value_or(norvel::journalKeptAfterDeletion(id));
    const bool intoActive = mayTake && kept == catalog.activeJournalID;
    const bool active = id == catalog.activeJournalID || intoActive;
    if (active || catalog.journals.size() <= 2)
        takeViewEdits();
    writePendingEdits();
    JournalChange change{JournalChange::Kind::remove, id};
    change.fromRemote = true;
    change.keepIn = kept;
    change.intoActive = intoActive;
    change.mayTake = std::move(mayTake);
    change.tradesMayTake = std::move(tradesMayTake);
    change.positionsHeld = std::move(positionsHeld);
    change.agreed = std::move(agreed);
    journalChange = std::move(change);
    if (active)
        emit readOnlyChanged();
    advanceJournalChange();
    if (journalChange)
        return int(Result::failed);
    return int(hasJournal(id) ? Result::failed : Result::deleted);
}

void JournalLibrary::lookForShownJournalGone() {
    if (lookingForShownJournalGone || !store || !held || !journalsRecord || journalChange || catalogReadOnly() ||
        folderState.away() || folderSide->driveBack || folderSide->bringingOntoDrive ||
        saveError != norvel::JournalFileStore::folderMissingFailure)
        return;
    struct Look {
        bool gone = false;
        norvel::KnownCatalog seen;
        std::optional<norvel::JournalCatalogSnapshot> there;
    };
    auto look = std::make_shared<Look>();
    lookingForShownJournalGone = true;
    awayFromWindow(
        [look, folder = held, record = journalsRecord, root = paths.root, heldSet = folderState.heldSet(),
         shown = catalog.activeJournalID] {
            // The journals' folder itself gone (its drive away) or another in its place: no deletion.
            if (folder->lead() != norvel::JournalsFolder::Lead::held)
                return;
            const norvel::JournalPaths files = folder->files();
            std::error_code ec;
            if (fs::exists(files.journalDirectory(shown), ec) || ec)
                return;
            const auto read = norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1,
                                                                 &look->seen);
            const auto* snapshot = read.snapshot();
            if (!snapshot || read.outcome() != norvel::JournalCatalogLoader::Outcome::loaded ||
                std::any_of(snapshot->journals.begin(), snapshot->journals.end(),
                            [&](const JournalInfo& info) { return info.id == shown; }))
                return;
            using Verdict = norvel::JournalsRecord::Verdict;
            const auto judged = JournalsFolderSide::verdictThere(record, root, files, read);
            if ((judged.verdict != Verdict::own && judged.verdict != Verdict::changed) || judged.set != heldSet)
                return;
            look->gone = true;
            look->there = *snapshot;
        },
        [this, look, shown = catalog.activeJournalID] {
            lookingForShownJournalGone = false;
            if (!look->gone || !store || catalog.activeJournalID != shown || journalChange || catalogReadOnly() ||
                folderState.away() || !hasJournal(shown))
                return;
            takeViewEdits();
            // The catalog there is the one written next over; this computer's own changes to the list
            // stay, and the shown journal is listed until its deletion is written.
            norvel::JournalCatalogSnapshot fresh = *look->there;
            {
                std::lock_guard lock(catalogWrites->mutex);
                std::optional<norvel::JournalCatalogSnapshot> base;
                if (catalogWrites->known.state == norvel::KnownCatalog::State::present) {
                    try {
                        base = norvel::JournalCatalogCodec::decode(catalogWrites->known.bytes, 1);
                    } catch (const std::exception&) {
                    }
                }
                if (base)
                    fresh = norvel::mergeCatalogs(catalog, fresh, &*base);
                knowCatalogLocked(look->seen);
            }
            if (!std::any_of(fresh.journals.begin(), fresh.journals.end(),
                             [&](const JournalInfo& info) { return info.id == shown; }))
                for (const JournalInfo& info : catalog.journals)
                    if (info.id == shown)
                        fresh.journals.push_back(info);
            fresh.activeJournalID = shown;
            catalog = std::move(fresh);
            inactiveCounts.clear();
            // The deletion takes every day journal.json held; the words it never held stay.
            std::set<Uuid> unwritten;
            for (const norvel::RescuedDay& day : unwrittenDays())
                unwritten.insert(day.day.id);
            std::map<Uuid, std::string> mayTake;
            for (const JournalEntry& entry : store->entries)
                if (!unwritten.count(entry.id))
                    mayTake.emplace(entry.id, norvel::JournalSyncEncoding::contentHash(entry));
            if (unwritten.empty())
                catalogMergedFromDisk = true;
            qInfo("norvel: the journal shown was deleted by another hand; %zu days it did not hold stay here",
                  unwritten.size());
            deleteJournalFromRemote(shown, std::move(mayTake));
            emit journalsChanged();
            emit bannersChanged();
        });
}

namespace {

// Of a journal another hand's catalog dropped while its folder still holds it: the days its deleter may
// take, those holding nothing this computer wrote (by the versions it noted writing or taking in: a part
// first met in one taken in came from the other side; one met first in a version written here, or older
// than the versions kept, counts as written here). None when nothing in it was written here: the
// deletion stands. Where Norvel cannot tell (no versions kept for the set, a file that does not read),
// it may take none.
std::optional<std::map<Uuid, std::string>> daysTheDeleterMayTake(const norvel::JournalPaths& paths, const Uuid& id,
                                                                 const std::shared_ptr<norvel::JournalMergeBases>& bases) {
    const fs::path file = paths.journalJSON(id);
    if (!bases)
        return std::map<Uuid, std::string>{};
    if (!bases->knows(file))
        return std::nullopt;
    std::vector<JournalEntry> days;
    try {
        const auto bytes = norvel::readFileBytes(file);
        if (!bytes)
            return std::map<Uuid, std::string>{};
        days = norvel::JournalSyncEncoding::decodeSnapshot(*bytes).entries;
    } catch (const std::exception&) {
        return std::map<Uuid, std::string>{};
    }
    const auto seen = bases->seen(file);
    std::map<Uuid, std::string> mayTake;
    bool writtenHere = false;
    for (const JournalEntry& day : days) {
        const auto lineage = seen(day.id);
        // Written here: the first version kept that holds it is one this computer wrote, not one taken in.
        const auto here = [&](const auto& holds) {
            const auto first = std::find_if(lineage.begin(), lineage.end(),
                                            [&](const auto& version) { return version && holds(*version); });
            return first != lineage.end() && !(*first)->takenIn;
        };
        const std::uint64_t title = norvel::JournalDayPrint::titlePart(day.title);
        bool mine = !day.title.empty() && here([&](const norvel::JournalDayPrint& v) { return v.title == title; });
        for (const JournalItem& item : day.items)
            mine = mine || here([&](const norvel::JournalDayPrint& v) {
                       return v.holds(item.id, norvel::JournalDayPrint::itemPart(item));
                   });
        if (mine)
            writtenHere = true;
        else
            mayTake.emplace(day.id, norvel::JournalSyncEncoding::contentHash(day));
    }
    if (!writtenHere)
        return std::nullopt;
    return mayTake;
}

} // namespace

bool JournalLibrary::listsJournal(const norvel::JournalCatalogSnapshot& catalog, const Uuid& id) {
    return std::any_of(catalog.journals.begin(), catalog.journals.end(),
                       [&](const JournalInfo& info) { return info.id == id; });
}

bool JournalLibrary::catalogNotedBefore(const norvel::KnownCatalog& seen) const {
    if (!journalsRecord || seen.state != norvel::KnownCatalog::State::present || folderState.heldSet().empty())
        return false;
    for (const auto& set : journalsRecord->setsAt(paths.root))
        if (set.id == folderState.heldSet())
            return set.catalogBefore(seen.bytes);
    return false;
}

std::map<Uuid, JournalLibrary::UnlistedFolder>
JournalLibrary::lookAtUnlisted(const norvel::JournalPaths& files, const std::vector<Uuid>& ids,
                               const std::shared_ptr<norvel::JournalMergeBases>& bases) {
    std::map<Uuid, UnlistedFolder> folders;
    for (const Uuid& id : ids) {
        UnlistedFolder& folder = folders[id];
        std::error_code ec;
        folder.there = fs::exists(files.journalJSON(id), ec) || fs::exists(files.journalBackup(id), ec);
        if (folder.there)
            folder.mayTake = daysTheDeleterMayTake(files, id, bases);
    }
    return folders;
}

void JournalLibrary::keepUnlistedWords(norvel::JournalCatalogSnapshot& there, const std::vector<JournalInfo>& had,
                                       bool older, const std::map<Uuid, UnlistedFolder>& folders) {
    for (const JournalInfo& info : had) {
        // One not looked at (listed since the look) is kept whole: Norvel cannot tell what it holds.
        const auto looked = folders.find(info.id);
        UnlistedFolder folder = looked != folders.end() ? looked->second : UnlistedFolder{true, std::map<Uuid, std::string>{}};
        // A folder gone holds nothing of this computer's: the deletion stands.
        if (!folder.there)
            continue;
        if (older) {
            if (!listsJournal(there, info.id))
                there.journals.push_back(info);
            keptFromOlderCatalog << QString::fromStdString(info.name);
            qInfo("norvel: an older catalog.json never had the journal \"%s\": it stays listed", info.name.c_str());
            continue;
        }
        if (!folder.mayTake)
            continue;
        if (!listsJournal(there, info.id))
            there.journals.push_back(info);
        unlistedDeletions.insert_or_assign(info.id, std::move(*folder.mayTake));
    }
    if (!unlistedDeletions.empty())
        QMetaObject::invokeMethod(this, &JournalLibrary::handOnUnlistedDeletions, Qt::QueuedConnection);
}

bool JournalLibrary::keepUnlistedAtStart(norvel::JournalCatalogSnapshot& there, const norvel::JournalsRecord::Set& set,
                                         const norvel::KnownCatalog& seen) {
    const bool older = seen.state == norvel::KnownCatalog::State::present && set.catalogBefore(seen.bytes);
    const auto stillHeld = set.journalsHeld();
    std::vector<JournalInfo> dropped;
    for (const Uuid& id : stillHeld) {
        if (listsJournal(there, id))
            continue;
        JournalInfo info;
        info.id = id;
        const auto name = set.names.find(id.toString());
        info.name = name != set.names.end()
                        ? name->second
                        : tr2("日记 %1", "Journal %1").arg(QString::fromStdString(id.toString().substr(0, 8))).toStdString();
        info.createdAt = nowTp();
        info.updatedAt = info.createdAt;
        dropped.push_back(std::move(info));
    }
    const qsizetype keptBefore = keptFromOlderCatalog.size();
    std::vector<Uuid> ids;
    for (const JournalInfo& info : dropped)
        ids.push_back(info.id);
    // Read here, as the catalog it is met in was at a start.
    keepUnlistedWords(there, dropped, older,
                      lookAtUnlisted(filePaths(), ids, held ? held->known().bases() : nullptr));
    if (!older)
        return false;
    // Nor does a journal deleted here come back with it: one the record knew, no longer held, folder gone.
    const std::size_t erased = std::erase_if(there.journals, [&](const JournalInfo& info) {
        std::error_code ec;
        return set.journals.count(info.id.toString()) &&
               std::find(stillHeld.begin(), stillHeld.end(), info.id) == stillHeld.end() &&
               !fs::exists(filePaths().journalDirectory(info.id), ec);
    });
    return keptFromOlderCatalog.size() > keptBefore || erased > 0;
}

void JournalLibrary::handOnUnlistedDeletions() {
    while (!unlistedDeletions.empty() && !journalChange && !catalogReadOnly()) {
        auto next = unlistedDeletions.begin();
        const Uuid id = next->first;
        std::map<Uuid, std::string> mayTake = std::move(next->second);
        unlistedDeletions.erase(next);
        if (!hasJournal(id))
            continue;
        qInfo("norvel: another hand's catalog no longer lists a journal holding words written here; %zu of its "
              "days may go with the deletion",
              mayTake.size());
        deleteJournalFromRemote(id, std::move(mayTake));
    }
}

std::optional<norvel::JournalSeenAtDeletion> JournalLibrary::takeSeenAtDeletion(const Uuid& id) {
    const auto seen = seenAtDeletion.find(id);
    if (seen == seenAtDeletion.end())
        return std::nullopt;
    norvel::JournalSeenAtDeletion taken = std::move(seen->second);
    seenAtDeletion.erase(seen);
    return taken;
}

QString JournalLibrary::keptAfterDeletionName(const QString& name) {
    return tr2("%1（已在其他电脑删除）", "%1 (deleted on another computer)").arg(name);
}

namespace {

// The days a deletion from elsewhere cannot take, as the journal holds them now.
std::vector<JournalEntry> daysNotTaken(const std::vector<JournalEntry>& entries,
                                       const std::map<Uuid, std::string>& mayTake) {
    std::vector<JournalEntry> kept;
    for (const JournalEntry& entry : entries) {
        const auto taken = mayTake.find(entry.id);
        if (taken == mayTake.end() || taken->second != norvel::JournalSyncEncoding::contentHash(entry))
            kept.push_back(entry);
    }
    return kept;
}

// The fetch time trading.json's bytes tell, for choosing between two: the sync keeps the later too.
std::int64_t tradesFetchedAt(const std::string& bytes, const Uuid& journalID) {
    const auto document = JournalLibrary::tradingSnapshotDocument(bytes, journalID);
    return document ? document->fetchedAtMilliseconds : 0;
}

// The days kept, the pictures they show and the trades kept, into the journal that keeps a deleted
// journal's words: made for them, or merged into it per item when it is here already (made by this
// computer before a stop, or by another one and taken from the store), so that each word is there
// once. journal.json comes last: a stop before it leaves what a next try completes. A folder made
// here goes again when it cannot be made whole; one that was here stays as it is. A day held there
// already (another computer's copy) merges against `agreed`, the version the day came from.
std::optional<std::string> keepInJournal(const norvel::JournalPaths& paths, const Uuid& from, const Uuid& id,
                                         const std::vector<JournalEntry>& days,
                                         const std::optional<std::string>& trades,
                                         const std::vector<std::string>& deletersHeld,
                                         const std::map<Uuid, std::vector<std::uint64_t>>& agreed) {
    if (paths.isAway())
        return std::string(norvel::journalsFolderMissingFailure);
    const fs::path directory = paths.journalDirectory(id);
    std::error_code error;
    const bool made = fs::create_directory(directory, error);
    if (error)
        return error.message();
    const auto failed = [&](std::string reason) {
        std::error_code ignored;
        if (made)
            fs::remove_all(directory, ignored);
        return std::optional<std::string>(std::move(reason));
    };
    try {
        paths.ensureJournalDirectories(id);
        for (const JournalEntry& entry : days) {
            for (const JournalItem& item : entry.items) {
                for (const std::string& name : item.imageFilenames) {
                    const fs::path source = paths.imagesDirectory(from) / name;
                    if (name.find('/') != std::string::npos || !fs::is_regular_file(source, error))
                        continue;
                    fs::copy_file(source, paths.imagesDirectory(id) / name, fs::copy_options::skip_existing, error);
                    if (error)
                        return failed(error.message());
                }
            }
        }
        if (trades) {
            const std::lock_guard lock(norvel::tradingFilesLock());
            const fs::path file = paths.tradingJSON(id);
            const std::optional<std::string> held = norvel::readFileBytes(file);
            std::optional<std::string> write;
            if (!held) {
                write = trades;
            } else if (*held != *trades) {
                // As the sync joins keepers' fetches: a position only this copy holds may be in no store.
                const auto heldDocument = JournalLibrary::tradingSnapshotDocument(*held, id);
                const auto keptDocument = JournalLibrary::tradingSnapshotDocument(*trades, id);
                const auto joined =
                    heldDocument && keptDocument
                        ? norvel::joinedKeptTradingSnapshot(*heldDocument, *keptDocument, deletersHeld)
                        : std::nullopt;
                if (joined ? joined->payload != *held
                           : tradesFetchedAt(*trades, id) > tradesFetchedAt(*held, id))
                    write = joined ? joined->payload : *trades;
            }
            if (write && !norvel::atomicWriteFile(file, *write))
                return failed("trading.json could not be written");
        }
        norvel::JournalFileStore kept(paths, id);
        kept.load();
        if (kept.readOnly)
            return failed(kept.readOnlyReason.value_or("journal.json"));
        for (const JournalEntry& day : days) {
            const auto there = std::find_if(kept.entries.begin(), kept.entries.end(),
                                            [&](const JournalEntry& entry) { return entry.id == day.id; });
            if (there == kept.entries.end())
                kept.entries.insert(kept.entries.begin(), day);
            else if (!(*there == day)) {
                const auto base = agreed.find(day.id);
                auto merge = norvel::JournalEntryMerge::merge(*there, day, base == agreed.end() ? nullptr : &base->second);
                norvel::JournalEntryMerge::keepBothTitles(merge);
                *there = std::move(merge.merged);
            }
        }
        if (!kept.persist())
            return failed(kept.lastPersistError.value_or("journal.json could not be written"));
    } catch (const std::exception& failure) {
        return failed(failure.what());
    }
    return std::nullopt;
}

// What the trader saw of a journal deleted here: its days as `entries` (the window's, or journal.json's
// when it was not open), the texts deleted within the record of deleted days, and its trades.
norvel::JournalSeenAtDeletion seenOf(const norvel::JournalPaths& paths, const Uuid& id,
                                     const std::optional<std::vector<JournalEntry>>& open,
                                     const std::vector<norvel::DeletedDaysRecord::Day>& deletedThisRun) {
    norvel::JournalSeenAtDeletion seen;
    std::vector<JournalEntry> read;
    if (!open) {
        norvel::JournalFileStore held(paths, id);
        held.load();
        // One that cannot be read shows nothing seen: the other computers keep what they hold.
        if (!held.readOnly)
            read = std::move(held.entries);
    }
    for (const JournalEntry& entry : open ? *open : read) {
        seen.days.push_back(norvel::JournalSyncEncoding::contentHash(entry));
        seen.dayParts.emplace(entry.id, norvel::JournalEntryMerge::parts(entry));
    }
    for (const auto& [entryID, hash] :
         norvel::DeletedDaysRecord(paths.journalDirectory(id)).hashes(deletedThisRun))
        seen.days.push_back(hash);
    if (const auto trades = norvel::readFileBytes(paths.tradingJSON(id))) {
        seen.trades.push_back(norvel::JournalSyncEncoding::contentHash(*trades));
        if (auto positions = norvel::tradingPositionHashes(*trades))
            seen.positions = std::move(*positions);
    }
    return seen;
}

} // namespace

void JournalLibrary::handOnDeletion() {
    const JournalChange& change = *journalChange;
    const Uuid doomed = change.target;
    const bool fromRemote = change.fromRemote;
    if (!hasJournal(doomed)) {
        endJournalChange(cannotDeleteText() + journalGoneText());
        return;
    }
    const bool wasActive = doomed == catalog.activeJournalID;
    norvel::JournalCatalogSnapshot next = catalog;
    // Days the deletion cannot take stay in a journal of their own, in the deleted one's place; one
    // open here is taken as the window holds it (every edit of it is on disk or stays in memory).
    struct Keeping {
        std::map<Uuid, std::string> mayTake;
        std::optional<std::string> tradesMayTake;
        std::vector<std::string> positionsHeld;
        std::map<Uuid, std::vector<std::uint64_t>> agreed;
        std::optional<std::vector<JournalEntry>> open;
        JournalInfo info;
        std::size_t position = 0;
        bool listed = false; // here already: the words merge into it, which keeps its name and place
    };
    std::optional<Keeping> keeping;
    if (fromRemote && change.mayTake) {
        keeping.emplace();
        keeping->mayTake = *change.mayTake;
        keeping->tradesMayTake = change.tradesMayTake;
        keeping->positionsHeld = change.positionsHeld;
        keeping->agreed = change.agreed;
        if (wasActive && store)
            keeping->open = store->entries;
        const auto listed = std::find_if(catalog.journals.begin(), catalog.journals.end(),
                                         [&](const JournalInfo& info) { return info.id == doomed; });
        keeping->position = std::size_t(listed - catalog.journals.begin());
        // The same journal on every computer that keeps words of the deleted one, and after a stop here.
        keeping->info.id = change.keepIn;
        const auto kept = std::find_if(catalog.journals.begin(), catalog.journals.end(),
                                       [&](const JournalInfo& info) { return info.id == keeping->info.id; });
        keeping->listed = kept != catalog.journals.end();
        if (keeping->listed) {
            keeping->info = *kept;
            // The window holds it open: merged on disk, it is read again once done.
            if (kept->id == catalog.activeJournalID && (dirty || submittedWrite > takenWrite)) {
                endJournalChange(cannotDeleteText() + saveFailureText());
                return;
            }
        } else {
            keeping->info.name =
                uniquifyName(keptAfterDeletionName(QString::fromStdString(listed->name)), keeping->info.id)
                    .toStdString();
            keeping->info.createdAt = nowTp();
            keeping->info.updatedAt = keeping->info.createdAt;
        }
    }
    std::erase_if(next.journals, [&](const JournalInfo& info) { return info.id == doomed; });
    // The sync's deletion of the last journal leaves a new empty one in its place.
    std::optional<JournalInfo> refill;
    const bool keptListed = keeping && keeping->listed;
    if (next.journals.empty()) {
        JournalInfo info;
        info.id = Uuid::generate();
        info.name = uniquifyName(defaultJournalName()).toStdString();
        info.createdAt = nowTp();
        info.updatedAt = info.createdAt;
        refill = info;
    } else if (wasActive) {
        next.activeJournalID = mostRecentlyUpdated(next.journals);
    }
    struct Outcome {
        bool unlisted = false;
        std::string failure;
        std::optional<JournalInfo> kept;
        int keptDays = 0;
        std::optional<JournalInfo> refill;
        Uuid active;
        std::optional<norvel::JournalSeenAtDeletion> seen;
    };
    auto outcome = std::make_shared<Outcome>();
    // What the trader saw of a journal deleted here goes with the deletion's record.
    std::optional<std::vector<JournalEntry>> openHere;
    if (!fromRemote && wasActive && store)
        openHere = store->entries;
    const std::uint64_t number = ++catalogWrites->handedOver;
    awayFromWindow(
        [outcome, next, before = catalog, refill, keeping, doomed, wasActive, number, paths = filePaths(),
         writes = catalogWrites, unbound = unboundWrites, fromRemote, openHere = std::move(openHere),
         deletedHere = daysDeletedThisRunFrom(doomed), bases = held ? held->known().bases() : nullptr]() mutable {
            if (!fromRemote) {
                unbound->await(doomed);
                outcome->seen = seenOf(paths, doomed, openHere, deletedHere);
            }
            if (keeping) {
                // Read once no synced write of it is under way: this copy may be the only one left.
                unbound->await(doomed);
                std::vector<JournalEntry> entries;
                if (keeping->open) {
                    entries = *keeping->open;
                } else {
                    norvel::JournalFileStore held(paths.journalDirectory(doomed));
                    held.load();
                    // A journal.json that cannot be read shows nothing of what it held: it stays.
                    if (held.readOnly) {
                        outcome->failure = held.readOnlyReason.value_or("journal.json");
                        return;
                    }
                    entries = held.entries;
                }
                std::vector<JournalEntry> days = daysNotTaken(entries, keeping->mayTake);
                // An import the deleting computer never saw stays with the days.
                std::optional<std::string> trades;
                {
                    const std::lock_guard lock(norvel::tradingFilesLock());
                    trades = norvel::readFileBytes(paths.tradingJSON(doomed));
                }
                if (trades && keeping->tradesMayTake == norvel::JournalSyncEncoding::contentHash(*trades))
                    trades.reset();
                if (!days.empty() || trades) {
                    // A synced write of it under way ends first, as one of the doomed journal did.
                    unbound->await(keeping->info.id);
                    if (const auto failure = keepInJournal(paths, doomed, keeping->info.id, days, trades,
                                                           keeping->positionsHeld, keeping->agreed)) {
                        outcome->failure = *failure;
                        return;
                    }
                    if (!keeping->listed)
                        next.journals.insert(next.journals.begin() + std::ptrdiff_t(keeping->position),
                                             keeping->info);
                    if (wasActive)
                        next.activeJournalID = keeping->info.id;
                    outcome->kept = keeping->info;
                    outcome->keptDays = int(days.size());
                    refill.reset();
                }
            }
            if (refill) {
                next.journals.push_back(*refill);
                next.activeJournalID = refill->id;
            }
            outcome->refill = refill;
            outcome->active = next.activeJournalID;
            // A new journal's files before the catalog that lists it.
            if (refill) {
                if (const auto failure = writeEmptyJournal(paths, refill->id)) {
                    outcome->failure = *failure;
                    std::error_code ignored;
                    fs::remove_all(paths.journalDirectory(refill->id), ignored);
                    return;
                }
            }
            const auto unmake = [&] {
                std::error_code ignored;
                if (refill)
                    fs::remove_all(paths.journalDirectory(refill->id), ignored);
                // A journal made for the kept words goes with the catalog that would have listed it;
                // one listed already keeps them, merged, as a next try would.
                if (outcome->kept && !keeping->listed)
                    fs::remove_all(paths.journalDirectory(outcome->kept->id), ignored);
            };
            {
                std::lock_guard lock(writes->mutex);
                try {
                    outcome->unlisted = norvel::persistCatalog(paths, next, writes->known, &outcome->failure);
                } catch (const std::exception& failure) {
                    outcome->failure = failure.what();
                }
                if (!outcome->unlisted) {
                    unmake();
                    return;
                }
                writes->writtenUpTo = std::max(writes->writtenUpTo, number);
                writes->gone[doomed] = next.activeJournalID;
                if (outcome->kept)
                    writes->keptAs[doomed] = *outcome->kept;
            }
            // Unlisted: its folder goes now, once a synced write of it on the sync thread has ended. An
            // exchange import's trading.json lands before the move (and goes with the folder) or fails
            // after it: the folder never comes back.
            unbound->await(doomed);
            const fs::path directory = paths.journalDirectory(doomed);
            std::error_code error;
            if (!fs::exists(directory, error))
                return;
            const fs::path quarantine = quarantinePath(paths);
            fs::rename(directory, quarantine, error);
            if (!error) {
                std::error_code ignored;
                fs::remove_all(quarantine, ignored);
                if (bases)
                    bases->forget(paths.journalJSON(doomed));
                return;
            }
            // Its folder stays where it is: listed again as it was, if catalog.json takes it.
            std::lock_guard lock(writes->mutex);
            std::string ignored;
            if (norvel::persistCatalog(paths, before, writes->known, &ignored)) {
                writes->gone.erase(doomed);
                writes->keptAs.erase(doomed);
                unmake();
                outcome->kept.reset();
                outcome->unlisted = false;
                outcome->failure = error.message();
            }
        },
        [this, outcome, doomed, fromRemote, wasActive, keptListed] {
            if (!changeUnderWayIs(JournalChange::Kind::remove) || journalChange->target != doomed)
                return;
            if (!outcome->unlisted) {
                if (fromRemote)
                    qWarning("norvel: the journal deleted on another computer stays for now: %s",
                             outcome->failure.c_str());
                endJournalChange(cannotDeleteText() + catalogWriteText(outcome->failure));
                return;
            }
            const QString deletedName = QString::fromStdString(journalNameFor(doomed));
            const auto listed = std::find_if(catalog.journals.begin(), catalog.journals.end(),
                                             [&](const JournalInfo& info) { return info.id == doomed; });
            if (outcome->kept && !keptListed && listed != catalog.journals.end())
                *listed = *outcome->kept;
            else
                std::erase_if(catalog.journals, [&](const JournalInfo& info) { return info.id == doomed; });
            const bool refilled = outcome->refill.has_value();
            if (refilled)
                catalog.journals.push_back(*outcome->refill);
            if (wasActive || refilled)
                catalog.activeJournalID = outcome->active;
            // Every catalog handed over from now on leaves it out of itself.
            writer->submitTask([writes = catalogWrites, doomed] {
                std::lock_guard lock(writes->mutex);
                writes->gone.erase(doomed);
                writes->keptAs.erase(doomed);
            });
            inactiveCounts.erase(doomed);
            if (outcome->seen)
                seenAtDeletion.insert_or_assign(doomed, std::move(*outcome->seen));
            const bool mergedIntoOpen =
                keptListed && outcome->kept && outcome->kept->id == catalog.activeJournalID;
            if (outcome->kept) {
                inactiveCounts.erase(outcome->kept->id);
                keptAfterDeletion.push_back(
                    {deletedName, QString::fromStdString(outcome->kept->name), outcome->keptDays});
                qInfo("norvel: %d days of the journal deleted on another computer are kept in \"%s\"",
                      outcome->keptDays, outcome->kept->name.c_str());
            }
            endJournalChange({});
            // Binding reads the open journal again from disk: edits that could not be written stay in
            // memory unless their journal is the one gone.
            const bool rebind =
                wasActive || refilled || mergedIntoOpen ||
                (fromRemote && catalog.journals.size() == 1 && !dirty && submittedWrite <= takenWrite);
            if (rebind) {
                bindActive(catalog.activeJournalID);
                emit activeJournalChanged();
                emit readOnlyChanged();
                emit bannersChanged();
                rebuildAfterStructuralChange();
            } else if (fromRemote) {
                showStructuralChange();
                if (outcome->kept)
                    emit bannersChanged();
            } else {
                rebuildAfterStructuralChange();
            }
            if (!fromRemote)
                emit journalDeletedLocally(doomed);
        });
}

std::optional<JournalInfo> JournalLibrary::registerRemoteJournal(const Uuid& id, const QString& name) {
    if (catalogReadOnly())
        return std::nullopt;
    for (const auto& info : catalog.journals)
        if (info.id == id)
            return info;
    JournalInfo info;
    info.id = id;
    info.name = uniquifyName(name, id).toStdString();
    info.createdAt = nowTp();
    info.updatedAt = info.createdAt;
    // A folder left unlisted by a damaged catalog keeps its journal: sync merges it like any other.
    std::error_code error;
    const bool kept = fs::exists(filePaths().journalJSON(id), error) || fs::exists(filePaths().journalBackup(id), error);
    // Made on the writer's thread, as any journal's folder: a drive that hangs holds the pass, not the
    // window. A journal with no folder yet would exist only in memory: it comes again with the next pass,
    // which finds the folder once the drive has answered.
    auto made = std::make_shared<bool>(false);
    const bool answered = awayFromWindow(
        [paths = filePaths(), id, kept, made] {
            if (kept) {
                paths.ensureJournalDirectories(id);
                *made = true;
            } else if (writeEmptyJournal(paths, id)) {
                std::error_code ignored;
                fs::remove_all(paths.journalDirectory(id), ignored);
            } else {
                *made = true;
            }
        },
        [] {});
    if (!answered || !*made)
        return std::nullopt;
    catalog.journals.push_back(info);
    writeCatalog();
    emit journalsChanged();
    emit journalContentChanged();
    return info;
}

bool JournalLibrary::holdsUnlistedJournal(const Uuid& id) const {
    if (journalChange || hasJournal(id))
        return false;
    std::error_code error;
    return fs::exists(filePaths().journalJSON(id), error) || fs::exists(filePaths().journalBackup(id), error);
}

// ---------------------------------------------------------------------------------------------
// Images

QUrl JournalLibrary::imageFileUrl(const QString& filename) const {
    if (!store)
        return {};
    const auto path = store->imageURL(filename.toStdString());
    if (!path)
        return {};
    // Named by the folder's own path, as every path the trader may see is.
    return QUrl::fromLocalFile(QString::fromStdString(
        (paths.imagesDirectory(catalog.activeJournalID) / path->filename()).string()));
}

void JournalLibrary::afterImageChange(bool changed, const Uuid& entryId) {
    // A picture refused changed nothing: the page goes on saying how the journal's own words stand,
    // and the picture's notice says why it was refused.
    if (changed)
        dayEdited(entryId); // its row and the page are made again, the rest of the list kept
    emit savedStateChanged();
    // An image is an edit like any other: the next sync carries it.
    if (changed)
        emit journalContentChanged();
}

std::optional<std::string> JournalLibrary::attachImage(JournalEntry& entry, JournalItem& item, std::string bytes,
                                                       std::string extension, bool pasted) {
    std::string name = norvel::JournalFileStore::newImageName(std::move(extension));
    const auto path = store->imageURL(name);
    if (!path) {
        afterImageChange(false, entry.id);
        return std::nullopt;
    }
    // New bytes that nothing names yet: harmless if journal.json never comes to name them. Written on
    // the writer's thread, the item names them once they are there, and the writer flushes them
    // before the journal.json that does.
    struct Placed {
        bool written = false;
        std::string failure;
    };
    auto placed = std::make_shared<Placed>();
    const fs::path directory = store->directory;
    const QString itemId = idText(item.id);
    // Through the journals' folder as it is reached now: the picture lands in it or nowhere.
    norvel::JournalPaths visit;
    const fs::path reached = store->folder ? store->folder->reach(*path, visit) : *path;
    const bool answered = awayFromWindow(
        [placed, visit, reached, folder = store->folder, bytes = std::move(bytes)] {
            if (folder && folder->isAway())
                placed->failure = norvel::JournalFileStore::folderMissingFailure;
            else
                placed->written = norvel::JournalFileStore::placeImageFile(reached.parent_path().parent_path(),
                                                                           reached, bytes, &placed->failure);
        },
        [this, placed, directory, name, itemId, pasted] {
            imagePlaced(directory, name, itemId, placed->written, placed->failure, pasted);
        });
    // Refused already: nothing changed.
    if (answered && !placed->written)
        return std::nullopt;
    return name;
}

void JournalLibrary::imagePlaced(const fs::path& directory, const std::string& name, const QString& itemId,
                                 bool written, const std::string& failure, bool pasted) {
    const auto dropFile = [&] {
        if (!written)
            return;
        norvel::JournalPaths visit;
        const fs::path file = held ? held->reach(directory / "images" / name, visit) : directory / "images" / name;
        awayFromWindow([visit, file] {
            std::error_code ignored;
            fs::remove(file, ignored);
        }, {});
    };
    // Another journal is open by now, or the item is gone: the picture is nobody's.
    if (!store || store->directory != directory || store->readOnly) {
        dropFile();
        return;
    }
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!written) {
        afterImageChange(false, entry ? entry->id : Uuid());
        refuseImage(itemId, (pasted ? tr2("无法粘贴图片：", "Could not paste the image: ")
                                    : tr2("无法添加图片：", "Could not add the image: ")) +
                                (failure.empty() ? tr2("图片无法写入", "the picture could not be written")
                                                 : systemReason(failure)));
        return;
    }
    if (!item) {
        dropFile();
        return;
    }
    item->imageFilenames.push_back(name);
    entry->updatedAt = nowTp();
    store->entryEdited(entry->id);
    pendingImages.push_back(ImageChange{name, *store->imageURL(name), true, 0});
    stampActiveJournal();
    persistActive();
    afterImageChange(true, entry->id);
    clearImageNotice();
}

bool JournalLibrary::detachImage(JournalEntry& entry, JournalItem& item, const std::string& name) {
    auto& names = item.imageFilenames;
    const auto kept = std::remove(names.begin(), names.end(), name);
    const bool listed = kept != names.end();
    names.erase(kept, names.end());
    if (!listed)
        return false;
    entry.updatedAt = nowTp();
    store->entryEdited(entry.id);
    if (const auto path = store->imageURL(name)) {
        // An attachment not yet written is no longer to be flushed.
        std::erase_if(pendingImages, [&](const ImageChange& change) { return change.attached && change.name == name; });
        pendingImages.push_back(ImageChange{name, *path, false, 0});
    }
    return true;
}

QString JournalLibrary::addImageFromUrl(const QString& itemId, const QUrl& fileUrl,
                                        const QString& journalId) {
    if (!isWritable() || !isOpenJournal(journalId))
        return {};
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return {};
    const QString path = localPathOf(fileUrl);
    if (path.isEmpty())
        return {};
    const fs::path source = toPath(path);
    std::string extension = source.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    // TIFF files are often named ".tif"; keep them TIFF rather than mislabel them as PNG.
    if (QString::fromStdString(extension).compare(QLatin1String("tif"), Qt::CaseInsensitive) == 0)
        extension = "tiff";
    const auto bytes = norvel::readFileBytes(source);
    if (!bytes)
        return {};
    const auto stored = attachImage(*entry, *item, std::move(*bytes), extension, false);
    return stored ? fromUtf8(*stored) : QString();
}

namespace {

// The clipboard's own encoded picture, kept byte for byte: no decoding, so no size limit but the disk's.
struct OfferedImage {
    QByteArray bytes;
    const char* extension = nullptr;
};

std::optional<OfferedImage> encodedImageOf(const QMimeData& mime) {
    struct Kind {
        const char* type;
        const char* format;
        const char* extension;
    };
    static const Kind kinds[] = {{"image/png", "png", "png"}, {"image/jpeg", "jpeg", "jpg"}, {"image/jpg", "jpeg", "jpg"}};
    for (const auto& [type, format, extension] : kinds) {
        const QString mimeType = QString::fromLatin1(type);
        if (!mime.hasFormat(mimeType))
            continue;
        QByteArray bytes = mime.data(mimeType);
        if (bytes.isEmpty())
            continue;
        // Only the header is read, by the reader of the kind named: it must be one, at any size. Left to
        // guess, a lenient reader of another kind takes any bytes for a picture.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setDecideFormatFromContent(false);
        if (reader.canRead() && reader.size().isValid())
            return OfferedImage{bytes, extension};
    }
    return std::nullopt;
}

} // namespace

void JournalLibrary::refuseImage(const QString& itemId, const QString& text) {
    m_imageNotice = QVariantMap{{QStringLiteral("itemId"), itemId}, {QStringLiteral("text"), text}};
    const int serial = ++m_imageNoticeSerial;
    emit imageNoticeChanged();
    // A notice about one paste is gone a while later, unless another took its place.
    QTimer::singleShot(8000, this, [this, serial] {
        if (serial == m_imageNoticeSerial)
            clearImageNotice();
    });
}

void JournalLibrary::clearImageNotice() {
    if (m_imageNotice.isEmpty())
        return;
    m_imageNotice.clear();
    ++m_imageNoticeSerial;
    emit imageNoticeChanged();
}

bool JournalLibrary::pasteClipboardImage(const QString& itemId, const QString& journalId) {
    if (!isWritable() || !isOpenJournal(journalId))
        return false;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!mime)
        return false;
    std::optional<OfferedImage> offered = encodedImageOf(*mime);
    const QStringList formats = mime->formats();
    const bool looksLikeImage = offered || mime->hasImage() ||
                                std::any_of(formats.cbegin(), formats.cend(), [](const QString& format) {
                                    return format.startsWith(QLatin1String("image/"));
                                });
    if (!looksLikeImage)
        return false; // text: the field pastes it
    if (!offered) {
        // Another kind of picture (a bitmap, a TIFF, another program's own image): decoded, then kept as PNG.
        const QImage image = mime->hasImage() ? qvariant_cast<QImage>(mime->imageData()) : QImage();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "PNG")) {
            refuseImage(itemId, tr2("无法粘贴图片：剪贴板上的图片无法读取（可能过大或格式不受支持）",
                                    "Could not paste the image: the picture on the clipboard cannot be read "
                                    "(it may be too large or of an unsupported kind)"));
            return false;
        }
        offered = OfferedImage{png, "png"};
    }
    // Taken: shown once it is on disk, or refused then with the reason.
    return attachImage(*entry, *item, std::string(offered->bytes.constData(), std::size_t(offered->bytes.size())),
                       offered->extension, true)
        .has_value();
}

QUrl JournalLibrary::fileDialogFolder(bool forImages) const {
    if (forImages) {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty() && QDir(pictures).exists())
            return QUrl::fromLocalFile(pictures);
    }
    return QUrl::fromLocalFile(QDir::homePath());
}

void JournalLibrary::removeImage(const QString& itemId, const QString& filename, const QString& journalId) {
    if (!isWritable() || !isOpenJournal(journalId))
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return;
    if (!detachImage(*entry, *item, filename.toStdString()))
        return;
    stampActiveJournal();
    persistActive();
    afterImageChange(true, entry->id);
}

// ---------------------------------------------------------------------------------------------
// Archives

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The zip library's account of a damaged archive. Its texts are English; a Chinese window shows its own.
QString zipReason(const std::string& text) {
    if (isEnglish())
        return fromUtf8(text);
    static const std::pair<const char*, const char*> known[] = {
        {"Not a zip archive", "不是 zip 文件"},
        {"CRC error", "校验和不符，内容已损坏"},
        {"Zip archive inconsistent", "压缩包结构不一致"},
        {"Premature end of file", "文件不完整"},
        {"Compressed data invalid", "压缩数据无效"},
        {"Zlib error", "压缩数据无效"},
        {"Multi-disk zip archives not supported", "不支持分卷压缩包"},
        {"Compression method not supported", "不支持其压缩方式"},
        {"Encryption method not supported", "压缩包已加密"},
        {"No password provided", "压缩包已加密"},
        {"Wrong password provided", "压缩包已加密"},
        {"No such file", "文件不存在"},
        {"Can't open file", "无法打开文件"},
        {"Read error", "读取出错"},
        {"Seek error", "读取出错"},
        {"Tell error", "读取出错"},
        {"zip entry is larger than declared: ", "条目比声明的更大"},
    };
    for (const auto& [english, chinese] : known)
        if (startsWith(text, english))
            return QString::fromUtf8(chinese);
    return QStringLiteral("无法读取");
}

// The decoder's account of a journal.json that is not a journal, in Chinese for a Chinese window.
QString decoderReason(const std::string& text) {
    if (isEnglish())
        return fromUtf8(text);
    struct Pattern {
        const char* prefix;
        const char* before;
        const char* after;
    };
    static const Pattern patterns[] = {
        {"corrupt JSON: ", "不是有效的 JSON", nullptr},
        {"missing key: ", "缺少字段 ", nullptr},
        {"expected string: ", "字段 ", " 应为文本"},
        {"expected integer: ", "字段 ", " 应为整数"},
        {"invalid UUID: ", "字段 ", " 不是有效的标识"},
        {"invalid ISO-8601 date: ", "日期无效：", nullptr},
        {"invalid ISO-8601 timezone: ", "时区无效：", nullptr},
        {"empty date", "日期为空", nullptr},
        {"invalid review verdict", "复盘结论无效", nullptr},
        {"imageFilenames entries must be strings", "imageFilenames 的条目应为文本", nullptr},
    };
    for (const Pattern& pattern : patterns) {
        if (!startsWith(text, pattern.prefix))
            continue;
        QString out = QString::fromUtf8(pattern.before);
        const std::string rest = text.substr(std::strlen(pattern.prefix));
        // A JSON parser's own account of where it stopped stays out of a Chinese window.
        if (std::string_view(pattern.prefix) == "corrupt JSON: ")
            return out;
        out += fromUtf8(rest);
        if (pattern.after)
            out += QString::fromUtf8(pattern.after);
        return out;
    }
    static const std::pair<const char*, const char*> shapes[] = {{" must be an object", " 应为对象"},
                                                                 {" must be an array", " 应为数组"}};
    for (const auto& [english, chinese] : shapes) {
        const std::string_view suffix(english);
        if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            return fromUtf8(text.substr(0, text.size() - suffix.size())) + QString::fromUtf8(chinese);
    }
    return QStringLiteral("内容无法解析");
}

// What a failed import says: what went wrong in the trader's language, then the detail.
QString importFailureText(const norvel::ArchiveImportFailure& failure) {
    using Kind = norvel::ArchiveImportFailure::Kind;
    switch (failure.kind) {
    case Kind::notJournalArchive:
        return tr2("不是日记归档：压缩包里没有 journal.json", "Not a journal archive: the zip holds no journal.json");
    case Kind::damagedZip:
        return tr2("压缩包已损坏或不是 zip 文件：", "The zip archive is damaged or not a zip: ") + zipReason(failure.detail);
    case Kind::unsafeArchive:
        return tr2("压缩包含有不安全的条目：", "The zip holds an entry that is not safe to extract: ") +
               fromUtf8(failure.detail);
    case Kind::cannotExtract: {
        const std::string& detail = failure.detail;
        if (startsWith(detail, "not enough free space"))
            return tr2("无法解压：磁盘空间不足", "Could not extract the archive: not enough free space");
        if (startsWith(detail, "zip archive is too large"))
            return tr2("无法解压：压缩包过大", "Could not extract the archive: it is too large");
        if (startsWith(detail, "zip archive has too many entries"))
            return tr2("无法解压：压缩包条目过多", "Could not extract the archive: it holds too many entries");
        return tr2("无法解压：文件无法写入", "Could not extract the archive: ") +
               (isEnglish() ? fromUtf8(detail) : QString());
    }
    case Kind::unreadableJournal:
        return tr2("无法读取 journal.json：文件为空或无法打开", "Could not read journal.json: it is empty or cannot be opened");
    case Kind::undecodableJournal:
        return tr2("journal.json 不是有效的日记：", "journal.json is not a valid journal: ") + decoderReason(failure.detail);
    case Kind::newerFormat:
        return tr2("日记版本过新：版本 ", "The journal is of a newer format: version ") + fromUtf8(failure.detail) +
               tr2("，请使用更新版本的 Norvel", "; use a newer Norvel");
    case Kind::unsafeImageName:
        return tr2("日记含有不安全的图片文件名：", "The journal names an image unsafely: ") + fromUtf8(failure.detail);
    case Kind::workFolder:
        return tr2("无法创建临时文件夹：", "Could not create a working folder: ") +
               systemReason(failure.systemError, failure.detail);
    case Kind::cannotWrite:
        return tr2("无法写入日记：", "Could not write the journal: ") +
               systemReason(failure.systemError, failure.detail);
    }
    return fromUtf8(failure.message);
}

} // namespace

QString JournalLibrary::exportArchiveTo(const QUrl& destination) {
    const QString protectedText = QStringLiteral("日记只读保护中，无法导出。");
    if (catalogReadOnly())
        return protectedText;
    if (!store)
        return QStringLiteral("没有活动日记");
    if (store->readOnly)
        return protectedText;
    // The archive is made of the journal as it is here, typed words included; they are handed on to
    // be written too.
    takeViewEdits();
    writePendingEdits();
    const QString path = localPathOf(destination);
    if (path.isEmpty())
        return QStringLiteral("无效的导出路径");
    // Made on the writer's thread, after the pictures handed to it before: a drive that hangs (the
    // journal's or the archive's) never holds the window.
    struct Exported {
        std::optional<std::string> failure;
        bool returned = false;
    };
    auto exported = std::make_shared<Exported>();
    ++exportsUnderWay;
    const bool answered = awayFromWindow(
        [exported, entries = store->entries, images = store->imagesDirectory, destination = toPath(path)] {
            exported->failure = norvel::exportJournalArchive(entries, images, destination);
        },
        [this, exported] {
            --exportsUnderWay;
            if (exported->returned)
                emit archiveExportFinished(exported->failure ? fromUtf8(*exported->failure) : QString());
        });
    if (answered)
        return exported->failure ? fromUtf8(*exported->failure) : QString();
    exported->returned = true;
    return {};
}

QString JournalLibrary::changeWaitingForDisk(bool inEnglish) const {
    const auto words = [&](const char* zh, const char* en) {
        return inEnglish ? QString::fromUtf8(en) : tr2(zh, en);
    };
    const auto nameOf = [&](const Uuid& id) {
        for (const auto& info : catalog.journals)
            if (info.id == id)
                return fromUtf8(info.name);
        return QString();
    };
    if (journalChange) {
        const JournalChange& change = *journalChange;
        switch (change.kind) {
        case JournalChange::Kind::select:
            return words("切换到日记本「%1」", "the switch to the journal \u201C%1\u201D").arg(nameOf(change.target));
        case JournalChange::Kind::add:
            return words("新建日记本「%1」", "the new journal \u201C%1\u201D").arg(fromUtf8(change.made.name));
        case JournalChange::Kind::rename:
            return words("将日记本「%1」重命名为「%2」", "renaming the journal \u201C%1\u201D to \u201C%2\u201D")
                .arg(nameOf(change.target), change.name);
        case JournalChange::Kind::import:
            return words("导入归档", "the archive import");
        case JournalChange::Kind::remove:
            return words("删除日记本「%1」", "deleting the journal \u201C%1\u201D").arg(nameOf(change.target));
        }
    }
    if (exportsUnderWay > 0)
        return words("导出归档", "the archive export");
    return {};
}


QString JournalLibrary::importArchiveFrom(const QUrl& source) {
    const QString invalidPath = tr2("无效的导入路径", "Invalid import path");
    if (catalogReadOnly()) {
        // A new set of journals is never made in a folder whose journals are away with their drive.
        if (folderState.away() || isJournalsFolderUnanswered())
            return errorBanner();
        // Leaving read-only mode rebuilds the catalog, so first make sure the import can land.
        if (catalogTooNew)
            return tr2("目录版本过新，已只读保护，无法导入。请使用更新版本的 Norvel。",
                       "The journal list is of a newer format and protected; nothing can be imported. "
                       "Use a newer Norvel.");
        const QString path = localPathOf(source);
        if (path.isEmpty())
            return invalidPath;
        QTemporaryDir scratch;
        if (!scratch.isValid())
            return tr2("无法创建临时目录", "Could not create a temporary folder");
        norvel::JournalFileStore trial(toPath(scratch.path()) / "journal");
        std::error_code ignored;
        fs::create_directory(trial.directory, ignored);
        trial.ensureDirectories();
        if (const auto failure = norvel::importArchiveInto(trial, toPath(path)))
            return importFailureText(*failure);
        const QString recovered = recoverCatalogFromScratch();
        if (!recovered.isEmpty())
            return recovered;
    }
    if (!store)
        return tr2("没有活动日记", "No active journal");
    m_journalFailure.clear();
    if (refusedWhileChanging(tr2("无法导入：", "Could not import: ")))
        return m_journalFailure;
    takeViewEdits();
    writePendingEdits();
    const QString path = localPathOf(source);
    if (path.isEmpty())
        return invalidPath;
    // Made on the writer's thread once the edits before it are on disk; the journal takes no edits
    // meanwhile, and archiveImportFinished tells how it ended when that is after this returns.
    JournalChange change{JournalChange::Kind::import, catalog.activeJournalID};
    change.source = toPath(path);
    journalChange = std::move(change);
    emit readOnlyChanged();
    emit savedStateChanged();
    advanceJournalChange();
    return journalChange ? QString() : m_journalFailure;
}
