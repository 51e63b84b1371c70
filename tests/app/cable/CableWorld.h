#pragma once
// The rest of the app as the cable area's tests set it: one shared fake for each interface the area
// takes, nothing running, owned, allowed or startable until a test says so.
#include <functional>
#include <string>

#include "app/cable/CableArea.h"
#include "support/areas/FakeCableActions.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeCablePhones.h"
#include "support/areas/FakeCableRouteOwners.h"
#include "support/areas/FakeCableRoutes.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeHostState.h"
#include "support/areas/FakeSessionLedger.h"

namespace tandril::test {

struct CableWorld {
    FakeHostState host;
    FakeSessionLedger sessions;
    FakeCableFacts cables = [] {
        FakeCableFacts facts;
        facts.startsAnywhere = false;
        return facts;
    }();
    FakeCableRoutes routes;
    FakeCableActions actions;
    FakeChannelDirectory channels;
    FakeCablePhones phones;
    FakeCableRouteOwners owners;

    CableArea::Needs needs(Queue& main, UserDefaults& defaults, std::function<double()> now) {
        return CableArea::Needs{main,   defaults, std::move(now), host,     sessions, cables,
                                routes, actions,  channels,       phones,   owners};
    }
    // A cable mode session runs on the cable, or none does.
    void run(const std::string& id) { sessions.modes["usb:" + id] = BridgeMode::display; }
    void stopAll() { sessions.modes.clear(); }
};

}  // namespace tandril::test
