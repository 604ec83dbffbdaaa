// Journals found without their catalog, a set read at the journals' path, and the banners about the
// journals' folder and the files another hand changed there.
#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalInfo;
using norvel::Uuid;

namespace {

// By month: short enough for the journal list's column.
QString monthText(norvel::TimePoint at) {
    // fromMSecsSinceEpoch without a time zone gives local time, so the month is the one on this
    // computer's clock: 23:30 UTC on 31 January reads as February one hour further east.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).date().toString(QStringLiteral("yyyy-MM"));
}

// The days of a journal as its folder holds them; none when neither file can be read.
std::vector<norvel::JournalEntry> entriesIn(const fs::path& directory) {
    // The backup is reached when journal.json is missing, is no regular file, can't be read or
    // doesn't decode. A journal.json that decodes to no entries ends the search, and the backup is
    // not asked.
    for (const char* name : {"journal.json", "journal.json.bak"}) {
        std::error_code ec;
        // With the error_code form a failed status query doesn't throw; it counts as no regular
        // file, and the next name is tried.
        if (!fs::is_regular_file(directory / name, ec))
            continue; // a pipe would never answer
        const auto bytes = norvel::readFileBytes(directory / name);
        if (!bytes)
            continue;
        // A decoding failure is swallowed so that a damaged journal.json leads on to the backup,
        // and a damaged backup to the empty result below.
        try {
            return norvel::JournalSyncEncoding::decodeSnapshot(*bytes).entries;
        } catch (const std::exception&) {
        }
    }
    return {};
}

} // namespace

// Builds the banner afresh from the library's state at each call and changes none of it. The
// sentences follow in a fixed order, and the result is empty when there is nothing to tell.
QString JournalLibrary::restoreBanner() const {
    QString banner = m_restoreBanner;
    // The note about journals listed from their folders gives way to a banner already set in
    // m_restoreBanner; the two never appear together.
    if (banner.isEmpty() && journalsListedFromFolders > 0)
        banner =
            tr2("日记本的文件夹里没有日记本列表（catalog.json）：已列出在其中找到的 %1 "
                "本日记，名称按各自的月份取。",
                "The journals' folder holds no journal list (catalog.json): the %1 journals found in it are "
                "listed, named after their months.")
                .arg(journalsListedFromFolders);
    // This text continues the first line after a space, while everything added below starts a line
    // of its own.
    if (const QString leftOut = folderSide->wayOnLeftOutText(); !leftOut.isEmpty())
        banner += (banner.isEmpty() ? QString() : QStringLiteral(" ")) + leftOut;
    // The line break goes between lines, so a banner that begins here has no empty first line.
    const auto add = [&](const QString& line) { banner += (banner.isEmpty() ? QString() : QStringLiteral("\n")) + line; };
    if (journalMergedFromDisk) {
        // An empty tally text means that every count is zero. The file was changed outside but
        // gave nothing to merge, which needs its own sentence instead of a colon with nothing
        // after it.
        const QString took = mergeTallyText(journalMergeTally);
        add(took.isEmpty()
                ? tr2("journal.json 在诺维日记之外被改过：其中没有要采用的改动，你的日记保持原样。",
                      "journal.json was changed outside Norvel: it held no change to take in, and your journal stays "
                      "as it was.")
                : tr2("journal.json 在诺维日记之外被改过，已与你的日记合并：", "journal.json was changed outside "
                                                                           "Norvel and is merged with your journal: ") +
                      took + tr2("。", "."));
    }
    // journalsRecord is tested as well because the sentence names its file.
    if (folderState.recordBegunHere() && journalsRecord)
        add(tr2("诺维日记从现在起在 %1 记下它在日记本里最后读写的内容，以便认出日记本较早的副本；%2 里的日记本已当作你的日记本打开。",
                "From now on Norvel notes in %1 what it last read and wrote in your journals, so as to know an older "
                "copy of them; the journals in %2 are taken as yours.")
                .arg(pathText(journalsRecord->file), pathText(paths.root)));
    if (catalogMergedFromDisk)
        add(tr2("catalog.json 在诺维日记之外被改过：那边的改动已与你的合并。",
                "catalog.json was changed outside Norvel: its changes are merged with yours."));
    if (!keptFromOlderCatalog.isEmpty()) {
        QStringList names;
        // The names are quoted and joined in the style of the language shown. The placeholder
        // stands mid-sentence in Chinese and at the end in English, so the list must read well in
        // both places.
        for (const QString& name : keptFromOlderCatalog)
            names << (isEnglish() ? QStringLiteral("“%1”") : QStringLiteral("「%1」")).arg(name);
        add(tr2("catalog.json 被换回了较早的版本：其中没有的日记本%1仍在列表中，内容都在。",
                "catalog.json was put back from an older copy: the journals it did not list stay in the list with "
                "all their words: %1.")
                .arg(names.join(isEnglish() ? QStringLiteral(", ") : QStringLiteral("、"))));
    }
    for (const KeptAfterDeletion& kept : keptAfterDeletion) {
        if (!banner.isEmpty())
            banner += QLatin1Char('\n');
        // The English count brings its own noun, “1 day” or “3 days”, while the Chinese sentence
        // already holds the measure word and takes the bare number.
        banner += tr2("日记本「%1」已在另一台电脑上删除；这台电脑上有 %2 天的内容那台电脑未曾见过，"
                      "已保留在日记本「%3」中。",
                      "The journal “%1” was deleted on another computer; what it had not seen of %2 on this "
                      "computer is kept in the journal “%3”.")
                      .arg(kept.deletedName)
                      .arg(isEnglish() ? englishCount(kept.days, "day", "days") : QString::number(kept.days))
                      .arg(kept.keptName);
    }
    return banner;
}

// Joins one clause for each count that isn't zero: taken 2 and removed 1 give “2 changes made
// there are taken in; 1 item removed there is removed here too”. With all counts at zero the text
// is empty, and restoreBanner relies on that.
QString JournalLibrary::mergeTallyText(const norvel::JournalMergeTally& tally) {
    // English chooses between singular and plural, with 1 alone taking the singular; Chinese has
    // one form for every number.
    const auto counted = [](std::size_t n, const char* zh, const char* one, const char* many) {
        return tr2(zh, n == 1 ? one : many).arg(n);
    };
    QStringList said;
    if (tally.taken)
        said << counted(tally.taken, "采用了那边的 %1 处改动", "%1 change made there is taken in",
                        "%1 changes made there are taken in");
    if (tally.removed)
        said << counted(tally.removed, "那边删去的 %1 项在这里也已删去", "%1 item removed there is removed here too",
                        "%1 items removed there are removed here too");
    if (tally.keptBoth)
        said << counted(tally.keptBoth, "%1 项两边都改过，两个版本都已保留",
                        "%1 item was changed on both sides, and both versions of it are kept",
                        "%1 items were changed on both sides, and both versions of each are kept");
    if (tally.titlesDecided)
        said << counted(tally.titlesDecided, "%1 天的标题两边都改过，用的是较晚改的那个",
                        "%1 day's title was changed on both sides, and the later one is used",
                        "%1 days' titles were changed on both sides, and the later one of each is used");
    if (tally.titlesKeptBoth)
        said << counted(tally.titlesKeptBoth, "%1 天的标题两边都改过，两个标题都已留在标题里",
                        "%1 day's title was changed on both sides, and both titles are kept in it",
                        "%1 days' titles were changed on both sides, and both titles of each are kept in it");
    // No full stop is added here, since restoreBanner closes the sentence itself.
    return said.join(tr2("；", "; "));
}

QString JournalLibrary::keptRecordNotice() const {
    // There is something to tell only when noting the place failed and there is a record whose
    // path can be named.
    if (keptRecordFailure.empty() || !keptRecord)
        return {};
    // The two texts differ in the advice: leave the folder where it is, or, for journals on a
    // drive, start only while that drive is connected.
    if (!journalsFolderOnADrive())
        return tr2("无法在 %1 记下日记本保存在 %2：%3。修好之前，请让日记本的文件夹留在原处，"
                   "否则诺维日记会把找不到它当作第一次使用。",
                   "Norvel cannot note in %1 that your journals are kept in %2: %3. Until this is mended, keep the "
                   "journals' folder where it is, or Norvel takes its absence for a first start.")
            .arg(pathText(keptRecord->file.parent_path()), pathText(paths.root), systemReason(keptRecordFailure));
    return tr2("无法在 %1 记下日记本保存在 %2：%3。修好之前，请只在日记本所在的磁盘已连接时启动诺维日记，"
               "否则它会把空的文件夹当作第一次使用。",
               "Norvel cannot note in %1 that your journals are kept in %2: %3. Until this is mended, start "
               "Norvel only while their drive is connected, or it takes the empty folder for a first start.")
        .arg(pathText(keptRecord->file.parent_path()), pathText(paths.root), systemReason(keptRecordFailure));
}

// Rebuilds a catalog from the journal folders alone, taking names and times from the entries in
// them. A folder whose entries can't be read is still listed, so its journal doesn't drop out of
// sight.
std::optional<norvel::JournalCatalogSnapshot> JournalLibrary::catalogFromJournalFolders() const {
    const std::vector<Uuid> ids = norvel::journalFoldersIn(paths.root);
    // Returning here also guarantees that the list below holds at least one journal when the
    // active one is picked from it.
    if (ids.empty())
        return std::nullopt;
    const auto now =
        std::chrono::time_point_cast<norvel::TimePoint::duration>(std::chrono::system_clock::now());
    norvel::JournalCatalogSnapshot found;
    found.version = 1;
    QSet<QString> taken;
    // Per name the number to try next: journals of the same months are named one after another
    // without trying again every number handed out before.
    QHash<QString, int> next;
    for (const Uuid& id : ids) {
        const auto entries = entriesIn(paths.journalDirectory(id));
        JournalInfo info;
        info.id = id;
        // The present is the starting point for the minimum taken below, and it stays the creation
        // time of a journal without entries.
        info.createdAt = now;
        // Without entries the time stays at the epoch, so such a journal doesn't open ahead of one
        // written in since.
        info.updatedAt = entries.empty() ? norvel::TimePoint{} : entries.front().updatedAt;
        QString name;
        if (entries.empty()) {
            // With no dates to go by, the first eight characters of the id tell such journals
            // apart; should two still agree, the numbering below separates them.
            name = tr2("日记 %1", "Journal %1").arg(QString::fromStdString(id.toString().substr(0, 8)));
        } else {
            // The entries are not taken to be in date order, so the earliest and latest are
            // searched for. Both iterators are valid to dereference because the empty case was
            // handled above.
            auto [first, last] = std::minmax_element(
                entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
            for (const auto& entry : entries) {
                info.createdAt = std::min(info.createdAt, entry.createdAt);
                info.updatedAt = std::max(info.updatedAt, entry.updatedAt);
            }
            const QString from = monthText(first->date), to = monthText(last->date);
            // Entries from March to May 2024 give “Journal 2024-03 to 2024-05”; a single month is
            // named once.
            name = from == to ? tr2("日记 %1", "Journal %1").arg(from)
                              : tr2("日记 %1 至 %2", "Journal %1 to %2").arg(from, to);
        }
        // Names are compared case-folded, so two that differ only in case count as the same, while
        // the name shown keeps its own case.
        QString unique = name, folded = name.toCaseFolded();
        if (taken.contains(folded)) {
            // A name not met here before starts at 0 and is raised to 2, as the first journal
            // keeps the bare name. Three journals of 2024-03 become “Journal 2024-03”, “Journal
            // 2024-03 2” and “Journal 2024-03 3”.
            int& n = next[folded];
            n = std::max(n, 2);
            do {
                unique = name + QStringLiteral(" ") + QString::number(n++);
            } while (taken.contains(unique.toCaseFolded()));
        }
        taken.insert(unique.toCaseFolded());
        info.name = unique.toStdString();
        found.journals.push_back(std::move(info));
    }
    // The one written in last opens, as after a deletion.
    found.activeJournalID =
        std::max_element(found.journals.begin(), found.journals.end(), [](const auto& a, const auto& b) {
            // Among equal times max_element keeps the first, so when no journal has readable
            // entries the first folder listed becomes the active one.
            return a.updatedAt < b.updatedAt;
        })->id;
    return found;
}

void JournalLibrary::readJournalsAt(bool afresh, std::optional<std::pair<std::uint64_t, std::uint64_t>> copied) {
    // The fields' words stay with the set they were typed in; the fields show this one's after.
    const FieldsRenewal renewal(*this);
    folderSide->setOtherSet(std::nullopt);
    holdJournalsFolder(copied.has_value(), copied);
    // The paths are asked for after holdJournalsFolder has run, and the catalog is then loaded
    // from them.
    const norvel::JournalPaths files = filePaths();
    norvel::KnownCatalog seen;
    const auto result =
        norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1, &seen);
    // The trader chose this set: it is the journals from now on, and the record begins with it whatever
    // it knew of the path. (The drive brought in is the set the record names, taken up as such.)
    folderState.meet(FolderEvent::wayOnBegun);
    // What the load noted in seen goes along with its result, and folderState has already met
    // wayOnBegun by the time the journals are set up.
    bootstrapFrom(result, seen, afresh);
    // Announced last, when the new set is in place. Directly connected slots run while renewal
    // still exists, as it is destroyed on leaving this function.
    announceJournalsRead();
}

void JournalLibrary::announceJournalsRead() {
    emit activeJournalChanged();
    // The change of journal is announced in either case, but the folder is reported found only
    // while folderState doesn't hold it to be away.
    if (!folderState.away())
        emit journalsFolderFound();
}
