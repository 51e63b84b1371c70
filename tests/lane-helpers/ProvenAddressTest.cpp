// The address the control link proved reaches each built helper that listens for the phone's lane,
// as the app passes it, and gives the phone's first link there precedence over strangers.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/BigEndian.h"
#include "platform/process/ChildProcess.h"
#include "secure-frame/LaneAdmission.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/XServer.h"
#include "support/link/DeviceLane.h"
#include "support/link/HelperOnWifi.h"
#include "support/link/LaneFlood.h"

namespace tandril {
namespace {

using Network = test::VethNetwork;

struct HelperKind {
    const char* program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // its own, beside what every helper gets
    std::uint8_t mode;
    Bytes firstPacket;  // the phone's first packet, one the helper answers at once
    bool needsDisplay;
};

// The desktop shown on the device, as the phone asks for it.
Bytes displayRequest() {
    const std::string request =
        R"({"version":2,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","deviceName":"Pixel","nativeWidth":1440,)"
        R"("nativeHeight":1080,"modes":[{"width":1440,"height":1080,"fps":30,"profile":"high"}],"selectedWidth":1440,)"
        R"("selectedHeight":1080,"selectedFps":30,"selectedProfile":"high","zoomPercent":100})";
    Bytes packet{0x20};
    packet.insert(packet.end(), request.begin(), request.end());
    return packet;
}

Bytes flowHello() {
    const std::string tag = "QVFLOW3";
    Bytes packet{0x80};
    packet.insert(packet.end(), tag.begin(), tag.end());
    return packet;
}

// One built helper as the app starts it for a phone on Wi‑Fi, listening in the desktop's namespace
// under a descriptor limit of 1,024 (its room then has 64 places), `proven` in its environment
// (none: unset).
class Helper {
public:
    Helper(const HelperKind& kind, int desktop, const std::string& display, const Bytes& secret,
           const std::optional<std::string>& proven) {
        process::SpawnOptions options;
        const std::string program = std::string(TANDRIL_HELPERS_DIR) + "/" + kind.program;
        options.executable = "/usr/bin/prlimit";
        options.arguments = {"--nofile=1024:1024", "--", program, "--secret-stdin"};
        options.arguments.insert(options.arguments.end(), kind.arguments.begin(), kind.arguments.end());
        auto& env = options.environment;
        env = test::helperOnWifi(home_.path());
        env.set.insert(kind.environment.begin(), kind.environment.end());
        if (kind.needsDisplay) env.set["DISPLAY"] = display;  // a name set wins over one unset
        if (proven) env.set[provenAddressVariable] = *proven;
        else env.unset.insert(provenAddressVariable);
        {
            test::InNetworkNamespace inside(desktop);
            child_ = process::ChildProcess::spawn(options);
        }
        child_->writeInputAndClose(secret);
        const Seconds deadline = uptimeNow() + 30;
        while (auto line = child_->readLine(deadline)) {
            transcript_ += *line + "\n";
            const auto at = line->find(" listening port=");
            if (line->starts_with("QV") && at != std::string::npos) {
                port_ = static_cast<std::uint16_t>(std::stoi(line->substr(at + 16)));
                break;
            }
        }
    }
    ~Helper() {
        child_->sendSignal(SIGTERM);
        if (!child_->wait(uptimeNow() + 10)) child_->sendSignal(SIGKILL);
        (void)child_->wait(uptimeNow() + 5);
    }
    std::uint16_t port() const { return port_; }
    const std::string& transcript() const { return transcript_; }

private:
    test::TempFolder home_{"tandril-test-helper"};
    std::unique_ptr<process::ChildProcess> child_;
    std::uint16_t port_ = 0;
    std::string transcript_;
};

// The phone's one attempt, on the calling thread (in the network's namespace): its lane opened
// from its own address, the helper's hello answered 20 ms after it came, its first packet, and the
// helper's first sealed packet back within 2 s of its connection.
test::LaneAttempt phoneAttempt(const HelperKind& kind, std::uint16_t port, const Bytes& secret) {
    return test::phoneHelperAttempt(Network::phoneAddress, Network::desktopAddress, port, secret, kind.mode, kind.firstPacket,
                                    0.020, uptimeNow() + 2);
}

// Each helper the app starts for a session on Wi‑Fi, told the address the phone's control link
// proved, with a thousand hosts of the network (each at an address of its own, none of them
// struck yet, so each the equal of a phone nobody vouched for) holding a whole hello of its mode
// queued ahead of the phone, fifteen times its room: the phone from the proven address takes a
// stranger's kept place at once and links on its first attempt, within 2 s. Without the variable,
// or with another address in it, the same phone is one of those equals: no place of theirs gives
// way to it before it goes stale, so its first attempt is turned away or links only once the
// strangers' first places could have gone stale.
TEST(LaneHelpers, ThePhoneFromTheProvenAddressLinksFirstBehindAThousandFreshHellos) {
    if (const auto why = Network::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    Network network(1000);
    ASSERT_TRUE(network.ok());
    std::string whyNot;
    const auto display = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!display) TANDRIL_NEEDS_FACILITY(whyNot);
    const Bytes secret(32, 0x42);
    // Without a display the extend helper answers the phone's request with its refusal: a sealed
    // packet of its all the same.
    const std::vector<HelperKind> helpers{
        {"CorvaneMirror", {}, {{"CORVANE_DEVICE_LABEL", "Pixel"}}, 1, Bytes{0x70, 0x01}, false},
        {"halcyra-extend-probe", {"--live"}, {{"CORVANE_CAPTURE_MAIN_DISPLAY", "1"}}, 2, displayRequest(), false},
        {"glide-agent", {"--shared-arrangement", "--composition", "--clipboard"}, {}, 3, flowHello(), true},
    };
    struct Told {
        std::optional<std::string> proven;
        bool first;  // the phone's first attempt links before any stranger's place could go stale
    };
    const std::vector<Told> told{{Network::phoneAddress, true}, {std::nullopt, false}, {Network::strangerAddress, false}};
    std::vector<std::string> sources;
    for (int h = 0; h < 1000; ++h) sources.push_back(Network::host(h));
    for (const auto& kind : helpers)
        for (const auto& t : told) {
            SCOPED_TRACE(testing::Message() << kind.program << ", " << provenAddressVariable << " "
                                            << (t.proven ? *t.proven : std::string("unset")));
            Helper helper(kind, network.desktop(), display->display(), secret, t.proven);
            ASSERT_NE(helper.port(), 0) << helper.transcript();
            const Seconds flooded = uptimeNow();
            test::StallingHosts hosts({.space = network.network(), .sources = sources, .target = Network::desktopAddress,
                                       .port = helper.port(), .hello = test::DeviceLaneClient(Bytes(32, 9), kind.mode).clientHello()});
            // Every host's first connection is made before the phone's.
            ASSERT_TRUE(test::waitUntil([&] { return hosts.opened() >= sources.size(); }, 20));
            // No stranger's place goes stale before then: each was answered after the flood began.
            const Seconds firstStale = flooded + AdmissionRoom::answerKeep;
            test::LaneAttempt first;
            Seconds began = 0;
            std::thread phone([&] {
                if (!test::joinNetworkNamespace(network.network())) return;
                began = uptimeNow();
                first = phoneAttempt(kind, helper.port(), secret);
            });
            phone.join();
            std::printf("%s, %s %s: the phone's first attempt %s in %.3f s, %.3f s after the flood began\n", kind.program,
                        provenAddressVariable, t.proven ? t.proven->c_str() : "unset", first.linked ? "linked" : "did not link",
                        first.took, began + first.took - flooded);
            ASSERT_LT(began, flooded + AdmissionRoom::answerKeep / 2) << "the hosts took too long to connect";
            const bool ahead = first.linked && began + first.took < firstStale;
            EXPECT_EQ(ahead, t.first) << "linked " << first.linked << " in " << first.took << " s";
            if (t.first) { EXPECT_LT(first.took, 2.0); }
        }
}

}  // namespace
}  // namespace tandril
