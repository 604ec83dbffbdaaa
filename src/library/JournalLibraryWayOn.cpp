// The record of kept journals said in the window, journals found without their catalog, and the ways on
// from a journals' folder that will not come back.
#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalSyncEncoding.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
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

// Copies one file, written whole and flushed, as every file of a journal is written: the system's
// reason when it cannot be (a copy made by the kernel says only "input/output error" of a full disk).
std::string copyFile(const fs::path& from, const fs::path& to) {
    const auto bytes = norvel::readFileBytes(from);
    if (!bytes)
        return from.string() + ": cannot be read";
    std::string failure;
    if (!norvel::atomicWriteFile(to, *bytes, &failure))
        return failure.empty() ? to.string() + ": cannot be written" : failure;
    return {};
}

// Copies a journal's folder; empty, else why it failed.
std::string copyFolder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directory(to, ec);
    if (ec)
        return ec.message();
    for (fs::recursive_directory_iterator entry(from, ec), end; !ec && entry != end; entry.increment(ec)) {
        const fs::path target = to / fs::relative(entry->path(), from, ec);
        if (ec)
            break;
        if (entry->is_directory(ec))
            fs::create_directory(target, ec);
        else if (entry->is_regular_file(ec))
            if (std::string failure = copyFile(entry->path(), target); !failure.empty())
                return failure;
        if (ec)
            break;
    }
    return ec ? ec.message() : std::string();
}

// Copies the journals' folders and then the catalog of `from` into `to`, which holds none of them;
// what it made is taken away again when a copy fails. Empty, else why it failed.
std::string copyJournals(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec)
        return ec.message();
    std::vector<fs::path> made;
    const auto undo = [&](std::string failure) {
        std::error_code ignored;
        for (const fs::path& path : made)
            fs::remove_all(path, ignored);
        return failure;
    };
    std::vector<fs::path> folders;
    for (fs::directory_iterator entry(from, ec), end; !ec && entry != end; entry.increment(ec))
        if (norvel::isJournalFolderName(entry->path().filename().string()) && entry->is_directory())
            folders.push_back(entry->path());
    if (ec)
        return ec.message();
    for (const fs::path& folder : folders) {
        const fs::path target = to / folder.filename();
        if (fs::exists(target, ec))
            return undo(std::make_error_code(std::errc::file_exists).message());
        made.push_back(target);
        if (std::string failure = copyFolder(folder, target); !failure.empty())
            return undo(failure);
    }
    // The catalog last: once it is there, so is every journal it lists.
    for (const char* name : {"catalog.json.bak", "catalog.json"}) {
        if (!fs::exists(from / name, ec))
            continue;
        if (fs::exists(to / name, ec))
            return undo(std::make_error_code(std::errc::file_exists).message());
        made.push_back(to / name);
        if (std::string failure = copyFile(from / name, to / name); !failure.empty())
            return undo(failure);
    }
    return {};
}

} // namespace

QString JournalLibrary::restoreBanner() const {
    QString banner = m_restoreBanner;
    if (banner.isEmpty() && journalsListedFromFolders != 0)
        banner = tr2("日记本的文件夹里没有日记本列表（catalog.json）：已列出在其中找到的 %1 "
                     "本日记，名称按各自的月份取。",
                     "The journals' folder holds no journal list (catalog.json): the %1 journals found in it "
                     "are listed, named after their months.")
                     .arg(journalsListedFromFolders);
    for (const KeptAfterDeletion& kept : keptAfterDeletion) {
        if (!banner.isEmpty())
            banner += QLatin1Char('\n');
        banner += tr2("日记本「%1」已在另一台电脑上删除；这台电脑上有 %2 天的内容那台电脑未曾见过，"
                      "已保留在日记本「%3」中。",
                      "The journal “%1” was deleted on another computer; %2 days on this computer that it had "
                      "not seen are kept in the journal “%3”.")
                      .arg(kept.deletedName)
                      .arg(kept.days)
                      .arg(kept.keptName);
    }
    return banner;
}

QString JournalLibrary::keptRecordNotice() const {
    if (keptRecordFailure.empty() || !keptRecord)
        return {};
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
        QString unique = name;
        for (int n = 2; taken.contains(unique.toCaseFolded()); ++n)
            unique = name + QStringLiteral(" ") + QString::number(n);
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
    if (!journalsAway || takingJournalsIn || earlyRead.valid())
        return {};
    std::error_code ec;
    fs::create_directories(paths.root, ec);
    std::error_code there;
    if (!fs::is_directory(paths.root, there))
        return tr2("无法建立日记本的文件夹：", "The journals' folder cannot be made: ") +
               systemReason(ec.value(), ec.message());
    // What is there now decides, as at a start: a catalog come meanwhile is read, not written over.
    readJournalsHere(true);
    return {};
}

void JournalLibrary::readJournalsHere(bool afresh) {
    norvel::KnownCatalog seen;
    const auto result =
        norvel::JournalCatalogLoader::load(paths.catalogURL(), paths.catalogBackupURL(), 1, &seen);
    bootstrapFrom(result, seen, afresh);
    announceJournalsRead();
}

void JournalLibrary::announceJournalsRead() {
    emit activeJournalChanged();
    if (!journalsAway)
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
        const auto result =
            norvel::JournalCatalogLoader::load(candidate / "catalog.json", candidate / "catalog.json.bak", 1);
        if (result.snapshot() || (result.outcome() == norvel::JournalCatalogLoader::Outcome::missing &&
                                  !norvel::journalFoldersIn(candidate).empty()))
            return candidate;
    }
    return std::nullopt;
}

QString JournalLibrary::journalsFolderIn(const QUrl& folder) const {
    const auto source = journalsSourceIn(folder);
    return source ? pathText(*source) : QString();
}

QString JournalLibrary::takeJournalsFrom(const QUrl& folder) {
    if (!journalsAway || takingJournalsIn || earlyRead.valid())
        return {};
    const auto source = journalsSourceIn(folder);
    if (!source)
        return tr2("这个文件夹里没有日记本", "This folder holds no journals");
    takingJournalsIn = true;
    auto failure = std::make_shared<std::string>();
    awayFromWindow([from = *source, to = paths.root, failure] { *failure = copyJournals(from, to); },
                   [this, failure] {
                       takingJournalsIn = false;
                       if (!failure->empty()) {
                           emit wayOnFinished(tr2("无法复制日记本：", "The journals cannot be copied: ") +
                                              systemReason(*failure));
                           return;
                       }
                       // The copy has just been answered: its journals are read at once.
                       readJournalsHere();
                       emit wayOnFinished(
                           journalsAway ? tr2("复制后仍找不到日记本", "No journals were found after the copy")
                                        : QString());
                   });
    return {};
}
