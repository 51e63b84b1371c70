#include "app/compatibility/MacCompatibilityExchange.h"

namespace tandril {

void MacCompatibilityExchange::forgetChannel(const std::string& channelID) {
    manifests_.erase(channelID);
    repliedAt_.erase(channelID);
    conflicts_.erase(channelID);
}

void MacCompatibilityExchange::connected(const std::string& fingerprint, const std::string& channelID) {
    auto previous = channels_.find(fingerprint);
    if (previous != channels_.end()) forgetChannel(previous->second);
    channels_[fingerprint] = channelID;
}

void MacCompatibilityExchange::disconnected(const std::string& fingerprint, const std::string& channelID) {
    auto current = channels_.find(fingerprint);
    if (current == channels_.end() || current->second != channelID) return;
    channels_.erase(current);
    forgetChannel(channelID);
}

bool MacCompatibilityExchange::isConflicted(const std::string& fingerprint, const std::string& channelID) const {
    auto current = channels_.find(fingerprint);
    return current != channels_.end() && current->second == channelID && conflicts_.contains(channelID);
}

std::optional<AppCompatibility::Manifest> MacCompatibilityExchange::receive(const nlohmann::json& message,
                                                                            const std::string& fingerprint,
                                                                            const std::string& channelID, double now) {
    auto current = channels_.find(fingerprint);
    if (current == channels_.end() || current->second != channelID) return std::nullopt;
    if (conflicts_.contains(channelID)) return std::nullopt;
    auto manifest = AppCompatibility::decode(message);
    if (!manifest || manifest->endpoint.platform != AppCompatibility::Platform::android) return std::nullopt;
    auto held = manifests_.find(channelID);
    if (held != manifests_.end() && !(held->second == *manifest)) {
        conflicts_.insert(channelID);
        return std::nullopt;
    }
    auto replied = repliedAt_.find(channelID);
    if (replied != repliedAt_.end() && now - replied->second < replyInterval) return std::nullopt;
    manifests_.insert_or_assign(channelID, *manifest);
    repliedAt_[channelID] = now;
    return manifest;
}

}  // namespace tandril
