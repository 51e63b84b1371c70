#pragma once
// What the devices area asks of the features kept per phone, as a test keeps it: each phone whose
// cable features were remembered and each phone forgotten, in order. Header only.
#include <string>
#include <vector>

#include "app/devices/KeptPeerFeatures.h"

namespace tandril::test {

struct FakeKeptPeerFeatures final : KeptPeerFeatures {
    std::vector<std::string> remembered;
    std::vector<std::string> forgotten;

    void rememberCableFeatures(const std::string& fingerprint) override { remembered.push_back(fingerprint); }
    void forgetKept(const std::string& fingerprint) override { forgotten.push_back(fingerprint); }
};

}  // namespace tandril::test
