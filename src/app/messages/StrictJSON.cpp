#include "app/messages/StrictJSON.h"

#include <limits>

#include "platform/text/Normalization.h"
#include "platform/common/Utf8.h"

namespace tandril {

std::optional<bool> StrictJSON::boolean() const {
    if (const bool* b = std::get_if<bool>(&value_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> StrictJSON::integer() const {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value_)) return *i;
    return std::nullopt;
}

const StrictJSON::Array* StrictJSON::array() const {
    if (const auto* a = std::get_if<std::shared_ptr<const Array>>(&value_)) return a->get();
    return nullptr;
}

const StrictJSON::Object* StrictJSON::object() const {
    if (const auto* o = std::get_if<std::shared_ptr<const Object>>(&value_)) return o->get();
    return nullptr;
}

bool StrictJSON::operator==(const StrictJSON& other) const {
    if (value_.index() != other.value_.index()) return false;
    if (const auto* s = string()) return normalization::canonicallyEqual(*s, *other.string());
    if (const auto* a = array()) return *a == *other.array();
    if (const auto* o = object()) return *o == *other.object();
    return value_ == other.value_;
}

namespace {

class Parser {
public:
    Parser(ByteView bytes, std::int64_t maximumDepth) : bytes_(bytes), maximumDepth_(maximumDepth) {}

    std::optional<StrictJSON> document() {
        auto value = readValue(0);
        if (!value) return std::nullopt;
        skipWhitespace();
        if (index_ != bytes_.size()) return std::nullopt;
        return value;
    }

private:
    bool atEnd() const { return index_ >= bytes_.size(); }
    std::uint8_t peek() const { return bytes_[index_]; }

    void skipWhitespace() {
        while (!atEnd()) {
            const auto c = peek();
            if (c != 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return;
            ++index_;
        }
    }

    bool literal(std::string_view word) {
        if (bytes_.size() - index_ < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k)
            if (bytes_[index_ + k] != static_cast<std::uint8_t>(word[k])) return false;
        index_ += word.size();
        return true;
    }

    std::optional<StrictJSON> readValue(std::int64_t depth) {
        skipWhitespace();
        if (atEnd() || depth > maximumDepth_) return std::nullopt;
        switch (peek()) {
        case '"': {
            std::string s;
            if (!readString(s)) return std::nullopt;
            return StrictJSON(std::move(s));
        }
        case 't':
            if (!literal("true")) return std::nullopt;
            return StrictJSON(true);
        case 'f':
            if (!literal("false")) return std::nullopt;
            return StrictJSON(false);
        case '{': return readObject(depth);
        case '[': return readArray(depth);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return readInteger();
            return std::nullopt;
        }
    }

    std::optional<StrictJSON> readObject(std::int64_t depth) {
        ++index_;
        skipWhitespace();
        StrictJSON::Object object;
        if (!atEnd() && peek() == '}') {
            ++index_;
            return StrictJSON(std::move(object));
        }
        while (true) {
            skipWhitespace();
            if (atEnd() || peek() != '"') return std::nullopt;
            std::string key;
            if (!readString(key)) return std::nullopt;
            key = normalization::nfc(key);
            if (object.find(key) != object.end()) return std::nullopt;
            skipWhitespace();
            if (atEnd() || peek() != ':') return std::nullopt;
            ++index_;
            auto value = readValue(depth + 1);
            if (!value) return std::nullopt;
            object.emplace(std::move(key), std::move(*value));
            skipWhitespace();
            if (atEnd()) return std::nullopt;
            if (peek() == '}') {
                ++index_;
                return StrictJSON(std::move(object));
            }
            if (peek() != ',') return std::nullopt;
            ++index_;
        }
    }

    std::optional<StrictJSON> readArray(std::int64_t depth) {
        ++index_;
        skipWhitespace();
        StrictJSON::Array array;
        if (!atEnd() && peek() == ']') {
            ++index_;
            return StrictJSON(std::move(array));
        }
        while (true) {
            auto value = readValue(depth + 1);
            if (!value) return std::nullopt;
            array.push_back(std::move(*value));
            skipWhitespace();
            if (atEnd()) return std::nullopt;
            if (peek() == ']') {
                ++index_;
                return StrictJSON(std::move(array));
            }
            if (peek() != ',') return std::nullopt;
            ++index_;
        }
    }

    // Raw bytes are validated a segment at a time: a backslash or quotation mark never sits inside
    // a multi-byte sequence, so flushing at each escape and at the end covers the whole string.
    bool flush(std::string& out, std::size_t& pendingStart) {
        if (pendingStart == index_) return true;
        const std::string_view segment(reinterpret_cast<const char*>(bytes_.data()) + pendingStart, index_ - pendingStart);
        if (!tandril::validUtf8(segment)) return false;
        out.append(segment);
        return true;
    }

    bool hex4(std::uint32_t& unit) {
        if (bytes_.size() - index_ < 4) return false;
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const auto c = bytes_[index_ + k];
            std::uint32_t v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else return false;
            unit = unit << 4 | v;
        }
        index_ += 4;
        return true;
    }

    bool readString(std::string& out) {
        ++index_;
        std::size_t pendingStart = index_;
        while (true) {
            if (atEnd()) return false;
            const auto c = peek();
            if (c == '"') {
                if (!flush(out, pendingStart)) return false;
                ++index_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                ++index_;
                continue;
            }
            if (!flush(out, pendingStart)) return false;
            ++index_;
            if (atEnd()) return false;
            const auto escape = peek();
            ++index_;
            switch (escape) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t unit;
                if (!hex4(unit)) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (!literal("\\u")) return false;
                    std::uint32_t low;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    tandril::appendUtf8(out, 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00));
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return false;
                } else {
                    tandril::appendUtf8(out, unit);
                }
                break;
            }
            default: return false;
            }
            pendingStart = index_;
        }
    }

    std::optional<StrictJSON> readInteger() {
        const std::size_t start = index_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++index_;
        }
        const std::size_t digitsStart = index_;
        while (!atEnd() && peek() >= '0' && peek() <= '9') ++index_;
        const std::size_t digits = index_ - digitsStart;
        if (digits == 0) return std::nullopt;
        if (bytes_[digitsStart] == '0' && digits > 1) return std::nullopt;
        if (!atEnd() && (peek() == '.' || peek() == 'e' || peek() == 'E')) return std::nullopt;
        (void)start;
        // Accumulate as a negative number so the smallest value fits.
        std::int64_t value = 0;
        constexpr std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
        for (std::size_t k = digitsStart; k < index_; ++k) {
            const int d = bytes_[k] - '0';
            if (value < minimum / 10) return std::nullopt;
            value *= 10;
            if (value < minimum + d) return std::nullopt;
            value -= d;
        }
        if (!negative) {
            if (value == minimum) return std::nullopt;
            value = -value;
        }
        return StrictJSON(value);
    }

    ByteView bytes_;
    std::int64_t maximumDepth_;
    std::size_t index_ = 0;
};

}  // namespace

std::optional<StrictJSON> StrictJSON::parse(ByteView bytes, std::int64_t maximumDepth) {
    // The input is only read during the call, so it is parsed in place rather than copied.
    return Parser(bytes, maximumDepth).document();
}

}  // namespace tandril
