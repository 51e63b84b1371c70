// The stores that keep what a person trusts, chose, received and installed, on an ext4 disk of the
// test's own that loses its power at a random moment while a writer in another process writes
// again and again. Mounted again, each store holds the old or the new content whole, never less:
// everything the writer was told was stored is there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/files/LocalFileDestination.h"
#include "app/updates/AppTree.h"
#include "platform/common/AtomicFile.h"
#include "platform/crypto/Crypto.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "support/Facility.h"
#include "support/LoopDisk.h"
#include "support/TempHome.h"
#include "trusted-store/AppKeychain.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {
namespace power_cut_test {

namespace fs = std::filesystem;

constexpr int cutsPerStore = 20;

// Runs `write(i)` for i = from, from + 1, ... in a child process, each one acknowledged once it
// returned true, and cuts the power at a random moment after the first acknowledgement. What was
// acknowledged, in order.
std::vector<int> writeUntilCut(test::LoopDisk& disk, int from, const std::function<bool(int)>& write, std::mt19937& random) {
    int acks[2];
    if (::pipe2(acks, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(acks[0]);
        // What the writer logs once the power is gone says only that its writes failed.
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
        for (int i = from;; ++i) {
            bool stored = false;
            try {
                stored = write(i);
            } catch (...) {
            }
            if (!stored || ::write(acks[1], &i, sizeof i) != sizeof i) break;
        }
        ::_exit(0);
    }
    ::close(acks[1]);
    pollfd first{acks[0], POLLIN, 0};
    (void)::poll(&first, 1, 20'000);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60'000)(random)));
    EXPECT_TRUE(disk.cut()) << disk.whyNot();
    if (child > 0) {
        ::kill(child, SIGKILL);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }
    // Acknowledgements sent just after the cut are of writes that were stored before it.
    std::vector<int> acknowledged;
    for (int i = 0;;) {
        const auto n = ::read(acks[0], &i, sizeof i);
        if (n < 0 && errno == EINTR) continue;
        if (n != sizeof i) break;
        acknowledged.push_back(i);
    }
    ::close(acks[0]);
    return acknowledged;
}

struct Store {
    const char* name;
    // Before the first cut, on the fresh disk.
    std::function<void(const fs::path& disk)> prepare;
    std::function<bool(const fs::path& disk, int i)> write;
    // After a remount: whether the store holds everything acknowledged so far, whole.
    std::function<void(const fs::path& disk, const std::vector<int>& acknowledged)> check;
};

std::string fingerprintOf(int i) { return toHex(crypto::sha256(asBytes(std::to_string(i)))); }

void useStoresOn(const fs::path& disk) {
    AppKeychain::useStoresForTesting(std::make_shared<FileKeychain>(disk / "keychain"),
                                     std::make_shared<FileKeychain>(disk / "keychain-file"), disk / "keychain-store");
}

std::string receivedContent(int i) {
    std::string text(48 * 1024, static_cast<char>('a' + i % 26));
    text += std::to_string(i);
    return text;
}

std::string executableOf(int build) { return "#!/bin/sh\n# build " + std::to_string(build) + "\n" + std::string(16 * 1024, '#'); }

void writeTree(const fs::path& tree, int build) {
    fs::create_directories(tree / "Contents/MacOS");
    std::ofstream(tree / "Contents/Info.json") << nlohmann::json{{"CFBundleVersion", std::to_string(build)}}.dump();
    std::ofstream(tree / "Contents/MacOS/Tandril") << executableOf(build);
    fs::permissions(tree / "Contents/MacOS/Tandril", fs::perms::owner_all);
}

std::vector<Store> stores() {
    return {
        {"trust",
         [](const fs::path&) {},
         [](const fs::path& disk, int i) {
             useStoresOn(disk);
             TrustedConnectionPeer phone;
             phone.fingerprint = fingerprintOf(i);
             phone.displayName = "Phone " + std::to_string(i);
             phone.modes = {1};
             (void)ProtectedConnectionStore().approve(phone);
             return true;
         },
         [identity = std::make_shared<Bytes>()](const fs::path& disk, const std::vector<int>& acknowledged) {
             useStoresOn(disk);
             ProtectedConnectionStore store;
             std::set<std::string> phones;
             try {
                 for (const auto& p : store.peers()) phones.insert(p.fingerprint);
             } catch (const std::exception& error) {
                 ADD_FAILURE() << "the trusted phones cannot be read: " << error.what();
                 return;
             }
             for (const int i : acknowledged) EXPECT_TRUE(phones.count(fingerprintOf(i))) << "phone " << i << " is missing";
             if (acknowledged.empty()) return;
             const auto raw = store.identity().rawRepresentation();
             const Bytes now(raw.view().begin(), raw.view().end());
             if (identity->empty()) *identity = now;
             EXPECT_EQ(now, *identity) << "the identity changed";
         }},
        {"settings",
         [](const fs::path&) {},
         [](const fs::path& disk, int i) {
             UserDefaults defaults("power.cut", std::make_shared<FileDefaultsStore>(disk / "settings"));
             return defaults.set("n", i).ok();
         },
         [](const fs::path& disk, const std::vector<int>& acknowledged) {
             const auto file = FileDefaultsStore(disk / "settings").fileFor("power.cut");
             if (acknowledged.empty() && !fs::exists(file)) return;
             const auto settings = nlohmann::json::parse(test::readFile(file), nullptr, false);
             ASSERT_TRUE(settings.is_object()) << "the settings file is not whole";
             ASSERT_TRUE(settings.contains("n") && settings["n"].is_number_integer());
             if (!acknowledged.empty()) {
                 EXPECT_GE(settings["n"].get<int>(), acknowledged.back()) << "an acknowledged save was lost";
             }
         }},
        {"a received file",
         [](const fs::path& disk) { fs::create_directories(disk / "received"); },
         [](const fs::path& disk, int i) {
             LocalFileDestination destination(disk / "received");
             const auto content = receivedContent(i);
             destination.begin();
             destination.append(asBytes(std::string_view(content).substr(0, 32 * 1024)));
             destination.append(asBytes(std::string_view(content).substr(32 * 1024)));
             const auto digest = crypto::sha256(asBytes(content));
             destination.verify(content.size(), Bytes(digest.begin(), digest.end()), [] {});
             destination.commit("file-" + std::to_string(i));
             return true;
         },
         [](const fs::path& disk, const std::vector<int>& acknowledged) {
             for (const int i : acknowledged)
                 EXPECT_TRUE(fs::exists(disk / "received" / ("file-" + std::to_string(i)))) << "received file " << i << " is missing";
             for (const auto& entry : fs::directory_iterator(disk / "received")) {
                 const auto name = entry.path().filename().string();
                 if (!name.starts_with("file-")) continue;
                 EXPECT_EQ(test::readFile(entry.path()), receivedContent(std::stoi(name.substr(5)))) << name << " is not whole";
             }
         }},
        {"an update",
         [](const fs::path& disk) {
             writeTree(disk / "apps" / "Tandril.app", 0);
             ASSERT_EQ(files::syncTree(disk / "apps"), 0);
         },
         [](const fs::path& disk, int i) {
             const AppTree tree(disk / "apps" / "Tandril.app");
             const auto staging = tree.makeStaging(nullptr);
             if (!staging) return false;
             writeTree(*staging / "Tandril.app", i);
             const bool swapped = tree.swap(*staging / "Tandril.app", nullptr);
             std::error_code ignored;
             fs::remove_all(*staging, ignored);
             return swapped;
         },
         [](const fs::path& disk, const std::vector<int>& acknowledged) {
             const auto root = disk / "apps" / "Tandril.app";
             const auto info = nlohmann::json::parse(test::readFile(AppTree::infoFile(root)), nullptr, false);
             ASSERT_TRUE(info.is_object() && info.contains("CFBundleVersion")) << "the installed app has no build settings";
             const int build = std::stoi(info["CFBundleVersion"].get<std::string>());
             EXPECT_GE(build, acknowledged.empty() ? 0 : acknowledged.back()) << "an acknowledged install was taken back";
             EXPECT_EQ(test::readFile(root / "Contents/MacOS/Tandril"), executableOf(build)) << "the installed app is not whole";
         }},
    };
}

// The disk is mounted where only the test and its writers see it: a mount namespace another
// program opens meanwhile copies the machine's mounts, and one holding the disk would keep its
// device, and the image the next cut writes again, alive.
TEST(PowerCut, TheDiskIsMountedOutOfReachOfOtherNamespaces) {
    const test::TempFolder folder("tandril-power-cut");
    // A thread of the test program that was there before the disk: it sees the machine's mounts.
    std::promise<void> mounted;
    auto outside = std::async(std::launch::async, [ready = mounted.get_future()]() mutable {
        ready.wait();
        return test::readFile("/proc/thread-self/mountinfo");
    });
    {
        test::LoopDisk disk(folder / "disk");
        mounted.set_value();
        if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
        const std::string there = " " + disk.path().string() + " ";
        EXPECT_NE(test::readFile("/proc/thread-self/mountinfo").find(there), std::string::npos) << "the test does not see its disk";
        EXPECT_EQ(outside.get().find(there), std::string::npos) << "the machine's mounts hold the disk";
    }
    EXPECT_EQ(test::readFile("/proc/thread-self/mountinfo").find(folder.path().string()), std::string::npos)
        << "the disk outlived its object";
}

// The device a mount point is mounted from, as this thread sees its mounts.
std::string deviceUnder(const fs::path& mountPoint) {
    std::istringstream lines(test::readFile("/proc/thread-self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        fields >> id >> parent >> numbers >> root >> point;
        if (point != mountPoint.string()) continue;
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source;
        rest >> type >> source;
        return source;
    }
    return {};
}

// What the next start finds is what the disk held at the cut: what reached the disk's image after
// it (the blocks the device still had to write out, which its last close writes) is not there.
TEST(PowerCut, NothingWrittenAfterTheCutReachesTheNextStart) {
    const test::TempFolder folder("tandril-power-cut");
    test::LoopDisk disk(folder / "disk");
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    const std::string device = deviceUnder(disk.path());
    ASSERT_FALSE(device.empty()) << "the disk is not mounted from a device";
    ASSERT_TRUE(disk.cut()) << disk.whyNot();
    // The disk's last block, written to the image under the device once the power went, as the
    // device's last close writes out what it still held.
    const std::string name = device.substr(device.rfind('/') + 1);
    std::string image = test::readFile("/sys/block/" + name + "/loop/backing_file");
    while (!image.empty() && image.back() == '\n') image.pop_back();
    ASSERT_FALSE(image.empty()) << device << " is not a loop device";
    const std::string late(4096, 'L');
    const off_t at = (off_t{64} << 20) - off_t(late.size());
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << image << ": " << std::strerror(errno);
        const bool wrote = ::pwrite(fd, late.data(), late.size(), at) == ssize_t(late.size()) && ::fsync(fd) == 0;
        ::close(fd);
        ASSERT_TRUE(wrote) << std::strerror(errno);
    }
    ASSERT_TRUE(disk.remount()) << disk.whyNot();
    const std::string again = deviceUnder(disk.path());
    ASSERT_FALSE(again.empty());
    std::string found(late.size(), '\0');
    const int fd = ::open(again.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << again << ": " << std::strerror(errno);
    const auto got = ::pread(fd, found.data(), found.size(), at);
    ::close(fd);
    ASSERT_EQ(got, ssize_t(found.size()));
    EXPECT_NE(found, late) << "a block written after the cut reached the next start";
}

// The cut loses what a real loss of power loses: a file made and written but never flushed is not
// there whole at the next start (a cut that first wrote everything out would test nothing).
TEST(PowerCut, WhatWasNeverFlushedIsNotThereAfterTheCut) {
    const test::TempFolder folder("tandril-power-cut");
    test::LoopDisk disk(folder / "disk");
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    {
        // What the disk held so far is on it: the file below is all the cut may lose.
        const int fd = ::open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const bool synced = ::syncfs(fd) == 0;
        ::close(fd);
        ASSERT_TRUE(synced) << std::strerror(errno);
    }
    const fs::path file = disk.path() / "never-flushed";
    const std::string bytes(1 << 16, 'U');
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_TRUE(disk.cut()) << disk.whyNot();
    ASSERT_TRUE(disk.remount()) << disk.whyNot();
    std::error_code error;
    const bool whole = fs::exists(file, error) && test::readFile(file) == bytes;
    EXPECT_FALSE(whole) << "a file never flushed was kept through the cut";
}

TEST(PowerCut, EveryStoreKeepsWhatItAcknowledgedWhole) {
    const test::TempFolder folder("tandril-power-cut");
    test::LoopDisk disk(folder / "disk");
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    const auto seed = std::random_device{}();
    std::printf("cut moments seeded with %u\n", seed);
    std::mt19937 random(seed);
    for (const auto& store : stores()) {
        SCOPED_TRACE(store.name);
        const auto home = disk.path() / store.name;
        fs::create_directories(home);
        store.prepare(home);
        ::sync();
        std::vector<int> acknowledged;
        int round = 0;
        for (; round < cutsPerStore && !::testing::Test::HasFatalFailure(); ++round) {
            const auto now = writeUntilCut(disk, (round + 1) * 100'000, [&](int i) { return store.write(home, i); }, random);
            acknowledged.insert(acknowledged.end(), now.begin(), now.end());
            ASSERT_TRUE(disk.remount()) << "the disk did not mount again after cut " << round + 1 << ": " << disk.whyNot();
            store.check(home, acknowledged);
        }
        AppKeychain::useStoresForTesting(nullptr, nullptr);
        std::printf("%s: %d power cuts, %zu writes acknowledged\n", store.name, round, acknowledged.size());
    }
}

}  // namespace power_cut_test
}  // namespace tandril
