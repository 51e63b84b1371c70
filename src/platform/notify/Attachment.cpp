#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/notify/NotificationCenter.h"

namespace tandril::notify {

std::optional<Attachment> makeAttachment(const std::string& identifier, const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::array<unsigned char, 8> head{};
    const auto got = ::read(fd, head.data(), head.size());
    ::close(fd);
    static constexpr unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const bool isPNG = got == 8 && std::memcmp(head.data(), png, 8) == 0;
    const bool isJPEG = got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    if (!isPNG && !isJPEG) return std::nullopt;
    return Attachment{identifier, file};
}

}  // namespace tandril::notify
