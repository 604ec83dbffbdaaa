// trading.json: the per-journal trading snapshot.
#include "trading/TradingModels.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string_view>

namespace norvel {

namespace {

using nlohmann::json;

// Seconds between the Unix epoch and 2001-01-01 UTC, added to times counted from 2001 before they
// are scaled to milliseconds.
constexpr double kSecondsTo2001 = 978307200.0;
// Exact as a double, whereas the largest int64, 2^63 - 1, is not and would round up to this value.
// Range checks therefore compare against it with >=.
constexpr double kInt64Limit = 9223372036854775808.0; // 2^63

// A non-finite number would be written as null, which the reader refuses: the whole file, and every
// position in it, would be lost.
double finiteOrZero(double value) {
    // NaN and both infinities become 0, so such an amount comes back from a round trip as 0 rather
    // than as it was.
    return std::isfinite(value) ? value : 0.0;
}

// Casting a double outside the int64 range is undefined behaviour, so out-of-range values are
// pinned to the nearest limit before the cast. NaN would pass both checks, but the values handed
// in come from JSON numbers, which cannot spell it.
std::int64_t truncatedToInt64(double value) {
    if (value >= kInt64Limit)
        return std::numeric_limits<std::int64_t>::max();
    // Strictly less, because -2^63 is itself a valid int64 and can go through the cast.
    if (value < -kInt64Limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// A value as the tokeniser classified it. Objects and arrays are only ever Compound: no field reads inside
// them except "commissions", which has its own state.
struct Scalar {
    // nlohmann reports an integer written without a minus sign as unsigned and one with it as
    // signed, so ordinary ids and timestamps arrive as Unsigned. Integers too large for 64 bits
    // arrive as Float.
    enum class Kind { Null, Boolean, Signed, Unsigned, Float, String, Compound };

    Kind kind = Kind::Null;
    // Must stay false for every other kind: the root reader copies it into fundingBackfilled
    // without looking at the kind first.
    bool boolean = false;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double floatValue = 0;
    // Borrowed from the parser's own string, so it holds only for the duration of one callback;
    // whatever keeps the text has to copy it.
    std::string_view text;

    bool isNumber() const { return kind == Kind::Signed || kind == Kind::Unsigned || kind == Kind::Float; }

    // The conversions nlohmann's get<double>() makes.
    double asDouble() const {
        switch (kind) {
        case Kind::Signed:
            return static_cast<double>(signedValue);
        case Kind::Unsigned:
            return static_cast<double>(unsignedValue);
        // Float in practice. Callers check isNumber() first, since a kind that is not a number
        // would quietly give 0 here.
        default:
            return floatValue;
        }
    }
};

// Pins values above the int64 maximum to that maximum; a plain cast would turn them into negative
// numbers.
std::int64_t clampedToInt64(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
}

// Older writers stored seconds since 2001 or since 1970; the magnitude tells the unit. Integers that
// are already milliseconds stay exact rather than passing through a double.
std::int64_t normalisedTime(const Scalar& value) {
    // At 10^10 and above an integer is taken as milliseconds and returned as it is. Smaller ones,
    // negatives included, fall through to the unit test below.
    if (value.kind == Scalar::Kind::Signed) {
        if (value.signedValue >= 10'000'000'000)
            return value.signedValue;
    } else if (value.kind == Scalar::Kind::Unsigned) {
        if (value.unsignedValue >= 10'000'000'000)
            return clampedToInt64(value.unsignedValue);
    }
    // Null, text, booleans, objects and arrays give 0 instead of a refusal, so a damaged time
    // alone never costs the file.
    if (!value.isNumber())
        return 0;
    const double v = value.asDouble();
    // Zero and negative numbers count as no time at all, which keeps them from being shifted to
    // 2001 by the next branch.
    if (v <= 0)
        return 0;
    // Below 10^9 the value is seconds since 2001: 700000000 becomes (700000000 + 978307200) * 1000
    // = 1678307200000.
    if (v < 1'000'000'000)
        return truncatedToInt64((v + kSecondsTo2001) * 1000);
    // From 10^9 up to 10^10 the value is seconds since 1970: 1700000000 becomes 1700000000000. A
    // millisecond time this small, from the first months of 1970, would also be taken for seconds.
    if (v < 10'000'000'000)
        return truncatedToInt64(v * 1000);
    // Only floats get this far, already in milliseconds; the fraction is dropped, so
    // 1700000000123.75 gives 1700000000123.
    return truncatedToInt64(v);
}

// The position in the table doubles as the enum value of the field, so a table and its enum must
// list the same fields in the same order. Unknown keys give -1, which the switches over fields
// pass over in their default case.
template <std::size_t N> int fieldIndex(std::string_view key, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (key == names[i])
            return static_cast<int>(i);
    return -1;
}

// A duplicated key counts only by its last occurrence, so every field keeps a "wrong type" bit that
// each occurrence sets or clears, and an element is refused when a bit is still set at its end.
using WrongTypes = std::uint32_t;

// The field must lie between 0 and 31. An unknown field, -1, must never reach this shift, which is
// why bits are touched only inside a matched case.
constexpr WrongTypes bit(int field) {
    return WrongTypes{1} << field;
}

// For a fill holding "price": "x" and then "price": 5, the first sets bit 4 and the second clears
// it, so the fill is accepted with price 5.
void setWrongType(WrongTypes& wrong, int field, bool isWrong) {
    wrong = isWrong ? wrong | bit(field) : wrong & ~bit(field);
}

// Null counts as a wrong type here. The target keeps its old value on a wrong type, which does no
// harm: the element is refused unless a later number overwrites it. A key that is absent sets no
// bit, and the default stands.
void readNumber(double& target, WrongTypes& wrong, int field, const Scalar& value) {
    setWrongType(wrong, field, !value.isNumber());
    if (value.isNumber())
        target = value.asDouble();
}

void readString(std::string& target, WrongTypes& wrong, int field, const Scalar& value) {
    setWrongType(wrong, field, value.kind != Scalar::Kind::String);
    if (value.kind == Scalar::Kind::String)
        target.assign(value.text);
}

namespace position_field {
// Order must match the names below, because fieldIndex returns a position in that array. A new
// field needs its entry at the same place in both.
enum {
    CloseTime,
    Commissions,
    EntryPrice,
    ExitPrice,
    FundingPnl,
    Id,
    OpenTime,
    PeakSize,
    RealizedPnl,
    Side,
    Symbol
};
constexpr std::array<std::string_view, 11> names = {"closeTime",   "commissions", "entryPrice", "exitPrice",
                                                    "fundingPnl",  "id",          "openTime",   "peakSize",
                                                    "realizedPnl", "side",        "symbol"};
} // namespace position_field

namespace fill_field {
// The effect has no entry: it is worked out from other fields once the fill is complete.
enum { Commission, CommissionAsset, Id, PositionSide, Price, Qty, QuoteQty, RealizedPnl, Side, Symbol, Time };
constexpr std::array<std::string_view, 11> names = {
    "commission", "commissionAsset", "id",   "positionSide", "price", "qty",
    "quoteQty",   "realizedPnl",     "side", "symbol",       "time"};
} // namespace fill_field

namespace funding_field {
enum { Amount, Symbol, Time };
constexpr std::array<std::string_view, 3> names = {"amount", "symbol", "time"};
} // namespace funding_field

namespace root_field {
// The three lists must stay last and in the order of SnapshotReader::List. The reader takes any
// field from Positions upwards as a list and subtracts Positions to get its number, so Fills gives
// 6 - 5 = 1, kFills.
enum {
    FetchedAt,
    WindowStart,
    FundingBackfilled,
    SourceVenue,
    SourceAccountLabel,
    Positions,
    Fills,
    Funding
};
constexpr std::array<std::string_view, 8> names = {
    "fetchedAt", "windowStart", "fundingBackfilled", "sourceVenue", "sourceAccountLabel", "positions",
    "fills",     "funding"};
} // namespace root_field

// Commissions has no case because the reader handles that field itself, before calling this.
void readPositionField(TradingPosition& position, WrongTypes& wrong, int field, const Scalar& value) {
    using namespace position_field;
    switch (field) {
    case CloseTime:
        // Anything but a number means the position is still open, without refusing it. The number
        // 0 is different: it gives a close time of 0, so the position counts as closed.
        position.closeTime = value.isNumber() ? std::optional(normalisedTime(value)) : std::nullopt;
        break;
    case EntryPrice:
        readNumber(position.entryPrice, wrong, field, value);
        break;
    case ExitPrice:
        // Null is the written form of "nothing was reduced" and is accepted, also clearing an
        // earlier occurrence; text, booleans, objects and arrays refuse the position.
        setWrongType(wrong, field, value.kind != Scalar::Kind::Null && !value.isNumber());
        position.exitPrice = value.isNumber() ? std::optional(value.asDouble()) : std::nullopt;
        break;
    case FundingPnl:
        readNumber(position.fundingPnl, wrong, field, value);
        break;
    case Id:
        readString(position.id, wrong, field, value);
        break;
    case OpenTime:
        position.openTime = normalisedTime(value);
        break;
    case PeakSize:
        readNumber(position.peakSize, wrong, field, value);
        break;
    case RealizedPnl:
        readNumber(position.realizedPnl, wrong, field, value);
        break;
    case Side:
        setWrongType(wrong, field, value.kind != Scalar::Kind::String);
        // Only these two spellings mean short. Any other text reads as long, "Short" included.
        if (value.kind == Scalar::Kind::String)
            position.side = value.text == "short" || value.text == "SHORT" ? TradingPosition::Side::Short
                                                                           : TradingPosition::Side::Long;
        break;
    case Symbol:
        readString(position.symbol, wrong, field, value);
        break;
    default:
        break;
    }
}

void readFillField(TradingFill& fill, WrongTypes& wrong, int field, const Scalar& value) {
    using namespace fill_field;
    switch (field) {
    case Commission:
        readNumber(fill.commission, wrong, field, value);
        break;
    case CommissionAsset:
        readString(fill.commissionAsset, wrong, field, value);
        break;
    case Id:
        // Integers are taken over directly instead of through a double, which is exact only up to
        // 2^53 and could merge neighbouring ids. A float id loses its fraction, so 12.9 gives 12.
        setWrongType(wrong, field, !value.isNumber());
        if (value.kind == Scalar::Kind::Unsigned)
            fill.id = clampedToInt64(value.unsignedValue);
        else if (value.kind == Scalar::Kind::Signed)
            fill.id = value.signedValue;
        else if (value.kind == Scalar::Kind::Float)
            fill.id = truncatedToInt64(value.floatValue);
        break;
    case PositionSide:
        readString(fill.positionSide, wrong, field, value);
        break;
    case Price:
        readNumber(fill.price, wrong, field, value);
        break;
    case Qty:
        readNumber(fill.qty, wrong, field, value);
        break;
    case QuoteQty:
        readNumber(fill.quoteQty, wrong, field, value);
        break;
    case RealizedPnl:
        readNumber(fill.realizedPnl, wrong, field, value);
        break;
    case Side:
        readString(fill.side, wrong, field, value);
        break;
    case Symbol:
        readString(fill.symbol, wrong, field, value);
        break;
    case Time:
        fill.time = normalisedTime(value);
        break;
    default:
        break;
    }
}

void readFundingField(FundingEvent& event, WrongTypes& wrong, int field, const Scalar& value) {
    using namespace funding_field;
    switch (field) {
    case Amount:
        readNumber(event.amount, wrong, field, value);
        break;
    case Symbol:
        readString(event.symbol, wrong, field, value);
        break;
    case Time:
        event.time = normalisedTime(value);
        break;
    default:
        break;
    }
}

// Reads trading.json as it streams past, filling the snapshot in place: no document tree, and no
// allocation beyond what the snapshot keeps. The file is accepted or refused exactly as when it was
// read as a whole: a repeated key counts by its last occurrence only (a repeated list replaces the
// earlier one, whatever that held), and keys nobody reads are skipped whatever they hold.
class SnapshotReader {
  public:
    using json = nlohmann::json;

    // Empty when the text is refused.
    std::optional<TradingPositionSnapshot> read(std::string_view text) {
        // The parser calls the methods below as it meets each token, and stops as soon as one
        // returns false. Strict means that anything after the root object also refuses the text.
        if (!json::sax_parse(text, this, json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false))
            return std::nullopt;
        // Wrong types are judged only now, because a later occurrence of the same key may still
        // have put them right.
        if (where_ != Where::Done || rootWrong_ != 0 || failed_[0] || failed_[1] || failed_[2])
            return std::nullopt;
        // Moves the result out and leaves where_ at Done, so a reader serves one text only;
        // decode() makes a new one for each call.
        return std::move(snapshot_);
    }

    // A default Scalar is of kind Null.
    bool null() { return value({}); }
    bool boolean(bool v) {
        Scalar s;
        s.kind = Scalar::Kind::Boolean;
        s.boolean = v;
        return value(s);
    }
    bool number_integer(json::number_integer_t v) {
        Scalar s;
        s.kind = Scalar::Kind::Signed;
        s.signedValue = v;
        return value(s);
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Scalar s;
        s.kind = Scalar::Kind::Unsigned;
        s.unsignedValue = v;
        return value(s);
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        Scalar s;
        s.kind = Scalar::Kind::Float;
        s.floatValue = v;
        return value(s);
    }
    bool string(json::string_t& v) {
        Scalar s;
        s.kind = Scalar::Kind::String;
        // The view points into the parser's string, and the field readers copy it before this
        // callback returns.
        s.text = v;
        return value(s);
    }
    bool binary(json::binary_t&) { return value(compound()); } // never produced by JSON text

    bool start_object(std::size_t) {
        // While skipping, only the nesting is counted. For an unknown key holding {"a": [1]}, the
        // depth goes 1, 2, 1, 0, and reading resumes after the closing brace.
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        switch (where_) {
        case Where::Start:
            where_ = Where::Root;
            return true;
        case Where::List:
            // One bad element has already condemned this list, so the remaining objects are passed
            // over unread. Only a repeated key for the same list lifts that.
            if (failed_[list_]) {
                skipDepth_ = 1;
            } else {
                beginElement();
                where_ = Where::Element;
            }
            return true;
        case Where::Element:
            // Both tests are needed: field_ is an index into the table of the current list, and
            // the same number means another field in a fill or a funding event.
            if (list_ == kPositions && field_ == position_field::Commissions) {
                startCommissions();
                where_ = Where::Commissions;
                return true;
            }
            break;
        default:
            break;
        }
        // A value no field reads inside: it counts as itself, then its contents are passed over.
        const bool ok = value(compound());
        // Set after value(), which ignores whatever arrives while skipDepth_ is above zero; the
        // other way round, the wrong type would go unnoticed.
        skipDepth_ = 1;
        return ok;
    }

    bool start_array(std::size_t) {
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        if (where_ == Where::Start)
            return false;
        // At the root, field_ comes from the root table, so this picks out positions, fills and
        // funding. An array anywhere else counts as a value of the wrong kind and is skipped.
        if (where_ == Where::Root && field_ >= root_field::Positions) {
            list_ = field_ - root_field::Positions;
            startList();
            where_ = Where::List;
            return true;
        }
        const bool ok = value(compound());
        skipDepth_ = 1;
        return ok;
    }

    bool key(json::string_t& k) {
        // Keys inside a skipped value must not change field_ or asset_, which belong to the place
        // outside it.
        if (skipDepth_ > 0)
            return true;
        switch (where_) {
        case Where::Root:
            field_ = fieldIndex(k, root_field::names);
            break;
        case Where::Element:
            field_ = list_ == kPositions ? fieldIndex(k, position_field::names)
                     : list_ == kFills   ? fieldIndex(k, fill_field::names)
                                         : fieldIndex(k, funding_field::names);
            break;
        case Where::Commissions:
            asset_.assign(k);
            // Kept as a copy, because the amount arrives in a later callback, when the parser may
            // have reused its string.
            break;
        default:
            break;
        }
        return true;
    }

    bool end_object() {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        switch (where_) {
        case Where::Root:
            where_ = Where::Done;
            break;
        case Where::Element:
            // Judges the element while it is still the last one in its list.
            endElement();
            where_ = Where::List;
            break;
        case Where::Commissions:
            where_ = Where::Element;
            field_ = -1;
            break;
        default:
            break;
        }
        return true;
    }

    bool end_array() {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        if (where_ == Where::List) {
            where_ = Where::Root;
            // field_ still holds an index from the element's table, which would name an unrelated
            // field at the root.
            field_ = -1;
        }
        return true;
    }

    // Returning false ends the parse with a plain failure instead of an exception, so malformed
    // text comes out of decode() as empty.
    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

  private:
    // The reader moves inwards from Start to Root, List, Element and Commissions, and back out the
    // same way as each closes; Done follows the end of the root object.
    enum class Where { Start, Root, List, Element, Commissions, Done };
    // These values index failed_ and follow the order of the lists in root_field.
    enum List : int { kPositions, kFills, kFunding };

    static Scalar compound() {
        Scalar s;
        s.kind = Scalar::Kind::Compound;
        return s;
    }

    // A value in the current place; objects and arrays arrive here as Compound before being skipped.
    bool value(const Scalar& v) {
        if (skipDepth_ > 0)
            return true;
        switch (where_) {
        case Where::Start:
            return false; // the root must be an object
        case Where::Root:
            readRootField(v);
            return true;
        case Where::List:
            // The parse goes on after this, since a repeated key may still replace the whole list.
            failed_[list_] = true; // a list element that is not an object
            clearList();
            return true;
        case Where::Element:
            readElementField(v);
            return true;
        case Where::Commissions:
            readCommission(v);
            return true;
        case Where::Done:
            return true;
        }
        return true;
    }

    void readRootField(const Scalar& v) {
        using namespace root_field;
        switch (field_) {
        case FetchedAt:
            snapshot_.fetchedAt = normalisedTime(v);
            break;
        case WindowStart:
            snapshot_.windowStart = normalisedTime(v);
            break;
        case FundingBackfilled:
            // The only root field that can refuse the file by its own type. Times fall back to 0,
            // the two source texts to none, and a list key without an array to an empty list.
            setWrongType(rootWrong_, field_, v.kind != Scalar::Kind::Boolean);
            snapshot_.fundingBackfilled = v.boolean;
            break;
        case SourceVenue:
            readOptionalString(snapshot_.sourceVenue, v);
            break;
        case SourceAccountLabel:
            readOptionalString(snapshot_.sourceAccountLabel, v);
            break;
        case Positions:
        case Fills:
        case Funding:
            // Not a list: it reads as an empty one, and replaces any earlier occurrence.
            list_ = field_ - Positions;
            // For "positions": null this empties the list and also forgets an earlier failure, so
            // the file can still be accepted.
            startList();
            break;
        default:
            break;
        }
    }

    static void readOptionalString(std::optional<std::string>& target, const Scalar& v) {
        if (v.kind == Scalar::Kind::String)
            target.emplace(v.text);
        else
            target.reset();
    }

    void startList() {
        clearList();
        failed_[list_] = false;
    }

    void clearList() {
        switch (list_) {
        case kPositions:
            snapshot_.positions.clear();
            break;
        case kFills:
            snapshot_.fills.clear();
            break;
        default:
            snapshot_.funding.clear();
            break;
        }
    }

    void beginElement() {
        // Wrong-type bits belong to one element; left standing, they would refuse the next one as
        // well.
        elementWrong_ = 0;
        field_ = -1;
        switch (list_) {
        case kPositions:
            // The new element goes straight into the snapshot, and until it ends the field readers
            // reach it through back().
            snapshot_.positions.emplace_back();
            badCommissions_.clear();
            break;
        case kFills:
            snapshot_.fills.emplace_back();
            break;
        default:
            snapshot_.funding.emplace_back();
            break;
        }
    }

    void readElementField(const Scalar& v) {
        switch (list_) {
        case kPositions:
            if (field_ == position_field::Commissions) {
                // Not an object: no commissions, and an earlier occurrence no longer counts.
                startCommissions();
                return;
            }
            readPositionField(snapshot_.positions.back(), elementWrong_, field_, v);
            break;
        case kFills:
            readFillField(snapshot_.fills.back(), elementWrong_, field_, v);
            break;
        default:
            readFundingField(snapshot_.funding.back(), elementWrong_, field_, v);
            break;
        }
    }

    void endElement() {
        // A single refused element empties its list and, unless that list is repeated later, makes
        // read() refuse the whole text.
        if (elementWrong_ != 0 || (list_ == kPositions && !badCommissions_.empty())) {
            failed_[list_] = true;
            clearList();
            return;
        }
        // Waits for the end of the fill because its keys may come in any order, and the effect
        // depends on three of them.
        if (list_ == kFills) {
            TradingFill& fill = snapshot_.fills.back();
            fill.effect = TradingFill::inferredEffect(fill.side, fill.positionSide, fill.realizedPnl);
        }
    }

    void startCommissions() {
        snapshot_.positions.back().commissions.clear();
        badCommissions_.clear();
    }

    // An asset repeated inside "commissions" also counts by its last occurrence, so one that is not a
    // number is remembered until a later number for the same asset replaces it.
    void readCommission(const Scalar& v) {
        auto& commissions = snapshot_.positions.back().commissions;
        if (v.isNumber()) {
            // Overwrites an earlier amount for the same asset, where a plain insert would keep the
            // first one.
            commissions.insert_or_assign(asset_, v.asDouble());
            if (!badCommissions_.empty())
                badCommissions_.erase(asset_);
        } else {
            // In {"BNB": "x", "BNB": 0.1} the text marks BNB as bad and the number then clears the
            // mark, leaving 0.1. In the reverse order the mark stays, and endElement() refuses the
            // position.
            commissions.erase(asset_);
            badCommissions_.insert(asset_);
        }
    }

    TradingPositionSnapshot snapshot_;
    Where where_ = Where::Start;
    std::size_t skipDepth_ = 0; // inside a value nobody reads, this many levels deep
    int list_ = kPositions;     // the root list being read
    int field_ = -1;            // the field the next value belongs to, -1 when unknown
    WrongTypes rootWrong_ = 0;
    WrongTypes elementWrong_ = 0;
    bool failed_[3] = {false, false, false}; // per root list: an element was refused
    std::string asset_;
    // Assets of the current position whose latest amount was not a number. It must be empty when
    // the position ends.
    std::set<std::string> badCommissions_;
};

json positionToJson(const TradingPosition& position) {
    json commissions = json::object();
    for (const auto& [asset, amount] : position.commissions)
        commissions[asset] = finiteOrZero(amount);
    json object = json::object();
    // Null stands for an open position and reads back as an empty close time.
    object["closeTime"] = position.closeTime ? json(*position.closeTime) : json(nullptr);
    object["commissions"] = std::move(commissions);
    object["entryPrice"] = finiteOrZero(position.entryPrice);
    object["exitPrice"] = position.exitPrice ? json(finiteOrZero(*position.exitPrice)) : json(nullptr);
    object["fundingPnl"] = finiteOrZero(position.fundingPnl);
    object["id"] = position.id;
    object["openTime"] = position.openTime;
    object["peakSize"] = finiteOrZero(position.peakSize);
    object["realizedPnl"] = finiteOrZero(position.realizedPnl);
    object["side"] = position.side == TradingPosition::Side::Short ? "short" : "long";
    object["symbol"] = position.symbol;
    return object;
}

// Leaves out the effect, which decoding infers again from side, positionSide and realizedPnl.
json fillToJson(const TradingFill& fill) {
    json object = json::object();
    object["commission"] = finiteOrZero(fill.commission);
    object["commissionAsset"] = fill.commissionAsset;
    object["id"] = fill.id;
    object["positionSide"] = fill.positionSide;
    object["price"] = finiteOrZero(fill.price);
    object["qty"] = finiteOrZero(fill.qty);
    object["quoteQty"] = finiteOrZero(fill.quoteQty);
    object["realizedPnl"] = finiteOrZero(fill.realizedPnl);
    object["side"] = fill.side;
    object["symbol"] = fill.symbol;
    object["time"] = fill.time;
    return object;
}

json fundingToJson(const FundingEvent& event) {
    json object = json::object();
    object["amount"] = finiteOrZero(event.amount);
    object["symbol"] = event.symbol;
    object["time"] = event.time;
    return object;
}

} // namespace

std::string TradingPositionSnapshot::encode() const {
    json root = json::object();
    root["fetchedAt"] = fetchedAt;
    root["windowStart"] = windowStart;
    root["fundingBackfilled"] = fundingBackfilled;
    // An absent text leaves its key out altogether, and the reader then keeps the optional empty.
    if (sourceVenue)
        root["sourceVenue"] = *sourceVenue;
    if (sourceAccountLabel)
        root["sourceAccountLabel"] = *sourceAccountLabel;

    json positionArray = json::array();
    for (const TradingPosition& position : positions)
        positionArray.push_back(positionToJson(position));
    root["positions"] = std::move(positionArray);

    json fillArray = json::array();
    for (const TradingFill& fill : fills)
        fillArray.push_back(fillToJson(fill));
    root["fills"] = std::move(fillArray);

    json fundingArray = json::array();
    for (const FundingEvent& event : funding)
        fundingArray.push_back(fundingToJson(event));
    root["funding"] = std::move(fundingArray);

    // Indents by two spaces and writes non-ASCII text as UTF-8 rather than as escapes. The strict
    // handler throws on invalid UTF-8 instead of replacing or dropping bytes. Keys come out sorted
    // by name, whatever the order of the assignments above.
    return root.dump(2, ' ', false, json::error_handler_t::strict);
}

std::optional<TradingPositionSnapshot> TradingPositionSnapshot::decode(std::string_view text) {
    SnapshotReader reader;
    return reader.read(text);
}

} // namespace norvel
