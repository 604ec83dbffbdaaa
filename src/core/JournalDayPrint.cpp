/*
 * Condenses a journal day into short hashes of its whole, its title and its items, so that
 * versions can be compared without keeping their text.
 */
#include "core/JournalDayPrint.h"

#include "core/Crypto.h"
#include "core/JournalSyncEncoding.h"

#include <algorithm>
#include <chrono>

namespace norvel {

namespace {

// Takes the first eight digest bytes, highest first: bytes 01 02 and six zeros give
// 0x0102000000000000.
std::uint64_t leading64(std::string_view bytes) {
    const std::vector<std::uint8_t> digest = sha256Bytes(bytes);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = value << 8 | digest[i];
    return value;
}

} // namespace

std::uint64_t JournalDayPrint::itemPart(const JournalItem& item) {
    // The prefix keeps an item and a title of identical text from sharing a hash.
    return leading64("item\n" + JournalSyncEncoding::encode(item));
}

std::uint64_t JournalDayPrint::titlePart(const std::string& title) {
    // Trimmed first, so spaces around a title do not count as a change.
    return leading64("title\n" + trimCopy(title));
}

JournalDayPrint JournalDayPrint::of(const JournalEntry& day) {
    JournalDayPrint print;
    // Floor rounds down even before the epoch: -0.5 seconds becomes -1, not 0.
    print.updatedSecond = std::chrono::floor<std::chrono::seconds>(day.updatedAt).time_since_epoch().count();
    print.whole = leading64(JournalSyncEncoding::canonicalData(day));
    print.title = titlePart(day.title);
    print.items.reserve(day.items.size());
    for (const JournalItem& item : day.items)
        print.items.emplace_back(item.id, itemPart(item));
    return print;
}

bool JournalDayPrint::holds(const Uuid& item, std::uint64_t part) const {
    return std::any_of(items.begin(), items.end(),
                       [&](const auto& held) { return held.first == item && held.second == part; });
}

} // namespace norvel
