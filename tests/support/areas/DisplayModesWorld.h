#pragma once
// The External Display modes area over the shared fakes of what it takes, on a main queue of its
// own, for the tests of the area and of the pages that show it. Header only, main thread.
#include <memory>
#include <string>

#include "app/orchestration/display-modes/DisplayModes.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/areas/FakeHostState.h"
#include "support/areas/FakeModeOperations.h"
#include "support/areas/FakeSessionLedger.h"

namespace tandril::test {

struct DisplayModesWorld {
    explicit DisplayModesWorld(const std::string& defaultsName)
        : defaults(std::make_shared<UserDefaults>(defaultsName, std::make_shared<MemoryDefaultsStore>())) {}

    std::shared_ptr<DisplayModes> makeDisplayModes() {
        DisplayModes::Services services{main, *defaults, sessions, host, cables, devices, channels, modes};
        return std::make_shared<DisplayModes>(std::move(services));
    }

    MainQueue main;
    std::shared_ptr<UserDefaults> defaults;
    FakeSessionLedger sessions;
    FakeHostState host;
    FakeCableFacts cables;
    FakeDeviceDirectory devices;
    FakeChannelDirectory channels;
    FakeModeOperations modes;
};

}  // namespace tandril::test
