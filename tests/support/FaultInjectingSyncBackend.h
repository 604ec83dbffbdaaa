#pragma once

#include "sync/JournalSyncBackend.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace norvel::test {

// Wraps a backend and makes chosen calls fail: before they reach the store, or after it
// acted with the reply lost (the upload happened, the caller never heard of it). It can
// also pretend the sign-in was lost.
class FaultInjectingSyncBackend : public JournalSyncBackend {
  public:
    enum class Call : std::int32_t { authorize, signOut, listChanges, download, upload, deletePath };

    struct Fault {
        Call call = Call::upload;
        std::exception_ptr error;
        std::string pathContains; // empty: any path (a listing matches only an empty filter)
        std::int32_t times = 1;   // calls it fails; negative: every matching call
        bool afterCall = false;   // let the call act on the store, then throw
    };

    struct CallRecord {
        Call call;
        std::string path; // the cursor for a listing, empty when none
        friend bool operator==(const CallRecord&, const CallRecord&) = default;
    };

    explicit FaultInjectingSyncBackend(JournalSyncBackend& inner);

    void inject(Fault fault);
    void failNext(Call call, const SyncBackendError& error, std::string pathContains = {});
    void failAlways(Call call, const SyncBackendError& error, std::string pathContains = {});
    void loseReplyOfNext(Call call, const SyncBackendError& error, std::string pathContains = {});
    void clearFaults();

    // While set, isAuthorized is false and every store call raises needsAuth, as after a
    // revoked token; authorize clears it.
    void setNeedsAuth(bool needsAuth);

    std::int32_t count(Call call) const;
    const std::vector<CallRecord>& calls() const { return calls_; }

    bool isAuthorized() const override;
    std::optional<std::string> accountEmail() const override;
    std::string authorize() override;
    void signOut() override;
    RemoteChangeList listChanges(const std::optional<std::string>& cursor) override;
    RemoteFileData download(const std::string& path) override;
    std::string upload(const std::string& path, std::string_view data,
                       const std::optional<std::string>& parentRev) override;
    void deletePath(const std::string& path) override;

  private:
    template <typename Action>
    auto guarded(Call call, const std::string& path, bool isListing, Action action);
    std::optional<std::exception_ptr> takeFault(Call call, const std::string& path, bool isListing,
                                                bool after);

    JournalSyncBackend& inner_;
    std::vector<Fault> faults_;
    std::vector<CallRecord> calls_;
    bool needsAuth_ = false;
};

} // namespace norvel::test
