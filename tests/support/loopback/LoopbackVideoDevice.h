#pragma once
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/Fd.h"
#include "support/TempHome.h"

namespace tandril::test {

// A stand-in for a device of the kernel's loopback video module, where the module cannot be
// loaded: a folder served over FUSE that holds one file, "video0", which answers as the module's
// devices do what the camera's loopback output asks: VIDIOC_QUERYCAP with the driver's name,
// VIDIOC_S_FMT for a video output (NV12 kept as asked, other formats refused), whole frames
// written, and the newest one read back from the start by any reader.
//
//   LoopbackVideoDevice device;
//   if (!device.ok()) TANDRIL_NEEDS_FACILITY(device.failure());
//   CameraLoopbackOutput::devices(device.module(), device.folder());  // {device.folder() / "video0"}
//
// Mounting FUSE needs root (or CAP_SYS_ADMIN) and /dev/fuse. The folder goes with the object.
class LoopbackVideoDevice {
public:
    LoopbackVideoDevice();
    ~LoopbackVideoDevice();
    LoopbackVideoDevice(const LoopbackVideoDevice&) = delete;
    LoopbackVideoDevice& operator=(const LoopbackVideoDevice&) = delete;

    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // The folder of devices (in place of /dev), and one standing for the loaded module's.
    std::filesystem::path folder() const { return root_ / "dev"; }
    std::filesystem::path module() const { return root_ / "module"; }
    // Frames written whole so far, and formats set.
    int frames() const { return frames_; }
    int formats() const { return formats_; }

private:
    void serve();
    void answer(std::vector<std::uint8_t>& request);

    TempFolder root_{"loopback-video"};
    std::string failure_;
    Fd fuse_;
    Fd stop_;
    bool mounted_ = false;
    std::thread server_;
    std::mutex lock_;
    std::vector<std::uint8_t> pending_, newest_;
    std::size_t frameBytes_ = 0;  // as the format set
    std::atomic<int> frames_{0}, formats_{0};
};

}  // namespace tandril::test
