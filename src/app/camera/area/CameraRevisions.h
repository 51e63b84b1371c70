#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tandril {

// The camera revision a phone and this computer agreed in their manifests, for the areas that
// speak the camera to it: 1 for a phone without a known manifest (or none named). Main queue
// only.
class CameraRevisions {
public:
    virtual ~CameraRevisions() = default;

    virtual std::int64_t cameraRevision(const std::optional<std::string>& peerID) = 0;
};

}  // namespace tandril
