#pragma once

#include "sync/JournalSyncBackend.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvel::test {

// What a backend under the contract must offer besides the backend itself. A fresh harness
// (an empty store, signed in) is made for every case.
class SyncBackendContractHarness {
  public:
    virtual ~SyncBackendContractHarness() = default;
    virtual JournalSyncBackend& backend() = 0;
    // The next listing given a cursor handed out before this call fails as the service fails
    // for an expired cursor.
    virtual void expireCursors() = 0;
};

struct SyncBackendContractCase {
    std::string name;
    std::function<void(SyncBackendContractHarness&)> run;
};

inline void PrintTo(const SyncBackendContractCase& contractCase, std::ostream* out) {
    *out << contractCase.name;
}

// What the engine relies on of every backend: listing with and without a cursor, lower-case
// paths, conditional uploads, deletions, downloads and expired cursors.
const std::vector<SyncBackendContractCase>& syncBackendContractCases();

} // namespace norvel::test

// Runs the whole contract table against a harness type with a default constructor:
//   NORVEL_SYNC_BACKEND_CONTRACT(FakeSyncBackendContract, FakeHarness);
#define NORVEL_SYNC_BACKEND_CONTRACT(SuiteName, HarnessType)                                                 \
    class SuiteName : public ::testing::TestWithParam<::norvel::test::SyncBackendContractCase> {};           \
    TEST_P(SuiteName, Holds) {                                                                               \
        auto harness = std::make_unique<HarnessType>();                                                      \
        GetParam().run(*harness);                                                                            \
    }                                                                                                        \
    INSTANTIATE_TEST_SUITE_P(Contract, SuiteName,                                                            \
                             ::testing::ValuesIn(::norvel::test::syncBackendContractCases()),                \
                             [](const auto& info) { return info.param.name; })
