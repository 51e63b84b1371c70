#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <vector>

#include "platform/common/Fd.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/loopback/LoopbackVideoDevice.h"
#include "webcam/CameraContract.h"
#include "webcam/CameraLoopbackOutput.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;

TEST(CameraLoopbackOutput, OnlyLoopbackDevicesOfALoadedModuleAreListed) {
    test::TempFolder root;
    const fs::path module = root / "module", dev = root / "dev";
    fs::create_directories(dev);
    for (const char* name : {"video0", "video12", "videox", "null"}) std::ofstream(dev / name) << "x";
    // Without the module nothing is looked at; with it, files that answer no capability query are
    // not loopback devices.
    EXPECT_TRUE(CameraLoopbackOutput::devices(module, dev).empty());
    fs::create_directories(module);
    EXPECT_TRUE(CameraLoopbackOutput::devices(module, dev).empty());
    EXPECT_FALSE(CameraLoopbackOutput::open(dev / "video0"));
}

// On a device of the loopback video module where one is loaded (the tests never load it), else on
// a stand-in that answers as the module's devices do.
TEST(CameraLoopbackOutput, FramesWrittenAreReadBackFromTheDevice) {
    std::optional<test::LoopbackVideoDevice> standIn;
    auto devices = CameraLoopbackOutput::devices();
    if (devices.empty()) {
        standIn.emplace();
        if (!standIn->ok()) TANDRIL_NEEDS_FACILITY(standIn->failure());
        devices = CameraLoopbackOutput::devices(standIn->module(), standIn->folder());
        ASSERT_EQ(devices, std::vector<std::filesystem::path>{standIn->folder() / "video0"});
    }
    auto output = CameraLoopbackOutput::open(devices.front());
    if (!output && !standIn) TANDRIL_NEEDS_FACILITY("the loopback device is in use");
    ASSERT_TRUE(output);
    EXPECT_FALSE(output->write(std::vector<std::uint8_t>(100, 1)));
    std::vector<std::uint8_t> frame(CameraContract::frameBytes);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(output->write(frame));
    Fd reader(::open(devices.front().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    ASSERT_TRUE(output->write(frame));
    pollfd ready{reader.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    std::vector<std::uint8_t> read(CameraContract::frameBytes);
    ASSERT_EQ(::read(reader.get(), read.data(), read.size()), static_cast<ssize_t>(read.size()));
    EXPECT_EQ(read, frame);
    EXPECT_EQ(output->written(), 2u);
    if (standIn) {
        EXPECT_EQ(standIn->formats(), 1);
        EXPECT_EQ(standIn->frames(), 2);
    }
}

}  // namespace
}  // namespace tandril
