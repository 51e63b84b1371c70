#pragma once
// This computer's state as a test sets it: awake with its screens on, not quitting, one waking period that every
// generation is accepted in unless the test says otherwise. Header only.
#include "app/facts/HostState.h"

namespace tandril::test {

struct FakeHostState final : HostState {
    bool sleeping = false;
    bool screensAsleep = false;
    bool quitting = false;
    Uuid generation;
    bool acceptsAll = true;

    bool hostSleeping() const override { return sleeping; }
    bool displaySleeping() const override { return screensAsleep; }
    bool terminating() const override { return quitting; }
    Uuid sleepGeneration() const override { return generation; }
    bool accepts(const Uuid& asked) const override { return acceptsAll || asked == generation; }
};

}  // namespace tandril::test
