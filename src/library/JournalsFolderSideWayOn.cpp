// The ways on from a journals' folder that will not come back: a first start made again there, or the
// journals of another folder copied in or taken up.
#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "core/WordsInSetUsed.h"
#include "library/JournalLibrary.h"
#include "library/JournalsFolderSide.h"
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

QString JournalsFolderSide::startAfreshInJournalsFolder() {
    // A drive found meanwhile is being read: what it holds decides.
    if (!lib.folderState.away() || lib.folderState.copyingIn() || lib.earlyRead.valid())
        return {};
    std::error_code ec;
    fs::create_directories(lib.paths.root, ec);
    std::error_code there;
    if (!fs::is_directory(lib.paths.root, there))
        return tr2("无法建立日记本的文件夹：", "The journals' folder cannot be made: ") +
               systemReason(ec.value(), ec.message());
    if (lib.folderState.setThere()) {
        // The trader takes the journals found there for the journals from now on: noted as a way on's,
        // so that the drive mounted over them later is met, and read as the trader's own set is, so
        // that their drive can be ejected.
        // The set the record last had here is the trader's own (or the one it stood in for, itself
        // a set used): the words typed from now on wait for it.
        std::string own;
        if (lib.journalsRecord)
            if (const auto sets = lib.journalsRecord->setsAt(lib.paths.root); !sets.empty())
                own = sets.front().id;
        if (const auto folder = setUsedFolder())
            if (auto before = norvel::WordsInSetUsed::ownOf(*folder, own))
                own = std::move(*before);
        lib.readJournalsAt(true);
        noteWayOn(std::nullopt, true);
        if (!lib.folderState.away())
            keepWordsOfSetUsed(own);
        return {};
    }
    // What is there now decides, as at a start: a catalog come meanwhile is read, not written over.
    readJournalsHere(true);
    return {};
}

void JournalsFolderSide::readJournalsHere(bool afresh) {
    lib.readJournalsAt(afresh);
    // Made by a way on: noted, so that a drive mounted over them later is met.
    noteWayOn();
}

std::optional<fs::path> JournalsFolderSide::journalsSourceIn(const QUrl& folder) const {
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
        if (fs::exists(lib.paths.root, ec) && fs::equivalent(candidate, lib.paths.root, ec))
            continue;
        // Nothing is written in the chosen folder: one holding the journals' folder is no source.
        if (isWithin(lib.paths.root, candidate))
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

QString JournalsFolderSide::journalsFolderIn(const QUrl& folder) const {
    const auto source = journalsSourceIn(folder);
    return source ? pathText(*source) : QString();
}

std::string JournalsFolderSide::ownSetCopiedIn() const {
    if (!lib.journalsRecord)
        return {};
    const auto sets = lib.journalsRecord->setsAt(lib.paths.root);
    if (sets.empty())
        return {};
    const auto read =
        norvel::JournalCatalogLoader::load(lib.paths.catalogURL(), lib.paths.catalogBackupURL(), 1);
    std::vector<Uuid> listed;
    if (const auto* snapshot = read.snapshot())
        for (const auto& info : snapshot->journals)
            listed.push_back(info.id);
    else
        listed = norvel::journalFoldersIn(lib.paths.root);
    using Verdict = norvel::JournalsRecord::Verdict;
    const Verdict verdict = lib.journalsRecord->judgeAt(lib.paths.root, lib.paths.root, listed).verdict;
    if (verdict == Verdict::other || verdict == Verdict::unrecorded)
        return {};
    // The set the record last had here is the trader's own, or stood in for it.
    std::string own = sets.front().id;
    if (const auto folder = setUsedFolder())
        if (auto before = norvel::WordsInSetUsed::ownOf(*folder, own))
            own = std::move(*before);
    return own;
}

QString JournalsFolderSide::takeJournalsFrom(const QUrl& folder) {
    if (!lib.folderState.away() || lib.folderState.copyingIn() || lib.earlyRead.valid())
        return {};
    const auto source = journalsSourceIn(folder);
    if (!source)
        return tr2("这个文件夹里没有日记本", "This folder holds no journals");
    lib.folderState.meet(FolderEvent::copyInBegun);
    wayOnLeftOut.clear();
    auto outcome = std::make_shared<norvel::JournalsCopyOutcome>();
    lib.awayFromWindow(
        [from = *source, to = lib.paths.root, outcome] { *outcome = norvel::copyJournalsFolder(from, to); },
        [this, outcome] {
            lib.folderState.meet(FolderEvent::copyInEnded);
            if (!outcome->copied()) {
                emit lib.wayOnFinished(copyFailureText(*outcome));
                return;
            }
            wayOnLeftOut = outcome->leftOut;
            // A copy of the set the record knows here (an older one, most often) stands in for it as the
            // journals there used do: the words typed in it wait for that set, which is met as the
            // trader's own when it is back.
            const std::string own = ownSetCopiedIn();
            // The copy has just been answered: its journals are read at once.
            const std::pair<std::uint64_t, std::uint64_t> copied{outcome->device, outcome->inode};
            lib.readJournalsAt(false, copied);
            noteWayOn(copied);
            if (!lib.folderState.away()) {
                if (!own.empty())
                    keepWordsOfSetUsed(own);
                emit lib.wayOnFinished(QString());
                return;
            }
            QString failure = tr2("复制后仍找不到日记本", "No journals were found after the copy");
            if (!wayOnLeftOut.empty())
                failure += tr2("。", ". ") + leftOutText(wayOnLeftOut);
            emit lib.wayOnFinished(failure);
        });
    return {};
}

QString JournalsFolderSide::wayOnLeftOutText() const {
    return wayOnLeftOut.empty() ? QString() : leftOutText(wayOnLeftOut);
}
