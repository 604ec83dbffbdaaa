#pragma once

#include "core/JournalStore.h"
#include "library/UnboundSyncWrites.h"
#include "sync/JournalLocalSource.h"

#include <QMetaObject>
#include <QThread>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

class JournalLibrary;

// The journal library as the sync engine's local source, for an engine on another thread: every
// call runs on the library's thread (directly when that is the calling thread) and its result, or
// its exception, comes back to the caller.
//
// While a journal is pinned, the engine works on that journal whatever the library shows: the sync
// worker pins the active journal for a whole pass, so that switching journals in the window
// mid-pass cannot hand the engine another journal's entries, and pins each other journal in turn.
class LocalSourceProxy : public norvel::JournalLocalSource {
  public:
    explicit LocalSourceProxy(JournalLibrary* library);

    void setJournalOverride(std::optional<norvel::Uuid> journalID) {
        if (journalID != journalOverride)
            unboundRead.reset();
        journalOverride = journalID;
    }
    const std::optional<norvel::Uuid>& currentOverride() const { return journalOverride; }

    // Runs the call on the library's thread and returns its result; an exception it throws is
    // rethrown here. The library's thread must not be waiting for the caller's.
    template <typename Call> auto blocking(Call&& call) const -> std::invoke_result_t<Call&>;

    std::optional<norvel::Uuid> syncJournalID() const override;
    std::string syncJournalName() const override;
    bool syncIsWritable() const override;
    std::map<norvel::Uuid, norvel::JournalEntry> syncEntrySnapshots() override;
    std::optional<std::vector<EntryText>> syncEntryTexts() override;
    std::optional<norvel::JournalEntry> syncEntrySnapshot(const norvel::Uuid& entryID) override;
    PassOpening syncPassOpening(const norvel::Uuid& journalID) override;
    std::map<norvel::Uuid, std::string> syncDeletedEntryHashes() override;
    void prepareForRemoteApply(const norvel::Uuid& journalID) override;
    std::set<norvel::Uuid> applySyncedChanges(const std::vector<norvel::JournalSyncMutation>& mutations,
                                              const norvel::Uuid& journalID) override;
    void applySyncedEntry(const norvel::JournalEntry& entry, const norvel::Uuid& journalID) override;
    void removeSyncedEntry(const norvel::Uuid& entryID, const norvel::Uuid& journalID) override;
    std::string applySyncedJournalName(const std::string& name, const norvel::Uuid& journalID) override;
    std::set<std::string> syncedImageFilenames() override;
    std::optional<std::string> syncedImageData(const std::string& filename) override;
    bool hasSyncedImage(const std::string& filename) override;
    std::vector<std::string> syncedImagesMissing(const std::vector<std::string_view>& filenames) override;
    void storeSyncedImage(const std::string& filename, std::string_view bytes,
                          const norvel::Uuid& journalID) override;
    bool syncTradingSnapshotEnabled() const override;
    std::optional<norvel::JournalTradingSnapshotDocument>
    syncedTradingSnapshot(const norvel::Uuid& journalID) override;
    void applySyncedTradingSnapshot(const norvel::JournalTradingSnapshotDocument& document,
                                    const norvel::Uuid& journalID) override;
    void removeSyncedTradingSnapshot(const norvel::Uuid& journalID) override;
    bool applySyncedTradingSnapshotIfUnchanged(const norvel::JournalTradingSnapshotDocument& document,
                                               const norvel::Uuid& journalID,
                                               const std::optional<std::string>& expected) override;
    bool removeSyncedTradingSnapshotIfUnchanged(const norvel::Uuid& journalID,
                                                const std::optional<std::string>& expected) override;

  private:
    // Runs the call with the journal an operation is about (the pinned one, else the library's
    // active journal) in one crossing; without a journal the answer is `none`.
    template <typename Call, typename Result> Result onTarget(Call&& call, Result none) const;
    QObject* libraryObject() const;
    // Whether the synced journal may be written. For the journal on screen, when it is `passJournal`,
    // the pass's next reads (see syncPassOpening) are taken into `read` in the same crossing.
    bool writable(const norvel::Uuid* passJournal = nullptr,
                  std::optional<PassOpening::Read>* read = nullptr) const;
    // A synced change: `queue` on the library's thread for the journal on screen (or one that must not
    // be written), else `writeHere` on this thread with the journal claimed. Returns what `queue` did,
    // or its empty value when the change was written here.
    template <typename Queue, typename WriteHere>
    auto applySynced(const norvel::Uuid& journalID, Queue&& queue, WriteHere&& writeHere);

    // The pinned journal's days read on this thread when it is not the one on screen; null when it is,
    // or when its journal.json does not read as it is (the library then reads it, repairing it).
    const std::vector<norvel::JournalEntry>* unboundDays() const;

    JournalLibrary* library = nullptr;
    std::optional<norvel::Uuid> journalOverride;
    // The last such read, kept while the journal stays pinned and its file as it was read: a pass
    // asks for the days more than once.
    struct UnboundRead {
        norvel::Uuid journalID;
        norvel::JournalFileStore::FileStamp stamp;
        std::vector<norvel::JournalEntry> entries;
    };
    mutable std::optional<UnboundRead> unboundRead;
    // The last trading snapshot document read, without its payload (kept as its digest, so that a
    // long history is not held twice at rest).
    struct TradingSnapshotSeen {
        std::string payloadHash;
        norvel::JournalTradingSnapshotDocument document;
    };
    std::optional<TradingSnapshotSeen> tradingSnapshotSeen;
};

template <typename Call> auto LocalSourceProxy::blocking(Call&& call) const -> std::invoke_result_t<Call&> {
    using Result = std::invoke_result_t<Call&>;
    QObject* const receiver = libraryObject();
    if (QThread::currentThread() == receiver->thread())
        return call();

    std::exception_ptr failure;
    bool ran = false;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            receiver,
            [&] {
                ran = true;
                try {
                    call();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        if (!ran)
            throw std::runtime_error("journal library unreachable");
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            receiver,
            [&] {
                ran = true;
                try {
                    result.emplace(call());
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        if (!ran || !result)
            throw std::runtime_error("journal library unreachable");
        return std::move(*result);
    }
}
