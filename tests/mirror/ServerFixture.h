#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "MirrorHarness.h"
#include "mirror/MirrorServer.h"
#include "mirror/MirrorStatusLine.h"
#include "platform/dispatch/MainQueue.h"
#include "support/mirror/MirrorDevice.h"

namespace tandril::test {

// Consumers that remember what reached them (from the main queue or the server queue).
// The display's hand-off, taking units on the server queue while `accepting`.
struct RecordingHandOff final : mirror::MirrorVideoHandOff {
    std::mutex mutex;
    bool accepting = false;
    std::vector<std::pair<Bytes, std::uint64_t>> units;
    bool offer(ByteView unit, std::uint64_t pts) override {
        std::lock_guard g(mutex);
        if (!accepting) return false;
        units.emplace_back(Bytes(unit.begin(), unit.end()), pts);
        return true;
    }
    void accept(bool on) { std::lock_guard g(mutex); accepting = on; }
    std::vector<std::pair<Bytes, std::uint64_t>> taken() { std::lock_guard g(mutex); return units; }
};

struct RecordingVideo final : mirror::MirrorVideoConsumer {
    std::shared_ptr<RecordingHandOff> lane = std::make_shared<RecordingHandOff>();
    std::shared_ptr<mirror::MirrorVideoHandOff> handOff() override { return lane; }
    std::mutex mutex;
    std::vector<std::pair<int, int>> configured;
    std::vector<std::pair<Bytes, std::uint64_t>> units;
    int resets = 0;
    void configureDimensions(int w, int h) override { std::lock_guard g(mutex); configured.emplace_back(w, h); }
    void append(ByteView unit, std::uint64_t pts) override { std::lock_guard g(mutex); units.emplace_back(Bytes(unit.begin(), unit.end()), pts); }
    void reset() override { std::lock_guard g(mutex); ++resets; }
};

struct RecordingAudio final : mirror::MirrorAudioConsumer {
    std::mutex mutex;
    std::vector<std::string> calls;
    void note(std::string call) { std::lock_guard g(mutex); calls.push_back(std::move(call)); }
    void configure(std::uint8_t codec) override { note("configure " + std::to_string(codec)); }
    void receive(const mirror::MirrorAudioPacket& p) override { note("receive " + std::to_string(p.payload.size())); }
    void setMuted(bool muted) override { note(muted ? "muted" : "unmuted"); }
    void reset() override { note("reset"); }
    void flushForPause() override { note("flush"); }
    // While `holding`, packets are not taken in until release().
    void afterReceived(std::function<void()> done) override {
        {
            std::lock_guard g(mutex);
            if (holding) {
                receipts.push_back(std::move(done));
                return;
            }
        }
        done();
    }
    void hold() { std::lock_guard g(mutex); holding = true; }
    void release() {
        std::vector<std::function<void()>> taken;
        {
            std::lock_guard g(mutex);
            holding = false;
            taken.swap(receipts);
        }
        for (auto& done : taken) done();
    }
    std::size_t received() {
        std::lock_guard g(mutex);
        return static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("receive ", 0) == 0; }));
    }
    std::vector<std::string> snapshot() { std::lock_guard g(mutex); return calls; }

private:
    bool holding = false;
    std::vector<std::function<void()>> receipts;
};

struct RecordingPasteboard final : mirror::MirrorPasteboard {
    std::optional<std::string> current;
    int writes = 0;
    std::optional<std::string> currentString() override { return current; }
    void writeDeviceText(const std::string& text) override { current = text; ++writes; }
};

struct RecordingMediaControls final : mirror::MirrorMediaControls {
    std::mutex mutex;
    std::function<void(std::optional<std::string>)> observer;
    std::function<void()> onPause, onStop;
    std::vector<std::string> posted;
    bool playing = false;
    void publishNowPlaying(std::function<void()> pause, std::function<void()> stop) override {
        std::lock_guard g(mutex); onPause = std::move(pause); onStop = std::move(stop); playing = true;
    }
    void withdrawNowPlaying() override { std::lock_guard g(mutex); playing = false; }
    void postPauseBroadcast(const std::string& sender) override { std::lock_guard g(mutex); posted.push_back(sender); }
    void observePauseBroadcast(std::function<void(std::optional<std::string>)> h) override { std::lock_guard g(mutex); observer = std::move(h); }
    void stopObserving() override { std::lock_guard g(mutex); observer = nullptr; }
};

// A server in this process on a main queue the test drives, its status lines captured.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mirror::setMirrorLineOutput([this](std::string_view line) {
            std::lock_guard g(linesMutex_);
            lines_.emplace_back(line);
        });
    }
    void TearDown() override {
        device.reset();
        // Work in flight may still hold the server for a moment; it must be gone before the main
        // queue it posts to.
        server.reset();
        main.runUntil([&] { return mirror::MirrorServer::liveServers().load() == 0; }, 10);
        main.drain();
        mirror::setMirrorLineOutput({});
    }

    void startServer(std::map<std::string, std::string> options = {}, Clock* clock = nullptr) {
        mirror::MirrorServer::Setup setup;
        setup.main = &main;
        setup.port = "0";
        if (options.count("policy")) setup.routePolicy = options["policy"];
        setup.managed = true;
        setup.micOnly = options.count("micOnly") > 0;
        setup.defaults = std::make_shared<UserDefaults>("mirror-test", store);
        setup.decoder = video;
        setup.audio = audio;
        setup.pasteboard = pasteboard;
        setup.media = media;
        setup.clock = clock;
        server = mirror::MirrorServer::make(
            PairingSecret(testSecret()), setup,
            [this](int w, int h) { dimensions.emplace_back(w, h); },
            [this](const mirror::MirrorInputPresentation& p) { presentations.push_back(p); },
            [this](const std::string& text) { statusTexts.push_back(text); });
        server->onAudioAvailable = [this](bool on) { audioAvailable.push_back(on); };
        server->onSoundSwitch = [this](bool muted) { soundSwitch.push_back(muted); };
        server->start();
        ASSERT_TRUE(waitFor([&] { return hasLine("listening"); }));
        port = *server->listeningPort();
    }

    void connectDevice() {
        device = MirrorDevice::connect(port, testSecret());
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(waitFor([&] { return hasLine("authenticated route=cable"); }));
    }

    // Runs the main queue until `done` or 10 seconds.
    bool waitFor(const std::function<bool()>& done, Seconds seconds = 10) { return main.runUntil(done, seconds); }
    bool hasLine(const std::string& event) {
        std::lock_guard g(linesMutex_);
        return std::count(lines_.begin(), lines_.end(), "QVMIRROR " + event) > 0;
    }
    bool hasStatus(const std::string& text) {
        return std::find(statusTexts.begin(), statusTexts.end(), text) != statusTexts.end();
    }
    std::vector<std::string> lines() {
        std::lock_guard g(linesMutex_);
        return lines_;
    }
    // A frame the device must receive, waiting on the main queue meanwhile.
    bool deviceReceives(const Bytes& wanted, Seconds seconds = 5) {
        std::atomic<bool> got{false};
        std::thread reader([&] { got = device->awaitFrame(wanted, seconds); });
        waitFor([&] { return got.load(); }, seconds);
        reader.join();
        return got;
    }
    // Sends a plaintext and then a control offer, and waits for its answer: everything before it
    // has been dispatched once the answer is seen.
    void sendAndSettle(const Bytes& plaintext) {
        ASSERT_TRUE(device->send(plaintext));
        settle();
    }
    void settle() {
        // An unknown type travels the media path and comes back as a status text.
        const auto before = statusTexts.size();
        ASSERT_TRUE(device->send(Bytes{0x60}));
        ASSERT_TRUE(waitFor([&] {
            for (std::size_t i = before; i < statusTexts.size(); ++i)
                if (statusTexts[i] == "Unknown frame type: 96") return true;
            return false;
        }));
        // The frame's release of the peer deadline is on the server queue by now; let it run.
        server->syncOnQueue([] {});
    }

    ManualClock manualClock;  // for tests that pass it to startServer; outlives the server
    MainQueue main{systemClock(), "test-main"};
    std::shared_ptr<MemoryDefaultsStore> store = std::make_shared<MemoryDefaultsStore>();
    std::shared_ptr<RecordingVideo> video = std::make_shared<RecordingVideo>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
    std::shared_ptr<RecordingMediaControls> media = std::make_shared<RecordingMediaControls>();
    std::shared_ptr<mirror::MirrorServer> server;
    std::unique_ptr<MirrorDevice> device;
    std::uint16_t port = 0;

    std::vector<std::pair<int, int>> dimensions;
    std::vector<mirror::MirrorInputPresentation> presentations;
    std::vector<std::string> statusTexts;
    std::vector<bool> audioAvailable;
    std::vector<bool> soundSwitch;

private:
    std::mutex linesMutex_;
    std::vector<std::string> lines_;
};

}  // namespace tandril::test
