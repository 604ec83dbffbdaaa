#pragma once

#include "sync/JournalSyncBackend.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// Dropbox's content hash: SHA-256 over the concatenated SHA-256 digests of 4 MiB blocks.
std::string dropboxStyleContentHash(std::string_view bytes);

// What the token endpoint granted.
struct DropboxTokenReply {
    std::string accessToken;
    std::optional<std::string> refreshToken;
    double expiresIn = 14400; // seconds; Dropbox's usual lifetime when the reply names none
};

// One page of "files/list_folder" or "files/list_folder/continue".
struct DropboxListingPage {
    std::vector<RemoteFileMeta> entries; // files and deletions; folders carry nothing we use
    std::optional<std::string> cursor;
    bool hasMore = false;
    std::optional<TimePoint> storeTime; // the reply's date
};

// Readers of Dropbox's answers. They take whatever arrived, however malformed, and never throw:
// what a reply lacks is an absent value for the caller to judge.
namespace DropboxReplies {

// An object with a string "access_token"; anything else is no grant.
std::optional<DropboxTokenReply> parseToken(std::string_view body);

// The account's "email"; empty when the answer names none.
std::string parseAccountEmail(std::string_view body);

// No value when the body is not a JSON object.
std::optional<DropboxListingPage> parseListingPage(std::string_view body);

// The time of an HTTP "Date" header in any of the three forms HTTP defines ("Fri, 18 Dec 2026 06:00:00 GMT",
// "Friday, 18-Dec-26 06:00:00 GMT", "Fri Dec 18 06:00:00 2026"); none when it is not one.
std::optional<TimePoint> parseHttpDate(std::string_view header);

// The "rev" of file metadata: an upload's answer or a download's "Dropbox-API-Result" header.
std::optional<std::string> parseRev(std::string_view metadata);

// The "content_hash" of the same metadata.
std::optional<std::string> parseContentHash(std::string_view metadata);

// The tags of an endpoint error from the outermost in, as Dropbox nests its error unions:
// {"error":{".tag":"path","reason":{".tag":"conflict","conflict":{".tag":"file"}}}} gives
// path, conflict, file. A body without a readable "error" falls back on the tags its
// "error_summary" names ("path/conflict/file/.."); anything else gives none.
std::vector<std::string> errorTags(std::string_view body);

// The delay a 429 answer's body asks for ("retry_after", in seconds), for when the header is
// missing.
std::optional<double> parseRetryAfter(std::string_view body);

// The longest error text shown to people, in bytes.
constexpr std::size_t errorTextLimit = 160;

// A short, single-line, valid UTF-8 account of an error body for people to read: Dropbox's own
// error summary when there is one, else the start of the body.
std::string errorText(std::string_view body);

} // namespace DropboxReplies

} // namespace norvel
