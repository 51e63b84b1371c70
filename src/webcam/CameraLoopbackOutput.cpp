#include "CameraLoopbackOutput.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "CameraContract.h"

namespace tandril {

namespace {

// "video12" → 12; nothing for any other name.
std::optional<unsigned long> videoNumber(const std::string& name) {
    if (name.rfind("video", 0) != 0 || name.size() == 5 || name.size() > 9) return std::nullopt;
    for (std::size_t i = 5; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    return std::stoul(name.substr(5));
}

int control(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

std::vector<std::filesystem::path> CameraLoopbackOutput::devices(const std::filesystem::path& module,
                                                                 const std::filesystem::path& dev) {
    std::error_code error;
    if (!std::filesystem::is_directory(module, error)) return {};
    std::vector<std::pair<unsigned long, std::filesystem::path>> found;
    for (const auto& entry : std::filesystem::directory_iterator(dev, error)) {
        const auto number = videoNumber(entry.path().filename().string());
        if (!number) continue;
        Fd fd(::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) continue;
        v4l2_capability capability{};
        if (control(fd.get(), VIDIOC_QUERYCAP, &capability) != 0) continue;
        const std::string name(reinterpret_cast<const char*>(capability.driver),
                               strnlen(reinterpret_cast<const char*>(capability.driver), sizeof capability.driver));
        if (name == driver) found.emplace_back(*number, entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> out;
    for (auto& [number, path] : found) out.push_back(std::move(path));
    return out;
}

std::unique_ptr<CameraLoopbackOutput> CameraLoopbackOutput::open(const std::filesystem::path& device) {
    Fd fd(::open(device.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return nullptr;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = CameraContract::width;
    format.fmt.pix.height = CameraContract::height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = CameraContract::width;
    format.fmt.pix.sizeimage = static_cast<std::uint32_t>(CameraContract::frameBytes);
    format.fmt.pix.colorspace = V4L2_COLORSPACE_REC709;
    if (control(fd.get(), VIDIOC_S_FMT, &format) != 0) return nullptr;
    // The device may settle on something else; only the camera's own format is written.
    if (format.fmt.pix.width != static_cast<std::uint32_t>(CameraContract::width) ||
        format.fmt.pix.height != static_cast<std::uint32_t>(CameraContract::height) ||
        format.fmt.pix.pixelformat != V4L2_PIX_FMT_NV12)
        return nullptr;
    return std::unique_ptr<CameraLoopbackOutput>(new CameraLoopbackOutput(std::move(fd), device));
}

bool CameraLoopbackOutput::write(std::span<const std::uint8_t> frame) {
    if (frame.size() != CameraContract::frameBytes) return false;
    ssize_t result;
    do {
        result = ::write(fd_.get(), frame.data(), frame.size());
    } while (result < 0 && errno == EINTR);
    if (result != static_cast<ssize_t>(frame.size())) return false;
    ++written_;
    return true;
}

}  // namespace tandril
