// Single-file transfers started from the model's panel: the panel's rules per key, the checks at
// confirmation on both routes, and the bookkeeping of a running and a finished transfer.
#include "FilesModelFixture.h"
#include "app/files/FilesSession.h"
#include "support/areas/FakeCableOrchestration.h"

namespace tandril::files_model_test {
namespace {

namespace fs = std::filesystem;
using Panel = DeviceFilesState::Panel;

struct ChooseFileTest : FilesModelFixture {
    std::vector<Panel> panels;
    std::vector<std::function<void(std::optional<fs::path>)>> answers;
    test::TempFolder mac{"files-mac"};
    // The cable side as the cable orchestration would describe it.
    test::FakeCableOrchestration cableSide = [] {
        test::FakeCableOrchestration side;
        side.listed = {{"usb-1", true, false}, {"usb-2", true, false}};
        side.selectedID = "usb-1";
        return side;
    }();
    std::optional<std::string>& selected = cableSide.selectedID;
    std::map<std::string, USBDeviceStatus>& statuses = cableSide.statuses;
    int& reconciled = cableSide.reconciled;

    // The cable side is this fixture's member: the model must not reach it while the base fixture
    // quits it.
    ~ChooseFileTest() override { model->setCables(nullptr); }

    void start() {
        FilesModelFixture::start();
        model->deviceFiles().state().choosePath = [this](const Panel& panel, std::function<void(std::optional<fs::path>)> done) {
            panels.push_back(panel);
            answers.push_back(std::move(done));
        };
    }
    void cable() {
        model->setCables(&cableSide);
    }
    std::optional<std::string> message(const std::string& key) const {
        const auto& messages = model->deviceFiles().state().messages.get();
        const auto found = messages.find(key);
        return found == messages.end() ? std::nullopt : std::optional(found->second);
    }
    fs::path file() {
        const auto path = mac / "notes.txt";
        std::ofstream(path) << "hello";
        return path;
    }
    // The phone announces single-file transfers; true once its row offers them.
    bool announceFiles(test::DeviceControlChannel& channel, const std::string& id) {
        channel.send({{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1073741824}});
        return main.runUntil([&] { return row(id)->filesSupported; }, 15);
    }
    // The next message the device is sent with this type; others are skipped.
    std::optional<Json> nextOf(test::DeviceControlChannel& channel, const std::string& type) {
        return onPhone([&]() -> std::optional<Json> {
            for (;;) {
                auto message = channel.receive(10);
                if (!message || message->value("type", "") == type) return message;
            }
        });
    }
};

TEST_F(ChooseFileTest, AWifiTransferRunsUnderItsDeviceAndLeavesItsLastSentence) {
    const auto device = trust("Pixel 8");
    start();
    const auto id = device.fingerprint();
    auto channel = link(device);
    ASSERT_TRUE(channel);
    model->deviceFiles().chooseFile(id, FilesDirection::toAndroid);
    EXPECT_TRUE(panels.empty());  // no single-file support announced yet
    ASSERT_TRUE(announceFiles(*channel, id));

    model->deviceFiles().chooseFile(id, FilesDirection::toAndroid);
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].title, "Send a file to Android");
    EXPECT_EQ(panels[0].prompt, "Send file");
    EXPECT_TRUE(panels[0].chooseFiles && !panels[0].chooseFolders);
    EXPECT_TRUE(model->deviceFiles().busy(id));
    model->deviceFiles().chooseFile(id, FilesDirection::toMac);  // its panel shows: nothing
    EXPECT_EQ(panels.size(), 1u);
    // Cancelling frees the key and says nothing.
    answers[0](std::nullopt);
    EXPECT_FALSE(model->deviceFiles().busy(id));
    EXPECT_FALSE(message(id));

    model->deviceFiles().chooseFile(id, FilesDirection::toAndroid);
    ASSERT_EQ(panels.size(), 2u);
    answers[1](file());
    EXPECT_TRUE(model->deviceFiles().state().sessions.count(id));
    const auto prepare = nextOf(*channel, "files-prepare");
    ASSERT_TRUE(prepare);
    EXPECT_EQ((*prepare)["offer"]["name"], "notes.txt");
    EXPECT_EQ(message(id), "Choose where to save on Android (up to 2 minutes).");
    model->deviceFiles().chooseFile(id, FilesDirection::toAndroid);  // running: nothing
    EXPECT_EQ(panels.size(), 2u);
    // A cancel ends it; its final sentence stays after the session is gone.
    model->cancelFiles(id);
    main.runUntil([&] { return model->deviceFiles().state().sessions.empty(); }, 15);
    EXPECT_FALSE(model->deviceFiles().state().sessions.count(id));
    EXPECT_EQ(message(id), "File transfer cancelled. Any file already saved is kept.");
}

// The phone's own word on its transfer reaches the transfer it is about, and a phone whose link
// goes while a transfer runs stops that transfer.
TEST_F(ChooseFileTest, ThePhonesCancelAndALostLinkEachEndTheRunningTransfer) {
    const auto device = trust("Pixel 8");
    start();
    const auto id = device.fingerprint();
    auto channel = link(device);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(announceFiles(*channel, id));
    model->deviceFiles().chooseFile(id, FilesDirection::toAndroid);
    ASSERT_EQ(answers.size(), 1u);
    answers[0](file());
    ASSERT_TRUE(nextOf(*channel, "files-prepare"));
    ASSERT_TRUE(model->deviceFiles().state().sessions.count(id));
    Json cancel = model->deviceFiles().state().sessions.at(id)->binding().json();
    cancel["type"] = "files-cancel";
    cancel["reason"] = 1;
    channel->send(cancel);
    ASSERT_TRUE(main.runUntil([&] { return model->deviceFiles().state().sessions.empty(); }, 15));
    EXPECT_EQ(message(id), "File request cancelled on Android.");

    model->deviceFiles().chooseFile(id, FilesDirection::toAndroid);
    ASSERT_EQ(answers.size(), 2u);
    answers[1](file());
    ASSERT_TRUE(nextOf(*channel, "files-prepare"));
    ASSERT_TRUE(model->deviceFiles().state().sessions.count(id));
    drop(*channel, id);
    ASSERT_TRUE(main.runUntil([&] { return model->deviceFiles().state().sessions.empty(); }, 15))
        << "the transfer outlived its phone's link";
    EXPECT_EQ(message(id), "File transfer cancelled. Any file already saved is kept.");
}

TEST_F(ChooseFileTest, SleepCancelsEveryTransferAndForgetsOpenPanels) {
    const auto device = trust("Pixel 8");
    start();
    cable();
    const auto id = device.fingerprint();
    auto channel = link(device);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(announceFiles(*channel, id));
    model->deviceFiles().chooseFile(id, FilesDirection::toAndroid);
    answers[0](file());
    ASSERT_TRUE(nextOf(*channel, "files-prepare"));
    model->deviceFiles().chooseFile(std::nullopt, FilesDirection::toAndroid);
    ASSERT_TRUE(model->deviceFiles().busy(DeviceFilesState::usbKey));
    model->deviceFiles().willSleep();
    EXPECT_TRUE(model->deviceFiles().state().sessions.empty());
    EXPECT_EQ(message(id), "Mac went to sleep. Select the file again after wake.");
    EXPECT_FALSE(model->deviceFiles().busy(DeviceFilesState::usbKey));
    // The device hears of it.
    const auto cancel = nextOf(*channel, "files-cancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ((*cancel)["reason"], 1);
}

TEST_F(ChooseFileTest, ADeviceThatLosesItsChannelWhileThePanelShowsStartsNothing) {
    const auto device = trust("Pixel 8");
    start();
    const auto id = device.fingerprint();
    auto channel = link(device);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(announceFiles(*channel, id));
    model->deviceFiles().chooseFile(id, FilesDirection::toMac);
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].prompt, "Receive here");
    EXPECT_TRUE(panels[0].chooseFolders && panels[0].createFolders && !panels[0].chooseFiles);
    drop(*channel, id);
    answers[0](mac.path());
    EXPECT_TRUE(model->deviceFiles().state().sessions.empty());
    EXPECT_FALSE(message(id));
}

TEST_F(ChooseFileTest, TheCablePanelChecksTheCableAgainAtConfirmation) {
    trust("Pixel 8");
    start();
    const std::string key = DeviceFilesState::usbKey;
    // No cable known: the sentence, and no panel.
    model->deviceFiles().chooseFile(std::nullopt, FilesDirection::toAndroid);
    EXPECT_TRUE(panels.empty());
    EXPECT_EQ(message(key), "The cable is busy or unavailable. The active display keeps its connection.");

    cable();
    model->deviceFiles().chooseFile(std::nullopt, FilesDirection::toAndroid);
    ASSERT_EQ(panels.size(), 1u);
    selected = "usb-2";  // another device is selected meanwhile
    answers[0](file());
    EXPECT_EQ(message(key), "The selected cable device changed or disconnected. Choose it again.");
    EXPECT_TRUE(model->deviceFiles().state().sessions.empty());

    // A sleep while the panel shows: the confirmation after wake starts nothing and says nothing.
    model->deviceFiles().state().messages.modify([&](auto& m) { m.erase(key); });
    model->deviceFiles().chooseFile(std::nullopt, FilesDirection::toAndroid);
    ASSERT_EQ(panels.size(), 2u);
    model->sleepWake().systemWillSleep();
    model->sleepWake().systemDidWake();
    answers[1](file());
    main.drain();
    EXPECT_TRUE(model->deviceFiles().state().sessions.empty());
    EXPECT_FALSE(message(key));
}

TEST_F(ChooseFileTest, ACableTransferOccupiesTheCableUntilItEnds) {
    trust("Pixel 8");
    start();
    cable();
    const std::string key = DeviceFilesState::usbKey;
    model->deviceFiles().chooseFile(std::nullopt, FilesDirection::toAndroid);
    ASSERT_EQ(panels.size(), 1u);
    // The cable is freed first; the session starts once it is free.
    bool occupied = false;
    auto watch = model->deviceFiles().entryState().activeUSBFilesID.observe(
        [&](const std::optional<std::string>& id) { occupied = occupied || id == std::optional<std::string>("usb-1"); });
    answers[0](file());
    main.drain();
    EXPECT_TRUE(occupied);
    EXPECT_EQ(statuses["usb-1"].message, "Cable in use by Files. Display settings are unchanged.");
    // Without the cable tool in this tree the run cannot be armed: the session ends with its
    // sentence, the cable is released and its request listeners are reconciled.
    EXPECT_TRUE(model->deviceFiles().state().sessions.empty());
    EXPECT_FALSE(model->deviceFiles().entryState().activeUSBFilesID.get());
    EXPECT_EQ(reconciled, 1);
    ASSERT_TRUE(message(key));
    EXPECT_EQ(message(key)->rfind("File transfer could not start: ", 0), 0u) << *message(key);
}

}  // namespace
}  // namespace tandril::files_model_test
