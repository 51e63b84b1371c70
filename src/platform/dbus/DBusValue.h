#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/common/Fd.h"

namespace tandril::dbus {

// One D-Bus value with its type: a basic value, an array (with its element signature, so an empty
// array still has a type), a structure, a dictionary entry or a variant. Unix descriptors are held
// by a shared owner, so copies of a value share one descriptor and it closes with the last copy.
class Value {
public:
    enum class Type : char {
        boolean = 'b', byte = 'y', int16 = 'n', uint16 = 'q', int32 = 'i', uint32 = 'u', int64 = 'x',
        uint64 = 't', floating = 'd', string = 's', objectPath = 'o', signature = 'g', unixFd = 'h',
        variant = 'v', array = 'a', structure = '(', dictEntry = '{',
    };

    Value() = default;  // the empty string
    static Value boolean(bool v);
    static Value byte(std::uint8_t v);
    static Value int16(std::int16_t v);
    static Value uint16(std::uint16_t v);
    static Value int32(std::int32_t v);
    static Value uint32(std::uint32_t v);
    static Value int64(std::int64_t v);
    static Value uint64(std::uint64_t v);
    static Value floating(double v);
    static Value string(std::string v);
    static Value objectPath(std::string v);
    static Value signature(std::string v);
    // Takes the descriptor; it is duplicated into each message the value is written to.
    static Value unixFd(Fd fd);
    static Value variant(Value inner);
    static Value array(std::string elementSignature, std::vector<Value> items = {});
    static Value structure(std::vector<Value> fields);
    static Value dictEntry(Value key, Value value);
    // An array of strings ("as").
    static Value strings(const std::vector<std::string>& items);
    // A dictionary of string keys and variant values ("a{sv}"), the usual property and hint map.
    static Value stringVariantMap(const std::vector<std::pair<std::string, Value>>& entries);

    Type type() const { return type_; }
    // The value's complete type signature ("u", "as", "a{sv}", "(ii)" ...).
    std::string signature() const;

    // Typed reads: nullopt (or null) when the value has another type.
    std::optional<bool> asBool() const;
    std::optional<std::uint8_t> asByte() const;
    std::optional<std::int32_t> asInt32() const;
    std::optional<std::uint32_t> asUint32() const;
    std::optional<std::int64_t> asInt64() const;
    std::optional<std::uint64_t> asUint64() const;
    std::optional<double> asDouble() const;
    // For strings, object paths and signatures.
    const std::string* asString() const;
    // The descriptor of a unixFd value (still owned by the value), or -1.
    int fd() const;
    // A duplicate of the descriptor, close-on-exec, owned by the caller.
    Fd duplicateFd() const;
    // Array items, structure fields, or the key and value of a dictionary entry.
    const std::vector<Value>* items() const;
    // The inner value of a variant.
    const Value* inner() const;
    // In an "a{s...}" dictionary, the value stored under `key` (unwrapped when it is a variant).
    const Value* lookup(std::string_view key) const;
    // The strings of an "as" array; nullopt for any other value.
    std::optional<std::vector<std::string>> asStrings() const;

    bool operator==(const Value& other) const;

private:
    Type type_ = Type::string;
    std::string elementSignature_;  // arrays only
    std::variant<std::uint64_t, std::int64_t, double, std::string, std::vector<Value>, std::shared_ptr<Fd>> data_ =
        std::string();
};

}  // namespace tandril::dbus
