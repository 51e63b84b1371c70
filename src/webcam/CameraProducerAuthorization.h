#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/crypto/Uuid.h"

namespace tandril {

// The admitted producer of a sink: the client id and the process that proved to be the app. A
// process that exits, or whose pid comes to run another program, is no longer valid.
class CameraProducerIdentity {
public:
    struct Process {
        pid_t pid = 0;
        std::string executable;
        std::uint64_t startTime = 0;  // clock ticks after boot, from /proc/PID/stat
    };
    CameraProducerIdentity(Uuid clientID, std::optional<Process> process)
        : clientID_(clientID), process_(std::move(process)) {}

    const Uuid& clientID() const { return clientID_; }
    const std::optional<Process>& process() const { return process_; }
    // Re-checked at every call: the process still runs the same executable since the same start.
    bool isValid() const;

private:
    Uuid clientID_;
    std::optional<Process> process_;
};

// Who may feed the virtual camera: a process of this user running the app executable the build
// names. The pid comes from the sound server's own record of the client, never from the client.
class CameraProducerAuthorization {
public:
    explicit CameraProducerAuthorization(std::string producerExecutable, uid_t uid = ::getuid())
        : producerExecutable_(std::move(producerExecutable)), uid_(uid) {}

    // The producer setting beside the camera program: the first line of
    // "<directory of this executable>/producer", else nothing configured.
    static CameraProducerAuthorization configured();

    const std::string& producerExecutable() const { return producerExecutable_; }

    // Writes one producer log line per decision; nothing when refused.
    std::shared_ptr<const CameraProducerIdentity> authorize(const Uuid& clientID, pid_t pid) const;

    static std::optional<std::string> executablePath(pid_t pid);
    static std::optional<std::uint64_t> startTime(pid_t pid);
    static std::optional<uid_t> owner(pid_t pid);

private:
    std::string producerExecutable_;
    uid_t uid_;
};

}  // namespace tandril
