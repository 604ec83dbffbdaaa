/*
 * Gives a test its own directory under the system's temporary path, made by the constructor and
 * deleted with its contents by the destructor.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace norvel::test {

// A fresh directory per test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("norvel-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // With an error_code, remove_all reports failure there, not by a filesystem_error.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace norvel::test
