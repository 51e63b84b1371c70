#pragma once
// The account route's facts as a test sets them: the account's devices by fingerprint with their
// names, a registry that has loaded unless the test says otherwise, one epoch. Header only.
#include "app/devices/AccountFacts.h"

namespace tandril::test {

struct FakeAccountFacts final : AccountFacts {
    std::map<std::string, std::string> deviceNames;
    bool registrySettled = true;
    Uuid routeEpoch;

    std::map<std::string, std::string> devices() const override { return deviceNames; }
    bool settled() const override { return registrySettled; }
    Uuid epoch() const override { return routeEpoch; }
};

}  // namespace tandril::test
