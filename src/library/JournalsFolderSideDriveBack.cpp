// A drive mounted again over the journals' folder a way on made or filled: the journals kept since are
// not written over it, and come onto it as journals of their own once the trader confirms.
#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalsFolder.h"
#include "core/JournalSyncEncoding.h"
#include "core/WordsInSetUsed.h"
#include "library/JournalLibrary.h"
#include "library/JournalsFolderSide.h"
#include "library/LibraryText.h"
#include "core/JournalEntryMerge.h"

#include <QDateTime>
#include <QStringList>

#include <set>

#include <algorithm>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalsFolder;
using norvel::Uuid;

namespace {

QString namesText(const std::vector<std::string>& names) {
    QStringList list;
    for (const auto& name : names)
        list << QString::fromStdString(name);
    return list.join(isEnglish() ? QStringLiteral(", ") : QStringLiteral("、"));
}

// The journals' names a folder's catalog lists, or its journals' folders when it has none.
std::vector<std::string> journalNamesIn(const fs::path& root) {
    std::vector<std::string> names;
    const auto result = norvel::JournalCatalogLoader::load(root / "catalog.json", root / "catalog.json.bak", 1);
    if (const auto* snapshot = result.snapshot()) {
        for (const auto& info : snapshot->journals)
            names.push_back(info.name);
        return names;
    }
    for (const Uuid& id : norvel::journalFoldersIn(root))
        names.push_back(id.toString().substr(0, 8));
    return names;
}

// Copies a journal's folder of Norvel's own making, regular files and folders only, links never
// followed. Empty, else why not.
std::string copyJournalFolder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::create_directory(to, ec))
        return ec ? ec.message() : std::make_error_code(std::errc::file_exists).message();
    for (fs::recursive_directory_iterator entry(from, ec), end; !ec && entry != end; entry.increment(ec)) {
        const fs::path target = to / entry->path().lexically_relative(from);
        const fs::file_status status = entry->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(status)) {
            fs::create_directory(target, ec);
        } else if (fs::is_regular_file(status)) {
            const auto bytes = norvel::readFileBytes(entry->path());
            if (!bytes)
                return entry->path().filename().string() + ": cannot be read";
            std::string failure;
            if (!norvel::atomicWriteFile(target, *bytes, &failure))
                return failure;
        }
    }
    return ec ? ec.message() : std::string();
}

// Whether `inner` lies inside `outer`, not at it, as their paths go.
bool isBelow(const fs::path& inner, const fs::path& outer) {
    const fs::path a = inner.lexically_normal(), b = outer.lexically_normal();
    if (a == b)
        return false;
    auto [left, right] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return left == b.end() || (std::next(left) == b.end() && left->empty());
}

// What the set used and the own set last shared, per day and item, once the words waiting for the own set
// (`typed`, made from `ownHeld`: what the own set held as Norvel last read or wrote it) are merged into the
// set's days (`merged`): the set's own items as merged; what the own set held as typed, as merged; what
// was typed meanwhile as the own set held it, or not at all where it held none, so that it is among the
// words to bring. A day not typed in is shared as merged.
std::vector<norvel::JournalEntry> lastShared(const std::vector<norvel::JournalEntry>& merged,
                                             const std::vector<norvel::JournalEntry>& typed,
                                             const std::vector<norvel::JournalEntry>& ownHeld) {
    const auto dayOf = [](const std::vector<norvel::JournalEntry>& days, const Uuid& id) -> const norvel::JournalEntry* {
        const auto found = std::find_if(days.begin(), days.end(), [&](const auto& day) { return day.id == id; });
        return found == days.end() ? nullptr : &*found;
    };
    const auto itemOf = [](const norvel::JournalEntry* day, const auto& matches) -> const norvel::JournalItem* {
        if (!day)
            return nullptr;
        const auto found = std::find_if(day->items.begin(), day->items.end(), matches);
        return found == day->items.end() ? nullptr : &*found;
    };
    std::vector<norvel::JournalEntry> shared;
    shared.reserve(merged.size());
    for (const norvel::JournalEntry& day : merged) {
        const norvel::JournalEntry* mine = dayOf(typed, day.id);
        if (!mine) {
            shared.push_back(day);
            continue;
        }
        const norvel::JournalEntry* held = dayOf(ownHeld, day.id);
        norvel::JournalEntry base = day;
        base.items.clear();
        for (const norvel::JournalItem& item : day.items) {
            // The version typed it comes from: the same item, or the one the merge kept beside the set's.
            const norvel::JournalItem* from = itemOf(mine, [&](const norvel::JournalItem& t) {
                return t.id == item.id || norvel::JournalEntryMerge::keptVersionID(t) == item.id;
            });
            const norvel::JournalItem* had =
                from ? itemOf(held, [&](const norvel::JournalItem& h) { return h.id == from->id; }) : nullptr;
            if (!from || (had && *had == *from))
                base.items.push_back(item);
            else if (had && had->id == item.id)
                base.items.push_back(*had);
        }
        if (held && norvel::trimCopy(held->title) != norvel::trimCopy(mine->title))
            base.title = held->title;
        shared.push_back(std::move(base));
    }
    return shared;
}

} // namespace

QString JournalsFolderSide::driveJournalNames() const {
    if (driveBack)
        return namesText(driveBack->driveNames);
    return otherSet ? namesText(otherSet->driveNames) : QString();
}

QString JournalsFolderSide::keptJournalNames() const {
    std::vector<std::string> names;
    for (const auto& info : lib.catalog.journals)
        names.push_back(info.name);
    return namesText(names);
}

QString JournalsFolderSide::setUsedJournalNames() const {
    std::vector<std::string> names;
    for (const auto& waiting : setUsedWords)
        for (const auto& journal : waiting.journals)
            if (std::find(names.begin(), names.end(), journal.journalName) == names.end())
                names.push_back(journal.journalName);
    return namesText(names);
}

QString JournalsFolderSide::driveBackNotice() const {
    if (driveBackIsSetUsed()) {
        int days = 0;
        for (const auto& waiting : setUsedWords)
            for (const auto& journal : waiting.journals)
                days += int(journal.days.size());
        return tr2("你自己的日记本又在 %1 了。它不在时你改用了那里的另一套日记本，在其中写下的 %2 天文字（%3）"
                   "还不在这里，诺维日记在这台电脑上保存着它们。",
                   "Your own journals are back at %1. While they were away you used the journals found there "
                   "instead; the words of %2 typed in them (%3) are not here yet, and Norvel keeps them on this "
                   "computer.")
            .arg(lib.journalsFolder())
            .arg(isEnglish() ? QStringLiteral("%1 %2").arg(days).arg(days == 1 ? QStringLiteral("day") : QStringLiteral("days"))
                             : QString::number(days))
            .arg(setUsedJournalNames());
    }
    if (driveBack && !lib.journalsFolderOnADrive(true))
        return tr2("日记本的文件夹 %1 已回到原处，里面是另一套日记本（%2）。文件夹不在时记下的日记本（%3）"
                   "仍保存在它们自己的文件夹里，没有写到其中。",
                   "The journals' folder %1 is back and holds other journals (%2). The journals kept while it "
                   "was away (%3) stay in their own folder; nothing was written into it.")
            .arg(lib.journalsFolder(), driveJournalNames(), keptJournalNames());
    if (driveBack)
        return tr2("日记本的文件夹 %1 所在的磁盘已重新连接，上面有另一套日记本（%2）。磁盘未连接时记下的日记本（%3）"
                   "仍保存在原来的文件夹里，没有写到磁盘上。",
                   "The drive of the journals' folder %1 is connected again and holds other journals (%2). The "
                   "journals kept while it was away (%3) stay in their own folder; nothing was written onto the "
                   "drive.")
            .arg(lib.journalsFolder(), driveJournalNames(), keptJournalNames());
    if (otherSet && otherSet->ownChanged && !lib.journalsFolderOnADrive(true))
        return tr2("你的日记本（%2）在诺维日记最后一次写入 %1 之后在别处被改过：还没有从中读取，"
                   "也没有写入任何内容。正在等待写入的编辑（%3）可以与那边的改动合并写入：“把编辑写入这套日记本…”。",
                   "Your journals (%2) were changed elsewhere since Norvel last wrote in %1: nothing was read from "
                   "them or written into them yet. The edits waiting (%3) can be merged with those changes: “Write "
                   "my edits into these journals…”.")
            .arg(lib.journalsFolder(), driveJournalNames(), keptJournalNames());
    if (otherSet && otherSet->ownChanged)
        return tr2("你的磁盘已连接，但其上的日记本（%2）在诺维日记最后一次写入 %1 之后在别处被改过：还没有从中读取，"
                   "也没有写入任何内容。正在等待写入的编辑（%3）可以与那边的改动合并写入：“把编辑写入这套日记本…”。",
                   "Your drive is connected, but its journals (%2) were changed elsewhere since Norvel last wrote in "
                   "%1: nothing was read from it or written onto it yet. The edits waiting (%3) can be merged with "
                   "those changes: “Write my edits into these journals…”.")
            .arg(lib.journalsFolder(), driveJournalNames(), keptJournalNames());
    if (otherSet && !lib.journalsFolderOnADrive(true))
        return tr2("日记本的文件夹 %1 里现在是另一套日记本（%2），可能是从较旧的备份放回的：没有从中读取，"
                   "也没有写入任何内容。正在使用的日记本（%3）回到这个文件夹后，键入的内容才会写入。",
                   "The journals' folder %1 now holds another set of journals (%2), perhaps put back from an older "
                   "backup: nothing was read from it or written into it. What you type waits until the journals in "
                   "use (%3) are back in that folder.")
            .arg(lib.journalsFolder(), driveJournalNames(), keptJournalNames());
    if (otherSet)
        return tr2("日记本的文件夹 %1 的路径上现在是另一套日记本（%2），可能是较旧的备份或另一个磁盘：没有从中读取，"
                   "也没有写入任何内容。正在使用的日记本（%3）在它们自己的磁盘上，键入的内容会等到该磁盘重新连接后写入。",
                   "The journals' folder %1 now leads to another set of journals (%2), perhaps an older backup or "
                   "another drive: nothing was read from it or written onto it. The journals in use (%3) are on "
                   "their own drive; what you type waits until that drive is connected again.")
            .arg(lib.journalsFolder(), driveJournalNames(), keptJournalNames());
    if (hiddenWayOn) {
        const QString date = QDateTime::fromSecsSinceEpoch(hiddenWayOn->at).date().toString(Qt::ISODate);
        return tr2("%1 磁盘未连接时于 %2 建立的日记本，被挂载在 %3 的磁盘遮住了，仍在原处；卸载该磁盘即可看到它们。",
                   "The journals made on %1 in %2 while its drive was away lie hidden under the drive mounted "
                   "at %3; unmount the drive to reach them.")
            .arg(date, lib.journalsFolder(), hiddenUnder);
    }
    return {};
}

void JournalsFolderSide::noteWayOn(std::optional<std::pair<std::uint64_t, std::uint64_t>> copiedInto,
                                   bool setUsed) {
    if (lib.folderState.away() || !lib.held)
        return;
    const bool covered =
        copiedInto && (copiedInto->first != lib.held->device() || copiedInto->second != lib.held->inode());
    if (lib.keptRecord) {
        norvel::JournalsKeptRecord::WayOn wayOn;
        wayOn.root = lib.paths.root;
        wayOn.at = QDateTime::currentSecsSinceEpoch();
        wayOn.device = covered ? copiedInto->first : lib.held->device();
        wayOn.inode = covered ? copiedInto->second : lib.held->inode();
        wayOn.setUsed = setUsed;
        // Where the folder's file system is mounted, while the path leads to it; a folder covered
        // since lies on the file system beneath, whose mount is not known here.
        if (const auto there = JournalsFolder::know(lib.paths.root);
            there && there->device() == wayOn.device && there->inode() == wayOn.inode)
            wayOn.mountedAt = JournalsFolder::mountPointOf(lib.paths.root);
        // The journals shown are the drive's, not the copy's.
        if (!covered)
            for (const auto& info : lib.catalog.journals)
                wayOn.journalIDs.push_back(info.id.toString());
        std::string failure;
        if (!lib.keptRecord->noteWayOn(wayOn, &failure))
            qWarning("norvel: could not note the way on in %s: %s", lib.keptRecord->file.c_str(),
                     failure.c_str());
    }
    // The set held stands in for the drive's: the drive met later is not another set for it.
    if (lib.journalsRecord && !covered && !lib.folderState.heldSet().empty())
        lib.journalsRecord->markWayOn(lib.paths.root, lib.folderState.heldSet());
    hiddenWayOn.reset();
    if (covered) {
        // The drive came back while the copy ran: its journals show, the copy lies beneath them.
        lookForHiddenWayOn();
        emit lib.bannersChanged();
        return;
    }
    driveBackTimer.start();
}

void JournalsFolderSide::lookForHiddenWayOn() {
    hiddenWayOn.reset();
    driveBackTimer.stop();
    if (!lib.held || lib.folderState.away())
        return;
    auto wayOn = lib.keptRecord ? lib.keptRecord->wayOnAt(lib.paths.root) : std::nullopt;
    if (!wayOn) {
        // A folder of this run's own making (a first start): a drive mounted over it is met as one
        // after a way on.
        if (lib.held->isHeldOpen())
            driveBackTimer.start();
        return;
    }
    if (wayOn->device == lib.held->device() && wayOn->inode == lib.held->inode()) {
        // The way on's own journals, their drive still away: it is looked for as after the way on.
        driveBackTimer.start();
        return;
    }
    const auto under = JournalsFolder::mountPointOf(lib.paths.root);
    // Hidden only under a drive mounted below where the way on's folder was mounted: a set used on a
    // drive of its own, that drive now gone from the path, lies under nothing. A way on noted by an
    // earlier build says not where its folder was mounted: hidden only when the drive at the path
    // covers the file system that folder is on.
    if (wayOn->mountedAt ? !(under && isBelow(*under, *wayOn->mountedAt))
                         : JournalsFolder::deviceBeneath(lib.paths.root) != wayOn->device)
        return;
    hiddenWayOn = std::move(wayOn);
    hiddenUnder = QString::fromStdString(under.value_or(lib.paths.root).string());
}

void JournalsFolderSide::lookForDriveBack() {
    if (!lib.held || lib.folderState.away() || lib.catalogReadOnly() || driveBack || bringingOntoDrive ||
        driveBackLook.valid())
        return;
    auto lastKnown = journalsLastKnownUnlessWriting();
    if (!lastKnown)
        return;
    driveBackLook = std::async(
        std::launch::async,
        [this, folder = lib.held, root = lib.paths.root, known = std::move(*lastKnown),
         record = lib.journalsRecord, used = setUsedFolder(),
         heldSet = lib.folderState.heldSet()]() -> std::optional<DriveBack> {
            std::optional<DriveBack> found;
            if (folder->lead() == JournalsFolder::Lead::other) {
                const auto there = JournalsFolder::know(root);
                if (there)
                    found = DriveBack{there->device(), there->inode(), journalNamesIn(root), there->born()};
                if (found && used && norvel::WordsInSetUsed::keeps(*used, heldSet)) {
                    const norvel::JournalPaths files = there->files();
                    found->ownOfSetUsed = isOwnOfSetUsed(
                        record, used, heldSet, root, files,
                        norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1));
                }
                // The very folder come back on a new device (a first start's on a drive pulled and put
                // back), holding what Norvel last read or wrote there: not another set, and taken up as
                // such. An older backup or clone of it lists the same journals, and is met as any drive.
                if (found && found->inode == folder->inode()) {
                    const norvel::JournalPaths files = there->files();
                    const auto read =
                        norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1);
                    if (read.snapshot() && known.holdIn(files))
                        found.reset();
                }
            }
            QMetaObject::invokeMethod(this, &JournalsFolderSide::driveBackLooked, Qt::QueuedConnection);
            return found;
        });
}

norvel::JournalsLastKnown JournalsFolderSide::journalsLastKnown() const {
    std::unique_lock lock(lib.catalogWrites->mutex);
    norvel::KnownCatalog catalogKnown = lib.catalogWrites->known;
    lock.unlock();
    return journalsLastKnownWith(std::move(catalogKnown));
}

std::optional<norvel::JournalsLastKnown> JournalsFolderSide::journalsLastKnownUnlessWriting() const {
    // A catalog write holds its lock for as long as the disk takes, which may be for ever: a look made
    // every few seconds waits for none, and is made at the next tick.
    std::unique_lock lock(lib.catalogWrites->mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return std::nullopt;
    norvel::KnownCatalog catalogKnown = lib.catalogWrites->known;
    lock.unlock();
    return journalsLastKnownWith(std::move(catalogKnown));
}

norvel::JournalsLastKnown JournalsFolderSide::journalsLastKnownWith(norvel::KnownCatalog catalogKnown) const {
    norvel::JournalsLastKnown known;
    known.catalog = std::move(catalogKnown);
    // A journal shown read-only takes no write: nothing of it is at stake.
    if (lib.store && !lib.store->readOnly)
        known.journals.push_back(
            {lib.catalog.activeJournalID, lib.store->trustedPrimary, lib.activeKnownTexts});
    if (lib.held) {
        const fs::path active = lib.held->inside(lib.paths.journalJSON(lib.catalog.activeJournalID));
        const fs::path catalogFile = lib.held->inside(lib.paths.catalogURL());
        for (const fs::path& inside : lib.held->known().paths())
            if (inside != active && inside != catalogFile)
                if (auto file = lib.held->known().lastKnown(inside))
                    known.others.emplace_back(inside, std::move(*file));
        if (listedLooksOf.lock() == lib.held) {
            std::set<Uuid> listed;
            for (const auto& info : lib.catalog.journals)
                listed.insert(info.id);
            // What was read or written since is known better than by its look.
            for (const auto& [id, look] : listedLooks)
                if (id != lib.catalog.activeJournalID && listed.count(id) &&
                    !lib.held->known().lastKnown(lib.held->inside(lib.paths.journalJSON(id))))
                    known.looked.emplace_back(id, look);
        }
    }
    return known;
}

void JournalsFolderSide::lookAtListedJournals() {
    if (listedLooksOf.lock() != lib.held) {
        listedLooks.clear();
        listedLooksOf = lib.held;
    }
    if (!lib.held)
        return;
    std::vector<Uuid> unseen;
    for (const auto& info : lib.catalog.journals)
        if (std::none_of(listedLooks.begin(), listedLooks.end(), [&](const auto& look) { return look.first == info.id; }))
            unseen.push_back(info.id);
    if (unseen.empty())
        return;
    const norvel::JournalPaths files = lib.held->files();
    // Out of reach: nothing there is the journals'.
    if (files.folder == lib.held && !lib.held->isHeldOpen())
        return;
    auto looks = norvel::JournalsLastKnown::lookAt(files, unseen);
    listedLooks.insert(listedLooks.end(), std::make_move_iterator(looks.begin()), std::make_move_iterator(looks.end()));
    // The folder mounted anew is taken up at once only while these are the very files.
    JournalsFolder::Looked looked;
    for (const auto& [id, look] : listedLooks)
        looked.emplace_back(lib.held->inside(lib.paths.journalJSON(id)), look);
    lib.held->lookedAt(std::move(looked));
}

void JournalsFolderSide::lookForJournalsComeBack() {
    if (!lib.held || !lib.store || driveBack || bringingOntoDrive || comeBackLook.valid())
        return;
    auto lastKnown = journalsLastKnownUnlessWriting();
    if (!lastKnown)
        return;
    comeBackLook = std::async(std::launch::async, [this, folder = lib.held, root = lib.paths.root,
                                                   known = std::move(*lastKnown), record = lib.journalsRecord,
                                                   heldSet = lib.folderState.heldSet(),
                                                   used = setUsedFolder()] {
        std::optional<ComeBack> found;
        if (folder->lead() == JournalsFolder::Lead::other) {
            auto there = JournalsFolder::know(root);
            // A folder held open is Norvel's own making: only that very folder, come back on a new
            // device, is it; the same journals elsewhere are a drive a way on stood in for.
            if (there && folder->isHeldOpen() && there->inode() != folder->inode())
                there.reset();
            if (there) {
                const norvel::JournalPaths files = there->files();
                norvel::KnownCatalog seen;
                const auto result = norvel::JournalCatalogLoader::load(files.catalogURL(),
                                                                       files.catalogBackupURL(), 1, &seen);
                if (result.snapshot() && known.holdIn(files)) {
                    std::vector<Uuid> listed;
                    for (const auto& info : result.snapshot()->journals)
                        listed.push_back(info.id);
                    found = ComeBack{std::move(there), seen, std::nullopt, norvel::JournalsLastKnown::lookAt(files, listed)};
                }
            }
            // Over a folder of Norvel's own making, a drive is met as after a way on (lookForDriveBack).
            if (!found && !folder->isHeldOpen()) {
                if (const auto there = JournalsFolder::know(root)) {
                    DriveBack other{there->device(), there->inode(), journalNamesIn(root), there->born()};
                    const norvel::JournalPaths files = there->files();
                    const auto read = norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1);
                    // The very folder (its inode and birth those of the one held: the drive plugged in
                    // again), changed by another hand since: as the record knows it, not an older copy.
                    const auto judged = verdictThere(record, root, files, read);
                    other.ownChanged = there->inode() == folder->inode() &&
                                       (!there->born() || !folder->born() || *there->born() == *folder->born()) &&
                                       judged.verdict == norvel::JournalsRecord::Verdict::changed && judged.set == heldSet;
                    other.ownOfSetUsed = isOwnOfSetUsed(record, used, heldSet, root, files, read);
                    found = ComeBack{nullptr, {}, std::move(other), {}};
                }
            }
        }
        QMetaObject::invokeMethod(this, &JournalsFolderSide::journalsComeBackLooked, Qt::QueuedConnection);
        return found;
    });
}

bool JournalsFolderSide::takeUpJournalsComeBackNow() {
    const auto before = lib.held;
    // A look begun before the journals came back may have found nothing: a second one looks afresh.
    for (int look = 0; look < 2 && lib.held == before; ++look) {
        lookForJournalsComeBack();
        if (!comeBackLook.valid() || comeBackLook.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
            break;
        journalsComeBackLooked();
    }
    return lib.held != before;
}

void JournalsFolderSide::setOtherSet(std::optional<DriveBack> found) {
    if (found)
        found->onADrive = lib.journalsFolderOnADrive(true);
    const bool was = otherSet.has_value();
    const bool changed = was != found.has_value() ||
                         (found && (found->device != otherSet->device || found->inode != otherSet->inode ||
                                    found->driveNames != otherSet->driveNames ||
                                    found->ownChanged != otherSet->ownChanged));
    otherSet = std::move(found);
    // Beside the journals shown: their words wait for their own folder.
    if (otherSet && lib.folderState.answer().show)
        lib.folderState.meet(FolderEvent::foundOther);
    if (otherSet)
        otherSetTimer.start();
    else
        otherSetTimer.stop();
    if (changed) {
        emit lib.bannersChanged();
        // The page's save failure names what is met at the path.
        emit lib.savedStateChanged();
    }
}

void JournalsFolderSide::journalsComeBackLooked() {
    if (!comeBackLook.valid())
        return;
    auto found = comeBackLook.get();
    if (found && found->other && found->other->ownOfSetUsed && takeUpOwnSet())
        return;
    if (found && found->other) {
        setOtherSet(std::move(found->other));
        return;
    }
    setOtherSet(std::nullopt);
    // A journal change under way writes where it began; the next failed write looks again.
    if (!found || !lib.store || driveBack || bringingOntoDrive || lib.journalChangeUnderWay())
        return;
    lib.held = std::move(found->folder);
    listedLooks = std::move(found->looks);
    listedLooksOf = lib.held;
    {
        JournalsFolder::Looked looked;
        for (const auto& [id, look] : listedLooks)
            looked.emplace_back(lib.held->inside(lib.paths.journalJSON(id)), look);
        lib.held->lookedAt(std::move(looked));
    }
    // The same set, come back: the record goes on with it.
    recordHeldSet(RecordAs::heldSet);
    if (lib.folderState.answer().show)
        lib.folderState.meet(lib.folderState.inPlaceOfOwn() ? FolderEvent::foundSetUsed
                                                            : FolderEvent::foundOwn);
    lib.store->moveTo(lib.filePaths(), lib.catalog.activeJournalID);
    // What is there is taken as read: the catalog written next is based on it.
    {
        std::lock_guard lock(lib.catalogWrites->mutex);
        lib.knowCatalogLocked(found->seen);
    }
    if (lib.holdsUnwritableEdits() && !lib.persistTimer.isActive())
        lib.writePendingEdits();
}

void JournalsFolderSide::driveBackLooked() {
    if (!driveBackLook.valid())
        return;
    auto found = driveBackLook.get();
    if (!found || driveBack || bringingOntoDrive)
        return;
    // Not a drive over the way on's journals: the set they stand in for.
    if (found->ownOfSetUsed) {
        takeUpOwnSet();
        return;
    }
    // A set used is a folder read, out of reach now: other journals at its path are met as at the
    // trader's own set's, and what is typed waits for it.
    if (lib.held && !lib.held->isHeldOpen()) {
        setOtherSet(std::move(found));
        return;
    }
    // Over a first start's folder: noted now, so that a start with the drive still there says where
    // these journals lie.
    if (lib.keptRecord && !lib.keptRecord->wayOnAt(lib.paths.root))
        noteWayOn();
    found->onADrive = lib.journalsFolderOnADrive(true);
    driveBack = std::move(found);
    emit lib.bannersChanged();
}

bool JournalsFolderSide::isOwnOfSetUsed(const std::shared_ptr<norvel::JournalsRecord>& record,
                                    const std::optional<fs::path>& usedFolder, const std::string& used,
                                    const fs::path& root, const norvel::JournalPaths& files,
                                    const norvel::JournalCatalogLoader::Result& result) {
    if (!record || !usedFolder || used.empty())
        return false;
    const auto own = norvel::WordsInSetUsed::ownOf(*usedFolder, used);
    if (!own || own->empty())
        return false;
    using Verdict = norvel::JournalsRecord::Verdict;
    const auto judged = verdictThere(record, root, files, result);
    return (judged.verdict == Verdict::own || judged.verdict == Verdict::changed) && judged.set == *own;
}

bool JournalsFolderSide::takeUpOwnSet() {
    // A change or a bring under way ends where it began; the next look finds the own set again.
    if (!lib.held || !lib.store || driveBack || bringingOntoDrive || bringingIntoOtherSet ||
        lib.journalChangeUnderWay())
        return false;
    const auto folder = setUsedFolder();
    if (!folder)
        return false;
    // Nothing more is written in the set used: what a write under way leaves unwritten is known once
    // it has answered. The fields' words are the set used's, and the fields show the own set's after.
    const JournalLibrary::FieldsRenewal renewal(lib);
    lib.waitForWritesUnlessStuck();
    if (lib.submittedWrite > lib.takenWrite)
        return false;
    if (lib.dirty) {
        // Never written into the own set unasked: kept as the set used's, they are among the words the
        // trader is asked to bring.
        norvel::JournalSnapshot typed;
        typed.entries = lib.store->entries;
        std::string failure;
        if (!norvel::WordsInSetUsed::noteUnwritten(*folder, lib.folderState.heldSet(),
                                                   lib.catalog.activeJournalID,
                                                   norvel::JournalSyncEncoding::encode(typed), &failure)) {
            qWarning("norvel: could not keep the words typed in the journals used in %s: %s", folder->c_str(),
                     failure.c_str());
            return false;
        }
    }
    lib.readJournalsAt();
    return true;
}

QString JournalsFolderSide::bringKeptJournalsOntoDrive() {
    if (bringingOntoDrive)
        return {};
    if (driveBackIsSetUsed())
        return bringSetUsedWords();
    // Asked while the folder was there; a refusal for it gone speaks of it as gone.
    const bool onADrive = lib.journalsFolderOnADrive(true), goneOnADrive = lib.journalsFolderOnADrive(false);
    if (!driveBack || !lib.held)
        return onADrive ? tr2("磁盘上已没有等待复制的日记本", "There are no journals waiting to be brought onto the drive")
                        : tr2("已没有等待复制到这个文件夹的日记本",
                              "There are no journals waiting to be brought into the folder");
    if (lib.journalChangeUnderWay())
        return tr2("请等当前的日记本操作完成", "Wait until the journal change under way is done");
    // The words typed so far are written first, into the folder they belong to.
    lib.flushNow();
    if (lib.dirty)
        return lib.saveFailureText();
    bringingOntoDrive = true;
    emit lib.bannersChanged();
    struct Outcome {
        QString reason; // said in the trader's words
        std::string failure; // the system's
        std::shared_ptr<const JournalsFolder> drive;
        // Each journal brought in and the folder it went to.
        std::vector<std::pair<Uuid, Uuid>> brought;
        // The drive's journals as the catalog written lists them.
        std::vector<std::string> listed;
        // Another drive found at the path than the one the trader was shown: shown now instead.
        std::optional<DriveBack> changed;
    };
    auto outcome = std::make_shared<Outcome>();
    const auto expected = *driveBack;
    lib.awayFromWindow(
        [outcome, expected, kept = lib.held->files(), keptFolder = lib.held, shown = lib.paths.root,
         journals = lib.catalog.journals, onADrive, goneOnADrive] {
            // The drive as it is now: pulled out, or plugged in again from another device since it
            // was first seen.
            auto drive = JournalsFolder::hold(shown);
            const bool keptThere =
                drive && drive->device() == keptFolder->device() && drive->inode() == keptFolder->inode();
            if (!drive || keptThere || !JournalsFolder::holdsJournals(shown)) {
                outcome->reason = goneOnADrive ? tr2("磁盘现在没有连接。请重新连接磁盘后再试。",
                                                     "The drive is not connected now. Connect it and try again.")
                                               : tr2("日记本的文件夹现在不在原处。请放回原处后再试。",
                                                     "The journals' folder is not in its place now. Put it back and try again.");
                return;
            }
            const bool same = drive->inode() == expected.inode &&
                              (!drive->born() || !expected.born || *drive->born() == *expected.born);
            if (!same) {
                outcome->changed =
                    DriveBack{drive->device(), drive->inode(), journalNamesIn(shown), drive->born()};
                outcome->reason = (onADrive ? tr2("磁盘上现在是另一套日记本（%1）。请看过后再确认一次。",
                                                  "The drive there now holds other journals (%1). Look, then confirm again.")
                                            : tr2("文件夹里现在是另一套日记本（%1）。请看过后再确认一次。",
                                                  "The folder there now holds other journals (%1). Look, then confirm again."))
                                      .arg(namesText(outcome->changed->driveNames));
                return;
            }
            const norvel::JournalPaths onDrive = drive->files();
            norvel::KnownCatalog seen;
            const auto read =
                norvel::JournalCatalogLoader::load(onDrive.catalogURL(), onDrive.catalogBackupURL(), 1, &seen);
            const auto* driveCatalog = read.snapshot();
            if (!driveCatalog) {
                outcome->reason = onADrive ? tr2("无法读取磁盘上的日记本列表（catalog.json）",
                                                 "The drive's journal list (catalog.json) cannot be read")
                                           : tr2("无法读取文件夹里的日记本列表（catalog.json）",
                                                 "The folder's journal list (catalog.json) cannot be read");
                return;
            }
            norvel::JournalCatalogSnapshot merged = *driveCatalog;
            std::vector<fs::path> made;
            const auto undo = [&] {
                std::error_code ignored;
                for (const fs::path& folder : made)
                    fs::remove_all(folder, ignored);
            };
            for (const auto& info : journals) {
                std::error_code ec;
                const bool taken = fs::exists(onDrive.journalDirectory(info.id), ec) ||
                                   std::any_of(merged.journals.begin(), merged.journals.end(),
                                               [&](const auto& listed) { return listed.id == info.id; });
                norvel::JournalInfo copy = info;
                if (taken) {
                    copy.id = Uuid::generate();
                    copy.name = (QString::fromStdString(info.name) + tr2("（副本）", " (copy)")).toStdString();
                }
                // Made whole beside its place and moved in: a journal is on the drive whole or not at all.
                const fs::path staging = onDrive.root / (".NorvelBringing-" + copy.id.toString());
                made.push_back(staging);
                if (std::string failure = copyJournalFolder(kept.journalDirectory(info.id), staging); !failure.empty()) {
                    outcome->failure = failure;
                    undo();
                    return;
                }
                fs::rename(staging, onDrive.journalDirectory(copy.id), ec);
                made.back() = onDrive.journalDirectory(copy.id);
                if (ec) {
                    outcome->failure = ec.message();
                    undo();
                    return;
                }
                merged.journals.push_back(copy);
                outcome->brought.emplace_back(info.id, copy.id);
            }
            if (!norvel::persistCatalog(onDrive, merged, seen, &outcome->failure)) {
                undo();
                return;
            }
            for (const auto& info : merged.journals)
                outcome->listed.push_back(info.id.toString());
            outcome->drive = std::move(drive);
        },
        [this, outcome, onADrive] {
            bringingOntoDrive = false;
            if (!outcome->drive) {
                if (outcome->changed) {
                    outcome->changed->onADrive = lib.journalsFolderOnADrive(true);
                    driveBack = std::move(outcome->changed);
                }
                emit lib.bannersChanged();
                emit lib.driveBackFinished(
                    (onADrive ? tr2("无法把日记本复制到磁盘上：", "The journals cannot be copied onto the drive: ")
                              : tr2("无法把日记本复制到文件夹里：", "The journals cannot be copied into the folder: ")) +
                    (outcome->reason.isEmpty() ? systemReason(outcome->failure, onADrive) : outcome->reason));
                return;
            }
            // Words typed while the copy ran are in the folder kept: the open journal's are carried over.
            lib.flushNow();
            for (const auto& [from, to] : outcome->brought)
                if (from == lib.catalog.activeJournalID && lib.held) {
                    const norvel::JournalPaths kept = lib.held->files(), onDrive = outcome->drive->files();
                    if (norvel::readFileBytes(kept.journalJSON(from)) != norvel::readFileBytes(onDrive.journalJSON(to)))
                        norvel::copyFileThroughTemporary(kept.journalJSON(from), onDrive.journalJSON(to));
                }
            // From now on the journals kept at this path are the drive's: a start that finds the kept
            // ones there instead (the drive away) does not take them for the journals.
            if (lib.keptRecord) {
                norvel::JournalsKeptRecord::DriveSet set;
                set.root = lib.paths.root;
                set.inode = outcome->drive->inode();
                set.born = outcome->drive->born();
                set.journalIDs = outcome->listed;
                set.onADrive = onADrive;
                std::string failure;
                if (!lib.keptRecord->noteDriveSet(set, &failure))
                    qWarning("norvel: could not note the drive's journals in %s: %s",
                             lib.keptRecord->file.c_str(), failure.c_str());
            }
            driveBack.reset();
            const auto keptFolder = lib.held;
            // The drive's folder is the one read and written from now on.
            lib.folderState.meet(FolderEvent::broughtDriveRead);
            lib.readJournalsAt();
            emit lib.bannersChanged();
            emit lib.driveBackFinished({});
            // The kept folder is emptied into one beside it, so that the mount point stands bare
            // whenever the drive is away.
            if (keptFolder && keptFolder->isHeldOpen() && keptFolder != lib.held)
                moveKeptJournalsAside(keptFolder);
        });
    return {};
}

void JournalsFolderSide::moveKeptJournalsAside(std::shared_ptr<const JournalsFolder> keptFolder) {
    const std::string name =
        keptFolder->shown().filename().string() + "-kept-" +
        QDate::currentDate().toString(Qt::ISODate).toStdString();
    auto failure = std::make_shared<std::string>();
    lib.awayFromWindow(
        [keptFolder, name, failure] {
            if (!keptFolder->moveAside(name, failure.get()) && failure->empty())
                *failure = "?";
        },
        [failure, keptFolder] {
            if (!failure->empty())
                qWarning("norvel: could not move the journals kept in %s aside: %s",
                         keptFolder->shown().c_str(), failure->c_str());
        });
}

QString JournalsFolderSide::bringWordsIntoOtherSet() {
    if (bringingIntoOtherSet)
        return {};
    if (!otherSet || !lib.held || !lib.store)
        return tr2("路径上已没有另一套日记本", "There is no other set of journals at the path now");
    if (lib.journalChangeUnderWay())
        return tr2("请等当前的日记本操作完成", "Wait until the journal change under way is done");
    if (lib.store->readOnly || lib.catalogReadOnly())
        return tr2("正在使用的日记本是只读的", "The journal in use is read-only");
    lib.takeViewEdits();
    bringingIntoOtherSet = true;
    // Nothing looks for the journals' own folder meanwhile: the set found is looked at once, here.
    otherSetTimer.stop();
    emit lib.bannersChanged();
    struct Look {
        QString reason; // said in the trader's words
        std::shared_ptr<const JournalsFolder> folder;
        norvel::KnownCatalog seen;
        std::optional<norvel::JournalCatalogSnapshot> catalog;
        // Another folder found at the path than the one the trader was shown: shown now instead.
        std::optional<DriveBack> changed;
        // The journals' own folder is at the path again: the words go there.
        bool ownBack = false;
    };
    auto look = std::make_shared<Look>();
    const DriveBack expected = *otherSet;
    const Uuid active = lib.catalog.activeJournalID;
    const bool onADrive = lib.journalsFolderOnADrive(true), goneOnADrive = lib.journalsFolderOnADrive(false);
    lib.awayFromWindow(
        [look, expected, active, name = lib.activeJournalName(), root = lib.paths.root,
         known = journalsLastKnown(), journals = lib.catalog.journals, onADrive, goneOnADrive] {
            auto there = JournalsFolder::know(root);
            if (!there || !JournalsFolder::holdsJournals(root)) {
                look->reason = goneOnADrive ? tr2("磁盘现在没有连接。请重新连接磁盘后再试。",
                                                  "The drive is not connected now. Connect it and try again.")
                                            : tr2("日记本的文件夹现在不在原处。请放回原处后再试。",
                                                  "The journals' folder is not in its place now. Put it back and try again.");
                return;
            }
            if (known.holdIn(there->files())) {
                look->ownBack = true;
                look->reason = tr2("日记本自己的文件夹已经回到这个路径上，等待的编辑会写到那里。",
                                   "Your own journals are back at the path; the waiting edits go there.");
                return;
            }
            // The same set from another device is that set; other journals named alike are not.
            std::vector<std::string> names = journalNamesIn(root);
            const bool same = there->inode() == expected.inode && names == expected.driveNames &&
                              (!there->born() || !expected.born || *there->born() == *expected.born);
            if (!same) {
                look->changed = DriveBack{there->device(), there->inode(), std::move(names), there->born()};
                look->reason = tr2("路径上现在是另一套日记本（%1）。请看过后再确认一次。",
                                   "The path now leads to other journals (%1). Look, then confirm again.")
                                   .arg(namesText(look->changed->driveNames));
                return;
            }
            const norvel::JournalPaths files = there->files();
            const auto read = norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1,
                                                                 &look->seen);
            if (!read.snapshot()) {
                look->reason = tr2("无法读取这套日记本的列表（catalog.json）",
                                   "The journal list of these journals (catalog.json) cannot be read");
                return;
            }
            // Its journal.json is merged into only when it reads as a journal: one that does not is
            // never written over.
            std::error_code ec;
            if (fs::exists(files.journalJSON(active), ec) &&
                !norvel::JournalFileStore::readCleanly(files.journalDirectory(active))) {
                look->reason = tr2("这套日记本里的「%1」无法读取（journal.json），没有改动任何内容。",
                                   "“%1” there cannot be read (journal.json); nothing was changed.")
                                   .arg(name);
                return;
            }
            norvel::JournalCatalogSnapshot next = *read.snapshot();
            const bool listed = std::any_of(next.journals.begin(), next.journals.end(),
                                            [&](const auto& info) { return info.id == active; });
            if (!listed) {
                // A set without the journal of the words: it comes in, listed before it is shown.
                const fs::path folder = files.journalDirectory(active);
                const bool made = !fs::exists(folder, ec);
                std::optional<std::string> failure;
                if (made)
                    failure = JournalLibrary::writeEmptyJournal(files, active);
                for (const auto& info : journals)
                    if (info.id == active)
                        next.journals.push_back(info);
                std::string why;
                if (!failure && !norvel::persistCatalog(files, next, look->seen, &why))
                    failure = why;
                if (failure) {
                    if (made)
                        fs::remove_all(folder, ec);
                    look->reason = systemReason(*failure, onADrive);
                    return;
                }
            }
            look->catalog = std::move(next);
            look->folder = there;
        },
        [this, look, before = lib.held, active, expected, onADrive] {
            bringingIntoOtherSet = false;
            // A look at the path begun before the confirm speaks of the folder held until now.
            if (comeBackLook.valid()) {
                comeBackLook.wait();
                comeBackLook.get();
            }
            const QString refused = tr2("无法改用这套日记本：", "These journals cannot be taken up: ");
            if (!look->folder || lib.held != before || !otherSet || !lib.store ||
                lib.catalog.activeJournalID != active) {
                if (look->changed) {
                    look->changed->onADrive = lib.journalsFolderOnADrive(true);
                    otherSet = std::move(look->changed);
                }
                if (otherSet)
                    otherSetTimer.start();
                emit lib.bannersChanged();
                emit lib.savedStateChanged();
                if (look->ownBack)
                    lookForJournalsComeBack();
                emit lib.otherSetBroughtFinished(
                    look->ownBack ? look->reason
                                  : refused + (look->folder ? tr2("日记本的文件夹已经变了，请再看一次。",
                                                                  "the journals' folder changed meanwhile; look again.")
                                                            : look->reason));
                return;
            }
            // The fields' words are merged in with the rest; the fields show the set taken up after.
            const JournalLibrary::FieldsRenewal renewal(lib);
            // Another set or an older copy taken up stands in for the set the words were typed for (or
            // the one that stood in for): tracked as after "Use the journals there…", so that the
            // trader's own set, back at the path later, is asked to take the words written here.
            std::string own = lib.folderState.heldSet();
            if (const auto folder = setUsedFolder())
                if (auto before = norvel::WordsInSetUsed::ownOf(*folder, own))
                    own = std::move(*before);
            lib.held = look->folder;
            // The set the trader chose is the journals from now on: the record begins with it beside the
            // trader's own, or goes on with the trader's own.
            recordHeldSet(expected.ownChanged ? RecordAs::heldSet : RecordAs::newBeside);
            {
                std::lock_guard lock(lib.catalogWrites->mutex);
                lib.knowCatalogLocked(look->seen);
            }
            norvel::JournalCatalogSnapshot next = *look->catalog;
            // The journal the words were typed in stays open; the catalog says so with its next write.
            lib.catalogDueWithWrite = lib.catalogDueWithWrite || next.activeJournalID != active;
            next.activeJournalID = active;
            lib.catalog = std::move(next);
            lib.store->moveTo(lib.filePaths(), active);
            // The trader's own set changed elsewhere: both sides last shared what Norvel last read or
            // wrote there, so an item changed on one side comes once, as changed, and one removed there
            // stays removed. Another set shares nothing with the words: nothing either side holds is
            // dropped.
            std::vector<norvel::JournalEntry> ownHeld, typed;
            if (!expected.ownChanged) {
                // What the own set held as Norvel last read or wrote it, and the words waiting for it, tell
                // what the set taken up shares with it once they are merged in.
                if (const auto was = lib.store->known().lastKnown(lib.store->knownAs()); was && was->bytes)
                    try {
                        ownHeld = norvel::JournalSyncEncoding::decodeSnapshot(*was->bytes).entries;
                    } catch (const std::exception&) {
                    }
                typed = lib.store->entries;
                lib.store->known().forget(lib.store->knownAs());
            }
            norvel::JournalMergeTally tally;
            if (const auto changed = lib.store->readChangedPrimary(); changed && !changed->same) {
                std::vector<norvel::JournalEntry> merged = norvel::JournalEntryMerge::mergeJournal(
                    lib.store->entries, changed->theirs,
                    norvel::JournalEntryMerge::onlyVersion(expected.ownChanged && changed->base ? &*changed->base
                                                                                                : nullptr),
                    nullptr, &tally);
                norvel::JournalFileStore::sortNewestFirst(merged);
                lib.store->entries = std::move(merged);
                lib.store->forgetEncodedEntries();
            }
            if (!expected.ownChanged) {
                // Noted as a way on's, as the set used after "Use the journals there…" is.
                noteWayOn(std::nullopt, true);
                keepWordsOfSetUsed(own);
                // The bring starts from what both sets hold once the words waiting are merged in, not from
                // what the set held before: the own set's words that came in with them are no news there,
                // the words typed while it was away are.
                if (const auto folder = setUsedFolder();
                    folder && norvel::WordsInSetUsed::keeps(*folder, lib.folderState.heldSet())) {
                    norvel::JournalSnapshot shared;
                    shared.entries = lastShared(lib.store->entries, typed, ownHeld);
                    std::string failure;
                    if (!norvel::WordsInSetUsed::noteShared(*folder, lib.folderState.heldSet(), active,
                                                            norvel::JournalSyncEncoding::encode(shared), &failure))
                        qWarning("norvel: could not keep what the journals taken up share with your own in %s: %s",
                                 folder->c_str(), failure.c_str());
                }
            } else if (lib.keptRecord) {
                // The trader's own set from now on, known by its folder: a start that finds another there
                // says so.
                norvel::JournalsKeptRecord::DriveSet set;
                set.root = lib.paths.root;
                set.inode = lib.held->inode();
                set.born = lib.held->born();
                set.onADrive = onADrive;
                std::string failure;
                if (!lib.keptRecord->noteDriveSet(set, &failure))
                    qWarning("norvel: could not note the journals taken up in %s: %s",
                             lib.keptRecord->file.c_str(), failure.c_str());
            }
            setOtherSet(std::nullopt);
            emit lib.journalsChanged();
            lib.ensureSelection();
            lib.showStructuralChange();
            lib.persistActive(false);
            lib.waitForWritesUnlessStuck();
            if (lib.takeInChangedJournal())
                lib.waitForWritesUnlessStuck();
            if (lib.holdsUnwritableEdits()) {
                emit lib.otherSetBroughtFinished(
                    tr2("已改用这套日记本，但编辑没能写入：%1。每两秒会再试一次。",
                        "These journals are in use now, but the edits could not be written: %1. Norvel tries "
                        "again every two seconds.")
                        .arg(lib.lastSaveError()));
                return;
            }
            const QString took = JournalLibrary::mergeTallyText(tally);
            lib.showJournalNotice((expected.ownChanged && !onADrive
                                   ? tr2("你在别处改过的日记本（%1）已重新使用，等待的编辑已与那边的改动合并写入",
                                         "Your journals changed elsewhere (%1) are in use again; the waiting edits "
                                         "are merged with those changes and written")
                                         .arg(keptJournalNames())
                               : expected.ownChanged
                                   ? tr2("你的磁盘上在别处改过的日记本（%1）已重新使用，等待的编辑已与那边的改动合并写入",
                                         "Your drive's journals changed elsewhere (%1) are in use again; the waiting "
                                         "edits are merged with those changes and written")
                                         .arg(keptJournalNames())
                                   : tr2("已改用路径上的这套日记本（%1），等待的编辑已合并写入",
                                         "The journals at the path (%1) are in use now; the waiting edits are merged "
                                         "into them")
                                         .arg(keptJournalNames())) +
                              (took.isEmpty() ? QString() : tr2("：", ": ") + took) + tr2("。", "."));
            emit lib.otherSetBroughtFinished({});
        });
    return {};
}
