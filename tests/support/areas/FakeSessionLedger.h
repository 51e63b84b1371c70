#pragma once
// The session ledger as a test sets it: the sessions by route (a cable's route is "usb:" and its
// id), the modes of routes that run without a session the test needs, the reservation token each
// session runs under, the device of a route (the route itself unless mapped, or every route's
// device when one is set), and the devices holding a reservation. Header only.
#include <map>
#include <set>

#include "app/orchestration/SessionLedger.h"
#include "app/sessions/ModeSession.h"

namespace tandril::test {

struct FakeSessionLedger final : SessionLedger {
    std::map<std::string, std::shared_ptr<ModeSession>> sessions;
    std::map<std::string, BridgeMode> modes;
    std::map<std::string, std::string> tokens;
    std::map<std::string, std::string> devices;
    std::optional<std::string> everyRoutesDevice;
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
        auto running = modes;
        for (const auto& [route, session] : sessions)
            if (session) running[route] = session->mode();
        return running;
    }
    std::vector<std::string> keys(bool cable) const override {
        std::vector<std::string> found;
        for (const auto& [route, mode] : running()) {
            if (route.starts_with("usb:") != cable) continue;
            found.push_back(cable ? route.substr(4) : route);
        }
        return found;
    }
    std::string device(const std::string& route) const override {
        if (everyRoutesDevice) return *everyRoutesDevice;
        const auto found = devices.find(route);
        return found == devices.end() ? route : found->second;
    }
    bool reserved(const std::string& device) const override { return reservedDevices.contains(device); }
};

}  // namespace tandril::test
