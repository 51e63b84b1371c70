// The phone camera on the cable base link's camera lane: the model drives the cable tool's test
// build (the real tool over the USB device double) as a child process, the run of a known phone
// that can stream over a lane carries a camera lane, the tool connects it, and the device menu's
// camera starts on it; when the run ends the lane goes with it and the camera waits for the next.
// Then the real cable camera session end to end, its frames reaching a camera app on a private
// PipeWire: on the base link's lane (until an unplug), on a run of its own, and on a Mirror
// session's lane; a second phone's camera and the switches while it runs.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>

#include <unistd.h>

#include "CableToolFixture.h"
#include "app/camera/area/CameraAreaTwins.h"
#include "app/camera/area/PipeWireCameraSystem.h"
#include "app/camera/protocol/CameraControlCodec.h"
#include "app/camera/lane/UsbCameraLane.h"
#include "app/camera/session/UsbCameraSession.h"
#include "app/compatibility/AppCompatibility.h"
#include "app/mic/PhoneMicArea.h"
#include "app/views/BridgeModelMenuSource.h"
#include "platform/crypto/Crypto.h"
#include "platform/process/ChildProcess.h"
#include "support/camera/CameraPhone.h"
#include "support/link/DeviceControlChannel.h"
#include "support/pipewire/CameraProgram.h"
#include "support/pipewire/PipeWireSession.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraProducerAuthorization.h"
#include "webcam/CameraRoster.h"

#ifdef CABLE_AGENT_TESTBED

namespace tandril::model_test {
namespace {

using usb_agent::device_double::Companion;
using usb_agent::device_double::MuxChannelStream;

constexpr int controlLane = 2;
constexpr int cameraLane = 3;

// The cable id the tool reports for a serial.
std::string cableOf(const std::string& serial) {
    const crypto::Digest digest = crypto::sha256(asBytes(serial));
    return toHex(ByteView(digest.data(), 16));
}

// What the phone told this computer once: it streams its camera at revision 3, over a lane, and
// (unless told otherwise) speaks the cable base link; with `mic`, it also speaks the microphone lane.
std::string manifest(bool baseLink = true, bool mic = false) {
    Json features = {{"camera", {{"min", 1}, {"max", 3}}}};
    if (baseLink) features["cable-base-link"] = {{"min", 1}, {"max", 1}};
    if (mic) features["mic-lane"] = {{"min", 1}, {"max", 1}};
    return compatibilityCapabilities(std::move(features)).dump();
}

// The threads of this process whose name starts with the camera lane's (cut as Linux keeps it).
std::size_t cameraLaneThreads() {
    const std::string name = std::string(UsbCameraLane::threadName).substr(0, 15);
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name) ++count;
    }
    return count;
}

std::string fdList() {
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        out += entry.path().filename().string() + "=" + std::filesystem::read_symlink(entry.path(), ec).string() + " ";
    }
    return out;
}

struct CableCamera : CableToolFixture {
    CableCamera() : CableToolFixture("cable-camera") {}
    std::shared_ptr<test::TwinCameraSystem> system = std::make_shared<test::TwinCameraSystem>();
    std::vector<std::shared_ptr<CameraLaneHandle>> laneRuns;  // the lane each lane camera was given
    std::vector<std::shared_ptr<test::TwinCableRun>> runs;
};

TEST_F(CableCamera, AKnownPhonesBaseLinkCarriesACameraLaneTheCameraStartsOnAndItsEndLeavesTheCameraWaiting) {
    const auto phone = trust("Pixel 8");
    const std::string fp = phone.fingerprint();
    const std::string cable = cableOf("MODEL-E2E");
    defaults->setObject(std::string(AppCompatibility::rawValue(AppCompatibility::Feature::cableBaseLink)) + "-verified",
                        Json::array({fp}));
    defaults->set("cable-owner." + cable, fp);
    const auto text = manifest();
    defaults->setData(PeerCompatibility::keptManifestKey(fp),
                      ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    start();
    model->camera().setCameraSystem(system);
    model->camera().setRunMakers(nullptr, nullptr,
                                 [this](const std::shared_ptr<CameraLaneHandle>& lane, const std::optional<std::string>&) {
                                     laneRuns.push_back(lane);
                                     runs.push_back(std::make_shared<test::TwinCableRun>());
                                     return runs.back();
                                 });
    model->setCameraSwitch(fp, true);
    ASSERT_GE(model->peerCompatibility().cameraRevision(fp), AppCompatibility::cameraLaneRevision);
    startCable();
    ASSERT_EQ(id, cable);

    // The base link's run for the known phone carries the camera lane and its token.
    Companion::Bootstrap boot;
    auto link = nextRun(boot);
    ASSERT_TRUE(link);
    ASSERT_EQ(model->cableArea().state().bases.count(id), 1u);
    const auto lane = model->cableArea().state().bases.at(id).cameraLane;
    ASSERT_TRUE(lane);
    EXPECT_TRUE(model->camera().laneRegistered(id, lane));
    const auto run = model->cableArea().state().listeners->listeners().at(id);
    const auto& arguments = run->arguments();
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--camera-port"), arguments.end());
    EXPECT_EQ(arguments.back(), "--mux-v3");
    EXPECT_TRUE(run->tokensWiped());

    // The tool connects the lane with its token once the run is up; the menu's camera starts on it.
    ASSERT_TRUE(main.runUntil([&] { return model->camera().cameraLaneReady(id); }, 20));
    model->cableArea().select(id);
    model->camera().startUSBCamera();
    ASSERT_EQ(laneRuns.size(), 1u) << log();
    EXPECT_EQ(laneRuns[0], lane);
    EXPECT_TRUE(runs[0]->started);
    EXPECT_NE(log().find("[camera] camera starts on the cable base link's lane"), std::string::npos);
    // The camera on the lane leaves the cable to the base link.
    EXPECT_FALSE(model->camera().cameraHolds(id));
    EXPECT_EQ(model->cableArea().state().bases.count(id), 1u);
    // A downloaded update waits for the camera, and hears when it ends.
    EXPECT_EQ(model->updateBlocker(), std::optional<std::string>("Camera"));
    int heard = 0;
    const Connection watch = model->watchSessions([&] { ++heard; });

    // Unplugged: the run ends, its lane closes, and the camera waits for the cable's next lane.
    unplug();
    ::shutdown(link->fd(), SHUT_RDWR);
    link.reset();
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().bases.empty(); }, 20));
    EXPECT_FALSE(model->camera().laneRegistered(id, lane));
    EXPECT_FALSE(lane->isReady());
    ASSERT_TRUE(model->camera().state().pendingLaneCamera);
    EXPECT_EQ(model->camera().state().pendingLaneCamera->id, id);
    const int beforeEnd = heard;
    runs[0]->finish();
    EXPECT_FALSE(model->camera().usbCameraOwned());
    EXPECT_GT(heard, beforeEnd) << "the camera's end was not heard";
    EXPECT_EQ(model->updateBlocker(), std::nullopt) << log();
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().devices->empty(); }, 20));
    model->quit();
}

// The model's own camera runs, end to end: the real cable camera session on a private PipeWire
// with the camera program, the phone on the companion's side of the tool's link (its control link
// on the control lane, its camera on the camera lane or on a camera run of its own), and a camera
// app reading the phone's virtual camera.
struct CableCameraStream : CableCamera {
    std::unique_ptr<test::PipeWireSession> pipewire;
    std::unique_ptr<test::CameraProgram> install;
    std::unique_ptr<process::ChildProcess> extension, viewer;
    test::TempFolder frames{"cable-camera-frames"};
    std::string fp, cable;
    std::size_t childrenBefore = 0;  // the PipeWire programs, before any tool run

    void SetUp() override {
        pipewire = std::make_unique<test::PipeWireSession>();
        install = std::make_unique<test::CameraProgram>(*CameraProducerAuthorization::executablePath(::getpid()));
        extension = pipewire->spawn(install->program().string(), {}, true);
    }
    void TearDown() override {
        CableCamera::TearDown();
        stopModel();
        viewer.reset();
        extension.reset();
        pipewire.reset();
    }

    // A phone this computer knows: trusted, the owner of the cable, camera switch on, its camera at
    // the lane revision; with `baseLink`, also a phone that speaks the cable base link, and with
    // `mic` one that speaks the microphone lane.
    test::DeviceIdentity knownPhone(bool baseLink, bool mic = false) {
        auto phone = trust("Pixel 8");
        fp = phone.fingerprint();
        cable = cableOf("MODEL-E2E");
        if (baseLink)
            defaults->setObject(std::string(AppCompatibility::rawValue(AppCompatibility::Feature::cableBaseLink)) +
                                    "-verified",
                                Json::array({fp}));
        defaults->set("cable-owner." + cable, fp);
        const auto text = manifest(baseLink, mic);
        defaults->setData(PeerCompatibility::keptManifestKey(fp),
                          ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        start();
        model->camera().setCameraSystem(std::make_shared<PipeWireCameraSystem>());
        model->setCameraSwitch(fp, true);
        EXPECT_TRUE(main.runUntil([&] { return model->camera().extensionAvailable(); }, 30));
        childrenBefore = children();
        return phone;
    }

    // A camera app reading three frames of `device` into a file.
    std::filesystem::path watch(const Uuid& device) {
        const auto out = frames / "frames.nv12";
        viewer = pipewire->spawn("/usr/bin/gst-launch-1.0",
                                 {"-q", "pipewiresrc", "target-object=" + device.upper(),
                                  "stream-properties=props,media.type=Video,media.category=Capture,media.role=Camera",
                                  "num-buffers=3", "!", "filesink", "location=" + out.string()});
        return out;
    }
    // The camera program publishes the phone's device, as the app reads it.
    bool published(const std::string& phone) {
        const auto counts = model->camera().viewerCounts();
        return counts && counts->contains(phone);
    }
    // The camera app has its three frames.
    void expectFrames(const std::filesystem::path& out) {
        ASSERT_TRUE(main.runUntil([&] { return !viewer->running(); }, 60)) << log();
        const auto status = viewer->wait(uptimeNow() + 10);
        ASSERT_TRUE(status && status->success()) << log();
        EXPECT_EQ(test::readFile(out).size(), 3 * CameraContract::frameBytes);
        viewer.reset();
    }
    std::string cameraMessage() const { return model->camera().state().usbCameraMessage.value_or(""); }

    // A Mirror session over the cable of the known phone, asked for on this computer: the cable's
    // run and the Mirror helper's side of the phone's link.
    struct MirrorSession {
        std::unique_ptr<Companion> run;
        std::optional<Fd> helperSide;
    };
    // Started, and back once the session's camera lane is ready. The phone joins the Mirror helper
    // once the helper is reached, as a real one does; a session that never authenticated would end
    // at its start bound.
    void startMirrorSession(MirrorSession& session) {
        useModeHelper();
        mirrorHelper("while [ ! -e \"$D/joined\" ]; do sleep 0.05; done\necho 'QVMIRROR authenticated route=cable'\n"
                     "exec sleep 30");
        startCable();
        ASSERT_TRUE(model->modeSwitch().selectUSB(id, BridgeMode::mirror));
        model->modeSwitch().enableUSB(id, false, nullptr);
        Companion::Bootstrap boot;
        session.run = nextRun(boot);
        ASSERT_TRUE(session.run);
        session.helperSide = net::acceptConnection(modeHelperPort, uptimeNow() + 10);
        ASSERT_TRUE(session.helperSide);
        std::ofstream(folder / "joined").flush();
        ASSERT_TRUE(model->sessions().cable[id]);
        ASSERT_TRUE(main.runUntil([&] { return model->camera().cameraLaneReady(id); }, 20)) << log();
    }
};

TEST_F(CableCameraStream, APhoneLinkedOverTheBaseLinkStreamsOnItsCameraLaneToACameraAppUntilTheCableComesOut) {
    const auto phone = knownPhone(true);
    const auto descriptors = openDescriptors();
    startCable();
    ASSERT_EQ(id, cable);
    Companion::Bootstrap boot;
    auto link = nextRun(boot);
    ASSERT_TRUE(link);
    ASSERT_EQ(model->cableArea().state().bases.count(id), 1u);
    const auto lane = model->cableArea().state().bases.at(id).cameraLane;
    ASSERT_TRUE(lane);

    // The phone links over the control lane; its camera is listed for camera apps.
    auto streams = std::make_unique<MuxChannelStream>(*link, std::vector<int>{controlLane, cameraLane});
    std::optional<test::DeviceControlChannel> channel;
    const auto outcome = onPhone([&] {
        auto handshake = test::DeviceIdentityHandshake::link(phone);
        auto result = handshake.run(streams->phoneSide(controlLane), uptimeNow() + 15);
        if (result.verdict == test::DeviceIdentityHandshake::Verdict::accepted)
            channel.emplace(std::move(streams->phoneSide(controlLane)), handshake.secret().view());
        return result;
    });
    ASSERT_EQ(outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(main.runUntil([&] { return model->linkedByCable(fp); }, 15));
    ASSERT_TRUE(main.runUntil([&] { return model->camera().cameraLaneReady(id); }, 20));
    model->camera().startOnDemand();
    ASSERT_TRUE(main.runUntil([&] { return published(fp); }, 30)) << log();

    // A camera app opens the phone's camera: the demand starts it on the base link's lane.
    test::LaneCameraPhone camera(net::Fd(::dup(streams->phoneSide(cameraLane).get())), test::PhoneMedia::streamNoEnd,
                                 60);
    camera.pace = 1.0 / 12;
    camera.begin();
    const auto out = watch(CameraRoster::deviceID(fp));
    // The demand loop reads the viewers on its own timer (every 5 s while nobody watches).
    ASSERT_TRUE(main.runUntil([&] { return model->camera().usbCameraOwned(); }, 60)) << log();
    EXPECT_NE(log().find("[camera] camera starts on the cable base link's lane"), std::string::npos) << log();
    // No mode session holds the cable, so none is named.
    EXPECT_EQ(log().find("session's camera lane"), std::string::npos) << log();
    EXPECT_EQ(model->camera().state().activeUSBCameraID, id);
    EXPECT_TRUE(model->camera().state().autoStarted);
    expectFrames(out);
    // The phone is listed, so camera apps show its own device, not the placeholder.
    EXPECT_EQ(cameraMessage(), "USB camera frames submitted. Choose Pixel 8 Camera in your camera app.");
    ASSERT_TRUE(camera.bootstrap());
    EXPECT_GE(cameraLaneThreads(), 1u);

    // Unplugged mid-stream: the run, its lane and the camera end; the camera's sentence tells why,
    // and no tool run is left.
    unplug();
    ::shutdown(link->fd(), SHUT_RDWR);
    streams.reset();
    link.reset();
    ASSERT_TRUE(main.runUntil([&] { return !model->camera().usbCameraOwned(); }, 30)) << log();
    EXPECT_EQ(cameraMessage(), "USB Camera connection ended. Start a new request and confirm on Android.");
    EXPECT_FALSE(model->camera().state().activeUSBCameraID);
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().bases.empty(); }, 20));
    EXPECT_FALSE(model->camera().laneRegistered(id, lane));
    EXPECT_FALSE(lane->isReady());
    camera.join();
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().devices->empty(); }, 20));
    EXPECT_TRUE(main.runUntil([&] { return children() == childrenBefore; }, 20)) << children() << " children";
    channel.reset();
    EXPECT_TRUE(main.runUntil([&] { return cameraLaneThreads() == 0; }, 20)) << cameraLaneThreads() << " lane threads";
    EXPECT_TRUE(main.runUntil([&] { return openDescriptors() <= descriptors; }, 20))
        << openDescriptors() << " open, " << descriptors << " before" << fdList();
    model->quit();
}

TEST_F(CableCameraStream, TheMenusCameraTakesTheCableForARunOfItsOwnWithTheAppsCableToolAndItsFramesReachACameraApp) {
    const auto other = trust("Pixel 9");  // a second phone, on Wi-Fi
    knownPhone(false);
    startCable();
    ASSERT_EQ(id, cable);
    // Without a base link, a listen run holds the cable until the camera asks for it.
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().listeners->listeners().count(id) == 1; }, 20));

    const auto out = watch(CameraContract::deviceID());
    BridgeModelMenuSource menu(model);
    model->cableArea().select(id);
    menu.camera(CameraCommand::startUSB, std::nullopt);
    ASSERT_TRUE(main.runUntil([&] { return model->camera().usbCameraOwned(); }, 20)) << log() << cameraMessage();
    EXPECT_EQ(model->camera().state().activeUSBCameraID, id);

    // The camera's own run is the app's cable tool: its run reaches the phone in camera mode.
    Companion::Bootstrap boot;
    std::unique_ptr<Companion> run;
    for (int attempt = 0; attempt < 3 && !run; ++attempt) {
        run = nextRun(boot, 20);
        if (run && boot.offer.mode != 5) run.reset();
    }
    ASSERT_TRUE(run) << log() << cameraMessage();
    Bytes record = boot.secret;
    record.insert(record.end(), boot.record.begin(), boot.record.end());
    // The phone has its pictures before it says it is ready, as a real one does: the computer
    // gives it ten seconds from the ready marker to its handshake.
    test::LaneCameraPhone camera(net::Fd(::dup(run->fd())), CameraUSBProtocol::decodeBootstrap(record),
                                 test::PhoneMedia::streamNoEnd, 60);
    camera.pace = 1.0 / 12;
    ASSERT_TRUE(run->write(Bytes{'Q', 'V', 'C', 'R', 'E', 'A', 'D', 'Y'}));
    camera.begin();
    expectFrames(out);
    EXPECT_EQ(cameraMessage(), "USB camera frames submitted. Choose Tandril Camera in your camera app.");

    // A second phone, linked over Wi-Fi, asks for its camera: the cable camera holds the one slot.
    auto otherChannel = link(other);
    ASSERT_TRUE(otherChannel);
    ASSERT_TRUE(otherChannel->send(CameraControlMessage{CameraControlMessage::Capabilities{}}.json()));
    ASSERT_TRUE(main.runUntil([&] { return model->camera().peer(other.fingerprint()) != nullptr; }, 10));
    model->setCameraSwitch(other.fingerprint(), true);
    EXPECT_EQ(model->camera().cameraBlockReason(other.fingerprint()), "Camera is in use over a USB cable.");
    model->camera().startCamera(other.fingerprint());
    EXPECT_FALSE(model->camera().wifiCameraRuns());
    // Its switch turned off leaves the cable camera of the first phone running.
    model->setCameraSwitch(other.fingerprint(), false);
    EXPECT_TRUE(model->camera().usbCameraOwned());

    // The cabled phone's switch turned off stops its camera; the run ends and the cable goes back
    // to its listener.
    model->setCameraSwitch(fp, false);
    ASSERT_TRUE(main.runUntil([&] { return !model->camera().usbCameraOwned(); }, 30)) << log();
    // The message cleared at the switch is the session's last word once it has ended.
    EXPECT_EQ(cameraMessage(), UsbCameraSession::offText);
    EXPECT_FALSE(model->camera().state().activeUSBCameraID);
    camera.join();
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().listeners->listeners().count(id) == 1; }, 20)) << log();
    EXPECT_TRUE(acceptRun());  // the listener reaches the phone again
    model->quit();
}

TEST_F(CableCameraStream, TheCameraAskedForWhileMirrorHoldsTheCableStreamsOnTheSessionsCameraLane) {
    knownPhone(false);
    MirrorSession session;
    ASSERT_NO_FATAL_FAILURE(startMirrorSession(session));

    // The camera app on the placeholder; the menu's camera goes to the session's lane.
    auto streams = std::make_unique<MuxChannelStream>(*session.run, std::vector<int>{cameraLane});
    test::LaneCameraPhone camera(net::Fd(::dup(streams->phoneSide(cameraLane).get())), test::PhoneMedia::streamNoEnd,
                                 60);
    camera.pace = 1.0 / 12;
    camera.begin();
    const auto out = watch(CameraContract::deviceID());
    BridgeModelMenuSource menu(model);
    model->cableArea().select(id);
    menu.camera(CameraCommand::startUSB, std::nullopt);
    ASSERT_TRUE(model->camera().usbCameraOwned()) << log() << cameraMessage();
    const auto text = log();
    EXPECT_NE(text.find("[camera] a mode holds the cable: camera starts on its camera lane"), std::string::npos) << text;
    EXPECT_NE(text.find("[camera] camera starts on the Mirror session's camera lane"), std::string::npos) << text;
    expectFrames(out);
    EXPECT_EQ(cameraMessage(), "USB camera frames submitted. Choose Tandril Camera in your camera app.");
    // The session keeps the cable throughout.
    EXPECT_TRUE(model->sessions().cable[id]);

    menu.camera(CameraCommand::stopUSB, std::nullopt);
    ASSERT_TRUE(main.runUntil([&] { return !model->camera().usbCameraOwned(); }, 30)) << log();
    EXPECT_EQ(cameraMessage(), UsbCameraSession::offText);
    EXPECT_TRUE(model->sessions().cable[id]);
    camera.join();
    model->quit();
}

// A phone that speaks the microphone lane gets one beside its Mirror session's camera lane; the
// lane reaches the phone, and the log tells of no lane that could not be had.
TEST_F(CableCameraStream, AMirrorSessionOpensTheMicrophoneLaneOfAPhoneThatSpeaksItWithoutAWordOfTrouble) {
    knownPhone(false, true);
    MirrorSession session;
    ASSERT_NO_FATAL_FAILURE(startMirrorSession(session));
    EXPECT_TRUE(main.runUntil([&] { return model->mic().cableLane(fp) != nullptr; }, 20)) << log();
    EXPECT_EQ(log().find("microphone lane unavailable"), std::string::npos) << log();
    model->modeSwitch().disableUSB(id, SessionCause::stoppedOnMac);
    ASSERT_TRUE(main.runUntil([&] { return !model->sessions().cable[id]; }, 30)) << log();
    model->quit();
}

}  // namespace
}  // namespace tandril::model_test

#endif
