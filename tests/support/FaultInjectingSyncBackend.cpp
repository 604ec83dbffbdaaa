/*
 * Passes sync calls on to another backend, throwing prepared errors before or after the real call.
 * Every store call, as well as authorize and signOut, runs through one guard that records it,
 * applies the lost sign-in, and looks for a matching fault on each side of the action. The fault
 * list, the call record and the sign-in flag are plain members without locking.
 */
#include "support/FaultInjectingSyncBackend.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace norvel::test {

// Only a reference is kept, so the inner backend must outlive this one.
FaultInjectingSyncBackend::FaultInjectingSyncBackend(JournalSyncBackend& inner) : inner_(inner) {}

void FaultInjectingSyncBackend::inject(Fault fault) {
    faults_.push_back(std::move(fault));
}

// The error is stored as a SyncBackendError, so a derived type would lose its extra part; use
// inject with an own exception pointer for that.
void FaultInjectingSyncBackend::failNext(Call call, const SyncBackendError& error, std::string pathContains) {
    inject({call, std::make_exception_ptr(error), std::move(pathContains), 1, false});
}

void FaultInjectingSyncBackend::failAlways(Call call, const SyncBackendError& error,
                                           std::string pathContains) {
    inject({call, std::make_exception_ptr(error), std::move(pathContains), -1, false});
}

void FaultInjectingSyncBackend::loseReplyOfNext(Call call, const SyncBackendError& error,
                                                std::string pathContains) {
    inject({call, std::make_exception_ptr(error), std::move(pathContains), 1, true});
}

// Leaves the call record and the lost sign-in as they are.
void FaultInjectingSyncBackend::clearFaults() {
    faults_.clear();
}

void FaultInjectingSyncBackend::setNeedsAuth(bool needsAuth) {
    needsAuth_ = needsAuth;
}

// Counts attempts, including those that failed before reaching the inner backend.
std::int32_t FaultInjectingSyncBackend::count(Call call) const {
    return static_cast<std::int32_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const CallRecord& record) { return record.call == call; }));
}

// The first match in injection order wins, and one call uses up at most one fault on each side.
std::optional<std::exception_ptr> FaultInjectingSyncBackend::takeFault(Call call, const std::string& path,
                                                                       bool isListing, bool after) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // A listing's path holds its cursor, so a filter is never searched for in it.
        const bool pathMatches =
            it->pathContains.empty() || (!isListing && path.find(it->pathContains) != std::string::npos);
        if (it->call != call || it->afterCall != after || !pathMatches)
            continue;
        // Copied out first, because the erase below invalidates the iterator.
        std::exception_ptr error = it->error;
        // With times 2, the first match lowers it to 1 and the second to 0, which removes the
        // fault. A count of -1 is never lowered, so that fault stays until cleared.
        if (it->times > 0 && --it->times == 0)
            faults_.erase(it);
        return error;
    }
    return std::nullopt;
}

// The return type is deduced, so this definition must stay above the overrides that call it.
template <typename Action>
auto FaultInjectingSyncBackend::guarded(Call call, const std::string& path, bool isListing, Action action) {
    calls_.push_back({call, path});
    // Thrown before any fault is looked up, so faults are not used up while the sign-in is lost.
    if (needsAuth_ && call != Call::authorize && call != Call::signOut)
        throw SyncBackendError::needsAuth();
    if (auto before = takeFault(call, path, isListing, false))
        std::rethrow_exception(*before);
    if constexpr (std::is_void_v<decltype(action())>) {
        action();
        if (auto after = takeFault(call, path, isListing, true))
            std::rethrow_exception(*after);
    } else {
        // The store has already acted here; a fault found now drops the result, as a lost reply
        // would.
        auto result = action();
        if (auto after = takeFault(call, path, isListing, true))
            std::rethrow_exception(*after);
        return result;
    }
}

bool FaultInjectingSyncBackend::isAuthorized() const {
    return !needsAuth_ && inner_.isAuthorized();
}

std::optional<std::string> FaultInjectingSyncBackend::accountEmail() const {
    if (needsAuth_)
        return std::nullopt;
    return inner_.accountEmail();
}

std::string FaultInjectingSyncBackend::authorize() {
    std::string email = guarded(Call::authorize, {}, false, [&] { return inner_.authorize(); });
    // Reached only when no error was thrown: after a lost reply the inner backend has authorized,
    // yet the flag stays set.
    needsAuth_ = false;
    return email;
}

void FaultInjectingSyncBackend::signOut() {
    guarded(Call::signOut, {}, false, [&] { inner_.signOut(); });
}

RemoteChangeList FaultInjectingSyncBackend::listChanges(const std::optional<std::string>& cursor) {
    return guarded(Call::listChanges, cursor.value_or(std::string()), true,
                   [&] { return inner_.listChanges(cursor); });
}

RemoteFileData FaultInjectingSyncBackend::download(const std::string& path) {
    return guarded(Call::download, path, false, [&] { return inner_.download(path); });
}

std::string FaultInjectingSyncBackend::upload(const std::string& path, std::string_view data,
                                              const std::optional<std::string>& parentRev) {
    return guarded(Call::upload, path, false, [&] { return inner_.upload(path, data, parentRev); });
}

void FaultInjectingSyncBackend::deletePath(const std::string& path) {
    guarded(Call::deletePath, path, false, [&] { inner_.deletePath(path); });
}

} // namespace norvel::test
