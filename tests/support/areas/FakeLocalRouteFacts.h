#pragma once
// The local route's facts as a test sets them: no pairing controller until the test gives one,
// one epoch. Header only.
#include "app/facts/LocalRouteFacts.h"

namespace tandril::test {

struct FakeLocalRouteFacts final : LocalRouteFacts {
    std::shared_ptr<LocalPairingController> pairingController;
    Uuid routeEpoch;

    std::shared_ptr<LocalPairingController> pairing() const override { return pairingController; }
    Uuid epoch() const override { return routeEpoch; }
};

}  // namespace tandril::test
