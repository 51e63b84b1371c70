#pragma once
// The mode operations as a test watches them: every call kept in order as one line ("select
// <route> <raw mode>", "enable-usb <id> android"...), each selection taken unless its route or cable
// is listed as refused; a start's reply is kept for the test to answer. Header only.
#include <set>
#include <string>
#include <vector>

#include "app/orchestration/mode-switch/ModeOperations.h"

namespace tandril::test {

struct FakeModeOperations final : ModeOperations {
    std::vector<std::string> calls;
    std::set<std::string> refusedSelections;  // routes, or "usb:" and a cable's id
    Reply lastReply;

    bool select(const std::string& route, BridgeMode mode) override {
        calls.push_back("select " + route + " " + std::to_string(rawValue(mode)));
        return !refusedSelections.contains(route);
    }
    bool selectUSB(const std::string& id, BridgeMode mode) override {
        calls.push_back("select-usb " + id + " " + std::to_string(rawValue(mode)));
        return !refusedSelections.contains("usb:" + id);
    }
    void enable(const std::string& route, bool androidRequested, const Reply& reply) override {
        calls.push_back("enable " + route + (androidRequested ? " android" : ""));
        lastReply = reply;
    }
    void enableUSB(const std::string& id, bool fromAndroid, const Reply& reply) override {
        calls.push_back("enable-usb " + id + (fromAndroid ? " android" : ""));
        lastReply = reply;
    }
    void activate(const std::string& route, BridgeMode mode, const std::string& source, const Reply& reply) override {
        calls.push_back("activate " + route + " " + std::to_string(rawValue(mode)) + " " + source);
        lastReply = reply;
    }
    void refuseStart(const std::string& route, BridgeMode mode, SessionCause cause, const Reply& reply) override {
        calls.push_back("refuse " + route + " " + std::to_string(rawValue(mode)) + " " + std::string(cause.rawValue()));
        if (reply) reply(cause);
    }
    void unpause(const std::string& route, const std::string& source) override {
        calls.push_back("unpause " + route + " " + source);
    }
    void disable(const std::string& route, SessionCause cause) override {
        calls.push_back("disable " + route + " " + std::string(cause.rawValue()));
    }
};

}  // namespace tandril::test
