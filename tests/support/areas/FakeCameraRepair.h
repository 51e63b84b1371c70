#pragma once
// The camera's repair as a test sets it: the action shown as set (the plain install, nothing
// running, unless set), and each start of the repair counted. Header only.
#include "app/facts/CameraRepair.h"

namespace tandril::test {

struct FakeCameraRepair final : CameraRepair {
    Action shown;
    int enables = 0;

    Action action() const override { return shown; }
    void enable() override { ++enables; }
};

}  // namespace tandril::test
