#include "CameraProducerAuthorization.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/common/Identifiers.h"
#include "platform/log/Log.h"

namespace tandril {

namespace {

const Logger& producerLog() {
    static const Logger log(identifiers::appIdentifier() + ".camera", "producer");
    return log;
}

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

}  // namespace

bool CameraProducerIdentity::isValid() const {
    if (!process_) return true;
    return CameraProducerAuthorization::executablePath(process_->pid) == process_->executable &&
           CameraProducerAuthorization::startTime(process_->pid) == process_->startTime;
}

CameraProducerAuthorization CameraProducerAuthorization::configured() {
    std::string setting;
    if (const auto self = executablePath(::getpid())) {
        const auto slash = self->rfind('/');
        std::ifstream file(self->substr(0, slash + 1) + "producer");
        std::getline(file, setting);
    }
    return CameraProducerAuthorization(setting);
}

std::optional<std::string> CameraProducerAuthorization::executablePath(pid_t pid) {
    if (pid < 1) return std::nullopt;
    char buffer[4096] = {};
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<std::uint64_t> CameraProducerAuthorization::startTime(pid_t pid) {
    if (pid < 1) return std::nullopt;
    std::ifstream file(procPath(pid, "stat"));
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {  // starttime is field 22
        if (!(fields >> field)) return std::nullopt;
    }
    try {
        return std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<uid_t> CameraProducerAuthorization::owner(pid_t pid) {
    struct stat info {};
    if (pid < 1 || ::stat(procPath(pid, "").c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

std::shared_ptr<const CameraProducerIdentity> CameraProducerAuthorization::authorize(const Uuid& clientID,
                                                                                     pid_t pid) const {
    const auto& log = producerLog();
    if (producerExecutable_.empty() || producerExecutable_.front() != '/') {
        log.error("refused: extension producer identity is not configured");
        return nullptr;
    }
    if (pid < 1) {
        log.error("refused: no client process");
        return nullptr;
    }
    const std::string id = std::to_string(pid);
    const auto start = startTime(pid);
    const auto path = executablePath(pid);
    const auto uid = owner(pid);
    if (!path || !start || !uid) {
        log.error("refused pid " + id + ": unknown path is not the Tandril app");
        return nullptr;
    }
    if (*uid != uid_) {
        log.error("refused pid " + id + ": runs as uid " + std::to_string(*uid) + ", not " + std::to_string(uid_));
        return nullptr;
    }
    if (*path != producerExecutable_) {
        log.error("refused pid " + id + ": " + *path + " is not the Tandril app " + producerExecutable_);
        return nullptr;
    }
    // Read the start time again: a pid reused between the two reads would change it.
    if (startTime(pid) != start) {
        log.error("refused pid " + id + ": the process changed while it was checked");
        return nullptr;
    }
    log.notice("admitted pid " + id + ": " + *path);
    return std::make_shared<const CameraProducerIdentity>(
        clientID, CameraProducerIdentity::Process{pid, *path, *start});
}

}  // namespace tandril
