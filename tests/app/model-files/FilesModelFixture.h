#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/files/ManagedFilesSession.h"
#include "app/model/ModelFixture.h"
#include "pairing/LocalPairingController.h"
#include "support/files/BrowserPhone.h"

namespace tandril::files_model_test {

using Json = nlohmann::json;
using Responder = test::BrowserPhoneResponder<test::DeviceControlChannel>;

// The model fixture with its main queue on a manual clock (its deadlines move only when the test
// says; the control links keep the system clock), and a browser phone with a small real folder
// tree. The phone's side runs on other threads while the test pumps.
struct FilesModelFixture : model_test::ManualTime, model_test::ModelFixture {
    // The manual clock under its own type, for the tests to move.
    ManualClock& clock = testClock;
    test::TempFolder storage{"files-phone"};
    test::BrowserPhone phone{storage.path()};
    // What the app's windows would have been given.
    std::vector<std::pair<std::shared_ptr<ManagedFilesSession>, std::string>> shown;
    int pairingShown = 0;

    FilesModelFixture() : ModelFixture(&testClock, &systemClock()) {
        std::filesystem::create_directories(storage / "DCIM" / "Camera");
        std::ofstream(storage / "DCIM" / "Camera" / "a.jpg") << "a";
    }
    ~FilesModelFixture() override { stopModel(); }

    void start() {
        ModelFixture::start();
        model->deviceFiles().state().showBrowser = [this](const std::shared_ptr<ManagedFilesSession>& s, const std::string& title) {
            shown.emplace_back(s, title);
        };
        model->deviceFiles().entryState().showPairing = [this] { ++pairingShown; };
    }

    // Links the device and has it announce its file manager.
    std::optional<test::DeviceControlChannel> linkWithFiles(const test::DeviceIdentity& device) {
        auto channel = link(device);
        if (!channel) return channel;
        channel->send({{"type", "file-manager-capabilities"}, {"version", 1}});
        main.runUntil([&] { return row(device.fingerprint()) && row(device.fingerprint())->fileManagerSupported; }, 15);
        return channel;
    }

    // Opens the device's files browser from its entry, as the first window of the test, and waits
    // for the browser's first listing; the session shown, or null (with the failure said) when no
    // window was shown or no listing came.
    std::shared_ptr<ManagedFilesSession> openFirstBrowser(const std::string& fingerprint) {
        model->deviceFiles().performEntry(fingerprint, std::nullopt);
        EXPECT_EQ(shown.size(), 1u);
        if (shown.size() != 1u) return nullptr;
        const auto session = shown[0].first;
        const bool listed = main.runUntil([&] { return !*session->loading && !session->items->empty(); }, 15);
        EXPECT_TRUE(listed) << "the browser's first listing never came";
        return listed ? session : nullptr;
    }

    // The device goes away: its channel closes and the model lets go of it.
    void drop(test::DeviceControlChannel& channel, const std::string& fingerprint) {
        channel.stopReading();
        main.runUntil([&] { return model->controlChannels().state().current.count(fingerprint) == 0; }, 15);
    }

    bool peerPaused(const std::string& fingerprint) const {
        const auto pairing = model->localRoute().state().pairing.get();
        for (const auto& peer : pairing->peers.get())
            if (peer.fingerprint == fingerprint) return peer.isPaused();
        return false;
    }
};

}  // namespace tandril::files_model_test
