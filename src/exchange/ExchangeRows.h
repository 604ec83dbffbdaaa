#pragma once

// How the clients read a reply row: text members only when they are strings, numbers and times through
// the lenient readers, and a missing member as its default. A row that is not an object is a reply of the
// wrong shape.

#include "exchange/ExchangeHttp.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace norvel::rows {

using nlohmann::json;

[[noreturn]] inline void throwNotObject(const json& row) {
    throw ExchangeHttpError(std::string("record is ") + row.type_name() + ", not an object",
                            ExchangeHttpError::Kind::BadResponse, 0);
}

inline const json* member(const json& row, const char* key) {
    if (!row.is_object())
        throwNotObject(row);
    const auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
}

inline std::string textAt(const json& row, const char* key) {
    const json* v = member(row, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

inline double numberAt(const json& row, const char* key) {
    const json* v = member(row, key);
    return v ? asNumber(*v) : 0;
}

inline std::int64_t int64At(const json& row, const char* key) {
    const json* v = member(row, key);
    return v ? asInt64(*v) : 0;
}

// Members a fill cannot do without. One that is missing, or not of the type the venue documents, makes
// the reply one of the wrong shape: such a reply must never pass for an account without trades, nor
// become a fill of zeros.
[[noreturn]] inline void throwUnusable(const char* record, const char* key) {
    throw ExchangeHttpError(std::string(record) + " without a usable \"" + key + "\"",
                            ExchangeHttpError::Kind::BadResponse, 0);
}

inline const json& requiredMember(const json& row, const char* key, const char* record) {
    const json* v = member(row, key);
    if (!v)
        throwUnusable(record, key);
    return *v;
}

// Text, possibly empty.
inline std::string requiredText(const json& row, const char* key, const char* record) {
    const json& v = requiredMember(row, key, record);
    if (!v.is_string())
        throwUnusable(record, key);
    return v.get<std::string>();
}

// Text that names something: a symbol, an instrument, a coin.
inline std::string requiredName(const json& row, const char* key, const char* record) {
    std::string text = requiredText(row, key, record);
    if (text.empty())
        throwUnusable(record, key);
    return text;
}

// A number, or the decimal text the venues send numbers as; read as leniently as numberAt.
inline double requiredNumber(const json& row, const char* key, const char* record) {
    const json& v = requiredMember(row, key, record);
    if (!v.is_number() && !v.is_string())
        throwUnusable(record, key);
    return asNumber(v);
}

inline std::int64_t requiredInt64(const json& row, const char* key, const char* record) {
    const json& v = requiredMember(row, key, record);
    if (!v.is_number() && !v.is_string())
        throwUnusable(record, key);
    return asInt64(v);
}

// 0 - x rather than -x: a free fill stays +0 instead of being written as -0.
inline double negated(double value) {
    return 0.0 - value;
}

} // namespace norvel::rows
