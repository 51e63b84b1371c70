#include "mirror/media/MirrorDecodePriority.h"

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/common/Identifiers.h"
#include "platform/log/Log.h"
#include "platform/realtime/RealtimeBroker.h"

namespace tandril::mirror {

namespace {

const Logger& priorityLog() {
    static const Logger logger(identifiers::developer(".corvane"), "mirror");
    return logger;
}

int lowestLevel() { return sched_get_priority_min(SCHED_RR); }

std::set<int> threadsOfThisProcess() {
    std::set<int> threads;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        try {
            threads.insert(std::stoi(entry.path().filename().string()));
        } catch (const std::exception&) {
        }
    }
    return threads;
}

}  // namespace

bool raiseDecodingThread() {
    // Not with SCHED_RESET_ON_FORK: the kernel applies it to new threads too, and the decoder's
    // threads must inherit the level. On Linux, pid 0 names the calling thread, not the process.
    sched_param param{};
    param.sched_priority = lowestLevel();
    if (sched_setscheduler(0, SCHED_RR, &param) == 0) return true;
    // The bus connection's own worker starts here, before the level, and ends with the broker.
    const auto refused = RealtimeBroker::onSystemBus().raise(static_cast<pid_t>(::gettid()), lowestLevel());
    if (refused) {
        priorityLog().notice("decoding at normal scheduling: real-time refused, " + *refused);
        return false;
    }
    return true;
}

InheritedDecodingLevel::InheritedDecodingLevel() {
    // Only a level that came with SCHED_RESET_ON_FORK fails to pass on.
    const int policy = sched_getscheduler(0);
    needed_ = policy >= 0 && (policy & SCHED_RESET_ON_FORK) && (policy & ~SCHED_RESET_ON_FORK) == SCHED_RR;
    if (needed_) before_ = threadsOfThisProcess();
}

InheritedDecodingLevel::~InheritedDecodingLevel() {
    if (!needed_) return;
    std::set<int> started;
    // Another thread of the process may start one meanwhile; only those still normal are asked for.
    for (int thread : threadsOfThisProcess())
        if (!before_.count(thread) && sched_getscheduler(thread) == SCHED_OTHER) started.insert(thread);
    if (started.empty()) return;
    const auto broker = RealtimeBroker::onSystemBus();
    for (int thread : started) {
        if (const auto refused = broker.raise(thread, lowestLevel())) {
            priorityLog().notice("a decoding thread runs at normal scheduling: " + *refused);
            return;
        }
    }
}

}  // namespace tandril::mirror
