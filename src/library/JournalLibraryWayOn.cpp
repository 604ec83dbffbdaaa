// The record of kept journals said in the window, journals found without their catalog, and the ways on
// from a journals' folder that will not come back.
#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "core/WordsInSetUsed.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalInfo;
using norvel::Uuid;

namespace {

QString pathText(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// By month: short enough for the journal list's column.
QString monthText(norvel::TimePoint at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).date().toString(QStringLiteral("yyyy-MM"));
}

// The days of a journal as its folder holds them; none when neither file can be read.
std::vector<norvel::JournalEntry> entriesIn(const fs::path& directory) {
    for (const char* name : {"journal.json", "journal.json.bak"}) {
        std::error_code ec;
        if (!fs::is_regular_file(directory / name, ec))
            continue; // a pipe would never answer
        const auto bytes = norvel::readFileBytes(directory / name);
        if (!bytes)
            continue;
        try {
            return norvel::JournalSyncEncoding::decodeSnapshot(*bytes).entries;
        } catch (const std::exception&) {
        }
    }
    return {};
}

QString leftOutReason(const norvel::JournalsLeftOut& item) {
    using Why = norvel::JournalsLeftOut::Why;
    switch (item.why) {
    case Why::linkOut:
        return tr2("链接指向所选文件夹之外", "a link leading out of the chosen folder");
    case Why::linkLoop:
        return tr2("链接绕成了圈", "links leading round in a loop");
    case Why::linkToNothing:
        return tr2("链接指向的文件不存在", "a link to nothing");
    case Why::linkToFolder:
        return tr2("指向文件夹的链接", "a link to a folder");
    case Why::notAFile:
        return tr2("不是普通文件", "not an ordinary file");
    case Why::unreadable:
        return tr2("无法读取：", "cannot be read: ") + systemReason(item.error, std::strerror(item.error));
    }
    return {};
}

// What a copy left out, each with why; the first few named, the rest counted.
QString leftOutText(const std::vector<norvel::JournalsLeftOut>& leftOut) {
    constexpr std::size_t kNamed = 6;
    QStringList named;
    for (std::size_t i = 0; i < leftOut.size() && i < kNamed; ++i)
        named << tr2("%1（%2）", "%1 (%2)").arg(fromUtf8(leftOut[i].path), leftOutReason(leftOut[i]));
    QString text =
        tr2("所选文件夹中有 %1 项未复制：", "Not copied from the chosen folder (%1): ").arg(leftOut.size()) +
        named.join(tr2("；", "; "));
    if (leftOut.size() > kNamed)
        text += tr2("……", "…");
    return text;
}

QString copyFailureText(const norvel::JournalsCopyOutcome& outcome) {
    using Failure = norvel::JournalsCopyOutcome::Failure;
    QString why;
    switch (outcome.failure) {
    case Failure::none:
        return {};
    case Failure::system:
        why = systemReason(outcome.error, std::strerror(outcome.error));
        break;
    case Failure::journalThere:
        why = tr2("日记本的文件夹里已经有这本日记（%1），没有改动它",
                  "the journals' folder already holds this journal (%1); it was left as it is")
                  .arg(fromUtf8(outcome.name));
        break;
    case Failure::catalogThere:
        why = tr2("日记本的文件夹里已经有日记本列表（%1），没有改动它",
                  "the journals' folder already holds a journal list (%1); it was left as it is")
                  .arg(fromUtf8(outcome.name));
        break;
    }
    return tr2("无法复制日记本：", "The journals cannot be copied: ") + why;
}

// Whether `inner` is `outer` or lies inside it, as their paths go.
bool isWithin(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec), b = fs::weakly_canonical(outer, ec);
    auto [left, right] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return left == b.end() || (std::next(left) == b.end() && left->empty());
}

} // namespace

QString JournalLibrary::restoreBanner() const {
    QString banner = m_restoreBanner;
    if (banner.isEmpty() && journalsListedFromFolders > 0)
        banner =
            tr2("日记本的文件夹里没有日记本列表（catalog.json）：已列出在其中找到的 %1 "
                "本日记，名称按各自的月份取。",
                "The journals' folder holds no journal list (catalog.json): the %1 journals found in it are "
                "listed, named after their months.")
                .arg(journalsListedFromFolders);
    if (!wayOnLeftOut.empty())
        banner += (banner.isEmpty() ? QString() : QStringLiteral(" ")) + leftOutText(wayOnLeftOut);
    const auto add = [&](const QString& line) { banner += (banner.isEmpty() ? QString() : QStringLiteral("\n")) + line; };
    if (journalMergedFromDisk) {
        const QString took = mergeTallyText(journalMergeTally);
        add(took.isEmpty()
                ? tr2("journal.json 在诺维日记之外被改过：其中没有要采用的改动，你的日记保持原样。",
                      "journal.json was changed outside Norvel: it held no change to take in, and your journal stays "
                      "as it was.")
                : tr2("journal.json 在诺维日记之外被改过，已与你的日记合并：", "journal.json was changed outside "
                                                                           "Norvel and is merged with your journal: ") +
                      took + tr2("。", "."));
    }
    if (folderState.recordBegunHere() && journalsRecord)
        add(tr2("诺维日记从现在起在 %1 记下它在日记本里最后读写的内容，以便认出日记本较早的副本；%2 里的日记本已当作你的日记本打开。",
                "From now on Norvel notes in %1 what it last read and wrote in your journals, so as to know an older "
                "copy of them; the journals in %2 are taken as yours.")
                .arg(pathText(journalsRecord->file), pathText(paths.root)));
    if (catalogMergedFromDisk)
        add(tr2("catalog.json 在诺维日记之外被改过：那边的改动已与你的合并。",
                "catalog.json was changed outside Norvel: its changes are merged with yours."));
    for (const KeptAfterDeletion& kept : keptAfterDeletion) {
        if (!banner.isEmpty())
            banner += QLatin1Char('\n');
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

QString JournalLibrary::mergeTallyText(const norvel::JournalMergeTally& tally) {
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
    return said.join(tr2("；", "; "));
}

QString JournalLibrary::keptRecordNotice() const {
    if (keptRecordFailure.empty() || !keptRecord)
        return {};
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

std::optional<norvel::JournalCatalogSnapshot> JournalLibrary::catalogFromJournalFolders() const {
    const std::vector<Uuid> ids = norvel::journalFoldersIn(paths.root);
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
        info.createdAt = now;
        info.updatedAt = entries.empty() ? norvel::TimePoint{} : entries.front().updatedAt;
        QString name;
        if (entries.empty()) {
            name = tr2("日记 %1", "Journal %1").arg(QString::fromStdString(id.toString().substr(0, 8)));
        } else {
            auto [first, last] = std::minmax_element(
                entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
            for (const auto& entry : entries) {
                info.createdAt = std::min(info.createdAt, entry.createdAt);
                info.updatedAt = std::max(info.updatedAt, entry.updatedAt);
            }
            const QString from = monthText(first->date), to = monthText(last->date);
            name = from == to ? tr2("日记 %1", "Journal %1").arg(from)
                              : tr2("日记 %1 至 %2", "Journal %1 to %2").arg(from, to);
        }
        QString unique = name, folded = name.toCaseFolded();
        if (taken.contains(folded)) {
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
            return a.updatedAt < b.updatedAt;
        })->id;
    return found;
}

QString JournalLibrary::startAfreshInJournalsFolder() {
    // A drive found meanwhile is being read: what it holds decides.
    if (!folderState.away() || folderState.copyingIn() || earlyRead.valid())
        return {};
    std::error_code ec;
    fs::create_directories(paths.root, ec);
    std::error_code there;
    if (!fs::is_directory(paths.root, there))
        return tr2("无法建立日记本的文件夹：", "The journals' folder cannot be made: ") +
               systemReason(ec.value(), ec.message());
    if (folderState.setThere()) {
        // The trader takes the journals found there for the journals from now on: noted as a way on's,
        // so that the drive mounted over them later is met, and read as the trader's own set is, so
        // that their drive can be ejected.
        // The set the record last had here is the trader's own (or the one it stood in for, itself
        // a set used): the words typed from now on wait for it.
        std::string own;
        if (journalsRecord)
            if (const auto sets = journalsRecord->setsAt(paths.root); !sets.empty())
                own = sets.front().id;
        if (const auto folder = setUsedFolder())
            if (auto before = norvel::WordsInSetUsed::ownOf(*folder, own))
                own = std::move(*before);
        readJournalsAt(true);
        noteWayOn(std::nullopt, true);
        if (!folderState.away())
            keepWordsOfSetUsed(own);
        return {};
    }
    // What is there now decides, as at a start: a catalog come meanwhile is read, not written over.
    readJournalsHere(true);
    return {};
}

void JournalLibrary::readJournalsHere(bool afresh) {
    readJournalsAt(afresh);
    // Made by a way on: noted, so that a drive mounted over them later is met.
    noteWayOn();
}

void JournalLibrary::readJournalsAt(bool afresh, std::optional<std::pair<std::uint64_t, std::uint64_t>> copied) {
    // The fields' words stay with the set they were typed in; the fields show this one's after.
    const FieldsRenewal renewal(*this);
    setOtherSet(std::nullopt);
    holdJournalsFolder(copied.has_value(), copied);
    const norvel::JournalPaths files = filePaths();
    norvel::KnownCatalog seen;
    const auto result =
        norvel::JournalCatalogLoader::load(files.catalogURL(), files.catalogBackupURL(), 1, &seen);
    // The trader chose this set: it is the journals from now on, and the record begins with it whatever
    // it knew of the path. (The drive brought in is the set the record names, taken up as such.)
    folderState.meet(FolderEvent::wayOnBegun);
    bootstrapFrom(result, seen, afresh);
    announceJournalsRead();
}

void JournalLibrary::announceJournalsRead() {
    emit activeJournalChanged();
    if (!folderState.away())
        emit journalsFolderFound();
}

std::optional<fs::path> JournalLibrary::journalsSourceIn(const QUrl& folder) const {
    const QString local = localPathOf(folder);
    if (local.isEmpty())
        return std::nullopt;
    const fs::path chosen = toPath(local).lexically_normal();
    // The journals' folder, the data folder holding it, or one journal's folder in it (a folder
    // dialog opened in the journals' folder often has the first of them chosen).
    std::vector<fs::path> candidates = {chosen, chosen / "Journals"};
    if (norvel::isJournalFolderName(chosen.filename().string()))
        candidates.push_back(chosen.parent_path());
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(paths.root, ec) && fs::equivalent(candidate, paths.root, ec))
            continue;
        // Nothing is written in the chosen folder: one holding the journals' folder is no source.
        if (isWithin(paths.root, candidate))
            continue;
        const auto result =
            norvel::JournalCatalogLoader::load(candidate / "catalog.json", candidate / "catalog.json.bak", 1);
        if (result.snapshot() ||
            (result.outcome() == norvel::JournalCatalogLoader::Outcome::missing &&
             (!norvel::journalFoldersIn(candidate).empty() || norvel::holdsJournalNamedLinks(candidate))))
            return candidate;
    }
    return std::nullopt;
}

QString JournalLibrary::journalsFolderIn(const QUrl& folder) const {
    const auto source = journalsSourceIn(folder);
    return source ? pathText(*source) : QString();
}

std::string JournalLibrary::ownSetCopiedIn() const {
    if (!journalsRecord)
        return {};
    const auto sets = journalsRecord->setsAt(paths.root);
    if (sets.empty())
        return {};
    const auto read = norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1);
    std::vector<Uuid> listed;
    if (const auto* snapshot = read.snapshot())
        for (const auto& info : snapshot->journals)
            listed.push_back(info.id);
    else
        listed = norvel::journalFoldersIn(paths.root);
    using Verdict = norvel::JournalsRecord::Verdict;
    const Verdict verdict = journalsRecord->judgeAt(paths.root, paths.root, listed).verdict;
    if (verdict == Verdict::other || verdict == Verdict::unrecorded)
        return {};
    // The set the record last had here is the trader's own, or stood in for it.
    std::string own = sets.front().id;
    if (const auto folder = setUsedFolder())
        if (auto before = norvel::WordsInSetUsed::ownOf(*folder, own))
            own = std::move(*before);
    return own;
}

QString JournalLibrary::takeJournalsFrom(const QUrl& folder) {
    if (!folderState.away() || folderState.copyingIn() || earlyRead.valid())
        return {};
    const auto source = journalsSourceIn(folder);
    if (!source)
        return tr2("这个文件夹里没有日记本", "This folder holds no journals");
    folderState.meet(FolderEvent::copyInBegun);
    wayOnLeftOut.clear();
    auto outcome = std::make_shared<norvel::JournalsCopyOutcome>();
    awayFromWindow(
        [from = *source, to = paths.root, outcome] { *outcome = norvel::copyJournalsFolder(from, to); },
        [this, outcome] {
            folderState.meet(FolderEvent::copyInEnded);
            if (!outcome->copied()) {
                emit wayOnFinished(copyFailureText(*outcome));
                return;
            }
            wayOnLeftOut = outcome->leftOut;
            // A copy of the set the record knows here (an older one, most often) stands in for it as the
            // journals there used do: the words typed in it wait for that set, which is met as the
            // trader's own when it is back.
            const std::string own = ownSetCopiedIn();
            // The copy has just been answered: its journals are read at once.
            const std::pair<std::uint64_t, std::uint64_t> copied{outcome->device, outcome->inode};
            readJournalsAt(false, copied);
            noteWayOn(copied);
            if (!folderState.away()) {
                if (!own.empty())
                    keepWordsOfSetUsed(own);
                emit wayOnFinished(QString());
                return;
            }
            QString failure = tr2("复制后仍找不到日记本", "No journals were found after the copy");
            if (!wayOnLeftOut.empty())
                failure += tr2("。", ". ") + leftOutText(wayOnLeftOut);
            emit wayOnFinished(failure);
        });
    return {};
}
