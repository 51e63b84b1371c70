#pragma once
// The camera switches as a test sets them: every switch on but those named off, and the phones'
// camera readiness as set. Header only.
#include <set>

#include "app/camera/area/CameraSwitchFacts.h"

namespace tandril::test {

struct FakeCameraSwitchFacts final : CameraSwitchFacts {
    std::set<std::string> off;
    std::map<std::string, CameraReadiness> readinessByID;

    bool switchOn(const std::string& id) const override { return !off.contains(id); }
    std::map<std::string, CameraReadiness> readiness() const override { return readinessByID; }
};

}  // namespace tandril::test
