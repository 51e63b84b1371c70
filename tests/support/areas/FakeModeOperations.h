#pragma once
// The mode operations as a test watches them: every call kept in order as one line ("select
// <route> <mode title>", "enable-usb <id> android"...), each selection taken unless its route or cable
// is listed as refused, a refusal kept and answered with its cause; a start's reply is kept for the test to
// answer, and `heard` (when set) hears each call after it was kept, with the mode it named, so a
// test can play the switch's effects. Header only.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/facts/ModeOperations.h"

namespace tandril::test {

struct FakeModeOperations final : ModeOperations {
    std::vector<std::string> calls;
    std::set<std::string> refusedSelections;  // routes, or "usb:" and a cable's id
    std::vector<SessionCause> refusals;
    Reply lastReply;
    std::function<void(const std::string& call, std::optional<BridgeMode> mode)> heard;

    bool select(const std::string& route, BridgeMode mode) override {
        keep("select " + route + " " + raw(mode), mode);
        return !refusedSelections.contains(route);
    }
    bool selectUSB(const std::string& id, BridgeMode mode) override {
        keep("select-usb " + id + " " + raw(mode), mode);
        return !refusedSelections.contains("usb:" + id);
    }
    void enable(const std::string& route, bool androidRequested, const Reply& reply) override {
        lastReply = reply;
        keep("enable " + route + (androidRequested ? " android" : ""));
    }
    void enableUSB(const std::string& id, bool fromAndroid, const Reply& reply) override {
        lastReply = reply;
        keep("enable-usb " + id + (fromAndroid ? " android" : ""));
    }
    void activate(const std::string& route, BridgeMode mode, const std::string& source, const Reply& reply) override {
        lastReply = reply;
        keep("activate " + route + " " + raw(mode) + " " + source, mode);
    }
    void refuseStart(const std::string& route, BridgeMode mode, SessionCause cause, const Reply& reply) override {
        refusals.push_back(cause);
        keep("refuse " + route + " " + raw(mode) + " " + std::string(cause.rawValue()), mode);
        if (reply) reply(cause);
    }
    void answerBusyDevice(const DeviceSessionOwner::Answer&, const std::string& route, BridgeMode mode, bool android,
                          const Reply&, const Reply&) override {
        keep("busy " + route + " " + raw(mode) + (android ? " android" : ""), mode);
    }
    void exited(const std::string& route, const std::string& owner, bool requestedStop) override {
        keep("exited " + route + " " + owner + (requestedStop ? " requested" : ""));
    }
    void unpause(const std::string& route, const std::string& source) override {
        keep("unpause " + route + " " + source);
    }
    void disable(const std::string& route, SessionCause cause) override {
        keep("disable " + route + " " + std::string(cause.rawValue()));
    }

private:
    static std::string raw(BridgeMode mode) { return title(mode); }
    void keep(std::string call, std::optional<BridgeMode> mode = std::nullopt) {
        calls.push_back(call);
        if (heard) heard(call, mode);
    }
};

}  // namespace tandril::test
