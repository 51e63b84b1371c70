#pragma once
#include <string>

namespace tandril {

// A cabled device as the cable tool last listed it.
struct CableCandidate {
    std::string id;
    bool present = false;    // attached now
    bool accessory = false;  // in accessory mode
    bool operator==(const CableCandidate&) const = default;
};

}  // namespace tandril
