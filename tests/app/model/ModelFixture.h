#pragma once
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/clipboard/SharedClipboard.h"
#include "app/devices/Devices.h"
#include "app/account-route/AccountRoute.h"
#include "app/local-link/LocalRoute.h"
#include "app/link/ControlChannels.h"
#include "app/cards/Cards.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/device-permissions/DevicePermissions.h"
#include "app/cable/CableBaseLink.h"
#include "app/cable/CableArea.h"
#include "app/device-files/DeviceFiles.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "control-link/ControlRuntime.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "support/TempHome.h"
#include "support/link/DeviceControlChannel.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril::model_test {

using Json = nlohmann::json;

// A model on its own main queue, listening on loopback-reachable port 0, over a trust store of
// its own (a fresh test namespace) in a temporary HOME. The phone's side runs on other threads
// while the test pumps the main queue. The main queue and the control runtime measure time on the
// system clock, or on a manual clock that the test moves with advance() (see ManualTime); the
// control runtime may keep the system clock (`linkClock`) so that moving time leaves the links be.
struct ModelFixture : ::testing::Test {
    explicit ModelFixture(ManualClock* manual = nullptr, Clock* linkClock = nullptr)
        : manualClock(manual),
          clock(manual ? static_cast<Clock&>(*manual) : systemClock()),
          runtime(linkClock ? *linkClock : clock, timers, main) {}

    ManualClock* manualClock;
    Clock& clock;
    test::TempHome home;
    MainQueue main{clock};
    SerialQueue timers{"test.control-timers"};
    ControlRuntime runtime;
    std::string storeNamespace = Uuid::random().upper();
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<FileDefaultsStore>());
    std::shared_ptr<BridgeModel> model;
    bool storeFails = false;
    std::uint16_t preferredPort = 0;
    AccountSetup account;  // the account stays off unless a test gives it a configuration
    bool discoverCables = false;

    ~ModelFixture() override { stopModel(); }

    // Quits the model and runs what that queued; a fixture with members the model's callbacks use
    // calls it from its own destructor, before those members go.
    void stopModel() {
        if (model) model->quit();
        model.reset();
        main.drain();
    }

    std::shared_ptr<ProtectedConnectionStore> store() {
        return std::make_shared<ProtectedConnectionStore>(storeNamespace);
    }

    test::DeviceIdentity trust(const std::string& name, bool paused = false) {
        test::DeviceIdentity phone;
        TrustedConnectionPeer peer;
        peer.fingerprint = phone.fingerprint();
        peer.displayName = name;
        peer.modes = {1};
        if (paused) peer.paused = true;
        (void)store()->approve(peer);
        return phone;
    }

    // Makes the model; without `startUp` the test runs the model's start-up itself.
    void start(bool startUp = true) {
        model = BridgeModel::create({main, runtime, defaults, std::make_shared<notify::MemoryNotificationCenter>(),
                                     std::make_shared<notify::UnavailableFocusStatus>(),
                                     [this] {
                                         if (storeFails) throw std::runtime_error("keychain locked");
                                         return store();
                                     },
                                     preferredPort, false, {}, account, discoverCables},
                                    startUp);
    }

    std::uint16_t port() const { return model->localRoute().state().port.value_or(0); }

    // Moves the manual clock and runs what fell due.
    void advance(double seconds) {
        ASSERT_TRUE(manualClock) << "this fixture runs on the system clock";
        manualClock->advance(seconds);
        main.drain();
    }

    // Runs `work` on another thread and pumps the main queue until it is done.
    template <class F>
    auto onPhone(F work) {
        auto result = std::async(std::launch::async, std::move(work));
        main.runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30);
        return result.get();
    }

    std::optional<test::DeviceControlChannel> link(const test::DeviceIdentity& phone) {
        auto attempt = onPhone([&] { return test::linkDevice(port(), phone, std::nullopt, 15); });
        if (attempt.outcome.verdict != test::DeviceIdentityHandshake::Verdict::accepted) return std::nullopt;
        // Admission happens on the main queue after the server hands the channel over.
        main.runUntil([&] { return model->controlChannels().state().current.count(phone.fingerprint()) > 0; }, 15);
        return std::move(attempt.channel);
    }

    // The next dispatcher message; what the messages model and the presenter send on their own
    // (their hellos and subscriptions) is skipped.
    std::optional<Json> next(test::DeviceControlChannel& channel, double seconds = 5) {
        return onPhone([&]() -> std::optional<Json> {
            for (;;) {
                auto message = channel.receive(seconds);
                if (!message) return message;
                const std::string type = message->value("type", "");
                if (type.rfind("messages-", 0) == 0 || type.rfind("notification-", 0) == 0) continue;
                return message;
            }
        });
    }

    const DeviceRow* row(const std::string& id) const {
        for (const auto& r : model->devices().rows().get()) {
            if (r.id == id) return &r;
        }
        return nullptr;
    }

    static std::string log() {
        AppDiagnostics::flush();
        return test::readFile(AppDiagnostics::file());
    }
};

// Owns the manual clock of a fixture that derives from it ahead of ModelFixture:
//   struct F : ManualTime, ModelFixture { F() : ModelFixture(&testClock) {} };
struct ManualTime {
    ManualClock testClock{1000};
};

// The app versions and features a Pixel 8 with app 3.0 (build 7) says it speaks, as it says so after
// a link.
inline Json compatibilityCapabilities(Json features) {
    return {{"type", "app-compatibility-capabilities"},
            {"version", 1},
            {"platform", "android"},
            {"deviceName", "Pixel 8"},
            {"appVersion", "3.0"},
            {"build", 7},
            {"control", {{"min", 1}, {"max", 1}}},
            {"features", std::move(features)}};
}

}  // namespace tandril::model_test
