#include "mirror/media/MirrorDecodePriority.h"

#include <sched.h>

namespace tandril::mirror {

bool raiseDecodingThread() {
    // Not with SCHED_RESET_ON_FORK: the kernel applies it to new threads too, and the decoder's
    // threads must inherit the level. On Linux, pid 0 names the calling thread, not the process.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    return sched_setscheduler(0, SCHED_RR, &param) == 0;
}

}  // namespace tandril::mirror
