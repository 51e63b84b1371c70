#include "app/main/launch/MenuBarInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/common/Identifiers.h"
#include "platform/paths/Paths.h"

namespace tandril {

namespace {
std::string describe(MenuBarInstance::Failure failure, int error) {
    const std::string what = failure == MenuBarInstance::Failure::alreadyRunning ? "another instance holds the lock"
                                                                                 : "the lock file cannot be used";
    return error ? what + ": " + std::strerror(error) : what;
}
}  // namespace

MenuBarInstance::Error::Error(Failure failure, int error)
    : std::runtime_error(describe(failure, error)), failure_(failure), error_(error) {}

std::filesystem::path MenuBarInstance::defaultDirectory() {
    return paths::applicationSupport() / identifiers::developer(".corvane");
}

MenuBarInstance::MenuBarInstance(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    const auto path = directory / fileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) throw Error(Failure::storage, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        throw Error(error == EWOULDBLOCK ? Failure::alreadyRunning : Failure::storage, error);
    }
    descriptor_ = fd;
}

MenuBarInstance::~MenuBarInstance() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace tandril
