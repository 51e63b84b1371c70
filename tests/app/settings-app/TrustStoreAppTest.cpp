// The person's identity and phones in the real app while the trust store's main folder misbehaves:
// linked to a folder of theirs elsewhere, holding a probe item of garbage or a trust file that cannot
// be read, owned by another user, or on a data disk that is full at launch and freed before the
// machine wakes. Whatever it was,
// across relaunches the identity and the phones are those seeded, nothing is made afresh in the
// second store, and the pairing window says the store cannot be used where it cannot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/local-link/LocalRouteState.h"
#include "platform/paths/Paths.h"
#include "support/Facility.h"
#include "support/SmallDisk.h"
#include "support/app/AppOnDisplay.h"
#include "support/app/QrReader.h"
#include "SettingsDesk.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/FakeLogind.h"
#include "trusted-store/AppKeychain.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace trust_store_app_test {

namespace fs = std::filesystem;
using Node = test::AppOnDisplay::Node;

// What the pairing window says in place of a code when the store cannot be opened.
constexpr const char* storeUnavailable =
    "Local pairing could not open protected device storage or start networking. Your saved identity has not been "
    "reset.";

struct Trust {
    Bytes identity;
    std::vector<std::string> phones;
    bool operator==(const Trust&) const = default;
};

Bytes rawOf(const crypto::P256SigningKey& key) {
    const auto raw = key.rawRepresentation();
    return Bytes(raw.view().begin(), raw.view().end());
}

TrustedConnectionPeer phone(char digit) {
    TrustedConnectionPeer p;
    p.fingerprint = std::string(64, digit);
    p.displayName = std::string("Phone ") + digit;
    p.modes = {1};
    return p;
}

// The identity and the phones as a fresh start of the store reads them from the HOME's folders.
Trust stored() {
    AppKeychain::useStoresForTesting(nullptr, nullptr);
    ProtectedConnectionStore store;
    Trust trust;
    for (const auto& p : store.loadPeers().peers) trust.phones.push_back(p.fingerprint);
    trust.identity = rawOf(store.identity());
    return trust;
}

enum class Shown { code, unavailable, nothing };
const char* nameOf(Shown shown) {
    return shown == Shown::code ? "a pairing code" : shown == Shown::unavailable ? "the unavailable text" : "nothing";
}

class TrustStoreInTheApp : public ::testing::Test {
protected:
    void TearDown() override { AppKeychain::useStoresForTesting(nullptr, nullptr); }

    void seed() {
        AppKeychain::useStoresForTesting(nullptr, nullptr);
        ProtectedConnectionStore store;
        seeded.identity = rawOf(store.identity());
        for (const char digit : {'a', 'b'}) {
            (void)store.approve(phone(digit));
            seeded.phones.push_back(phone(digit).fingerprint);
        }
        ASSERT_EQ(stored(), seeded);
    }
    static fs::path tandrilData() { return paths::applicationSupport() / "tandril"; }
    static fs::path mainFolder() { return tandrilData() / "keychain"; }
    static fs::path secondFolder() { return tandrilData() / "keychain-file"; }

    // Opens the pairing window from the device menu and waits for a code or the sentence in its
    // place.
    Shown pairingWindow() {
        const auto start = std::chrono::steady_clock::now();
        if (!desk.clickMenuButton([](const std::string& name) { return name == "Show Pairing QR"; })) return Shown::nothing;
        Shown shown = Shown::nothing;
        (void)test::eventually(
            [&] {
                if (!test::readQrCodes(desk.display.screenshot()).empty()) shown = Shown::code;
                else if (desk.waitForShown([&](const Node& n) { return n.name == unavailableText || n.text == unavailableText; }, 1))
                    shown = Shown::unavailable;
                return shown != Shown::nothing;
            },
            40);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (shown == Shown::nothing) {
            // What showed instead, for the person reading the failure.
            for (const auto& n : desk.a11y.snapshot(desk.app().pid()))
                if (n.showing && !n.name.empty()) std::cout << "  showing: " << n.role << " \"" << n.name << "\"" << std::endl;
        }
        return shown;
    }
    // Closes the pairing window with Escape, as a person would, so the next look opens it afresh.
    void closePairingWindow() {
        ASSERT_TRUE(desk.xdo.focusWindow("Pair Android"));
        ASSERT_TRUE(desk.xdo.key("Escape"));
        ASSERT_TRUE(test::eventually([&] { return !desk.waitForWindow("Pair Android", 1); })) << "the pairing window stayed";
    }
    // One run of the app: what its pairing window shows, then a clean quit; each run is measured.
    Shown run(const std::string& when, const std::map<std::string, std::string>& extra = {}) {
        if (!desk.launch({}, extra)) return Shown::nothing;
        const auto shown = pairingWindow();
        measure(when, shown);
        EXPECT_TRUE(desk.app().terminate()) << when;
        return shown;
    }
    void measure(const std::string& when, Shown shown) {
        std::error_code ignored;
        std::cout << "[measure] " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << " / " << when
                  << ": pairing shows " << nameOf(shown) << " after " << seconds << " s; second store "
                  << (fs::exists(secondFolder(), ignored) ? "made" : "absent") << std::endl;
    }
    // After every run: the seeded trust, nothing in the second store, no record sending items there.
    void expectSeeded(const std::string& when) {
        EXPECT_FALSE(fs::exists(secondFolder())) << when << ": items went to the second store";
        EXPECT_NE(test::readFile(tandrilData() / "keychain-store"), "keychain-file\n") << when;
        const auto now = stored();
        EXPECT_EQ(now.identity, seeded.identity) << when << ": the identity changed";
        EXPECT_EQ(now.phones, seeded.phones) << when << ": the phones changed";
    }

    test::AppOnDisplay desk;
    Trust seeded;
    double seconds = 0;
    // The sentence the pairing window shows in place of a code.
    std::string unavailableText = storeUnavailable;
};

TEST_F(TrustStoreInTheApp, AMainFolderLinkedToAFolderOfTheirsElsewhereIsUsed) {
    seed();
    const auto moved = desk.home.root() / "other-disk" / "keychain";
    fs::create_directories(moved.parent_path());
    fs::rename(mainFolder(), moved);
    fs::create_directory_symlink(moved, mainFolder());
    EXPECT_EQ(run("first launch"), Shown::code);
    expectSeeded("after the first launch");
    EXPECT_EQ(run("relaunch"), Shown::code);
    expectSeeded("after the relaunch");
    EXPECT_TRUE(fs::is_symlink(mainFolder()));
}

TEST_F(TrustStoreInTheApp, AProbeItemOfGarbageLeavesTheStoreInUse) {
    seed();
    std::ofstream(FileKeychain().location(AppKeychain::probeService()), std::ios::binary) << "\x01garbage";
    EXPECT_EQ(run("first launch"), Shown::code);
    expectSeeded("after the first launch");
    EXPECT_EQ(run("relaunch"), Shown::code);
    expectSeeded("after the relaunch");
}

// A trust file that cannot be read is kept as it is, and the pairing window says where it is and
// that moving it aside starts afresh; once moved, the next launch pairs with a new identity.
TEST_F(TrustStoreInTheApp, ATrustFileThatCannotBeReadIsKeptAndThePairingWindowSaysWhereItIs) {
    seed();
    const auto file = ProtectedConnectionStore().location();
    const std::string garbage = "{ not a trust file";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << garbage;
    unavailableText = LocalRouteState::trustFileUnreadable(file);
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        ASSERT_TRUE(desk.launch({}, {{"QT_SCALE_FACTOR", scale}}));
        EXPECT_EQ(pairingWindow(), Shown::unavailable);
        (void)desk.xdo.key("Escape");  // the device menu goes, as a person closes it, and the window shows
        test::shoot(desk, std::string("pairing-trust-file-unreadable-") + scale + "x");
        EXPECT_TRUE(desk.app().terminate());
    }
    EXPECT_EQ(test::readFile(file), garbage) << "the trust file was changed";
    EXPECT_FALSE(fs::exists(secondFolder()));

    fs::rename(file, file + ".aside");
    EXPECT_EQ(run("launch with the file moved aside"), Shown::code);
    EXPECT_NE(stored().identity, seeded.identity);
    EXPECT_EQ(test::readFile(file + ".aside"), garbage);
}

// A trust folder the person made read-only stays so: nothing is made in it or elsewhere, and the
// pairing window says which folder cannot be written.
TEST_F(TrustStoreInTheApp, AReadOnlyTrustFolderIsNotWidenedAndThePairingWindowSaysSo) {
    fs::create_directories(mainFolder());
    ASSERT_EQ(::chmod(mainFolder().c_str(), 0500), 0);
    unavailableText = LocalRouteState::trustFolderReadOnly(mainFolder().string());
    EXPECT_EQ(run("launch"), Shown::unavailable);
    struct stat info {};
    ASSERT_EQ(::stat(mainFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0500u) << "the folder was widened";
    EXPECT_TRUE(fs::is_empty(mainFolder()));
    EXPECT_FALSE(fs::exists(secondFolder()));
    ASSERT_EQ(::chmod(mainFolder().c_str(), 0700), 0);
    EXPECT_EQ(run("launch once it is writable"), Shown::code);
}

TEST_F(TrustStoreInTheApp, AMainFolderOfAnotherUserIsNeitherUsedNorReplaced) {
    if (::geteuid() != 0) TANDRIL_NEEDS_FACILITY("only root can give the folder to another user");
    seed();
    ASSERT_EQ(::chown(mainFolder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(run("first launch"), Shown::unavailable);
    EXPECT_EQ(run("relaunch"), Shown::unavailable);
    struct stat info {};
    ASSERT_EQ(::stat(mainFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u) << "the app took the folder over";
    ASSERT_EQ(::chown(mainFolder().c_str(), ::geteuid(), ::getegid()), 0);
    expectSeeded("once the folder is theirs again");
    EXPECT_EQ(run("launch once it is theirs"), Shown::code);
    expectSeeded("after that launch");
}

TEST_F(TrustStoreInTheApp, AFullDataDiskAtLaunchPassesOnceFreedAndTheMachineWakes) {
    test::SmallDisk disk(desk.home.data(), 1 << 20);
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    seed();
    ASSERT_TRUE(disk.fill());
    // The session manager that tells the app of sleep and wake, on a system bus of the test's own.
    test::PrivateBus systemBus;
    test::FakeLogind logind(systemBus.address());
    const std::map<std::string, std::string> extra{{"DBUS_SYSTEM_BUS_ADDRESS", systemBus.address()}};
    ASSERT_TRUE(desk.launch({}, extra));
    const auto atLaunch = pairingWindow();
    measure("launch on the full disk", atLaunch);
    // Reading needs no room: the seeded trust is there, though a new phone could not be kept.
    EXPECT_EQ(atLaunch, Shown::code);
    expectSeeded("on the full disk");
    closePairingWindow();

    // Room again; the same process starts the store again as the machine wakes.
    disk.free();
    ASSERT_TRUE(test::eventually([&] { return !logind.taken().empty(); })) << "the app never asked to be told of sleep";
    const auto port = desk.app().listeningPort();
    ASSERT_TRUE(port);
    const auto listening = [&] {
        const auto ports = desk.app().listeningPorts();
        return std::find(ports.begin(), ports.end(), *port) != ports.end();
    };
    logind.prepareForSleep(true);
    ASSERT_TRUE(test::eventually([&] { return !listening(); })) << "the app never went to sleep";
    logind.prepareForSleep(false);
    ASSERT_TRUE(desk.app().listeningPort()) << "the app's listener never came back on wake";
    const auto afterWake = pairingWindow();
    measure("after the wake", afterWake);
    EXPECT_EQ(afterWake, Shown::code);
    EXPECT_TRUE(desk.app().terminate());
    expectSeeded("after the wake");
    EXPECT_EQ(run("relaunch", extra), Shown::code);
    expectSeeded("after the relaunch");
}

}  // namespace trust_store_app_test
}  // namespace tandril
