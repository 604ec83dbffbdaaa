/*
 * Reads a fixture under the test data's sync folder as bytes; a missing one fails the test but
 * yields an empty string, so it runs on.
 */
#pragma once

#include "core/JournalFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace norvel::test {

inline std::string syncFixture(const std::string& relative) {
    const auto bytes = readFileBytes(std::filesystem::path(NORVEL_TEST_DATA_DIR) / "sync" / relative);
    if (!bytes)
        ADD_FAILURE() << "missing fixture " << relative;
    return bytes.value_or(std::string());
}

} // namespace norvel::test
