#pragma once

// Paging rules shared by the clients that walk a listing forward in time.

#include "exchange/ExchangeHttp.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

namespace norvel::paging {

[[noreturn]] inline void throwWindowTruncated() {
    throw ExchangeHttpError(kWindowTruncatedMessage, ExchangeHttpError::Kind::WindowTruncated, 0);
}

// After a full page the next one starts at the latest time seen, not a millisecond later: rows sharing
// that millisecond that did not fit would otherwise be skipped. The rows of that millisecond come back
// on the next page and are dropped here. A row is known by its whole content, which a venue repeats
// exactly, so no venue-specific identifier is trusted to be unique.
class PageBoundary {
  public:
    bool repeats(std::int64_t time, const nlohmann::json& row) const {
        return time == time_ && !keys_.empty() && keys_.count(key(row)) != 0;
    }

    // Remembers the rows of a full page at its latest time, where the next page starts. `timeOf` gives a
    // row's time, or no value for a row that is not delivered.
    template <typename TimeOf> void moveTo(std::int64_t latest, const nlohmann::json& page, TimeOf timeOf) {
        time_ = latest;
        keys_.clear();
        for (const auto& row : page) {
            if (const std::optional<std::int64_t> t = timeOf(row); t && *t == latest)
                keys_.insert(key(row));
        }
    }

  private:
    static std::string key(const nlohmann::json& row) {
        return row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::int64_t time_ = std::numeric_limits<std::int64_t>::min();
    std::unordered_set<std::string> keys_;
};

// A full page must reach past the time it started at, or asking again would bring the same rows back.
inline void requireProgress(std::int64_t latest, std::int64_t cursor) {
    if (latest <= cursor)
        throwWindowTruncated();
}

} // namespace norvel::paging
