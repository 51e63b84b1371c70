#pragma once
// The cables as a test drives them: the cables listed and each cable's status as set (a choice of
// mode kept in it), the cable a device's link runs over, the cables upgrading, the cable the camera
// and the files use, no listeners unless given; each act a line ("select <id> <mode>", "enable <id>
// android|menu", "companions <id>", "control <id>", "await <id>") heard by `heard`, a start also by
// `onEnable`, a wait for a pulled cable kept for the test to run, and each forgotten decline kept.
// Header only.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/facts/CableRoutes.h"

namespace tandril::test {

struct FakeCableRoutes final : CableRoutes {
    std::vector<CableCandidate> listed;
    mutable std::map<std::string, USBDeviceStatus> statuses;  // by cable id
    std::map<std::string, std::string> links;                 // device fingerprint -> cable id
    std::set<std::string> upgradingIDs;
    std::optional<std::string> camera, files;
    USBRequestListenerPool* pool = nullptr;
    std::vector<std::pair<std::string, std::function<void()>>> goneWaits;
    std::vector<std::string> forgottenDeclines;
    std::function<void(const std::string& line)> heard;
    std::function<void(const std::string& id, bool fromAndroid, const Reply& reply)> onEnable;

    std::vector<CableCandidate> cables() const override { return listed; }
    USBDeviceStatus status(const std::string& id) const override { return statuses[id]; }
    void update(const std::string& id, const std::function<void(USBDeviceStatus&)>& change) override {
        change(statuses[id]);
    }
    void select(const std::string& id, BridgeMode mode) override {
        statuses[id].mode = mode;
        hear("select " + id + " " + title(mode));
    }
    void enable(const std::string& id, bool fromAndroid, const Reply& reply) override {
        hear("enable " + id + (fromAndroid ? " android" : " menu"));
        if (onEnable) onEnable(id, fromAndroid, reply);
    }
    void stopCompanions(const std::string& id) override { hear("companions " + id); }
    void stopControl(const std::string& id) override { hear("control " + id); }
    bool upgrading(const std::string& id) const override { return upgradingIDs.contains(id); }
    std::optional<std::string> carrying(const std::string& fingerprint) const override {
        const auto found = links.find(fingerprint);
        if (found == links.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> cameraCable() const override { return camera; }
    std::optional<std::string> filesCable() const override { return files; }
    USBRequestListenerPool* listeners() const override { return pool; }
    void awaitGone(const std::string& id, std::function<void()> then) override {
        hear("await " + id);
        goneWaits.emplace_back(id, std::move(then));
    }
    void forgetDecline(const std::string& id) override { forgottenDeclines.push_back(id); }

private:
    void hear(const std::string& line) {
        if (heard) heard(line);
    }
};

}  // namespace tandril::test
