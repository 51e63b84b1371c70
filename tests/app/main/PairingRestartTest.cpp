// A phone pairs by invitation through the model, then links as trusted with the app binary after a
// restart in the same HOME.
#include <gtest/gtest.h>

#include <future>

#include "app/model/BridgeModel.h"
#include "app/local-link/LocalRoute.h"
#include "app/devices/Devices.h"
#include "control-link/ControlRuntime.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/MemoryNotificationCenter.h"
#include "support/TempHome.h"
#include "support/app/AppProcess.h"
#include "support/pairing/PairingDevice.h"

namespace tandril {
namespace {

using test::AppProcess;

TEST(PairingThroughTheModel, ThePairedPhoneLinksAfterTheAppRestarts) {
    test::TempHome home;
    support::PairingDevice phone;
    std::string macFingerprint;
    {
        MainQueue main;
        SerialQueue timers("test.control-timers");
        ControlRuntime runtime(systemClock(), timers, main);
        auto model = BridgeModel::create({main, runtime,
                                          std::make_shared<UserDefaults>("app.tandril.pellion",
                                                                         std::make_shared<FileDefaultsStore>()),
                                          std::make_shared<notify::MemoryNotificationCenter>(),
                                          std::make_shared<notify::UnavailableFocusStatus>(), {}, 0, false, {}});
        const auto pairing = model->localRoute().state().pairing.get();
        ASSERT_TRUE(pairing && model->localRoute().state().port);
        macFingerprint = pairing->macFingerprint();
        pairing->begin();
        const auto code = support::parsePairingCode(pairing->qrPayload.get().value_or(""));
        ASSERT_TRUE(code);

        auto outcome = std::async(std::launch::async, [&] { return phone.pair(*model->localRoute().state().port, *code); });
        ASSERT_TRUE(main.runUntil([&] { return pairing->candidateFingerprint.get().has_value(); }, 30));
        EXPECT_EQ(*pairing->candidateFingerprint.get(), phone.fingerprint());
        pairing->approve();
        ASSERT_TRUE(main.runUntil([&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30));
        EXPECT_EQ(outcome.get().answer, support::MacAnswer::accepted);
        main.runUntil([&] { return model->devices().rows()->size() == 1; }, 10);
        ASSERT_EQ(model->devices().rows()->size(), 1u);
        EXPECT_TRUE(model->devices().rows()->front().locallyPaired);
        model->quit();
    }

    auto app = AppProcess::start();
    const auto port = app->listeningPort();
    ASSERT_TRUE(port);
    const auto linked = phone.link(*port, macFingerprint);
    EXPECT_EQ(linked.answer, support::MacAnswer::accepted) << support::describe(linked.answer);
    EXPECT_TRUE(AppProcess::waitForLog("[link] up device=" + phone.fingerprint().substr(0, 8)))
        << "the app's log:\n"
        << AppProcess::logText();
    EXPECT_TRUE(app->terminate());
}

}  // namespace
}  // namespace tandril
