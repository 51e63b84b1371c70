#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "ModelFixture.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/views/BridgeModelMenuSource.h"
#include "app/views/DeviceMenuState.h"
#include "platform/udev/UsbAttachMonitor.h"

namespace tandril::model_test {
namespace bridge_model_cable_test {

const std::string idA = "0123456789abcdef0123456789abcdef";
const std::string idB = "fedcba9876543210fedcba9876543210";

std::string device(const std::string& id, bool accessory) {
    return std::string(R"({"id":")") + id + R"(","accessory":)" + (accessory ? "true" : "false") + "}";
}

// The model over a stand-in for the cable tool whose detect report the test writes.
struct CableModel : ModelFixture {
    test::TempFolder folder{"cable-model"};
    udev::MemoryUsbAttachSource usb;

    void SetUp() override {
        auto tool = folder / "cable_agent";
        std::ofstream(tool) << "#!/bin/sh\nD='" << folder.path().string() << "'\n"
                            << "echo run >> \"$D/detects\"\n[ \"$1\" = detect ] || exit 2\ncat \"$D/report.json\"\n";
        ::chmod(tool.c_str(), 0755);
        start();
        useTool();
    }
    // The model runs the stand-in as its cable tool.
    void useTool() {
        const auto tool = folder / "cable_agent";
        CableTransportController::Environment environment;
        environment.main = &main;
        environment.monitors = usb.factory();
        model->cableArea().useTransport(tool.string(), environment);
        // Each listen run the pool makes is recorded, so the end can wait for it: a run keeps itself
        // until its tool has exited, and its exit is handed to this fixture's queue.
        auto& pool = *model->cableArea().state().listeners;
        if (auto make = pool.makeListener) {
            pool.makeListener = [this, make](const std::string& device) {
                auto run = make(device);
                runs.push_back(run);
                return run;
            };
        }
    }
    void TearDown() override {
        if (model) model->quit();
        if (model && model->cableArea().state().listeners) model->cableArea().state().listeners->stopAll();
        main.runUntil([&] { return std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run.expired(); }); },
                      20);
    }
    std::vector<std::weak_ptr<USBRequestListener>> runs;
    void report(const std::vector<std::string>& devices) {
        std::string list;
        for (const auto& entry : devices) list += (list.empty() ? "" : ",") + entry;
        std::ofstream(folder / "report.json") << R"({"version":2,"candidateCount":)" << devices.size()
                                              << R"(,"devices":[)" << list << "]}";
    }
    bool listed(std::size_t count) {
        return main.runUntil([&] { return model->cableArea().state().devices->size() == count; }, 20);
    }
};

TEST_F(CableModel, DiscoveryListsDevicesAndSelectsTheOnlyOne) {
    report({device(idA, false)});
    std::vector<LinkEvent> events;
    auto subscription = model->orchestration().linkEvents.connect([&](LinkEvent event) { events.push_back(event); });
    model->cableArea().startDiscovery();
    ASSERT_TRUE(listed(1));
    EXPECT_EQ(events, std::vector<LinkEvent>{LinkEvent::cableChanged});
    EXPECT_EQ(*model->cableArea().state().candidateCount, 1);
    EXPECT_EQ(*model->cableArea().state().selectedID, idA);  // one device is selected even when not an accessory
    EXPECT_EQ(model->usbStatus(idA).message, "Connected by USB. Choose Mirror to start.");
    EXPECT_EQ(model->usbStatus(std::nullopt).message, "USB device detected. Choose a mode and turn it on.");
    EXPECT_EQ(model->usbStatus(idB).message, "USB disconnected. Reconnect the cable.");
    EXPECT_TRUE(model->cableArea().state().holdUntil->empty());  // no trusted phone with a device key: nothing is held

    // The orchestration and the menu read the same list and statuses.
    ASSERT_EQ(model->usbDevices().size(), 1u);
    EXPECT_TRUE(model->usbDevices()[0].present);
    model->updateUSB(idA, [](USBDeviceStatus& status) { status.connected = true; });
    EXPECT_TRUE(model->cableArea().state().states->at(idA).connected);
    EXPECT_TRUE(model->usbStatus(idA).connected);
}

// The app asks for cable discovery with the model's start-up: the cables are listed unasked.
TEST_F(CableModel, AModelMadeToDiscoverCablesListsThemFromItsStartUp) {
    report({device(idA, false)});
    stopModel();
    discoverCables = true;
    start(false);
    useTool();
    model->startUp();
    EXPECT_TRUE(listed(1));
}

TEST_F(CableModel, SleepStopsDiscoveryAndWakeStartsItAgain) {
    report({device(idA, true)});
    model->cableArea().startDiscovery();
    ASSERT_TRUE(listed(1));
    model->sleepWake().systemWillSleep();
    EXPECT_EQ(model->usbStatus(std::nullopt).message, "Mac went to sleep. Reconnect after wake.");
    EXPECT_TRUE(model->cableArea().state().devices->empty());
    model->cableArea().startDiscovery();  // nothing while asleep
    main.runFor(0.3);
    EXPECT_TRUE(model->cableArea().state().devices->empty());

    model->sleepWake().systemDidWake();
    ASSERT_TRUE(listed(1));
}

TEST_F(CableModel, SelectionIsRememberedAndOnlyForListedDevices) {
    report({device(idA, true), device(idB, true)});
    model->cableArea().startDiscovery();
    ASSERT_TRUE(listed(2));
    EXPECT_EQ(*model->cableArea().state().selectedID, std::nullopt);  // two present accessories: the user picks
    model->cableArea().select("ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(defaults->string("selected-usb-device-id"), std::nullopt);
    model->cableArea().select(idB);
    EXPECT_EQ(*model->cableArea().state().selectedID, idB);
    EXPECT_EQ(defaults->string("selected-usb-device-id"), idB);

    EXPECT_TRUE(model->modeSwitch().selectUSB(idB, BridgeMode::mirror));
    EXPECT_EQ(model->usbStatus(idB).mode, BridgeMode::mirror);
    EXPECT_TRUE(model->modeSwitch().selectUSB(idB, BridgeMode::remote));  // admitted by the gate, changes nothing
    EXPECT_EQ(model->usbStatus(idB).mode, BridgeMode::mirror);
}

TEST_F(CableModel, ACableChosenInTheDeviceMenuIsSelectedAndRemembered) {
    report({device(idA, true), device(idB, true)});
    model->cableArea().startDiscovery();
    ASSERT_TRUE(listed(2));
    BridgeModelMenuSource source(model);
    DeviceMenuState menu(source);
    EXPECT_EQ(source.selectedUSBID(), std::nullopt);

    menu.setSelectedID("usb:" + idB);
    EXPECT_EQ(*model->cableArea().state().selectedID, idB);
    EXPECT_EQ(source.selectedUSBID(), idB);
    EXPECT_EQ(defaults->string("selected-usb-device-id"), idB);
    menu.setSelectedID("usb:" + idA);
    EXPECT_EQ(defaults->string("selected-usb-device-id"), idA);
}

TEST_F(CableModel, CableGoneWaitsEndWhenTheDeviceLeavesOrAfterThePresenceWait) {
    report({device(idA, true)});
    model->cableArea().startDiscovery();
    ASSERT_TRUE(listed(1));
    int gone = 0;
    model->cableArea().awaitGone(idB, [&] { ++gone; });  // not present: at once
    EXPECT_EQ(gone, 1);

    // The wait asks for a fresh report, which no longer lists the device.
    report({});
    model->cableArea().awaitGone(idA, [&] { ++gone; });
    model->cableArea().awaitGone(idA, [&] { ++gone; });
    EXPECT_EQ(gone, 1);
    ASSERT_TRUE(main.runUntil([&] { return gone == 3; }, 10));
    EXPECT_TRUE(model->cableArea().state().goneWaits.empty());

    // A device that stays: the wait ends after two seconds anyway.
    report({device(idA, true)});
    model->cableArea().startDiscovery();
    ASSERT_TRUE(listed(1));
    const double started = uptimeNow();
    model->cableArea().awaitGone(idA, [&] { ++gone; });
    ASSERT_TRUE(main.runUntil([&] { return gone == 4; }, 10));
    EXPECT_GE(uptimeNow() - started, 1.9);
}

}  // namespace bridge_model_cable_test
}  // namespace tandril::model_test
