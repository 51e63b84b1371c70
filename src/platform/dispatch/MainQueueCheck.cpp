#include "platform/dispatch/MainQueueCheck.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Queue.h"

namespace tandril {

bool mainQueueChecksEnabled() {
#ifdef TANDRIL_MAIN_QUEUE_CHECKS
    return true;
#else
    return false;
#endif
}

void requireMainQueue([[maybe_unused]] const Queue& queue, [[maybe_unused]] CallerSite caller) {
#ifdef TANDRIL_MAIN_QUEUE_CHECKS
    if (queue.isCurrent()) return;
    std::fprintf(stderr, "%s called off its main queue \"%s\" (%s:%u)\n", caller.function_name(),
                 queue.label().c_str(), caller.file_name(), static_cast<unsigned>(caller.line()));
    std::fflush(stderr);
    std::abort();
#endif
}

}  // namespace tandril
