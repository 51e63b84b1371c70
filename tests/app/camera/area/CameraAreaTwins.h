#pragma once
// Twins of what the camera area runs and reads: a network camera run, a cable camera run, a
// camera lane and the virtual camera, each recording what the area asked of it; and a fixture
// that gives the area a small world of devices, channels and a cable (the shared fakes of the
// interfaces the area takes).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/camera/area/CameraArea.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "support/areas/FakeCableActions.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeCameraRevisions.h"
#include "support/areas/FakeCameraSwitchFacts.h"
#include "support/areas/FakeChannelDirectory.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/areas/FakeFreshCameraProcess.h"
#include "support/areas/FakeHostState.h"
#include "support/areas/FakeSessionLedger.h"

namespace tandril::test {

struct TwinWifiRun final : WifiCameraRun {
    CameraControlBinding bindingValue{Uuid::random(), Uuid::random(), 1};
    CameraControlChannel channelValue;
    std::function<void(const CameraControlMessage&)> sender;
    std::function<void(const std::string&)> onState;
    std::function<void()> onFinish;
    std::string peerName, cameraName;
    bool started = false, isCapturing = false, hasFailed = false, closed = false, switchSent = true;
    std::vector<std::pair<std::uint8_t, bool>> stops, fails;
    std::vector<CameraControlMessage> received;

    const CameraControlBinding& binding() const override { return bindingValue; }
    const CameraControlChannel& channel() const override { return channelValue; }
    void setPeerName(const std::string& name) override { peerName = name; }
    void setCameraName(const std::string& name) override { cameraName = name; }
    void setHandlers(std::function<void(const std::string&)> state, std::function<void()> finish) override {
        onState = std::move(state);
        onFinish = std::move(finish);
    }
    void start() override { started = true; }
    void stop(std::uint8_t reason, bool notify) override { stops.emplace_back(reason, notify); }
    void fail(std::uint8_t code, bool notify) override { fails.emplace_back(code, notify); }
    void receive(const CameraControlMessage& message, const CameraControlChannel&) override { received.push_back(message); }
    bool switchCamera() override { return isCapturing && switchSent; }
    bool canStop() const override { return started && !closed && stops.empty(); }  // a session stops once
    bool capturing() const override { return isCapturing; }
    bool failed() const override { return hasFailed; }
    std::optional<CameraControlLeasePolicy> closedPolicy() const override {
        if (!closed) return std::nullopt;
        CameraControlLeasePolicy lease(bindingValue, channelValue, 1);
        lease.invalidate(hasFailed ? std::optional<std::uint8_t>(9) : std::nullopt);
        lease.quiesce();
        return lease;
    }
    // The run ends: its lease closes and the finish handler runs.
    void finish(bool withFailure = false) {
        hasFailed = withFailure;
        closed = true;
        if (onFinish) onFinish();
    }
};

struct TwinCableRun final : CableCameraRun {
    std::string target;  // the cable's id, or "lane"
    std::optional<std::string> phone;
    std::function<void(const std::string&)> onState;
    std::function<void()> onFinish;
    bool started = false, finished = false, switching = false;
    std::int64_t revision = 1;
    std::vector<std::string> stops;
    std::string cameraName;

    void setCameraName(const std::string& name) override { cameraName = name; }
    void setHandlers(std::function<void(const std::string&)> state, std::function<void()> finish) override {
        onState = std::move(state);
        onFinish = std::move(finish);
    }
    void start() override { started = true; }
    void stop(const std::string& text) override { stops.push_back(text); }
    bool canStop() const override { return started && !finished; }
    bool canSwitch() const override { return switching; }
    bool switchCamera() override { return switching; }
    bool isFinished() const override { return finished; }
    std::int64_t cameraRevision() const override { return revision; }
    void finish() {
        finished = true;
        if (onFinish) onFinish();
    }
};

struct TwinLane final : CameraLaneHandle {
    bool ready = true, closed = false;
    bool isReady() const override { return ready && !closed; }
    void close() override { closed = true; }
};

struct TwinCameraSystem final : CameraSystem {
    bool present = true;
    // Device per key ("" for the placeholder) and its viewers (absent: unreadable).
    std::map<std::string, std::uint32_t> devices{{"", 10}};
    std::map<std::uint32_t, int> viewerCount;
    std::vector<std::vector<CameraRosterEntry>> published;
    bool takesRoster = true;
    std::function<void()> changed;
    bool canWatch = true;
    // Reports it cannot watch yet but keeps the callback, as a watch that begins once the server comes.
    bool watchesLater = false;
    int watches = 0;

    bool isPresent() override { return present; }
    std::vector<std::uint32_t> deviceIDs() override {
        std::vector<std::uint32_t> ids;
        for (auto& [key, id] : devices) ids.push_back(id);
        return ids;
    }
    std::optional<std::uint32_t> findDevice(const std::optional<std::string>& key) override {
        const auto found = devices.find(key.value_or(""));
        if (found == devices.end()) return std::nullopt;
        return found->second;
    }
    std::optional<int> viewers(std::uint32_t device) override {
        const auto found = viewerCount.find(device);
        if (found == viewerCount.end()) return std::nullopt;
        return found->second;
    }
    bool publishRoster(const std::vector<CameraRosterEntry>& entries) override {
        published.push_back(entries);
        return takesRoster;
    }
    std::optional<int> programProcess() override { return 4242; }
    bool watch(std::function<void()> change) override {
        if (!canWatch && !watchesLater) return false;
        ++watches;
        changed = std::move(change);
        return canWatch;
    }
    void unwatch() override { changed = nullptr; }
};

// The world around the area: phones A and B with rows, a cable "usb-1" owned by phone A.
struct CameraAreaWorld : ::testing::Test {
    const std::string phoneA = "aaaaaaaa11112222";
    const std::string phoneB = "bbbbbbbb33334444";
    const std::string cable = "usb-1";

    ManualClock clock;
    MainQueue main{clock};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>());
    std::shared_ptr<TwinCameraSystem> system = std::make_shared<TwinCameraSystem>();
    FakeDeviceDirectory directory;
    FakeChannelDirectory channels;
    FakeCameraSwitchFacts switches;
    FakeHostState host;
    FakeCableFacts cableFacts;
    FakeCameraRevisions agreed;
    FakeCableActions cableActions;
    FakeSessionLedger ledger;
    FakeFreshCameraProcess fresh;
    // The names the tests set, in the fakes.
    std::map<std::string, DeviceDirectory::Row>& rows = directory.rows;
    std::set<std::string>& channelsUp = channels.linkedIDs;
    std::set<std::string>& switchesOff = switches.off;
    std::map<std::string, CameraReadiness>& readiness = switches.readinessByID;
    std::vector<std::pair<std::string, nlohmann::json>>& sent = channels.sent;
    std::map<std::string, bool>& supported = directory.cameraSupport;
    bool& sleeping = host.sleeping;
    std::optional<std::string>& selected = cableFacts.selectedID;
    std::map<std::string, std::string>& owners = cableFacts.owners;
    std::map<std::string, std::int64_t>& revisions = agreed.revisions;
    bool makeFails = false;
    bool cableMakeFails = false;  // no run of the camera's own, nor on a lane, can be made
    std::optional<CameraControlBinding> nextBinding;  // the next network run's binding, else a fresh one
    int rosterPublishes = 0;
    std::vector<std::function<void()>>& freeCableWaits = cableActions.freeWaits;
    int& reconciles = cableActions.reconciles;
    std::map<std::string, std::string>& usbStatus = cableActions.messages;
    std::vector<std::shared_ptr<TwinWifiRun>> wifiRuns;
    std::vector<std::shared_ptr<TwinCableRun>> cableRuns;
    std::mutex logLock;
    std::vector<std::string> logged;
    std::shared_ptr<CameraArea> area;

    void SetUp() override {
        // The receive and sink threads log too.
        AppDiagnostics::setObserver([this](const std::string& category, const std::string& message) {
            std::lock_guard guard(logLock);
            if (category == "camera") logged.push_back(message);
        });
        rows = {{phoneA, row("Pixel A", true, true)}, {phoneB, row("Tab B", true, true)}};
        owners[cable] = phoneA;
        // The cable is listed and attached; only the selected one is ever asked about.
        cableFacts.listedIDs = {cable};
        cableFacts.attached = {cable};
        cableFacts.names[cable] = "Cable " + cable;
        cableFacts.modeTitles[cable] = "Mirror";
        area = CameraArea::create(services());
    }
    void TearDown() override { AppDiagnostics::setObserver(nullptr); }

    // What every message the area sends on a channel also goes to.
    std::function<void(const std::string&, const nlohmann::json&)>& onSend = channels.onSend;

    // A device row with its shown name, availability and camera support.
    static DeviceDirectory::Row row(const std::string& name, bool available, bool cameraSupported) {
        DeviceDirectory::Row facts;
        facts.name = name;
        facts.available = available;
        facts.cameraSupported = cameraSupported;
        return facts;
    }

    CameraArea::Services services() { return services(main); }
    CameraArea::Services services(Queue& queue) {
        CameraArea::Services s{queue, *defaults,  system,       directory, channels, switches,
                               host,  cableFacts, agreed, cableActions, ledger,    fresh};
        s.publishRoster = [this] {
            ++rosterPublishes;
            area->deliverRoster(area->rosterEntries());
        };
        s.makeWifiRun = [this](const CameraControlChannel& channel,
                               std::function<void(const CameraControlMessage&)> send) -> std::shared_ptr<WifiCameraRun> {
            if (makeFails) return nullptr;
            auto run = std::make_shared<TwinWifiRun>();
            run->channelValue = channel;
            if (nextBinding) run->bindingValue = *std::exchange(nextBinding, std::nullopt);
            run->sender = std::move(send);
            wifiRuns.push_back(run);
            return run;
        };
        s.makeCableRun = [this](const std::string& id, const std::optional<std::string>& phone) -> std::shared_ptr<CableCameraRun> {
            if (cableMakeFails) return nullptr;
            auto run = std::make_shared<TwinCableRun>();
            run->target = id;
            run->phone = phone;
            cableRuns.push_back(run);
            return run;
        };
        s.makeLaneRun = [this](const std::shared_ptr<CameraLaneHandle>&,
                               const std::optional<std::string>& phone) -> std::shared_ptr<CableCameraRun> {
            if (cableMakeFails) return nullptr;
            auto run = std::make_shared<TwinCableRun>();
            run->target = "lane";
            run->phone = phone;
            cableRuns.push_back(run);
            return run;
        };
        return s;
    }

    // A phone linked over the network that has exchanged camera capabilities.
    void link(const std::string& id) {
        channelsUp.insert(id);
        area->channelAdmitted(id, Uuid::random(), false);
        const auto bytes = CameraControlMessage{CameraControlMessage::Capabilities{}}.encoded(CameraControlRole::android);
        area->receive(id, area->peer(id)->channel().id, bytes);
    }
    std::shared_ptr<TwinWifiRun> startedWifi(const std::string& id) {
        link(id);
        area->startCamera(id);
        return wifiRuns.empty() ? nullptr : wifiRuns.back();
    }
    int count(const std::string& line) {
        std::lock_guard guard(logLock);
        return static_cast<int>(std::count(logged.begin(), logged.end(), line));
    }
    void tickAfter(double seconds) {
        clock.advance(seconds);
        main.drain();
    }
};

}  // namespace tandril::test
