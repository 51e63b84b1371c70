#include "platform/paths/MicRingPlace.h"

#include "platform/paths/Paths.h"

namespace tandril::paths {

std::filesystem::path micRingPath(const std::string& name) {
    return temporaryDirectory() / (name.empty() || name.front() != '/' ? name : name.substr(1));
}

}  // namespace tandril::paths
