#pragma once
// Readers of one member of a parsed JSON object, for records whose members may be missing or of
// another type: each answers null rather than throwing, so a reader decides what a gap means.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tandril {

// The member `key` of `object`; null when `object` is not an object or has no such member.
inline const nlohmann::json* jsonMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The member `key` when it has `type`; number_integer takes any integer, signed or not.
inline const nlohmann::json* jsonMember(const nlohmann::json& object, std::string_view key, nlohmann::json::value_t type) {
    const auto* value = jsonMember(object, key);
    if (!value) return nullptr;
    const bool matches = type == nlohmann::json::value_t::number_integer ? value->is_number_integer() : value->type() == type;
    return matches ? value : nullptr;
}

// The member `key` when it is a string.
inline const std::string* jsonString(const nlohmann::json& object, std::string_view key) {
    const auto* value = jsonMember(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

inline std::optional<std::string> jsonText(const nlohmann::json& object, std::string_view key) {
    if (const auto* text = jsonString(object, key)) return *text;
    return std::nullopt;
}

}  // namespace tandril
