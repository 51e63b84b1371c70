#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/notifications/NotificationMessage.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

// The notification message family: limits, validators, display-text cleaning, the Mac's own
// writers and the strict reader. Pure functions; no state.
namespace NotificationWire {

inline constexpr std::int64_t maximumBytes = 24576;
inline constexpr std::int64_t maximumEntries = 128;
inline constexpr double capabilityLifetime = 120;
inline constexpr double nativeCapabilityLifetime = 86400;
inline constexpr std::int64_t maximumAvatarBytes = 12288;
inline constexpr std::int64_t pictureChunkBytes = 12288;
inline constexpr std::int64_t maximumPicturePieces = 8;
inline constexpr std::int64_t maximumPictureSide = 720;
inline constexpr std::int64_t maximumAllowedApps = 512;

bool package(std::string_view text);
bool key(std::string_view text);
// Drops every scalar of category Cc or Cf and the bidirectional embedding, override and isolate
// controls; bytes that are not valid UTF-8 are dropped too.
std::string displayText(std::string_view text);

std::optional<nlohmann::json> open(const Uuid& subscription, const Uuid& request,
                                   const std::optional<std::string>& key, const std::string& package);
nlohmann::json listApps();

// The strict reader: the whole message or nothing. `refused`, when given, is told what a refused
// message was, for the log.
std::optional<NotificationMessage> decode(ByteView data, double now, std::string* refused = nullptr);

// Field readers: a value under one key (nullptr when absent) in, a typed value or nothing out.
std::optional<Uuid> uuid(const nlohmann::json* value);
std::optional<Uuid> uuid(const std::string& text);
std::optional<bool> boolean(const nlohmann::json* value);
std::optional<std::int64_t> integer(const nlohmann::json* value);
std::optional<std::string> string(const nlohmann::json* value, std::size_t maximum, bool empty = true);
std::optional<Bytes> icon(const nlohmann::json* value);
std::optional<Bytes> avatar(const nlohmann::json* value);
std::optional<Bytes> picture(ByteView bytes);

}  // namespace NotificationWire

}  // namespace tandril
