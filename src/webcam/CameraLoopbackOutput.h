#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/common/Fd.h"

namespace tandril {

// A video loopback device of the kernel's loopback video module, written as a second output of a
// virtual camera device: the same NV12 1280×720 frames its source stream sends, for programs that
// read cameras only as video devices.
class CameraLoopbackOutput {
public:
    static constexpr const char* driver = "v4l2 loopback";

    // The loopback devices under `dev`, by number; none while the module is not loaded.
    static std::vector<std::filesystem::path> devices(const std::filesystem::path& module = "/sys/module/v4l2loopback",
                                                      const std::filesystem::path& dev = "/dev");
    // Opens the device as an output of the camera's one format; nothing when it refuses.
    static std::unique_ptr<CameraLoopbackOutput> open(const std::filesystem::path& device);

    // One whole frame; false when it is not one or the device did not take it now (dropped).
    bool write(std::span<const std::uint8_t> frame);
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t written() const { return written_; }

private:
    CameraLoopbackOutput(Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    Fd fd_;
    std::filesystem::path path_;
    std::uint64_t written_ = 0;
};

}  // namespace tandril
