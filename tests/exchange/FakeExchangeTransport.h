/*
 * Lets client tests run without a network and inspect what was sent. A test sets `serve` to
 * produce replies, hands transport() to a client, and afterwards picks the recorded URLs apart
 * with the readers below. Those readers split text and do no percent-decoding, so values appear as
 * they were sent.
 */
#pragma once

// A transport that records every request and answers from a function, plus readers for what was sent.

#include "exchange/ExchangeHttp.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace norvel::test {

struct RecordingTransport {
    std::function<ExchangeHttpResponse(const ExchangeHttpRequest&)> serve;
    std::vector<ExchangeHttpRequest> requests;

    // The transport refers to this object, which must outlive the client using it.
    ExchangeTransport transport() {
        return [this](const ExchangeHttpRequest& request) {
            // Recorded before serve runs, so serve can number the current call: requests.size() is
            // 1 during the first.
            requests.push_back(request);
            return serve(request);
        };
    }
};

inline ExchangeHttpResponse reply(const nlohmann::json& body, std::int32_t status = 200) {
    return ExchangeHttpResponse{status, body.dump(), {}, {}};
}

inline ExchangeHttpResponse rawReply(std::int32_t status, std::string body, ExchangeHeaders headers = {}) {
    return ExchangeHttpResponse{status, std::move(body), {}, std::move(headers)};
}

// The URL's path: after the scheme and host, before the query.
inline std::string pathOf(const std::string& url) {
    const auto host = url.find("://");
    const auto slash = url.find('/', host == std::string::npos ? 0 : host + 3);
    if (slash == std::string::npos)
        return "/";
    return url.substr(slash, url.find('?') == std::string::npos ? std::string::npos : url.find('?') - slash);
}

inline std::string queryTextOf(const std::string& url) {
    const auto q = url.find('?');
    return q == std::string::npos ? std::string() : url.substr(q + 1);
}

// Parameters in the order sent.
inline std::vector<std::pair<std::string, std::string>> parametersOf(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string query = queryTextOf(url);
    std::size_t start = 0;
    while (start < query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string part = query.substr(start, end - start);
        const auto eq = part.find('=');
        // A part without '=' becomes a name with an empty value: "a=1&b" gives a with "1" and b
        // with "".
        out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
        start = end + 1;
    }
    return out;
}

inline std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> out;
    // emplace keeps the first value of a repeated name; parametersOf shows the repeats.
    for (auto& [key, value] : parametersOf(url))
        out.emplace(key, value);
    return out;
}

inline std::vector<std::string> parameterNames(const std::string& url) {
    std::vector<std::string> names;
    for (const auto& [key, value] : parametersOf(url))
        names.push_back(key);
    return names;
}

} // namespace norvel::test
