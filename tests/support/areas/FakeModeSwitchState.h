#pragma once
// The mode switcher's state as a test sets it, the same for every route: no other route owns the
// device, no switch waits and none is available unless set; a cable's loss is never taken on.
// Header only.
#include "app/orchestration/mode-switch/ModeSwitchState.h"

namespace tandril::test {

struct FakeModeSwitchState final : ModeSwitchState {
    bool otherOwner = false, waiting = false, switchable = false;

    bool otherRouteOwns(const std::string&) const override { return otherOwner; }
    bool pending(const std::string&) const override { return waiting; }
    bool available(const std::string&) const override { return switchable; }
    bool cableLost(const std::string&, int, SessionCause, bool, const std::optional<std::string>&,
                   std::function<void(SessionCause)>) override {
        return false;
    }
};

}  // namespace tandril::test
