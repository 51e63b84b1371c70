#include "mirror/media/MirrorDecodePriority.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/common/Identifiers.h"
#include "platform/log/Log.h"
#include "platform/realtime/RealtimeBroker.h"

namespace tandril::mirror {

namespace {

// Never destroyed: the broker's answers are logged on its own thread, which may still be waiting
// when the program's statics go at exit.
const Logger& priorityLog() {
    static const Logger* const logger = new Logger(identifiers::developer(".corvane"), "mirror");
    return *logger;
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

bool realTime(int thread) {
    const int policy = sched_getscheduler(thread);
    return policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER && (policy & ~SCHED_RESET_ON_FORK) != SCHED_BATCH &&
           (policy & ~SCHED_RESET_ON_FORK) != SCHED_IDLE;
}

// A thread's name; a new thread starts with the name of the thread that started it.
std::string nameOf(int thread) {
    char name[32] = {};
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/comm";
    if (FILE* comm = std::fopen(path.c_str(), "r")) {
        if (!std::fgets(name, sizeof name, comm)) name[0] = 0;
        std::fclose(comm);
    }
    name[std::strcspn(name, "\n")] = 0;
    return name;
}

// Real-time threads of the process, and those asked of the broker: always fewer than processors,
// so one processor stays for the desktop whatever the stream asks of the decoder.
bool roomForAnother() {
    // A thread the broker has just raised is real-time and may still wait for its answer: once.
    std::set<pid_t> held = RealtimeRequests::shared().waiting();
    for (int thread : threadsOfThisProcess())
        if (realTime(thread)) held.insert(static_cast<pid_t>(thread));
    return static_cast<int>(held.size()) + 1 < usableProcessors();
}

// This thread asked to be raised (directly or through the broker), so the threads it starts are too.
thread_local bool raisedWorker = false;

void refusedByBroker(const std::string& why) { priorityLog().notice("decoding at normal scheduling: real-time refused, " + why); }
void outputRefusedByBroker(const std::string& why) {
    priorityLog().notice("sound output at normal scheduling: real-time refused, " + why);
}

// Set directly (privileged, or within an RLIMIT_RTPRIO allowance), or else asked of the broker
// off this thread; true when set here and now.
bool raise(int thread, void (*refused)(const std::string&) = refusedByBroker) {
    sched_param param{};
    param.sched_priority = lowestLevel();
    // With the reset flag, so what the thread starts is raised only within the budget.
    if (sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return true;
    RealtimeRequests::shared().ask(static_cast<pid_t>(thread), lowestLevel(), refused);
    return false;
}

}  // namespace

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool raiseDecodingThread() {
    // Said of the machine, not of a build that never raises (one under the thread checker).
    if (!realtimeSchedulingSurvivable) return false;
    if (!boundRealtimeRunTime(decodingRunTimeMicroseconds)) {
        priorityLog().notice("decoding at normal scheduling: RLIMIT_RTTIME cannot be set");
        return false;
    }
    if (!roomForAnother()) return false;
    raisedWorker = true;
    return raise(static_cast<int>(::gettid()));
}

bool raiseOutputThread() {
    if (!realtimeSchedulingSurvivable) return false;
    if (!boundRealtimeRunTime(decodingRunTimeMicroseconds)) {
        priorityLog().notice("sound output at normal scheduling: RLIMIT_RTTIME cannot be set");
        return false;
    }
    if (!roomForAnother()) return false;
    return raise(static_cast<int>(::gettid()), outputRefusedByBroker);
}

bool noteRealtimeOverrun() {
    static std::atomic<bool> told{false};
    if (realtimeOverruns() == 0 || told.exchange(true)) return false;
    priorityLog().notice("a decoding thread ran " + std::to_string(decodingRunTimeMicroseconds / 2000) +
                         " ms without a pause at real-time level and was dropped to normal scheduling");
    return true;
}

InheritedDecodingLevel::InheritedDecodingLevel() {
    needed_ = raisedWorker;
    if (needed_) before_ = threadsOfThisProcess();
}

InheritedDecodingLevel::~InheritedDecodingLevel() {
    if (!needed_) return;
    // Another thread of the process may start one meanwhile (the broker's bus connection starts its
    // worker on the first request): only those named as this one, so started by it, are raised, and
    // only those still normal.
    const std::string starter = nameOf(static_cast<int>(::gettid()));
    for (int thread : threadsOfThisProcess()) {
        if (before_.count(thread) || realTime(thread) || nameOf(thread) != starter) continue;
        if (!roomForAnother()) return;
        raise(thread);
    }
}

}  // namespace tandril::mirror
