#pragma once
// The session reservations as a test watches them, over the test's own sessions' owner: each
// reservation, release, change, held answer and watched start kept, and `heard` (when set) hears
// "reserve" and "release <cause>" as they happen. Header only.
#include <functional>
#include <string>
#include <vector>

#include "app/orchestration/session-releases/SessionReservations.h"

namespace tandril::test {

struct FakeSessionReservations final : SessionReservations {
    explicit FakeSessionReservations(DeviceSessionOwner& owner) : owner(owner) {}

    DeviceSessionOwner& owner;
    int changes = 0;
    std::vector<std::string> awaited, watched;  // tokens
    std::function<void(const std::string& call)> heard;

    DeviceSessionOwner::Answer reserve(const std::string& route, BridgeMode mode, bool explicitRoute,
                                       const std::optional<std::vector<std::string>>& candidates) override {
        if (heard) heard("reserve");
        ++changes;
        return owner.reserve(route, rawValue(mode), explicitRoute, candidates);
    }
    void changed() override { ++changes; }
    void awaitAnswer(const std::string& token, const Reply&) override { awaited.push_back(token); }
    void watch(const std::shared_ptr<ModeSession>&, const DeviceSessionOwner::Reservation& reservation, bool,
               bool) override {
        watched.push_back(reservation.token);
    }
    void release(const std::string& token, const SessionEnd& end, const std::optional<std::string>&) override {
        if (heard) heard("release " + std::string(end.cause.rawValue()));
        owner.release(token, end);
    }
};

}  // namespace tandril::test
