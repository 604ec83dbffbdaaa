#pragma once

// A Dropbox stand-in with a backend pointed at it, and the small helpers the Dropbox tests share.

#include "support/qt/DropboxStandIn.h"
#include "sync/transport/DropboxSyncBackend.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace norvel::test {

// The secret store in memory, counting what was asked of it.
class MemoryTokenStore : public TokenStore {
  public:
    std::optional<std::string> load() const override {
        ++loads;
        return value;
    }
    void save(const std::string& secret) override {
        ++saves;
        value = secret;
    }
    void clear() override {
        ++clears;
        value.reset();
    }

    std::optional<std::string> value;
    mutable int loads = 0;
    int saves = 0;
    int clears = 0;
};

struct DropboxRig {
    DropboxStandIn standIn{QString::fromLatin1(DropboxSyncBackend::appKey())};
    std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();

    DropboxSyncBackend::Endpoints endpoints() const {
        return {standIn.authorizeUrl(), standIn.tokenUrl(), standIn.apiBase(), standIn.contentBase()};
    }
    std::unique_ptr<DropboxSyncBackend> backendOn(std::shared_ptr<TokenStore> tokens) const {
        return std::make_unique<DropboxSyncBackend>(std::move(tokens), nullptr, endpoints());
    }
    // The user signed in on an earlier run: a refresh token is in the store.
    std::string signedInEarlier() {
        store->value = standIn.issueRefreshToken();
        return *store->value;
    }
};

template <typename Call> std::optional<SyncBackendError> backendErrorOf(Call&& call) {
    try {
        call();
    } catch (const SyncBackendError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace norvel::test
