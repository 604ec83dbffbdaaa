/*
 * Holds the behaviour expected of a JournalSyncBackend as a table of named functions, each run
 * against a harness that supplies the backend. The cases upload their own files, then compare
 * listings, cursors, downloaded bytes and error kinds with the revisions that upload returned.
 * Small helpers reduce a change listing to its files or to one path's last change, and turn a
 * thrown SyncBackendError into a value. Several cases count the files in a full listing, so each
 * needs a store that starts empty.
 */
#include "support/SyncBackendContract.h"

#include "sync/JournalSyncLayout.h"

#include <map>
#include <optional>

namespace norvel::test {

namespace {

using Kind = SyncBackendError::Kind;

// Both ids are parsed during static initialisation and dereferenced unchecked, so they must stay
// well formed. Some cases also use entry as the id of a second journal that has no files.
const Uuid journal = *Uuid::parse("5B1E6C0A-3D2F-4E8B-9A17-C4D5E6F70812");
const Uuid entry = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

std::string entryFile() {
    return JournalSyncLayout::entryPath(journal, entry);
}
std::string manifestFile() {
    return JournalSyncLayout::manifestPath(journal);
}

// The files a listing reports, path -> revision, with later changes of a path winning.
// Changes without a revision that are no deletion (folders) are not files.
std::map<std::string, std::string> filesIn(const RemoteChangeList& list) {
    // Changes are applied in list order: a path with revision 1, then deleted, then with revision
    // 2 ends as revision 2. Erasing a path not yet seen does nothing.
    std::map<std::string, std::string> files;
    for (const RemoteFileMeta& change : list.changes) {
        if (change.deleted)
            files.erase(change.path);
        else if (change.rev)
            files[change.path] = *change.rev;
    }
    return files;
}

// The last change the listing reports for a path, if any.
std::optional<RemoteFileMeta> lastChangeOf(const RemoteChangeList& list, const std::string& path) {
    // Runs through the whole list without stopping, so a later change replaces an earlier one.
    // Paths are compared exactly, so callers must pass the spelling the listing uses.
    std::optional<RemoteFileMeta> last;
    for (const RemoteFileMeta& change : list.changes) {
        if (change.path == path)
            last = change;
    }
    return last;
}

// Folder changes count for nothing here, so a backend may report bare folders where a case expects
// no news.
bool hasFileOrDeletion(const RemoteChangeList& list) {
    for (const RemoteFileMeta& change : list.changes) {
        if (change.deleted || change.rev)
            return true;
    }
    return false;
}

// No value means the call succeeded. Only SyncBackendError is caught; an exception of another type
// escapes and fails the running test.
template <typename Call> std::optional<SyncBackendError> backendErrorOf(Call call) {
    try {
        call();
    } catch (const SyncBackendError& error) {
        return error;
    }
    return std::nullopt;
}

void expectWriteConflict(const std::optional<SyncBackendError>& error, const std::string& path) {
    // A failed assertion leaves only this helper, and the calling case carries on.
    ASSERT_TRUE(error.has_value()) << "no error for " << path;
    EXPECT_EQ(error->kind, Kind::writeConflict) << error->what();
    // The backend may report the path in its own casing, so case is ignored here, but the message
    // must repeat the error's own path exactly.
    EXPECT_EQ(asciiLower(error->path), asciiLower(path));
    EXPECT_EQ(std::string(error->what()), "writeConflict:" + error->path);
}

void expectMissingOnDownload(JournalSyncBackend& backend, const std::string& path) {
    // A missing file is told by the pair of server kind and status 409, not by a kind of its own.
    const auto error = backendErrorOf([&] { backend.download(path); });
    ASSERT_TRUE(error.has_value()) << "download of " << path << " succeeded";
    EXPECT_EQ(error->kind, Kind::server) << error->what();
    EXPECT_EQ(error->httpStatus, 409);
}

void emptyStoreListsNothing(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    const RemoteChangeList full = backend.listChanges(std::nullopt);
    EXPECT_TRUE(filesIn(full).empty());
    // Even an empty store must hand out a cursor, since the next listing starts from it.
    EXPECT_FALSE(full.cursor.empty());

    const RemoteChangeList since = backend.listChanges(full.cursor);
    EXPECT_FALSE(hasFileOrDeletion(since));
    EXPECT_FALSE(since.cursor.empty());
}

void fullListingReportsEveryFileInLowerCase(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    // The upper-case image name makes the lowering visible: a backend that echoed the uploaded
    // spelling would fail the comparison.
    const std::vector<std::string> paths = {entryFile(), manifestFile(),
                                            JournalSyncLayout::imagePath(journal, "9F0E1D2C-AB.PNG"),
                                            JournalSyncLayout::journalTombstonePath(entry)};
    // Keyed by the lowered path, with the revision upload returned, so the listing must agree with
    // upload on both.
    std::map<std::string, std::string> expected;
    for (const std::string& path : paths)
        expected[asciiLower(path)] = backend.upload(path, "content of " + path, std::nullopt);

    const RemoteChangeList full = backend.listChanges(std::nullopt);
    EXPECT_EQ(filesIn(full), expected);
    for (const RemoteFileMeta& change : full.changes) {
        EXPECT_FALSE(change.deleted) << change.path;
        EXPECT_EQ(change.path, asciiLower(change.path));
    }
    // Listing again changes nothing: revisions stay as long as the files do.
    EXPECT_EQ(filesIn(backend.listChanges(std::nullopt)), expected);
}

// Uses one file for each outcome: untouched, replaced, removed and added. Only the last three may
// show up after the cursor.
void cursorListingReportsOnlyLaterChanges(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    const std::string untouched = JournalSyncLayout::entryTombstonePath(journal, entry);
    const std::string replaced = entryFile();
    const std::string removed = JournalSyncLayout::imagePath(journal, "gone.png");
    const std::string added = manifestFile();

    backend.upload(untouched, "t", std::nullopt);
    const std::string firstRev = backend.upload(replaced, "one", std::nullopt);
    backend.upload(removed, "png", std::nullopt);
    // Taken once the first three files exist, so their first uploads lie behind it.
    const std::string cursor = backend.listChanges(std::nullopt).cursor;

    const std::string addedRev = backend.upload(added, "manifest", std::nullopt);
    const std::string secondRev = backend.upload(replaced, "two", firstRev);
    backend.deletePath(removed);

    const RemoteChangeList since = backend.listChanges(cursor);
    EXPECT_FALSE(lastChangeOf(since, untouched).has_value());
    const auto replacedChange = lastChangeOf(since, replaced);
    ASSERT_TRUE(replacedChange.has_value());
    EXPECT_FALSE(replacedChange->deleted);
    // Must be the revision of the second upload; firstRev here would mean the listing lags behind
    // the write.
    EXPECT_EQ(replacedChange->rev, secondRev);
    const auto addedChange = lastChangeOf(since, added);
    ASSERT_TRUE(addedChange.has_value());
    EXPECT_EQ(addedChange->rev, addedRev);
    const auto removedChange = lastChangeOf(since, asciiLower(removed));
    ASSERT_TRUE(removedChange.has_value());
    EXPECT_TRUE(removedChange->deleted);
    // A deletion carries no revision, which is how filesIn and hasFileOrDeletion tell the kinds of
    // change apart.
    EXPECT_FALSE(removedChange->rev.has_value());

    // The cursor of a partial listing must work as a starting point too, and must already cover
    // everything that listing reported.
    const RemoteChangeList after = backend.listChanges(since.cursor);
    EXPECT_FALSE(hasFileOrDeletion(after));
    EXPECT_FALSE(after.cursor.empty());
}

void pathsAreComparedWithoutCase(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    const std::string path = JournalSyncLayout::imagePath(journal, "Photo.PNG");
    const std::string rev = backend.upload(path, "first", std::nullopt);

    const RemoteFileData lowered = backend.download(asciiLower(path));
    EXPECT_EQ(lowered.data, "first");
    EXPECT_EQ(lowered.rev, rev);
    // The lowered spelling names the same file, so an upload without a parent is refused just as
    // it is for the original spelling.
    expectWriteConflict(backendErrorOf([&] { backend.upload(asciiLower(path), "other", std::nullopt); }),
                        path);

    // Raises the folder names as well as the file name, so Photo.PNG becomes PHOTO.PNG and no part
    // of the path may be matched by case.
    std::string shouted = path;
    for (char& c : shouted)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // The revision came from the first spelling and must be accepted as the parent under another
    // one.
    backend.upload(shouted, "second", rev);
    EXPECT_EQ(backend.download(path).data, "second");

    const auto files = filesIn(backend.listChanges(std::nullopt));
    // Three spellings were used, yet one file may exist; a store keyed by exact spelling would
    // list more.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, asciiLower(path));
}

void uploadWithoutParentNeverOverwrites(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    const std::string rev = backend.upload(entryFile(), "mine", std::nullopt);
    expectWriteConflict(backendErrorOf([&] { backend.upload(entryFile(), "theirs", std::nullopt); }),
                        entryFile());

    // The refused upload must leave the revision alone as well as the content, or the next guarded
    // upload from its owner would conflict.
    const RemoteFileData kept = backend.download(entryFile());
    EXPECT_EQ(kept.data, "mine");
    EXPECT_EQ(kept.rev, rev);
}

void uploadWithCurrentParentReplaces(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    const std::string first = backend.upload(entryFile(), "one", std::nullopt);
    const std::string second = backend.upload(entryFile(), "two", first);
    // A replacement needs a new revision; otherwise a stale parent could not be told from the
    // current one.
    EXPECT_NE(second, first);

    const RemoteFileData current = backend.download(entryFile());
    EXPECT_EQ(current.data, "two");
    EXPECT_EQ(current.rev, second);
    // The listing is searched with the path as built, so entryPath has to give lower case already.
    EXPECT_EQ(filesIn(backend.listChanges(std::nullopt)).at(entryFile()), second);
}

void uploadWithStaleParentConflicts(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    const std::string first = backend.upload(entryFile(), "one", std::nullopt);
    const std::string second = backend.upload(entryFile(), "two", first);
    // The parent was a real revision of this file but has been superseded, so this tests staleness
    // and not an unknown value.
    expectWriteConflict(backendErrorOf([&] { backend.upload(entryFile(), "stale", first); }), entryFile());

    const RemoteFileData current = backend.download(entryFile());
    EXPECT_EQ(current.data, "two");
    EXPECT_EQ(current.rev, second);
}

// The service writes a file whose parent revision names nothing that exists any more:
// the guard only protects an existing file.
void uploadWithParentOntoMissingPathWrites(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    const std::string old = backend.upload(entryFile(), "old", std::nullopt);
    backend.deletePath(entryFile());

    // The parent is the revision of the deleted file, so it matches nothing in the store, and the
    // upload must still go through.
    const std::string rev = backend.upload(entryFile(), "again", old);
    const RemoteFileData current = backend.download(entryFile());
    EXPECT_EQ(current.data, "again");
    EXPECT_EQ(current.rev, rev);
}

void deletingAMissingPathSucceeds(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    backend.upload(manifestFile(), "m", std::nullopt);
    const std::string cursor = backend.listChanges(std::nullopt).cursor;

    EXPECT_NO_THROW(backend.deletePath(entryFile()));
    // No file was stored under this journal's root, so this covers a missing folder where the line
    // above covers a missing file.
    EXPECT_NO_THROW(backend.deletePath(JournalSyncLayout::journalRoot(entry)));

    // Deleting nothing must not appear as a change, not even as a deletion.
    EXPECT_FALSE(hasFileOrDeletion(backend.listChanges(cursor)));
    EXPECT_EQ(backend.download(manifestFile()).data, "m");
}

void deletingAFolderRemovesEverythingBelowIt(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    const std::string root = JournalSyncLayout::journalRoot(journal);
    const std::vector<std::string> doomed = {entryFile(), manifestFile(), root + "/images/a.png"};
    // With a root ending in abc, this path begins abcx/, so a backend that matched the bare prefix
    // without the slash would delete it too.
    const std::string sibling = root + "x/manifest.json"; // shares the folder's name as a prefix
    for (const std::string& path : doomed)
        backend.upload(path, "x", std::nullopt);
    backend.upload(sibling, "kept", std::nullopt);
    const std::string cursor = backend.listChanges(std::nullopt).cursor;

    backend.deletePath(root);

    // A full listing must show only the sibling, whichever way the backend reports the deletion
    // itself.
    const auto files = filesIn(backend.listChanges(std::nullopt));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, sibling);
    for (const std::string& path : doomed)
        expectMissingOnDownload(backend, path);

    // Each removed file is reported deleted, by its own path or by the folder's.
    const RemoteChangeList since = backend.listChanges(cursor);
    for (const std::string& path : doomed) {
        const auto own = lastChangeOf(since, path);
        const auto folder = lastChangeOf(since, root);
        EXPECT_TRUE((own && own->deleted) || (folder && folder->deleted)) << path;
    }
    // The sibling was uploaded before the cursor and not touched since, so any mention of it would
    // be wrong.
    EXPECT_FALSE(lastChangeOf(since, sibling).has_value());

    // The folder can be written again from scratch.
    EXPECT_NO_THROW(backend.upload(manifestFile(), "new", std::nullopt));
}

void downloadOfMissingPathIsServer409(SyncBackendContractHarness& harness) {
    expectMissingOnDownload(harness.backend(), entryFile());
}

void downloadReturnsExactBytesAndTheirRevision(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    // The length is given because the ninth byte is zero: without it the string would stop after 8
    // bytes instead of 16. The line endings and bytes above 127 would show any text conversion.
    const std::string binary("\x89PNG\r\n\x1a\n\0\xff\xfe tail", 16);
    const std::string imagePath = JournalSyncLayout::imagePath(journal, "bin.png");
    const std::string binaryRev = backend.upload(imagePath, binary, std::nullopt);
    // An empty file is still a file, with a revision and a successful download.
    const std::string emptyRev = backend.upload(manifestFile(), "", std::nullopt);

    const RemoteFileData image = backend.download(imagePath);
    EXPECT_EQ(image.data, binary);
    EXPECT_EQ(image.rev, binaryRev);
    const RemoteFileData empty = backend.download(manifestFile());
    EXPECT_EQ(empty.data, "");
    EXPECT_EQ(empty.rev, emptyRev);
}

void expiredCursorIsReportedAndAFullListingRecovers(SyncBackendContractHarness& harness) {
    JournalSyncBackend& backend = harness.backend();
    backend.upload(manifestFile(), "m", std::nullopt);
    const std::string cursor = backend.listChanges(std::nullopt).cursor;
    harness.expireCursors();
    // Uploaded after the old cursor expired, so the full listing below has to bring in a change
    // the client never saw.
    backend.upload(entryFile(), "e", std::nullopt);

    const auto error = backendErrorOf([&] { backend.listChanges(cursor); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, Kind::cursorExpired) << error->what();

    const RemoteChangeList full = backend.listChanges(std::nullopt);
    // Both the file from before the expiry and the one from after it must be present.
    EXPECT_EQ(filesIn(full).size(), 2u);
    // The cursor from the recovery listing must work again, with nothing left to report.
    EXPECT_FALSE(hasFileOrDeletion(backend.listChanges(full.cursor)));
}

} // namespace

// A case runs only if it is listed here, so a new function needs its own row. The table is built
// on the first call and lives until the program ends, so the returned reference may be kept.
const std::vector<SyncBackendContractCase>& syncBackendContractCases() {
    static const std::vector<SyncBackendContractCase> cases = {
        {"EmptyStoreListsNothing", emptyStoreListsNothing},
        {"FullListingReportsEveryFileInLowerCase", fullListingReportsEveryFileInLowerCase},
        {"CursorListingReportsOnlyLaterChanges", cursorListingReportsOnlyLaterChanges},
        {"PathsAreComparedWithoutCase", pathsAreComparedWithoutCase},
        {"UploadWithoutParentNeverOverwrites", uploadWithoutParentNeverOverwrites},
        {"UploadWithCurrentParentReplaces", uploadWithCurrentParentReplaces},
        {"UploadWithStaleParentConflicts", uploadWithStaleParentConflicts},
        {"UploadWithParentOntoMissingPathWrites", uploadWithParentOntoMissingPathWrites},
        {"DeletingAMissingPathSucceeds", deletingAMissingPathSucceeds},
        {"DeletingAFolderRemovesEverythingBelowIt", deletingAFolderRemovesEverythingBelowIt},
        {"DownloadOfMissingPathIsServer409", downloadOfMissingPathIsServer409},
        {"DownloadReturnsExactBytesAndTheirRevision", downloadReturnsExactBytesAndTheirRevision},
        {"ExpiredCursorIsReportedAndAFullListingRecovers", expiredCursorIsReportedAndAFullListingRecovers},
    };
    return cases;
}

} // namespace norvel::test
