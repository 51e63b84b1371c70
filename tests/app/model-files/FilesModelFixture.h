#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "app/files/ManagedFilesSession.h"
#include "app/model/BridgeModel.h"
#include "control-link/ControlRuntime.h"
#include "pairing/LocalPairingController.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "support/TempHome.h"
#include "support/files/BrowserPhone.h"
#include "support/link/DeviceControlChannel.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril::files_model_test {

using Json = nlohmann::json;
using Responder = test::BrowserPhoneResponder<test::DeviceControlChannel>;

// A model whose main queue runs on a manual clock (its deadlines move only when the test says),
// listening on loopback over a trust store of its own in a temporary HOME, and a browser phone
// with a small real folder tree. The phone's side runs on other threads while the test pumps.
struct FilesModelFixture : ::testing::Test {
    test::TempHome home;
    ManualClock clock;
    MainQueue main{clock, "files-model"};
    SerialQueue timers{"test.control-timers"};
    ControlRuntime runtime{systemClock(), timers, main};
    std::string storeNamespace = Uuid::random().upper();
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    std::shared_ptr<BridgeModel> model;
    test::TempFolder storage{"files-phone"};
    test::BrowserPhone phone{storage.path()};
    // What the app's windows would have been given.
    std::vector<std::pair<std::shared_ptr<ManagedFilesSession>, std::string>> shown;
    int pairingShown = 0;

    FilesModelFixture() {
        std::filesystem::create_directories(storage / "DCIM" / "Camera");
        std::ofstream(storage / "DCIM" / "Camera" / "a.jpg") << "a";
    }
    ~FilesModelFixture() override {
        if (model) model->quit();
        model.reset();
        main.drain();
    }

    test::DeviceIdentity trust(const std::string& name, bool paused = false) {
        test::DeviceIdentity device;
        TrustedConnectionPeer peer;
        peer.fingerprint = device.fingerprint();
        peer.displayName = name;
        peer.modes = {1};
        if (paused) peer.paused = true;
        (void)std::make_shared<ProtectedConnectionStore>(storeNamespace)->approve(peer);
        return device;
    }

    void start() {
        model = BridgeModel::create({main, runtime, defaults, std::make_shared<notify::MemoryNotificationCenter>(),
                                     std::make_shared<notify::UnavailableFocusStatus>(),
                                     [this] { return std::make_shared<ProtectedConnectionStore>(storeNamespace); }, 0,
                                     false, {}});
        model->files().showBrowser = [this](const std::shared_ptr<ManagedFilesSession>& s, const std::string& title) {
            shown.emplace_back(s, title);
        };
        model->filesEntryState().showPairing = [this] { ++pairingShown; };
    }

    template <class F>
    auto onPhone(F work) {
        auto result = std::async(std::launch::async, std::move(work));
        main.runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30);
        return result.get();
    }

    std::optional<test::DeviceControlChannel> link(const test::DeviceIdentity& device) {
        const auto port = model->local().port.value_or(0);
        auto attempt = onPhone([&] { return test::linkDevice(port, device, std::nullopt, 15); });
        if (attempt.outcome.verdict != test::DeviceIdentityHandshake::Verdict::accepted) return std::nullopt;
        main.runUntil([&] { return model->channels().current.count(device.fingerprint()) > 0; }, 15);
        return std::move(attempt.channel);
    }

    // Links the device and has it announce its file manager.
    std::optional<test::DeviceControlChannel> linkWithFiles(const test::DeviceIdentity& device) {
        auto channel = link(device);
        if (!channel) return channel;
        channel->send({{"type", "file-manager-capabilities"}, {"version", 1}});
        main.runUntil([&] { return row(device.fingerprint()) && row(device.fingerprint())->fileManagerSupported; }, 15);
        return channel;
    }

    // The device goes away: its channel closes and the model lets go of it.
    void drop(test::DeviceControlChannel& channel, const std::string& fingerprint) {
        channel.stopReading();
        main.runUntil([&] { return model->channels().current.count(fingerprint) == 0; }, 15);
    }

    const DeviceRow* row(const std::string& id) const {
        for (const auto& r : model->status().devices.get())
            if (r.id == id) return &r;
        return nullptr;
    }

    bool peerPaused(const std::string& fingerprint) const {
        const auto pairing = model->local().pairing.get();
        for (const auto& peer : pairing->peers.get())
            if (peer.fingerprint == fingerprint) return peer.isPaused();
        return false;
    }
};

}  // namespace tandril::files_model_test
