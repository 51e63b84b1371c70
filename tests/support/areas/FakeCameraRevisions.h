#pragma once
// The agreed camera revisions as a test sets them, per phone: 1 for a phone the test names none
// for, or for none named. Header only.
#include <map>

#include "app/camera/area/CameraRevisions.h"

namespace tandril::test {

struct FakeCameraRevisions final : CameraRevisions {
    std::map<std::string, std::int64_t> revisions;

    std::int64_t cameraRevision(const std::optional<std::string>& peerID) override {
        if (!peerID) return 1;
        const auto found = revisions.find(*peerID);
        return found == revisions.end() ? 1 : found->second;
    }
};

}  // namespace tandril::test
