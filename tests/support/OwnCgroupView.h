#pragma once
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

#include "platform/common/MicRingName.h"
#include "support/TempHome.h"

namespace tandril::test {

// While it lives, the calling thread and what it starts see the cgroups they are in as the root
// of a cgroup namespace of their own: in no login session's scope, wherever the tests were started
// (a runner started over ssh or on a text console sits in its session's scope). Processes' cgroups
// read on this thread are seen from that root too, so the test's children are in no session's scope.
class OwnCgroupView {
public:
    OwnCgroupView() : original_(::open("/proc/thread-self/ns/cgroup", O_RDONLY | O_CLOEXEC)) {
        entered_ = original_ >= 0 && ::unshare(CLONE_NEWCGROUP) == 0;
    }
    ~OwnCgroupView() {
        if (entered_) ::setns(original_, CLONE_NEWCGROUP);
        if (original_ >= 0) ::close(original_);
    }
    OwnCgroupView(const OwnCgroupView&) = delete;
    OwnCgroupView& operator=(const OwnCgroupView&) = delete;
    bool entered() const { return entered_; }

private:
    int original_;
    bool entered_ = false;
};

// Whether this thread sees itself in a login session's scope.
inline bool inLoginSessionScope() { return !micRingDetail::cgroupSession(readFile("/proc/thread-self/cgroup")).empty(); }

}  // namespace tandril::test
