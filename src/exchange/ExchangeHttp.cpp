/*
 * Turns raw HTTP replies into either usable values or an ExchangeHttpError whose Kind tells
 * callers what went wrong. A reply passes through in stages: the transfer is checked first, then
 * the status, then the body is parsed, and single fields are read from the resulting JSON. The
 * checks throw, while the field readers fall back to 0, so a caller cannot tell a malformed field
 * from a real zero. Nothing here keeps state between calls.
 */
#include "exchange/ExchangeHttp.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

namespace norvel {

namespace {

using nlohmann::json;
using Kind = ExchangeHttpError::Kind;

// 2^63: the first double past the int64 range.
constexpr double kInt64Limit = 9223372036854775808.0;

// Where a C conversion would start reading: after white space, and past a '+' that from_chars refuses.
// from_chars instead of strtod/strtoll: Qt puts the C library in the user's locale, where strtod would
// stop at the '.' of "100.5".
const char* numberStart(const char* begin, const char* end) {
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    // A '+' is skipped only when no second sign follows: "+5" reads as 5, while "+-5" keeps its
    // '+', is refused by from_chars and ends up as 0.
    if (begin != end && *begin == '+' && begin + 1 != end && *(begin + 1) != '-' && *(begin + 1) != '+')
        ++begin;
    return begin;
}

} // namespace

std::int64_t exchangeNowMs() {
    const auto ns = std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    return static_cast<std::int64_t>(ns / 1'000'000);
}

void exchangeSleepMs(std::int64_t ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void throwIfTransportFailed(const ExchangeHttpResponse& response) {
    // The error text decides, not the status: a reply cut short after a 200 still throws, carrying
    // that 200.
    if (!response.error.empty()) {
        Kind kind = Kind::Network;
        if (response.failure == ExchangeHttpResponse::Failure::TimedOut)
            kind = Kind::TimedOut;
        else if (response.failure == ExchangeHttpResponse::Failure::TooLarge)
            kind = Kind::ReplyTooLarge;
        throw ExchangeHttpError(response.error, kind, response.status);
    }
    if (response.body.size() > kExchangeMaxReplyBytes)
        throw ExchangeHttpError("reply too large", Kind::ReplyTooLarge, response.status);
}

void throwIfHttpFailed(std::int32_t status, std::string_view body) {
    if (status >= 200 && status <= 299)
        return;
    std::string message;
    std::int32_t code = 0;
    // With exceptions off, a body that is not JSON, such as an HTML error page, yields a discarded
    // value; the message then stays empty, the code stays 0 and the status alone classifies.
    const json doc = json::parse(body, nullptr, false);
    if (doc.is_object()) {
        if (const auto it = doc.find("msg"); it != doc.end() && it->is_string())
            message = it->get<std::string>();
        else if (const auto m = doc.find("message"); m != doc.end() && m->is_string())
            message = m->get<std::string>();
        if (const auto it = doc.find("code"); it != doc.end() && it->is_number_integer())
            code = static_cast<std::int32_t>(it->get<std::int64_t>());
    }
    // The status outranks the body's code: 401 with -1021 is InvalidCredentials, while 400 with
    // -1021 is ClockSkew.
    Kind kind = Kind::HttpFailure;
    if (status == 429 || status == 418)
        kind = Kind::RateLimited;
    else if (status == 401 || status == 403)
        kind = Kind::InvalidCredentials;
    else if (code == -2015 || code == -2014 || code == -1022)
        kind = Kind::InvalidCredentials;
    else if (code == -1021)
        kind = Kind::ClockSkew;
    throw ExchangeHttpError(message, kind, status);
}

json parseJson(std::string_view body) {
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded())
        throw ExchangeHttpError("reply is not JSON", Kind::BadResponse, 0);
    return doc;
}

std::int64_t asInt64(const json& value) {
    if (value.is_number_unsigned())
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // The cast drops the fraction, so 12.9 becomes 12.
        const double v = value.get<double>();
        // Outside the range a conversion would be undefined; such a value is no time or identifier.
        if (!(v >= -kInt64Limit && v < kInt64Limit))
            return 0;
        return static_cast<std::int64_t>(v);
    }
    if (!value.is_string())
        return 0;
    const std::string& text = value.get_ref<const std::string&>();
    const char* end = text.data() + text.size();
    std::int64_t result = 0;
    // Reading stops at the first character that does not fit, so "12.7" gives 12 and "1e3" gives
    // 1; a value past the int64 range gives 0.
    const auto [ptr, ec] = std::from_chars(numberStart(text.data(), end), end, result);
    return ec == std::errc() ? result : 0;
}

double asNumber(const json& value) {
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return 0;
    const std::string& text = value.get_ref<const std::string&>();
    const char* end = text.data() + text.size();
    double result = 0;
    // Exponents count here, unlike in asInt64: "1e3" gives 1000.
    const auto [ptr, ec] = std::from_chars(numberStart(text.data(), end), end, result);
    return ec == std::errc() ? result : 0;
}

std::optional<std::string> headerValue(const ExchangeHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        // Equal lengths keep name[i] in range in the loop below.
        if (key.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(key[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same)
            return value;
    }
    return std::nullopt;
}

} // namespace norvel
