/*
 * Turns the raw bytes of Dropbox's answers into plain values, and computes the content hash used
 * to compare file bytes. The JSON readers parse without exceptions and first require an object at
 * the top; a member that is missing or of the wrong type is then treated as absent. Error bodies
 * are read in two ways: errorTags() yields the nested tags for code to branch on, errorText() a
 * short line for people. The functions share no state, so they can be called in any order.
 */
#include "sync/transport/DropboxReplies.h"

#include "core/Crypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

namespace norvel {

// Cuts the input into 4 MiB blocks, the last of which may be shorter, and hashes the joined raw
// digests, not their hex text. An input of 9 MiB gives blocks of 4, 4 and 1 MiB, so 96 bytes go
// into the final hash. Empty input has no blocks, and the final hash is taken over nothing.
std::string dropboxStyleContentHash(std::string_view bytes) {
    constexpr std::size_t blockSize = 4 * 1024 * 1024;
    std::string blockDigests;
    blockDigests.reserve((bytes.size() / blockSize + 1) * 32);
    for (std::size_t offset = 0; offset < bytes.size(); offset += blockSize) {
        const auto digest = sha256Bytes(bytes.substr(offset, blockSize));
        blockDigests.append(digest.begin(), digest.end());
    }
    const auto digest = sha256Bytes(blockDigests);
    return hexLower(digest.data(), digest.size());
}

} // namespace norvel

namespace norvel::DropboxReplies {

namespace {

using nlohmann::json;

json parseLeniently(std::string_view text) {
    // The last argument turns parse exceptions off: malformed text gives a discarded value, for
    // which is_object() is false, so the callers' object test covers both cases.
    return json::parse(text.begin(), text.end(), nullptr, false);
}

// The object must really be a JSON object, which the callers check first. A member of another type
// counts as missing, because get<std::string>() would throw on it.
std::optional<std::string> stringMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text) {
    // The text must not be empty, since its first byte is read unconditionally.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    // The leads 0xC0 and 0xC1 are left out because they could only begin overlong forms; they fall
    // through to 0, as does a stray continuation byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first so that no byte past the end is read. E2 80 A6 gives 3, while ED
    // A0 80, a surrogate, gives 0 because its second byte is above 9F.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

// The body's own words when it is a JSON error: Dropbox's API errors carry "error_summary",
// its OAuth errors "error_description" or a string "error".
std::string_view errorSource(std::string_view body, std::string& storage) {
    // The parsed document dies on return, so a found text is moved into the caller's storage. The
    // returned view points there or into the body, and both must outlive it. An "error" that is an
    // object is no string and is passed over.
    const json document = parseLeniently(body);
    if (!document.is_object())
        return body;
    for (const char* name : {"error_summary", "error_description", "error"}) {
        if (auto text = stringMember(document, name)) {
            storage = std::move(*text);
            return storage;
        }
    }
    return body;
}

} // namespace

std::optional<DropboxTokenReply> parseToken(std::string_view body) {
    const json document = parseLeniently(body);
    if (!document.is_object())
        return std::nullopt;
    // The access token alone decides whether this is a grant. A refresh answer has no refresh
    // token, so that stays optional, and without a numeric "expires_in" the default of 14400
    // seconds remains.
    std::optional<std::string> accessToken = stringMember(document, "access_token");
    if (!accessToken)
        return std::nullopt;
    DropboxTokenReply reply;
    reply.accessToken = std::move(*accessToken);
    reply.refreshToken = stringMember(document, "refresh_token");
    if (const auto it = document.find("expires_in"); it != document.end() && it->is_number())
        reply.expiresIn = it->get<double>();
    return reply;
}

std::string parseAccountEmail(std::string_view body) {
    const json document = parseLeniently(body);
    if (!document.is_object())
        return {};
    return stringMember(document, "email").value_or(std::string());
}

std::optional<DropboxListingPage> parseListingPage(std::string_view body) {
    // Not const, so that the strings of a long listing can be moved out of the document instead of
    // copied.
    json document = parseLeniently(body);
    if (!document.is_object())
        return std::nullopt;
    DropboxListingPage page;
    page.cursor = stringMember(document, "cursor");
    if (const auto it = document.find("has_more"); it != document.end() && it->is_boolean())
        page.hasMore = it->get<bool>();

    // A page without entries is still returned, because its cursor and has_more are what the
    // caller needs to go on.
    const auto entries = document.find("entries");
    if (entries == document.end() || !entries->is_array())
        return page;
    page.entries.reserve(entries->size());
    for (json& entry : *entries) {
        if (!entry.is_object())
            continue;
        // Lower case when Dropbox gives it, so paths compare as the engine expects.
        json* path = nullptr;
        // The order of the names is the preference: the display path is used just when the
        // lower-case one is missing or not a string. An entry with neither cannot be addressed and
        // is skipped.
        for (const char* name : {"path_lower", "path_display"}) {
            if (const auto it = entry.find(name); it != entry.end() && it->is_string()) {
                path = &*it;
                break;
            }
        }
        if (!path)
            continue;
        const auto tag = entry.find(".tag");
        if (tag == entry.end() || !tag->is_string())
            continue;
        const std::string& tagText = tag->get_ref<const std::string&>();
        // Other tags, such as folders, match neither branch and are dropped. The path is moved out
        // only inside a branch, once the entry is known to be kept.
        if (tagText == "file") {
            RemoteFileMeta meta;
            meta.path = std::move(path->get_ref<std::string&>());
            if (const auto it = entry.find("rev"); it != entry.end() && it->is_string())
                meta.rev = std::move(it->get_ref<std::string&>());
            if (const auto it = entry.find("content_hash"); it != entry.end() && it->is_string())
                meta.contentHash = std::move(it->get_ref<std::string&>());
            if (const auto it = entry.find("server_modified"); it != entry.end() && it->is_string()) {
                // A bad time must not cost the entry: the exception stops here and the file is
                // listed without a stored time.
                try {
                    meta.storedAt = parseIso8601(it->get_ref<const std::string&>());
                } catch (const std::exception&) {
                    // Unreadable, it is none: the record's age then counts from when it was first listed.
                }
            }
            page.entries.push_back(std::move(meta));
        } else if (tagText == "deleted") {
            page.entries.push_back(
                {std::move(path->get_ref<std::string&>()), std::nullopt, std::nullopt, true});
        }
    }
    return page;
}

std::optional<TimePoint> parseHttpDate(std::string_view header) {
    // sscanf needs a terminated string, which a view does not promise.
    const std::string text(header);
    char weekday[10] = {};
    char monthName[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // The three forms HTTP allows a sender: IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"; the obsolete
    // RFC 850, "Sunday, 06-Nov-94 08:49:37 GMT"; and asctime's, "Sun Nov  6 08:49:37 1994".
    bool read = std::sscanf(text.c_str(), " %3[A-Za-z], %d %3[A-Za-z] %d %d:%d:%d GMT%n", weekday, &day, monthName,
                            &year, &hour, &minute, &second, &consumed) == 7 &&
                consumed > 0;
    if (!read) {
        // Set back to zero, since the test below relies on it telling whether this attempt reached
        // its %n.
        consumed = 0;
        read = std::sscanf(text.c_str(), " %9[A-Za-z], %d-%3[A-Za-z]-%d %d:%d:%d GMT%n", weekday, &day, monthName,
                           &year, &hour, &minute, &second, &consumed) == 7 &&
               consumed > 0;
    }
    if (!read) {
        consumed = 0;
        read = std::sscanf(text.c_str(), " %3[A-Za-z] %3[A-Za-z] %d %d:%d:%d %d%n", weekday, monthName, &day, &hour,
                           &minute, &second, &year, &consumed) == 7 &&
               consumed > 0;
    }
    if (!read)
        return std::nullopt;
    // RFC 850's two digits: a year this century unless that is far ahead.
    if (year >= 0 && year < 100)
        year += year < 70 ? 2000 : 1900;
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // An unknown name gives the end position, which makes month 13 below. Building that is
    // harmless, and the checks reject it before a time is computed.
    const auto month = std::find(std::begin(months), std::end(months), std::string_view(monthName));
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month - std::begin(months) + 1)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // A 60th second is let through for leap seconds; the sum below carries it over, so 23:59:60
    // becomes 00:00:00 of the next day.
    if (month == std::end(months) || !date.ok() || year < 1970 || year > 2200 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    return TimePoint(std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second));
}

std::optional<std::string> parseRev(std::string_view metadata) {
    const json document = parseLeniently(metadata);
    if (!document.is_object())
        return std::nullopt;
    return stringMember(document, "rev");
}

std::optional<std::string> parseContentHash(std::string_view metadata) {
    const json document = parseLeniently(metadata);
    if (!document.is_object())
        return std::nullopt;
    return stringMember(document, "content_hash");
}

std::vector<std::string> errorTags(std::string_view body) {
    const json document = parseLeniently(body);
    if (!document.is_object())
        return {};
    std::vector<std::string> tags;
    const auto error = document.find("error");
    // A union member's value sits under its tag; a struct member's fields beside the tag, with
    // the nested union of an upload's failure under "reason".
    const json* node = error != document.end() ? &*error : nullptr;
    // Sixteen tags are the limit, so a deeply nested body cannot make the list grow without end.
    // For the nested conflict example, "path" has no object of its own and leads through "reason",
    // "conflict" leads through its own member, and "file" has nothing below it.
    while (node && node->is_object() && tags.size() < 16) {
        std::optional<std::string> tag = stringMember(*node, ".tag");
        // An empty tag names nothing: the summary is then read as for an error without one.
        if (!tag || tag->empty())
            break;
        const auto inner = node->find(*tag);
        const auto reason = node->find("reason");
        // Moved only after the lookup above, which still needs the tag's text.
        tags.push_back(std::move(*tag));
        node = inner != node->end() && inner->is_object()     ? &*inner
               : reason != node->end() && reason->is_object() ? &*reason
                                                              : nullptr;
    }
    if (!tags.empty())
        return tags;
    const std::optional<std::string> summary = stringMember(document, "error_summary");
    if (!summary)
        return {};
    // The summary ends in "/..." or "/" followed by a number of dots that tells nothing.
    std::string_view rest = *summary;
    // "path/conflict/file/.." gives path, conflict and file, then stops at the part made of dots.
    // An empty part stops it as well.
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part.find_first_not_of('.') == std::string_view::npos)
            break;
        tags.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return tags;
}

std::optional<double> parseRetryAfter(std::string_view body) {
    const json document = parseLeniently(body);
    if (!document.is_object())
        return std::nullopt;
    // Negative and non-finite delays count as absent, so callers never get a time they could not
    // wait for.
    const auto readFrom = [](const json& object) -> std::optional<double> {
        const auto it = object.find("retry_after");
        if (it == object.end() || !it->is_number())
            return std::nullopt;
        const double seconds = it->get<double>();
        if (!std::isfinite(seconds) || seconds < 0)
            return std::nullopt;
        return seconds;
    };
    // The delay inside the error object goes first; one at the top level is the fallback, also
    // when the inner one is unusable.
    if (const auto error = document.find("error"); error != document.end() && error->is_object()) {
        if (auto seconds = readFrom(*error))
            return seconds;
    }
    return readFrom(document);
}

std::string errorText(std::string_view body) {
    std::string storage;
    std::string_view source = errorSource(body, storage);

    // One line of valid UTF-8: controls and runs of white space become one blank, broken
    // bytes the replacement character.
    std::string text;
    // Reserves little even for a huge body, as the loop returns once the limit is passed.
    text.reserve(std::min(source.size(), errorTextLimit + 8));
    bool pendingBlank = false;
    std::size_t cut = std::string::npos; // where the text ends if the next character overflows
    while (!source.empty()) {
        const unsigned char lead = static_cast<unsigned char>(source.front());
        std::size_t length = utf8SequenceLength(source);
        // For a broken sequence one byte is consumed and one replacement character written, so the
        // loop always advances and picks up again at the next readable byte.
        std::string_view character = length ? source.substr(0, length) : std::string_view("\xEF\xBF\xBD");
        source.remove_prefix(length ? length : 1);
        if (lead <= 0x20 || lead == 0x7F) {
            // The blank is held back until another character follows, so leading and trailing
            // white space leaves nothing and a run leaves one space.
            pendingBlank = !text.empty();
            continue;
        }
        const std::size_t needed = (pendingBlank ? 1 : 0) + character.size();
        constexpr std::string_view ellipsis = "\xE2\x80\xA6";
        // With a limit of 160 and an ellipsis of 3 bytes, the first character that would pass byte
        // 157 marks the cut. A text that still ends within 160 is returned whole; a longer one
        // goes back to the mark, so the ellipsis fits and no character is split.
        if (text.size() + needed > errorTextLimit - ellipsis.size() && cut == std::string::npos)
            cut = text.size();
        if (text.size() + needed > errorTextLimit) {
            text.resize(cut);
            text.append(ellipsis);
            return text;
        }
        if (pendingBlank)
            text.push_back(' ');
        pendingBlank = false;
        text.append(character);
    }
    return text;
}

} // namespace norvel::DropboxReplies
