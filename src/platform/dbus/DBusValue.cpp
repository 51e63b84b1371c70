#include "platform/dbus/DBusValue.h"

#include <fcntl.h>

namespace tandril::dbus {


Value Value::boolean(bool v) {
    Value out;
    out.type_ = Type::boolean;
    out.data_ = std::uint64_t{v};
    return out;
}

#define TANDRIL_DBUS_UNSIGNED(name, ctype, tag)                                                                       \
    Value Value::name(ctype v) {                                                                                       \
        Value out;                                                                                                     \
        out.type_ = Type::tag;                                                                                         \
        out.data_ = std::uint64_t{v};                                                                                  \
        return out;                                                                                                    \
    }
#define TANDRIL_DBUS_SIGNED(name, ctype, tag)                                                                         \
    Value Value::name(ctype v) {                                                                                       \
        Value out;                                                                                                     \
        out.type_ = Type::tag;                                                                                         \
        out.data_ = std::int64_t{v};                                                                                   \
        return out;                                                                                                    \
    }
TANDRIL_DBUS_UNSIGNED(byte, std::uint8_t, byte)
TANDRIL_DBUS_UNSIGNED(uint16, std::uint16_t, uint16)
TANDRIL_DBUS_UNSIGNED(uint32, std::uint32_t, uint32)
TANDRIL_DBUS_UNSIGNED(uint64, std::uint64_t, uint64)
TANDRIL_DBUS_SIGNED(int16, std::int16_t, int16)
TANDRIL_DBUS_SIGNED(int32, std::int32_t, int32)
TANDRIL_DBUS_SIGNED(int64, std::int64_t, int64)
#undef TANDRIL_DBUS_UNSIGNED
#undef TANDRIL_DBUS_SIGNED

Value Value::floating(double v) {
    Value out;
    out.type_ = Type::floating;
    out.data_ = v;
    return out;
}

Value Value::string(std::string v) {
    Value out;
    out.data_ = std::move(v);
    return out;
}

Value Value::objectPath(std::string v) {
    Value out = string(std::move(v));
    out.type_ = Type::objectPath;
    return out;
}

Value Value::signature(std::string v) {
    Value out = string(std::move(v));
    out.type_ = Type::signature;
    return out;
}

Value Value::unixFd(Fd fd) {
    Value out;
    out.type_ = Type::unixFd;
    out.data_ = std::make_shared<Fd>(std::move(fd));
    return out;
}

Value Value::variant(Value inner) {
    Value out;
    out.type_ = Type::variant;
    out.data_ = std::vector<Value>{std::move(inner)};
    return out;
}

Value Value::array(std::string elementSignature, std::vector<Value> items) {
    Value out;
    out.type_ = Type::array;
    out.elementSignature_ = std::move(elementSignature);
    out.data_ = std::move(items);
    return out;
}

Value Value::structure(std::vector<Value> fields) {
    Value out;
    out.type_ = Type::structure;
    out.data_ = std::move(fields);
    return out;
}

Value Value::dictEntry(Value key, Value value) {
    Value out;
    out.type_ = Type::dictEntry;
    out.data_ = std::vector<Value>{std::move(key), std::move(value)};
    return out;
}

Value Value::strings(const std::vector<std::string>& items) {
    std::vector<Value> values;
    values.reserve(items.size());
    for (const auto& item : items) values.push_back(string(item));
    return array("s", std::move(values));
}

Value Value::stringVariantMap(const std::vector<std::pair<std::string, Value>>& entries) {
    std::vector<Value> values;
    values.reserve(entries.size());
    for (const auto& [key, value] : entries) values.push_back(dictEntry(string(key), variant(value)));
    return array("{sv}", std::move(values));
}

std::string Value::signature() const {
    switch (type_) {
    case Type::array: return "a" + elementSignature_;
    case Type::structure:
    case Type::dictEntry: {
        std::string out(1, type_ == Type::structure ? '(' : '{');
        for (const auto& field : std::get<std::vector<Value>>(data_)) out += field.signature();
        out.push_back(type_ == Type::structure ? ')' : '}');
        return out;
    }
    default: return std::string(1, static_cast<char>(type_));
    }
}

std::optional<bool> Value::asBool() const {
    if (type_ != Type::boolean) return std::nullopt;
    return std::get<std::uint64_t>(data_) != 0;
}

std::optional<std::uint8_t> Value::asByte() const {
    if (type_ != Type::byte) return std::nullopt;
    return static_cast<std::uint8_t>(std::get<std::uint64_t>(data_));
}

std::optional<std::int32_t> Value::asInt32() const {
    if (type_ != Type::int32 && type_ != Type::int16) return std::nullopt;
    return static_cast<std::int32_t>(std::get<std::int64_t>(data_));
}

std::optional<std::uint32_t> Value::asUint32() const {
    if (type_ != Type::uint32 && type_ != Type::uint16 && type_ != Type::byte) return std::nullopt;
    return static_cast<std::uint32_t>(std::get<std::uint64_t>(data_));
}

std::optional<std::int64_t> Value::asInt64() const {
    if (type_ != Type::int64 && type_ != Type::int32 && type_ != Type::int16) return std::nullopt;
    return std::get<std::int64_t>(data_);
}

std::optional<std::uint64_t> Value::asUint64() const {
    if (type_ != Type::uint64 && type_ != Type::uint32 && type_ != Type::uint16 && type_ != Type::byte)
        return std::nullopt;
    return std::get<std::uint64_t>(data_);
}

std::optional<double> Value::asDouble() const {
    if (type_ != Type::floating) return std::nullopt;
    return std::get<double>(data_);
}

const std::string* Value::asString() const {
    if (type_ != Type::string && type_ != Type::objectPath && type_ != Type::signature) return nullptr;
    return &std::get<std::string>(data_);
}

int Value::fd() const {
    if (type_ != Type::unixFd) return -1;
    const auto& owner = std::get<std::shared_ptr<Fd>>(data_);
    return owner ? owner->get() : -1;
}

Fd Value::duplicateFd() const {
    const int held = fd();
    return Fd(held < 0 ? -1 : ::fcntl(held, F_DUPFD_CLOEXEC, 3));
}

const std::vector<Value>* Value::items() const {
    if (type_ != Type::array && type_ != Type::structure && type_ != Type::dictEntry) return nullptr;
    return &std::get<std::vector<Value>>(data_);
}

const Value* Value::inner() const {
    if (type_ != Type::variant) return nullptr;
    return &std::get<std::vector<Value>>(data_).front();
}

const Value* Value::lookup(std::string_view key) const {
    if (type_ != Type::array || elementSignature_.size() < 2 || elementSignature_.substr(0, 2) != "{s") return nullptr;
    for (const auto& entry : std::get<std::vector<Value>>(data_)) {
        const auto& pair = std::get<std::vector<Value>>(entry.data_);
        if (*pair[0].asString() != key) continue;
        const Value& value = pair[1];
        return value.inner() ? value.inner() : &value;
    }
    return nullptr;
}

std::optional<std::vector<std::string>> Value::asStrings() const {
    if (type_ != Type::array || elementSignature_ != "s") return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : std::get<std::vector<Value>>(data_)) out.push_back(*item.asString());
    return out;
}

bool Value::operator==(const Value& other) const {
    if (type_ != other.type_ || elementSignature_ != other.elementSignature_) return false;
    if (type_ == Type::unixFd) return fd() == other.fd();
    return data_ == other.data_;
}

}  // namespace tandril::dbus
