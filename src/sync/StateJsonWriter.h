#pragma once

#include "core/CanonicalJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace norvel {

// Prints JSON byte for byte as nlohmann-json's dump(2) with strict UTF-8 handling: ": " after
// names, two-space indentation, "{}" and "[]" when empty, non-ASCII text kept as UTF-8 and
// ill-formed UTF-8 refused. The state files are large and rewritten every pass; streaming
// skips the library's tree of values. Callers emit object members in ascending byte order
// of their names, as the library's sorted objects would.
class StateJsonWriter {
  public:
    explicit StateJsonWriter(std::size_t reserve = 0) { out_.reserve(reserve); }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    void key(std::string_view name) {
        separate();
        out_.push_back('"');
        appendEscaped(name);
        out_.append("\": ", 3);
    }
    void element() { separate(); }

    void string(std::string_view value) {
        out_.push_back('"');
        appendEscaped(value);
        out_.push_back('"');
    }
    void integer(std::int64_t value) { appendJsonInteger(out_, value); }
    void unsignedInteger(std::uint64_t value) { appendJsonUnsigned(out_, value); }

    // A value of the library's own, e.g. a record's text read back, in the same layout.
    void value(const nlohmann::json& json);

    std::string take() { return std::move(out_); }

  private:
    void open(char bracket) {
        out_.push_back(bracket);
        ++depth_;
        first_ = true;
    }
    void close(char bracket) {
        --depth_;
        if (!first_) {
            out_.push_back('\n');
            indent();
        }
        out_.push_back(bracket);
        first_ = false;
    }
    void separate() {
        if (first_)
            out_.push_back('\n');
        else
            out_.append(",\n", 2);
        first_ = false;
        indent();
    }
    void indent() { out_.append(static_cast<std::size_t>(depth_) * 2, ' '); }

    // Throws std::runtime_error for ill-formed UTF-8, as the library's strict handler does.
    void appendEscaped(std::string_view text);

    std::string out_;
    int depth_ = 0;
    bool first_ = false;
};

} // namespace norvel
