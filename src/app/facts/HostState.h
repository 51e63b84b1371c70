#pragma once
#include "platform/crypto/Uuid.h"

namespace tandril {

// What the rest of the app may know of this computer's state without seeing the sleep area:
// whether it or its screens sleep or the app is quitting, and the waking period work started in.
// Read only; main queue only.
class HostState {
public:
    virtual ~HostState() = default;

    virtual bool hostSleeping() const = 0;
    virtual bool displaySleeping() const = 0;
    virtual bool terminating() const = 0;
    // The current waking period, and whether work started in `generation` may go on.
    virtual Uuid sleepGeneration() const = 0;
    virtual bool accepts(const Uuid& generation) const = 0;
};

}  // namespace tandril
