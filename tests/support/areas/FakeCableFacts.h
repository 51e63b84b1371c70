#pragma once
// The cable's facts as a test sets them, per cabled device id: a device missing from a map or set
// has no such fact (not attached, no owner, no control route, no session, no base link...); the
// tool lists the cables set under `listedIDs`, in that order; a mode may start on any cable not
// named blocked (or on none, once the test says so); the request listeners are idle unless the
// test says otherwise. Header only.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "app/facts/CableFacts.h"

namespace tandril::test {

struct FakeCableFacts final : CableFacts {
    std::vector<std::string> listedIDs;
    std::optional<std::string> selectedID;
    bool filesFree = false;
    std::set<std::string> attached;
    std::map<std::string, std::string> modeTitles;
    std::set<std::string> baseLinkIDs;
    std::set<std::string> baseWantedIDs;
    std::set<std::string> cameraLaneIDs;
    std::set<std::string> filesBusyIDs;
    bool listenersIdleNow = true;
    std::map<std::string, Status> statuses;
    std::map<std::string, std::string> owners;
    std::map<std::string, Control> controls;
    std::map<std::string, std::shared_ptr<ModeSession>> sessions;
    std::set<std::string> unpairedIDs;
    std::map<std::string, std::string> declines;
    std::map<std::string, std::string> names;
    std::set<std::string> flowWithoutFilesIDs;
    std::set<std::string> startBlockedIDs;  // a mode may start on every other cable
    bool startsAnywhere = true;              // false: a mode may start on no cable

    std::vector<std::string> listed() const override { return listedIDs; }
    std::optional<std::string> selected() const override { return selectedID; }
    bool filesAvailable() const override { return filesFree; }
    bool listed(const std::string& id) const override { return std::ranges::find(listedIDs, id) != listedIDs.end(); }
    bool present(const std::string& id) const override { return attached.contains(id); }
    Status status(const std::string& id) const override { return find(statuses, id).value_or(Status{}); }
    std::string modeTitle(const std::string& id) const override { return find(modeTitles, id).value_or(""); }
    std::optional<std::string> owner(const std::string& id) const override { return find(owners, id); }
    std::optional<Control> control(const std::string& id) const override { return find(controls, id); }
    // The control routes set that have a channel.
    std::map<std::string, ChannelPtr> controlChannels() const override {
        std::map<std::string, ChannelPtr> open;
        for (const auto& [id, route] : controls)
            if (route.channel) open.emplace(id, route.channel);
        return open;
    }
    std::optional<std::shared_ptr<ModeSession>> session(const std::string& id) const override {
        return find(sessions, id);
    }
    bool mediaCanStart(const std::string& id) const override {
        return startsAnywhere && !startBlockedIDs.contains(id);
    }
    bool baseLink(const std::string& id) const override { return baseLinkIDs.contains(id); }
    bool baseWanted(const std::string& id) const override { return baseWantedIDs.contains(id); }
    bool unpaired(const std::string& id) const override { return unpairedIDs.contains(id); }
    std::optional<std::string> decline(const std::string& id) const override { return find(declines, id); }
    std::string name(const std::string& id) const override { return find(names, id).value_or(id); }
    bool flowWithoutFiles(const std::string& id) const override { return flowWithoutFilesIDs.contains(id); }
    bool cameraLane(const std::string& id) const override { return cameraLaneIDs.contains(id); }
    bool filesBusy(const std::string& id) const override { return filesBusyIDs.contains(id); }
    bool listenersIdle() const override { return listenersIdleNow; }

private:
    template <typename Value>
    static std::optional<Value> find(const std::map<std::string, Value>& map, const std::string& id) {
        const auto found = map.find(id);
        if (found == map.end()) return std::nullopt;
        return found->second;
    }
};

}  // namespace tandril::test
