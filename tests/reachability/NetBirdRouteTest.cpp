#include "reachability/NetBirdRoute.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/TempHome.h"

namespace tandril {
namespace {

using nlohmann::json;

json status(const std::string& ip) {
    return {{"daemonStatus", "Connected"}, {"management", {{"connected", true}}}, {"signal", {{"connected", true}}}, {"netbirdIp", ip}};
}

TEST(NetBirdRoute, AdvertisableHostRules) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"100.64.0.1/10", "100.64.0.1"}, {"100.127.255.255", "100.127.255.255"}, {"/100.92.7.21/16", "100.92.7.21"},
        {"100.128.0.1", std::nullopt},   {"100.63.0.1", std::nullopt},          {"10.64.0.1", std::nullopt},
        {"100.064.0.1", std::nullopt},   {"100.64.0", std::nullopt},            {"100.64.0.1.5", std::nullopt},
        {"100.64.0.1.", std::nullopt},   {"100.64.0.256", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& [ip, host] : cases) EXPECT_EQ(NetBirdRoute::advertisableHost(status(ip)), host) << ip;

    auto lower = status("100.64.0.1");
    lower["daemonStatus"] = "connected";
    EXPECT_FALSE(NetBirdRoute::advertisableHost(lower));
    auto management = status("100.64.0.1");
    management["management"]["connected"] = false;
    EXPECT_FALSE(NetBirdRoute::advertisableHost(management));
    auto noSignal = status("100.64.0.1");
    noSignal.erase("signal");
    EXPECT_FALSE(NetBirdRoute::advertisableHost(noSignal));
    auto notString = status("100.64.0.1");
    notString["netbirdIp"] = 5;
    EXPECT_FALSE(NetBirdRoute::advertisableHost(notString));
}

// Small scripts in a temporary folder stand in for the VPN client.
class NetBirdToolTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = test::makeTempFolder("tandril-netbird"); }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string tool(const std::string& body) {
        const auto path = folder_ / ("tool" + std::to_string(count_++));
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
        return path;
    }

    std::filesystem::path folder_;
    int count_ = 0;
};

TEST_F(NetBirdToolTest, ReadsTheStatusOfAConnectedClient) {
    const auto valid = status("100.92.7.21/16").dump(2);
    const auto script = tool("[ \"$1 $2\" = \"status --json\" ] || exit 3\necho 'noise' >&2\ncat <<'EOF'\n" + valid + "\nEOF");
    EXPECT_EQ(NetBirdRoute::localHost(script).get(), std::optional<std::string>("100.92.7.21"));
    // A large network's status, just under 1 MiB, is read whole.
    const auto large = tool("head -c 1000000 /dev/zero | tr '\\0' ' '\necho '" + status("100.92.7.21").dump() + "'");
    EXPECT_EQ(NetBirdRoute::localHostNow(large), std::optional<std::string>("100.92.7.21"));
}

TEST_F(NetBirdToolTest, EveryProblemGivesNone) {
    const auto valid = status("100.92.7.21").dump();
    EXPECT_FALSE(NetBirdRoute::localHostNow(tool("echo '" + valid + "'\nexit 1")));
    EXPECT_FALSE(NetBirdRoute::localHostNow(tool("echo '{not json'")));
    EXPECT_FALSE(NetBirdRoute::localHostNow(tool("echo '[1,2]'")));
    EXPECT_FALSE(NetBirdRoute::localHostNow((folder_ / "absent").string()));
    const auto notExecutable = folder_ / "plain";
    std::ofstream(notExecutable) << "#!/bin/sh\necho '" << valid << "'\n";
    EXPECT_FALSE(NetBirdRoute::localHostNow(notExecutable.string()));
    // More than 1 MiB of output.
    EXPECT_FALSE(NetBirdRoute::localHostNow(tool("head -c 1100000 /dev/zero | tr '\\0' ' '\necho '" + valid + "'")));
}

TEST_F(NetBirdToolTest, SlowClientIsStoppedAtTheTimeOut) {
    const auto start = uptimeNow();
    EXPECT_FALSE(NetBirdRoute::localHostNow(tool("sleep 30"), 0.5));
    // One that ignores SIGTERM and leaves a child holding the pipe is killed as well.
    EXPECT_FALSE(NetBirdRoute::localHostNow(tool("trap '' TERM\nsleep 30 &\nwhile :; do sleep 1; done"), 0.5));
    EXPECT_LT(uptimeNow() - start, 5.0);
}

}  // namespace
}  // namespace tandril
