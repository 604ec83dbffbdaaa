/*
 * Writes and reads the JSON record that marks a journal's trading snapshot as removed. Unlike the
 * snapshot document's decoder, which returns no value for bad text, this reader throws, and
 * comparing the journal id with the expected one is left to the caller.
 */
#include "sync/JournalTradingSnapshotTombstoneFile.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace norvel {

std::string encodeTradingSnapshotTombstone(const JournalTradingSnapshotTombstone& tombstone) {
    nlohmann::json object = nlohmann::json::object();
    object["deletedAtMilliseconds"] = tombstone.deletedAtMilliseconds;
    object["deviceID"] = tombstone.deviceID;
    object["journalID"] = tombstone.journalID.toString();
    // The strict handler throws on a device id that is not UTF-8 rather than altering it.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

RemoteTradingSnapshotTombstone decodeTradingSnapshotTombstone(std::string_view text) {
    const nlohmann::json object = nlohmann::json::parse(text);
    if (!object.is_object())
        throw nlohmann::json::type_error::create(302, "trading snapshot tombstone is not an object", &object);
    RemoteTradingSnapshotTombstone result;
    result.journalID = Uuid::parse(object.value("journalID", std::string()));
    // An absent time stays 0, so in reconcileTradingSnapshot a local snapshot with a fetch time
    // above 0 outlives the removal.
    if (const auto it = object.find("deletedAtMilliseconds"); it != object.end()) {
        if (!it->is_number())
            throw nlohmann::json::type_error::create(302, "deletedAtMilliseconds is not a number", &*it);
        if (!it->is_number_float()) {
            result.deletedAtMilliseconds = it->get<std::int64_t>();
        } else {
            // Cut to the integer, saturating rather than overflowing.
            const double value = std::trunc(it->get<double>());
            constexpr auto lo = std::numeric_limits<std::int64_t>::min();
            constexpr auto hi = std::numeric_limits<std::int64_t>::max();
            // 1500.9 gives 1500 and 1e30 gives the largest int64. That limit rounds up to 2^63 as
            // a double, so only values strictly below it are cast.
            result.deletedAtMilliseconds = !(value >= static_cast<double>(lo)) ? lo
                                           : !(value < static_cast<double>(hi))
                                               ? hi
                                               : static_cast<std::int64_t>(value);
        }
    }
    return result;
}

} // namespace norvel
