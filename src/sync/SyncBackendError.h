#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace norvel {

// The one failure type of a remote store. The engine reacts to `kind`, never to the text.
class SyncBackendError : public std::runtime_error {
  public:
    enum class Kind : std::int32_t {
        needsAuth = 0,
        authorizationCancelled = 1,
        writeConflict = 2,
        cursorExpired = 3,
        rateLimited = 4,
        server = 5,
        transport = 6,
        // More than the store takes in one upload: the same bytes would be refused again.
        tooLarge = 7,
    };

    SyncBackendError(std::string message, Kind kind, std::string path = {}, std::int32_t httpStatus = 0,
                     std::optional<double> retryAfter = std::nullopt);

    static SyncBackendError needsAuth();
    static SyncBackendError authorizationCancelled();
    static SyncBackendError writeConflict(std::string path);
    static SyncBackendError server(std::int32_t status, std::string message);
    static SyncBackendError transport(std::string message);
    static SyncBackendError tooLarge(std::string path, std::string message);

    Kind kind;
    std::string path;                 // only for writeConflict and tooLarge
    std::int32_t httpStatus;          // only for server
    std::optional<double> retryAfter; // only for rateLimited, when the server said so
};

} // namespace norvel
