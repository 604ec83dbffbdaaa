// Words the journal's folder could not take when Norvel ended: kept in a file on the home disk, and put
// back into their days by a later start once the journal can be written.
#include "core/JournalSyncEncoding.h"
#include "core/WordsInSetUsed.h"
#include "library/JournalLibrary.h"
#include "library/JournalsFolderSide.h"
#include "library/LibraryText.h"
#include "core/JournalEntryMerge.h"
#include "sync/JournalSyncRecords.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <string_view>
#include <map>
#include <unordered_set>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalEntry;
using norvel::JournalInfo;
using norvel::RescuedDay;
using norvel::Uuid;

namespace {

bool sameFolder(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

} // namespace

QString JournalsFolderSide::rescueFile() const {
    return rescueFolder ? pathText(norvel::RescuedWords::fileIn(*rescueFolder)) : QString();
}

bool JournalsFolderSide::keepUnwrittenWords(QString* file, QString* failure) {
    if (!lib.holdsUnwritableEdits())
        return true;
    if (!rescueFolder) {
        if (failure)
            *failure = QStringLiteral("no folder to keep them in");
        return false;
    }
    norvel::RescuedJournal journal;
    journal.journalID = lib.catalog.activeJournalID;
    journal.journalName = lib.activeJournalName().toStdString();
    journal.journalsFolder = lib.paths.root;
    journal.set = lib.folderState.heldSet();
    journal.keptAt = QDateTime::currentSecsSinceEpoch();
    journal.days = lib.unwrittenDays();
    if (journal.days.empty())
        return true;
    std::string why;
    // Typed in a set used in place of the trader's own: kept with its words too, so that the own set,
    // if it is the one at the path next, is asked to take them rather than given them.
    if (const auto folder = setUsedFolder();
        folder && lib.store && norvel::WordsInSetUsed::keeps(*folder, lib.folderState.heldSet())) {
        norvel::JournalSnapshot typed;
        typed.entries = lib.store->entries;
        if (!norvel::WordsInSetUsed::noteUnwritten(*folder, lib.folderState.heldSet(), journal.journalID,
                                                   norvel::JournalSyncEncoding::encode(typed), &why))
            qWarning("norvel: could not keep the words typed in the journals used in %s: %s", folder->c_str(),
                     why.c_str());
    }
    const auto kept = norvel::RescuedWords::keep(*rescueFolder, journal, &why);
    if (!kept) {
        if (failure)
            *failure = fromUtf8(why);
        return false;
    }
    if (file)
        *file = pathText(*kept);
    return true;
}

void JournalsFolderSide::takeUpRescuedWords() {
    if (!rescueFolder || !rescuedFiles.empty())
        return;
    rescueUnread.clear();
    rescuedFiles = norvel::RescuedWords::readAll(*rescueFolder, &rescueUnread);
    if (!rescueUnread.empty())
        emit lib.bannersChanged();
    if (rescuedFiles.empty())
        return;
    emit lib.bannersChanged();
    rescueTimer.start();
    // After the start's own announcements.
    QMetaObject::invokeMethod(this, &JournalsFolderSide::putBackRescuedWords, Qt::QueuedConnection);
}

namespace {

// The rescued days put back into a journal's days; the days that changed. A day changed meanwhile is
// merged per item, as a synced version is: both versions are kept of an item changed on both sides.
std::vector<Uuid> putBack(std::vector<JournalEntry>& entries, const norvel::RescuedJournal& journal, int& bothVersions) {
    std::vector<Uuid> touched;
    for (const RescuedDay& rescued : journal.days) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const JournalEntry& e) { return e.id == rescued.day.id; });
        if (found == entries.end()) {
            entries.push_back(rescued.day);
        } else if (*found == rescued.day) {
            continue;
        } else if (rescued.before && *found == *rescued.before) {
            *found = rescued.day;
        } else {
            const auto agreed =
                rescued.before ? std::optional(norvel::JournalEntryMerge::parts(*rescued.before)) : std::nullopt;
            // An item the journal holds that the words never had stays, blank or not.
            auto merge = norvel::JournalEntryMerge::merge(*found, rescued.day, agreed ? &*agreed : nullptr, true);
            norvel::JournalEntryMerge::keepBothTitles(merge);
            bothVersions += int(merge.losingItems.size());
            if (merge.merged == *found)
                continue;
            *found = std::move(merge.merged);
        }
        touched.push_back(rescued.day.id);
    }
    return touched;
}

} // namespace

void JournalsFolderSide::putBackRescuedWords() {
    if (rescuedFiles.empty()) {
        rescueTimer.stop();
        return;
    }
    // One put-back at a time. Once in memory they are the journal's own pending words, written and
    // tried again as any.
    if (!rescuedInMemory.empty() || lib.folderState.rescuedGoingElsewhere() || lib.catalogReadOnly() ||
        lib.journalChange || lib.folderState.away() || lib.isJournalsFolderUnanswered())
        return;
    std::vector<Uuid> touched;
    std::optional<Uuid> elsewhere;
    std::optional<norvel::RescuedJournal> gone;
    for (std::size_t f = 0; f < rescuedFiles.size(); ++f) {
        const auto& journals = rescuedFiles[f].journals;
        for (std::size_t j = 0; j < journals.size(); ++j) {
            const norvel::RescuedJournal& journal = journals[j];
            if (!rescueGoesHere(journal)) {
                // Typed in another set (one used in place of the own set, its words since brought here
                // with the trader's yes) and every word in the own set's journal on screen already:
                // nothing is left for them to bring.
                if (!journal.set.empty() && sameFolder(journal.journalsFolder, lib.paths.root) &&
                    !waitsForTheBring(journal) && holdsOwnSet() && lib.store &&
                    rescueTarget(journal) == lib.catalog.activeJournalID) {
                    std::vector<JournalEntry> entries = lib.store->entries;
                    int ignored = 0;
                    if (putBack(entries, journal, ignored).empty())
                        rescuedInMemory.emplace(f, j);
                }
                continue;
            }
            const auto target = rescueTarget(journal);
            if (!target) {
                if (!gone)
                    gone = journal;
                continue;
            }
            if (*target != lib.catalog.activeJournalID) {
                if (!elsewhere)
                    elsewhere = *target;
                continue;
            }
            if (!lib.store || !lib.storeTakesWrites())
                continue;
            rescuedInMemory.emplace(f, j);
            for (const Uuid& day : putBack(lib.store->entries, journal, rescuedBothVersions)) {
                lib.store->entryEdited(day);
                touched.push_back(day);
            }
        }
    }
    if (rescuedInMemory.empty()) {
        if (elsewhere)
            putBackElsewhere(*elsewhere);
        else if (gone)
            keepRescuedApart(*gone);
        return;
    }
    if (touched.empty()) {
        // Every word is in the journal already.
        rescuedWordsWritten();
        return;
    }
    lib.persistActive();
    if (rescueWrite == 0 && !rescuedInMemory.empty() && lib.submittedWrite > lib.takenWrite)
        rescueWrite = lib.submittedWrite;
    lib.invalidateDaysCache();
    lib.showStructuralChange();
    emit lib.bannersChanged();
}

bool JournalsFolderSide::waitsForTheBring(const norvel::RescuedJournal& journal) const {
    // Typed in a set used in place of the own one, and kept with that set's words at the same end: the
    // bring's alone, whatever that set's versions make of the day since, and never another set's.
    if (!journal.set.empty() && journal.set != lib.folderState.heldSet())
        if (const auto folder = setUsedFolder(); folder && norvel::WordsInSetUsed::keeps(*folder, journal.set))
            return true;
    for (const auto& waiting : setUsedWords)
        for (const auto& kept : waiting.journals)
            if (kept.journalID == journal.journalID &&
                std::all_of(journal.days.begin(), journal.days.end(), [&](const RescuedDay& day) {
                    return std::any_of(kept.days.begin(), kept.days.end(),
                                       [&](const RescuedDay& waits) { return waits.day == day.day; });
                }))
                return true;
    return false;
}

bool JournalsFolderSide::holdsOwnSet() const {
    using Verdict = norvel::JournalsRecord::Verdict;
    const auto verdict = lib.folderState.takenVerdict();
    if (!verdict || (*verdict != Verdict::own && *verdict != Verdict::changed && *verdict != Verdict::unrecorded) ||
        lib.folderState.inPlaceOfOwn())
        return false;
    const std::string& held = lib.folderState.heldSet();
    if (held.empty())
        return true;
    if (const auto used = setUsedFolder(); used && norvel::WordsInSetUsed::keeps(*used, held))
        return false;
    if (lib.journalsRecord)
        for (const auto& set : lib.journalsRecord->setsAt(lib.paths.root))
            if (set.id == held)
                return !set.wayOn;
    return true;
}

bool JournalsFolderSide::rescueGoesHere(const norvel::RescuedJournal& journal) const {
    if (!sameFolder(journal.journalsFolder, lib.paths.root) || waitsForTheBring(journal))
        return false;
    if (!journal.set.empty() && journal.set == lib.folderState.heldSet())
        return true;
    if (!holdsOwnSet())
        return false;
    if (journal.set.empty() || !lib.journalsRecord)
        return true;
    // The record lost or begun anew since: it knows the set they were typed in no more, and the set it
    // takes as the trader's own is the one they wait for.
    const auto sets = lib.journalsRecord->setsAt(lib.paths.root);
    return std::none_of(sets.begin(), sets.end(), [&](const auto& set) { return set.id == journal.set; });
}

// A journal not on screen: its file is read, given the words and written on the writer's thread, as
// a synced change to it is, claimed so that nothing else writes it meanwhile.
void JournalsFolderSide::putBackElsewhere(const Uuid& journalID) {
    auto claim = std::make_shared<UnboundSyncWrites::Claim>(lib.claimUnboundSyncTarget(journalID));
    if (!*claim)
        return;
    std::vector<norvel::RescuedJournal> journals;
    for (std::size_t f = 0; f < rescuedFiles.size(); ++f)
        for (std::size_t j = 0; j < rescuedFiles[f].journals.size(); ++j)
            if (rescueTarget(rescuedFiles[f].journals[j]) == journalID && rescueGoesHere(rescuedFiles[f].journals[j])) {
                rescuedInMemory.emplace(f, j);
                journals.push_back(rescuedFiles[f].journals[j]);
            }
    lib.folderState.meet(FolderEvent::rescuedGoElsewhere);
    struct Outcome {
        bool written = false;
        int bothVersions = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    lib.awayFromWindow(
        [claim, journals = std::move(journals), outcome] {
            norvel::JournalFileStore target(claim->directory());
            target.folder = claim->journalsFolder();
            target.load();
            if (target.readOnly)
                return;
            bool changed = false;
            for (const auto& journal : journals)
                changed = !putBack(target.entries, journal, outcome->bothVersions).empty() || changed;
            outcome->written = !changed || target.persist();
        },
        [this, claim, outcome] {
            claim->release();
            lib.folderState.meet(FolderEvent::rescuedWentElsewhere);
            if (!outcome->written) {
                // Tried again with the next look.
                rescuedInMemory.clear();
                return;
            }
            rescuedBothVersions += outcome->bothVersions;
            rescuedWordsWritten();
            emit lib.journalsChanged();
        });
}

std::optional<Uuid> JournalsFolderSide::rescueTarget(const norvel::RescuedJournal& journal) const {
    if (lib.hasJournal(journal.journalID))
        return journal.journalID;
    if (const Uuid kept = norvel::journalKeptAfterDeletion(journal.journalID); lib.hasJournal(kept))
        return kept;
    return std::nullopt;
}

void JournalsFolderSide::keepRescuedApart(const norvel::RescuedJournal& journal) {
    if (lib.folderState.keepingRescuedApart() || lib.catalogReadOnly() || lib.journalChange)
        return;
    // The id every computer keeping words of the deleted journal keeps them under: they meet there.
    JournalInfo info;
    info.id = norvel::journalKeptAfterDeletion(journal.journalID);
    info.name =
        lib.uniquifyName(JournalLibrary::keptAfterDeletionName(fromUtf8(journal.journalName))).toStdString();
    info.createdAt = JournalLibrary::nowTp();
    info.updatedAt = info.createdAt;
    lib.folderState.meet(FolderEvent::rescuedKeptApart);
    auto failure = std::make_shared<std::optional<std::string>>();
    lib.awayFromWindow(
        [paths = lib.filePaths(), id = info.id, writes = lib.catalogWrites, failure] {
            // Made only beside the catalog that will list it.
            {
                std::lock_guard lock(writes->mutex);
                if (const char* refusal = norvel::catalogWriteRefusal(paths, writes->known)) {
                    *failure = refusal;
                    return;
                }
            }
            std::error_code ec;
            if (!fs::exists(paths.journalDirectory(id), ec))
                *failure = JournalLibrary::writeEmptyJournal(paths, id);
        },
        [this, info, failure, name = fromUtf8(journal.journalName), days = int(journal.days.size())] {
            if (*failure || lib.hasJournal(info.id) || lib.catalogReadOnly()) {
                lib.folderState.meet(FolderEvent::rescuedKeptApartEnded);
                return; // tried again with the next look
            }
            norvel::JournalCatalogSnapshot next = lib.catalog;
            next.journals.push_back(info);
            lib.storeCatalog(next, [this, info, name, days](bool written, const std::string&) {
                lib.folderState.meet(FolderEvent::rescuedKeptApartEnded);
                if (!written || lib.hasJournal(info.id))
                    return;
                lib.catalog.journals.push_back(info);
                lib.keptAfterDeletion.push_back({name, QString::fromStdString(info.name), days});
                emit lib.journalsChanged();
                emit lib.bannersChanged();
                // Into it now, as into any journal not on screen.
                putBackRescuedWords();
            });
        });
}

void JournalsFolderSide::forgetRescuedBrought(const std::vector<std::pair<std::string, norvel::RescuedJournal>>& brought) {
    // A put-back under way settles its own; what it leaves is looked at again with the next look.
    if (!rescuedInMemory.empty())
        return;
    for (std::size_t f = 0; f < rescuedFiles.size(); ++f)
        for (std::size_t j = 0; j < rescuedFiles[f].journals.size(); ++j) {
            const auto& rescued = rescuedFiles[f].journals[j];
            // Only days the bring carried: one its set's record never took stays rescued.
            const bool carried = std::any_of(brought.begin(), brought.end(), [&](const auto& one) {
                return one.first == rescued.set && one.second.journalID == rescued.journalID &&
                       std::all_of(rescued.days.begin(), rescued.days.end(), [&](const RescuedDay& day) {
                           return std::any_of(one.second.days.begin(), one.second.days.end(),
                                              [&](const RescuedDay& took) { return took.day.id == day.day.id; });
                       });
            });
            if (carried)
                rescuedInMemory.emplace(f, j);
        }
    if (!rescuedInMemory.empty())
        rescuedWordsWritten();
}

void JournalsFolderSide::rescuedWordsWritten() {
    rescueWrite = 0;
    std::string failure;
    for (std::size_t f = rescuedFiles.size(); f-- > 0;) {
        norvel::RescueFile& file = rescuedFiles[f];
        std::vector<norvel::RescuedJournal> written;
        for (std::size_t j = file.journals.size(); j-- > 0;) {
            if (!rescuedInMemory.count({f, j}))
                continue;
            const int days = int(file.journals[j].days.size());
            if (lib.hasJournal(file.journals[j].journalID))
                rescuedDaysBack += days;
            else
                rescuedDaysKeptApart[norvel::journalKeptAfterDeletion(file.journals[j].journalID)] += days;
            written.push_back(std::move(file.journals[j]));
            file.journals.erase(file.journals.begin() + std::ptrdiff_t(j));
        }
        if (written.empty())
            continue;
        // The file as it is now: a quit of this run may have added to it since it was read. A file that
        // cannot be read or rewritten is read again by the next start, whose words are then in their
        // days already: put back again they change nothing.
        std::vector<norvel::RescueFile> onDisk = norvel::RescuedWords::readAll(file.file.parent_path());
        const auto now = std::find_if(onDisk.begin(), onDisk.end(),
                                      [&](const norvel::RescueFile& read) { return read.file == file.file; });
        if (now != onDisk.end()) {
            std::erase_if(now->journals, [&](const norvel::RescuedJournal& journal) {
                return std::find(written.begin(), written.end(), journal) != written.end();
            });
            std::string why;
            if (!norvel::RescuedWords::rewrite(*now, &why))
                failure = why;
        }
        if (file.journals.empty())
            rescuedFiles.erase(rescuedFiles.begin() + std::ptrdiff_t(f));
    }
    rescuedInMemory.clear();
    rescueRemoveFailure = failure;
    if (rescuedFiles.empty())
        rescueTimer.stop();
    emit lib.bannersChanged();
}

QString JournalsFolderSide::rescueNotice() const {
    int waiting = 0;
    QStringList names;
    QStringList files;
    for (std::size_t f = 0; f < rescuedFiles.size(); ++f) {
        bool counted = false;
        for (std::size_t j = 0; j < rescuedFiles[f].journals.size(); ++j) {
            const auto& journal = rescuedFiles[f].journals[j];
            waiting += int(journal.days.size());
            const QString name = fromUtf8(journal.journalName);
            if (!names.contains(name))
                names << name;
            counted = true;
        }
        if (counted)
            files << pathText(rescuedFiles[f].file);
    }
    QString notice;
    if (waiting > 0) {
        const QString quoted = tr2("「%1」", "“%1”");
        QStringList shown;
        for (const QString& name : names)
            shown << quoted.arg(name);
        // Shown while a set stands in for the own one: they wait for their own set, not for a write.
        bool waitForTheirSet = false;
        if (!lib.folderState.away())
            for (const auto& file : rescuedFiles)
                for (const auto& journal : file.journals)
                    waitForTheirSet =
                        waitForTheirSet || (sameFolder(journal.journalsFolder, lib.paths.root) &&
                                            !waitsForTheBring(journal) && !rescueGoesHere(journal));
        notice = (waitForTheirSet
                      ? tr2("诺维日记上次退出时，日记本%1里有 %2 天的文字未能写入日记本的文件夹，已保存在 %3。"
                            "它们属于你自己的那套日记本，不会写进现在打开的这一套；你自己的日记本回来后，它们会放回原来的日子。",
                            "When Norvel last ended, the words of %2 in the journal %1 could not be written to the "
                            "journals' folder; they are kept in %3. They belong to your own journals, not to those "
                            "open now, and go back into their days once your own journals are back.")
                      : tr2("诺维日记上次退出时，日记本%1里有 %2 天的文字未能写入日记本的文件夹，已保存在 %3。"
                            "日记本能够写入时，它们会放回原来的日子。",
                            "When Norvel last ended, the words of %2 in the journal %1 could not be written to the "
                            "journals' folder; they are kept in %3 and go back into their days once the journal can "
                            "be written."))
                     .arg(shown.join(tr2("、", ", ")))
                     .arg(isEnglish() ? englishCount(waiting, "day", "days") : QString::number(waiting))
                     .arg(files.join(tr2("、", ", ")));
    } else if (rescuedDaysBack > 0 || !rescuedDaysKeptApart.empty()) {
        if (rescuedDaysBack > 0)
            notice = tr2("诺维日记上次退出时未能写入的 %1 天文字已放回原来的日子。",
                         "The words of %1 that could not be written when Norvel last ended are back in their days.")
                         .arg(isEnglish() ? englishCount(rescuedDaysBack, "day", "days") : QString::number(rescuedDaysBack));
        // Those of a journal gone from the set are not back in their days but in a journal of their own.
        for (const auto& [kept, days] : rescuedDaysKeptApart) {
            const auto info = std::find_if(lib.catalog.journals.begin(), lib.catalog.journals.end(),
                                           [&](const JournalInfo& journal) { return journal.id == kept; });
            if (info == lib.catalog.journals.end())
                continue;
            notice += tr2("%3诺维日记上次退出时未能写入的 %1 天文字，其日记本已在其他电脑删除，已放进日记本「%2」。",
                          "%3The words of %1 that could not be written when Norvel last ended belong to a journal "
                          "deleted on another computer; they are in the journal “%2”.")
                          .arg(isEnglish() ? englishCount(days, "day", "days") : QString::number(days))
                          .arg(fromUtf8(info->name))
                          .arg(notice.isEmpty() ? QString() : tr2("", " "));
        }
        if (rescuedBothVersions > 0)
            notice += tr2("其中 %1 项在此期间另有改动，两个版本都已保留。",
                          " %1 changed meanwhile: both versions are kept.")
                          .arg(isEnglish() ? englishCount(rescuedBothVersions, "item had", "items had")
                                           : QString::number(rescuedBothVersions));
        if (!rescueRemoveFailure.empty())
            notice += tr2("保存它们的文件无法删除：%1。", " The file that kept them cannot be removed: %1.")
                          .arg(systemReason(rescueRemoveFailure));
    }
    for (const fs::path& file : rescueUnread) {
        if (!notice.isEmpty())
            notice += QLatin1Char('\n');
        notice += tr2("诺维日记保存退出时未能写入的文字的文件 %1 无法读取，已原样保留。",
                      "%1, where Norvel keeps words it could not write when it ended, cannot be read; it is left as "
                      "it is.")
                      .arg(pathText(file));
    }
    return notice;
}

// The words typed in a set used in place of the trader's own, brought into the same journals of the
// own set now held, as rescued words are put back: per day and item, from the day as both sets last
// shared it, so that an item changed on both sides is kept in both versions and none comes twice.
// A journal the own set does not list comes as a journal of its own, under its id and name. Each
// journal's words are forgotten on the home disk once written there, and not before.
QString JournalsFolderSide::bringSetUsedWords() {
    const auto folder = setUsedFolder();
    if (!folder || setUsedWords.empty())
        return tr2("没有等待带到这里的文字", "There are no words waiting to come here");
    if (lib.journalChangeUnderWay())
        return tr2("请等当前的日记本操作完成", "Wait until the journal change under way is done");
    if (!lib.storeTakesWrites())
        return tr2("正在使用的日记本是只读的", "The journal in use is read-only");
    lib.flushNow();
    if (lib.dirty)
        return lib.saveFailureText();
    std::vector<std::pair<std::string, norvel::RescuedJournal>> open, elsewhere, apart;
    for (const auto& waiting : setUsedWords)
        for (const auto& journal : waiting.journals) {
            if (journal.journalID == lib.catalog.activeJournalID)
                open.emplace_back(waiting.used, journal);
            else if (lib.hasJournal(journal.journalID))
                elsewhere.emplace_back(waiting.used, journal);
            else
                apart.emplace_back(waiting.used, journal);
        }
    std::vector<std::pair<std::string, norvel::RescuedJournal>> brought = open;
    brought.insert(brought.end(), elsewhere.begin(), elsewhere.end());
    brought.insert(brought.end(), apart.begin(), apart.end());
    bringingOntoDrive = true;
    emit lib.bannersChanged();
    int bothVersions = 0;
    bool touched = false;
    {
        // Into the items being typed in too: their fields show what was brought after.
        const JournalLibrary::FieldsRenewal renewal(lib);
        for (const auto& [used, journal] : open)
            for (const Uuid& day : putBack(lib.store->entries, journal, bothVersions)) {
                lib.store->entryEdited(day);
                touched = true;
            }
        if (touched) {
            lib.invalidateDaysCache();
            lib.showStructuralChange();
            lib.persistActive();
            lib.waitForWritesUnlessStuck();
        }
    }
    const bool openWritten = !lib.dirty;
    if (openWritten)
        for (const auto& [used, journal] : open)
            norvel::WordsInSetUsed::forgetJournal(*folder, used, journal.journalID);
    std::vector<std::shared_ptr<UnboundSyncWrites::Claim>> claims;
    for (const auto& [used, journal] : elsewhere)
        claims.push_back(
            std::make_shared<UnboundSyncWrites::Claim>(lib.claimUnboundSyncTarget(journal.journalID)));
    struct Outcome {
        std::vector<bool> written;
        // Of the journals the own set does not list: the ones made in its folder, to be listed.
        std::vector<bool> made;
        int bothVersions = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->bothVersions = bothVersions;
    lib.awayFromWindow(
        [claims, elsewhere, apart, outcome, folder = *folder, files = lib.filePaths(),
         writes = lib.catalogWrites] {
            for (std::size_t i = 0; i < elsewhere.size(); ++i) {
                bool written = false;
                if (*claims[i]) {
                    norvel::JournalFileStore target(claims[i]->directory());
                    target.folder = claims[i]->journalsFolder();
                    target.load();
                    if (!target.readOnly)
                        written = putBack(target.entries, elsewhere[i].second, outcome->bothVersions).empty() ||
                                  target.persist();
                }
                if (written)
                    norvel::WordsInSetUsed::forgetJournal(folder, elsewhere[i].first, elsewhere[i].second.journalID);
                outcome->written.push_back(written);
            }
            for (const auto& [used, journal] : apart) {
                bool made = false;
                {
                    // Made only beside the catalog that will list it.
                    std::lock_guard lock(writes->mutex);
                    made = !norvel::catalogWriteRefusal(files, writes->known);
                }
                std::error_code ec;
                made = made && !fs::exists(files.journalDirectory(journal.journalID), ec) &&
                       !JournalLibrary::writeEmptyJournal(files, journal.journalID);
                if (made) {
                    norvel::JournalFileStore target(files, journal.journalID);
                    target.load();
                    int both = 0;
                    putBack(target.entries, journal, both);
                    made = !target.readOnly && target.persist();
                    if (!made)
                        fs::remove_all(files.journalDirectory(journal.journalID), ec);
                }
                outcome->made.push_back(made);
            }
        },
        [this, claims, outcome, openWritten, apart, folder = *folder, brought = std::move(brought)] {
            for (const auto& claim : claims)
                claim->release();
            const auto finish = [this, outcome, openWritten, brought](bool listed) {
                bringingOntoDrive = false;
                const bool all = listed && openWritten &&
                                 std::all_of(outcome->written.begin(), outcome->written.end(), [](bool w) { return w; });
                if (all) {
                    lib.folderState.meet(FolderEvent::driveBackConfirmed);
                    // Their words came with the bring: the copy rescued at an end is not put back after it.
                    forgetRescuedBrought(brought);
                }
                lookForSetUsedWords();
                emit lib.journalsChanged();
                emit lib.bannersChanged();
                if (!all) {
                    emit lib.driveBackFinished(
                        tr2("有些文字没能写入，仍保存在这台电脑上：",
                            "Some words could not be written and stay kept on this computer: ") +
                        (lib.saveError.empty() ? tr2("日记本无法写入", "the journal cannot be written")
                                               : systemReason(lib.saveError)));
                    return;
                }
                QString said = tr2("改用的那套日记本里写下的文字已带到这里。", "The words typed in the journals used meanwhile are here now.");
                if (outcome->bothVersions > 0)
                    said += tr2("其中 %1 项两边都改过，两个版本都已保留。", " %1 changed on both sides: both versions are kept.")
                                .arg(isEnglish() ? englishCount(outcome->bothVersions, "item", "items")
                                                 : QString::number(outcome->bothVersions));
                lib.showJournalNotice(said);
                emit lib.driveBackFinished({});
            };
            norvel::JournalCatalogSnapshot next = lib.catalog;
            std::vector<std::pair<std::string, Uuid>> listedNow;
            bool allMade = true;
            for (std::size_t i = 0; i < apart.size(); ++i) {
                allMade = allMade && outcome->made[i];
                if (!outcome->made[i] || lib.hasJournal(apart[i].second.journalID))
                    continue;
                JournalInfo info;
                info.id = apart[i].second.journalID;
                info.name = lib.uniquifyName(fromUtf8(apart[i].second.journalName)).toStdString();
                info.createdAt = JournalLibrary::nowTp();
                info.updatedAt = info.createdAt;
                next.journals.push_back(info);
                listedNow.emplace_back(apart[i].first, info.id);
            }
            if (listedNow.empty()) {
                finish(allMade);
                return;
            }
            lib.storeCatalog(
                next, [this, next, listedNow, allMade, folder, finish](bool written, const std::string&) {
                    if (written) {
                        for (const auto& info : next.journals)
                            if (!lib.hasJournal(info.id))
                                lib.catalog.journals.push_back(info);
                        for (const auto& [used, id] : listedNow)
                            norvel::WordsInSetUsed::forgetJournal(folder, used, id);
                    }
                    finish(written && allMade);
                });
        });
    return {};
}
