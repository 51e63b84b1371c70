#include "platform/common/DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace tandril {

std::size_t descriptorLimit(std::size_t fallback) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return fallback;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t raiseDescriptorLimit(std::size_t most) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return descriptorLimit();
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(most));
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return descriptorLimit();
}

}  // namespace tandril
