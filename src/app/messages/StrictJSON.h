#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/common/Bytes.h"

namespace tandril {

// The narrow JSON every inbound messages payload is read into: objects, arrays, strings, the two
// Boolean literals and 64-bit integers. Null, fractions, exponents, duplicate keys, raw control
// characters, malformed UTF-8, nesting beyond the limit and trailing bytes are refused.
class StrictJSON {
public:
    using Array = std::vector<StrictJSON>;
    // Keys are held in composed (NFC) form, so canonically equivalent spellings are one key.
    using Object = std::map<std::string, StrictJSON, std::less<>>;

    static std::optional<StrictJSON> parse(ByteView bytes, std::int64_t maximumDepth = 4);

    explicit StrictJSON(std::string value) : value_(std::move(value)) {}
    explicit StrictJSON(bool value) : value_(value) {}
    explicit StrictJSON(std::int64_t value) : value_(value) {}
    explicit StrictJSON(Array value) : value_(std::make_shared<const Array>(std::move(value))) {}
    explicit StrictJSON(Object value) : value_(std::make_shared<const Object>(std::move(value))) {}

    const std::string* string() const { return std::get_if<std::string>(&value_); }
    std::optional<bool> boolean() const;
    std::optional<std::int64_t> integer() const;
    const Array* array() const;
    const Object* object() const;

    bool operator==(const StrictJSON& other) const;

private:
    std::variant<std::string, bool, std::int64_t, std::shared_ptr<const Array>, std::shared_ptr<const Object>> value_;
};

}  // namespace tandril
