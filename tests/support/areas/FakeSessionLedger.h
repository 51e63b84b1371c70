#pragma once
// The session ledger as a test sets it: the sessions by route (a cable's route is "usb:" and its
// id), the reservation token each runs under, and the devices holding a reservation. Header only.
#include <map>
#include <set>

#include "app/orchestration/SessionLedger.h"
#include "app/sessions/ModeSession.h"

namespace tandril::test {

struct FakeSessionLedger final : SessionLedger {
    std::map<std::string, std::shared_ptr<ModeSession>> sessions;
    std::map<std::string, std::string> tokens;
    std::set<std::string> reservedDevices;

    std::shared_ptr<ModeSession> session(const std::string& route) const override {
        const auto found = sessions.find(route);
        return found == sessions.end() ? nullptr : found->second;
    }
    std::optional<std::string> token(const std::string& route) const override {
        const auto found = tokens.find(route);
        if (!session(route) || found == tokens.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, BridgeMode> running() const override {
        std::map<std::string, BridgeMode> modes;
        for (const auto& [route, session] : sessions)
            if (session) modes[route] = session->mode();
        return modes;
    }
    std::vector<std::string> keys(bool cable) const override {
        std::vector<std::string> found;
        for (const auto& [route, session] : sessions) {
            if (!session || route.starts_with("usb:") != cable) continue;
            found.push_back(cable ? route.substr(4) : route);
        }
        return found;
    }
    bool reserved(const std::string& device) const override { return reservedDevices.contains(device); }
};

}  // namespace tandril::test
