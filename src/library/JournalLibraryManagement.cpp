// Journals created, switched, renamed, reordered and deleted; images; archives.
#include "core/JournalCatalog.h"
#include "core/JournalFiles.h"
#include "core/JournalStore.h"
#include "library/JournalLibrary.h"
#include "library/LibraryText.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;
using namespace library_text;
using norvel::JournalInfo;
using norvel::Uuid;

namespace {

const QString kDefaultName = QStringLiteral("日记");

// A location the user chose: a local file, or a bare path. Anything else names no file here.
QString localPathOf(const QUrl& url) {
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().isEmpty())
        return url.toString();
    return {};
}

fs::path toPath(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    return fs::path(std::string(bytes.constData(), std::size_t(bytes.size())));
}

fs::path quarantinePath(const norvel::JournalPaths& paths) {
    return paths.root / (".NorvelJournalQuarantine-" + Uuid::generate().toString());
}

} // namespace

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

std::optional<std::string> JournalLibrary::writeEmptyJournal(const Uuid& id) {
    std::error_code error;
    fs::create_directories(paths.journalDirectory(id), error);
    if (error)
        return error.message();
    try {
        paths.ensureJournalDirectories(id);
        norvel::JournalFileStore fresh(paths.journalDirectory(id));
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
    if (catalogReadOnly)
        return;
    const auto parsed = parseUuid(id);
    if (!parsed || *parsed == catalog.activeJournalID || !hasJournal(*parsed))
        return;
    flushNow();
    // Binding another journal would drop edits that could not be written: stay, and let the page
    // show the save error.
    if (dirty)
        return;
    catalog.activeJournalID = *parsed;
    writeCatalog();
    bindActive(*parsed);
    rebuildAfterStructuralChange();
    emit readOnlyChanged();
    emit bannersChanged();
    emit activeJournalChanged();
}

void JournalLibrary::selectJournalByIndex(int index) {
    if (index < 0 || index >= int(catalog.journals.size()))
        return;
    selectJournal(idText(catalog.journals[std::size_t(index)].id));
}

QString JournalLibrary::addJournal(const QString& name) {
    if (catalogReadOnly)
        return {};
    flushNow();
    if (dirty)
        return saveFailureText();
    JournalInfo info;
    info.id = Uuid::generate();
    info.name = uniquifyName(name).toStdString();
    info.createdAt = nowTp();
    info.updatedAt = info.createdAt;
    const QString cannotCreate = tr2("无法创建日记本：", "Could not create the journal: ");
    if (const auto failure = writeEmptyJournal(info.id)) {
        std::error_code ignored;
        fs::remove_all(paths.journalDirectory(info.id), ignored);
        return cannotCreate + fromUtf8(*failure);
    }
    const norvel::JournalCatalogSnapshot kept = catalog;
    catalog.journals.push_back(info);
    catalog.activeJournalID = info.id;
    std::string failure;
    if (!norvel::persistCatalog(paths.root, catalog, &failure)) {
        catalog = kept;
        std::error_code ignored;
        fs::remove_all(paths.journalDirectory(info.id), ignored);
        return cannotCreate + fromUtf8(failure.empty() ? std::string("catalog.json could not be written") : failure);
    }
    bindActive(info.id);
    rebuildAfterStructuralChange();
    emit readOnlyChanged();
    emit bannersChanged();
    emit activeJournalChanged();
    return {};
}

bool JournalLibrary::renameJournal(const QString& id, const QString& name) {
    if (catalogReadOnly)
        return false;
    const auto parsed = parseUuid(id);
    if (!parsed || name.trimmed().isEmpty())
        return false;
    const std::string renamed = uniquifyName(name, *parsed).toStdString();
    const auto found = std::find_if(catalog.journals.begin(), catalog.journals.end(),
                                    [&](const JournalInfo& info) { return info.id == *parsed; });
    if (found == catalog.journals.end())
        return false;
    if (found->name == renamed)
        return true;
    const JournalInfo previous = *found;
    found->name = renamed;
    found->updatedAt = nowTp();
    if (!writeCatalog()) {
        // Reported as failed, so it must not reach the disk later with another write.
        *found = previous;
        return false;
    }
    emit journalsChanged();
    return true;
}

bool JournalLibrary::moveJournal(int fromIndex, int toIndex) {
    const int count = int(catalog.journals.size());
    if (catalogReadOnly || fromIndex < 0 || fromIndex >= count || toIndex < 0 || toIndex >= count)
        return false;
    if (fromIndex == toIndex)
        return true;
    const std::vector<JournalInfo> previous = catalog.journals;
    JournalInfo moved = catalog.journals[std::size_t(fromIndex)];
    catalog.journals.erase(catalog.journals.begin() + fromIndex);
    catalog.journals.insert(catalog.journals.begin() + toIndex, std::move(moved));
    if (!writeCatalog()) {
        catalog.journals = previous;
        return false;
    }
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

// Moves a journal's folder aside; false when it exists and cannot be moved.
bool moveAside(const fs::path& directory, const fs::path& quarantine, bool& moved) {
    std::error_code error;
    moved = false;
    if (!fs::exists(directory, error))
        return true;
    fs::rename(directory, quarantine, error);
    if (error)
        return false;
    moved = true;
    return true;
}

} // namespace

bool JournalLibrary::deleteJournal(const QString& id) {
    if (catalogReadOnly)
        return false;
    const auto parsed = parseUuid(id);
    if (!parsed || catalog.journals.size() <= 1 || !hasJournal(*parsed))
        return false;
    flushNow();
    const norvel::JournalCatalogSnapshot kept = catalog;
    const bool wasActive = *parsed == catalog.activeJournalID;

    const fs::path directory = paths.journalDirectory(*parsed);
    const fs::path quarantine = quarantinePath(paths);
    bool moved = false;
    if (!moveAside(directory, quarantine, moved))
        return false;

    std::erase_if(catalog.journals, [&](const JournalInfo& info) { return info.id == *parsed; });
    if (wasActive)
        catalog.activeJournalID = mostRecentlyUpdated(catalog.journals);
    if (!writeCatalog()) {
        catalog = kept;
        std::error_code ignored;
        if (moved)
            fs::rename(quarantine, directory, ignored);
        return false;
    }
    std::error_code ignored;
    fs::remove_all(quarantine, ignored);
    inactiveCounts.erase(*parsed);
    if (wasActive) {
        bindActive(catalog.activeJournalID);
        emit activeJournalChanged();
        emit readOnlyChanged();
        emit bannersChanged();
    }
    rebuildAfterStructuralChange();
    emit journalDeletedLocally(*parsed);
    return true;
}

int JournalLibrary::deleteJournalFromRemote(const Uuid& id) {
    using Result = RemoteDeletionResult;
    if (catalogReadOnly)
        return int(Result::catalogReadOnly);
    if (!hasJournal(id))
        return int(Result::notFound);
    flushNow();
    const norvel::JournalCatalogSnapshot kept = catalog;
    const bool wasActive = id == catalog.activeJournalID;

    const fs::path directory = paths.journalDirectory(id);
    const fs::path quarantine = quarantinePath(paths);
    bool moved = false;
    if (!moveAside(directory, quarantine, moved))
        return int(Result::failed);

    std::erase_if(catalog.journals, [&](const JournalInfo& info) { return info.id == id; });
    bool refilled = false;
    if (catalog.journals.empty()) {
        JournalInfo info;
        info.id = Uuid::generate();
        info.name = uniquifyName(defaultJournalName()).toStdString();
        info.createdAt = nowTp();
        info.updatedAt = info.createdAt;
        writeEmptyJournal(info.id);
        catalog.journals.push_back(info);
        catalog.activeJournalID = info.id;
        refilled = true;
    } else if (wasActive) {
        catalog.activeJournalID = mostRecentlyUpdated(catalog.journals);
    }
    if (!writeCatalog()) {
        if (refilled) {
            std::error_code ignored;
            fs::remove_all(paths.journalDirectory(catalog.activeJournalID), ignored);
        }
        catalog = kept;
        std::error_code ignored;
        if (moved)
            fs::rename(quarantine, directory, ignored);
        return int(Result::failed);
    }
    std::error_code ignored;
    fs::remove_all(quarantine, ignored);
    inactiveCounts.erase(id);
    // Binding reads the open journal again from disk: edits that could not be written stay in memory.
    if (wasActive || refilled || (catalog.journals.size() == 1 && !dirty)) {
        bindActive(catalog.activeJournalID);
        emit activeJournalChanged();
        emit readOnlyChanged();
        emit bannersChanged();
    }
    rebuildAfterStructuralChange();
    return int(Result::deleted);
}

std::optional<JournalInfo> JournalLibrary::registerRemoteJournal(const Uuid& id, const QString& name) {
    if (catalogReadOnly)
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
    if (fs::exists(paths.journalJSON(id), error) || fs::exists(paths.journalBackup(id), error)) {
        try {
            paths.ensureJournalDirectories(id);
        } catch (const std::exception&) {
        }
    } else if (writeEmptyJournal(id)) {
        // A journal with no folder would exist only in memory: it comes again with the next pass.
        std::error_code ignored;
        fs::remove_all(paths.journalDirectory(id), ignored);
        return std::nullopt;
    }
    catalog.journals.push_back(info);
    writeCatalog();
    emit journalsChanged();
    emit journalContentChanged();
    return info;
}

// ---------------------------------------------------------------------------------------------
// Images

QUrl JournalLibrary::imageFileUrl(const QString& filename) const {
    if (!store)
        return {};
    const auto path = store->imageURL(filename.toStdString());
    if (!path)
        return {};
    return QUrl::fromLocalFile(QString::fromStdString(path->string()));
}

void JournalLibrary::afterImageChange(bool written) {
    if (written) {
        // The write took every pending edit along.
        dirty = false;
        saveError.clear();
        savedState = QStringLiteral("已自动保存");
        touchActiveJournalMetadata();
    } else {
        // Nothing reached the disk: what was pending stays pending for the next flush.
        dirty = true;
        saveError = fromUtf8(store->lastPersistError.value_or(std::string()));
    }
    invalidateDaysCache();
    emit itemsChanged();
    emit daysChanged();
    emit savedStateChanged();
    // An image is an edit like any other: the next sync carries it.
    if (written)
        emit journalContentChanged();
}

QString JournalLibrary::addImageFromUrl(const QString& itemId, const QUrl& fileUrl) {
    if (!isWritable())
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
    const auto stored = store->addImage(entry->id, item->id, *bytes, extension);
    afterImageChange(stored.has_value());
    return stored ? fromUtf8(*stored) : QString();
}

bool JournalLibrary::pasteClipboardImage(const QString& itemId) {
    if (!isWritable())
        return false;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    const QImage image = clipboard->image(QClipboard::Clipboard);
    if (image.isNull())
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return false;
    const auto stored = store->addImage(entry->id, item->id, std::string_view(png.constData(), std::size_t(png.size())), "png");
    afterImageChange(stored.has_value());
    return stored.has_value();
}

void JournalLibrary::removeImage(const QString& itemId, const QString& filename) {
    if (!isWritable())
        return;
    const auto [entry, item] = findItemAndEntry(itemId);
    if (!item)
        return;
    afterImageChange(store->removeImage(filename.toStdString(), entry->id, item->id));
}

// ---------------------------------------------------------------------------------------------
// Archives

QString JournalLibrary::exportArchiveTo(const QUrl& destination) {
    const QString protectedText = QStringLiteral("日记只读保护中，无法导出。");
    if (catalogReadOnly)
        return protectedText;
    if (!store)
        return QStringLiteral("没有活动日记");
    if (store->readOnly)
        return protectedText;
    flushNow();
    const QString path = localPathOf(destination);
    if (path.isEmpty())
        return QStringLiteral("无效的导出路径");
    if (const auto error = store->exportArchive(toPath(path)))
        return fromUtf8(*error);
    return {};
}

QString JournalLibrary::importArchiveFrom(const QUrl& source) {
    const QString invalidPath = QStringLiteral("无效的导入路径");
    if (catalogReadOnly) {
        // Leaving read-only mode rebuilds the catalog, so first make sure the import can land.
        if (catalogTooNew)
            return QStringLiteral("目录版本过新，已只读保护，无法导入。请使用更新版本的 Norvel。");
        const QString path = localPathOf(source);
        if (path.isEmpty())
            return invalidPath;
        QTemporaryDir scratch;
        if (!scratch.isValid())
            return QStringLiteral("无法创建临时目录");
        norvel::JournalFileStore trial(toPath(scratch.path()) / "journal");
        trial.ensureDirectories();
        if (const auto error = trial.importArchive(toPath(path)))
            return fromUtf8(*error);
        const QString recovered = recoverCatalogFromScratch();
        if (!recovered.isEmpty())
            return recovered;
    }
    if (!store)
        return QStringLiteral("没有活动日记");
    flushNow();
    const QString path = localPathOf(source);
    if (path.isEmpty())
        return invalidPath;
    if (const auto error = store->importArchive(toPath(path)))
        return fromUtf8(*error);
    m_errorBanner.clear();
    m_restoreBanner.clear();
    dirty = false;
    saveError.clear();
    savedState = QStringLiteral("已自动保存");
    ensureSelection();
    touchActiveJournalMetadata();
    rebuildAfterStructuralChange();
    emit readOnlyChanged();
    emit bannersChanged();
    return {};
}
