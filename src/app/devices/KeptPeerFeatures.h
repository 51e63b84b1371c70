#pragma once
#include <string>

namespace tandril {

// What the devices area asks of the features kept for each phone without seeing peer
// compatibility: the phone's Duzu features over the cable remembered for it once it reported
// itself, and everything kept of a phone forgotten here (its kept manifest and verified feature
// lists, on disk and in memory). Main queue only.
class KeptPeerFeatures {
public:
    virtual ~KeptPeerFeatures() = default;

    virtual void rememberCableFeatures(const std::string& fingerprint) = 0;
    virtual void forgetKept(const std::string& fingerprint) = 0;
};

}  // namespace tandril
