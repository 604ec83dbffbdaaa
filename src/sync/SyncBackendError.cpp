/*
 * Builds the exceptions thrown for a failed remote store call: the constructor hands the text to
 * std::runtime_error and keeps kind, path, status and retry delay as public fields. Each factory
 * fixes one kind and fills just the fields that belong to it.
 */
#include "sync/SyncBackendError.h"

#include <utility>

namespace norvel {

SyncBackendError::SyncBackendError(std::string message, Kind kind, std::string path, std::int32_t httpStatus,
                                   std::optional<double> retryAfter)
    : std::runtime_error(std::move(message)), kind(kind), path(std::move(path)), httpStatus(httpStatus),
      retryAfter(retryAfter) {}

SyncBackendError SyncBackendError::needsAuth() {
    return SyncBackendError("needsAuth", Kind::needsAuth);
}

SyncBackendError SyncBackendError::authorizationCancelled() {
    return SyncBackendError("authorizationCancelled", Kind::authorizationCancelled);
}

SyncBackendError SyncBackendError::writeConflict(std::string path) {
    // Built before the path is moved away in the next statement: "/a.md" gives the text
    // "writeConflict:/a.md" and the path "/a.md".
    std::string message = "writeConflict:" + path;
    return SyncBackendError(std::move(message), Kind::writeConflict, std::move(path));
}

SyncBackendError SyncBackendError::server(std::int32_t status, std::string message) {
    return SyncBackendError(std::move(message), Kind::server, {}, status);
}

SyncBackendError SyncBackendError::transport(std::string message) {
    return SyncBackendError(std::move(message), Kind::transport);
}

SyncBackendError SyncBackendError::tooLarge(std::string path, std::string message) {
    return SyncBackendError(std::move(message), Kind::tooLarge, std::move(path));
}

} // namespace norvel
