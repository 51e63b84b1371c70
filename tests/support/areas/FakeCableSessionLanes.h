#pragma once
// The cable's control route and lanes as a mode session's test sets them: a control route on port
// 40000 whose token is all sevens unless `routes` is false, the sound lane opening unless set
// otherwise but never reported open, no transport; each act that a test follows goes to its log,
// if given, as one line ("control", "stop control", "sound", "camera", "mic", "stop sound").
// Header only.
#include <array>
#include <string>
#include <vector>

#include "app/cable/CableSessionLanes.h"
#include "app/usb/CableTransportController.h"

namespace tandril::test {

struct FakeCableSessionLanes final : CableSessionLanes {
    bool routes = true;
    bool soundOpens = true;
    std::vector<std::string>* log = nullptr;

    std::optional<USBMuxControlRoute> prepareControl(const std::string&, const std::string&, bool) override {
        note("control");
        if (!routes) return std::nullopt;
        std::array<std::uint8_t, 32> token{};
        token.fill(7);
        return USBMuxControlRoute::make(40000, ByteView(token.data(), token.size()));
    }
    void stopControl(const std::string&) override { note("stop control"); }
    bool openSoundLane(const std::string&, USBMuxControlRoute&) override {
        note("sound");
        return soundOpens;
    }
    void openCameraLane(const std::string&, USBMuxControlRoute&) override { note("camera"); }
    void openMicLane(const std::string&, USBMuxControlRoute&) override { note("mic"); }
    bool soundLaneOpen(const std::string&) const override { return false; }
    void stopSound(const std::string&) override { note("stop sound"); }
    void micLaneEnded(const std::string&) override {}
    void soundLaneEnded(const std::string&) override {}
    std::shared_ptr<CableTransportController> makeTransport(const std::string&) override { return nullptr; }

private:
    void note(const std::string& line) {
        if (log) log->push_back(line);
    }
};

}  // namespace tandril::test
