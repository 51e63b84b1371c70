#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"

// The companion app's side of the notification messages: what a phone sends, as raw payload bytes
// the way they arrive from a control channel, and readers for what the Mac sends back.
namespace tandril::notification_phone {

using Json = nlohmann::json;

Bytes bytes(const Json& message);

Json capabilities();
Json presentationCapabilities();
Json nativeCapabilities();
Json openCapabilities(std::optional<bool> appWindow = std::nullopt);
Json state(const std::string& subscription, const std::string& word);
Json reset(const std::string& subscription);
Json ready(const std::string& subscription);
Json remove(const std::string& subscription, const std::string& key, const std::string& revision);
Json result(const std::string& subscription, const std::string& request, const std::string& word);
Json apps(const std::string& request, const std::vector<std::pair<std::string, std::string>>& list, bool complete);
Json choose(const std::string& subscription, bool onlyChosen, const std::vector<std::string>& allowed,
            bool conversations);

// One notification as the phone posts it; only the required members are set by default.
struct Posted {
    std::string key = std::string(64, 'a');
    std::string revision = "6F1C2A3B-0000-4000-8000-000000000001";
    std::string package = "com.example.chat";
    std::string app = "Chat";
    std::string title;
    std::string body;
    bool snapshot = false;
    std::optional<std::string> replyToken;
    std::optional<std::string> dismissToken;
    std::optional<std::string> sender;
    std::optional<std::string> conversation;
    std::optional<std::int64_t> postedAt;
    std::optional<Bytes> iconPng;
    std::optional<Bytes> avatarPng;
    std::optional<bool> sound;
    std::optional<std::int64_t> picture;
    std::optional<std::string> code;
};
Json upsert(const std::string& subscription, const Posted& posted);

// A picture cut into "notification-picture" pieces of at most 12288 bytes.
std::vector<Json> pictureChunks(const std::string& subscription, const std::string& key, const std::string& revision,
                                const Bytes& jpeg);

// What the phone reads of the Mac's "notification-action": nothing unless the message has exactly
// the keys of its layout, upper-case identifiers, and a text only (and always) with a reply.
struct Action {
    std::string subscription;
    std::string requestId;
    std::string key;
    std::string revision;
    std::string action;
    std::string token;
    std::optional<std::string> text;
};
std::optional<Action> readAction(const Json& message);

// Keeps in this HOME the app's notification settings for the phone of `fingerprint`: its
// notifications shown, with their previews, from every app.
void showEveryNotificationOf(const std::string& fingerprint);

// A fresh lower-case revision or token, and a key made of one hex digit pattern.
std::string uuid();
std::string key(int n);

}  // namespace tandril::notification_phone
