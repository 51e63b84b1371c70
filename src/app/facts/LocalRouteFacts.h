#pragma once
#include <memory>

#include "platform/crypto/Uuid.h"

namespace tandril {

class LocalPairingController;

// What the rest of the app may know of the local route without seeing it: its pairing controller
// (none while pairing has not started or could not) and the route's epoch. Main queue only.
class LocalRouteFacts {
public:
    virtual ~LocalRouteFacts() = default;

    virtual std::shared_ptr<LocalPairingController> pairing() const = 0;
    virtual Uuid epoch() const = 0;
};

}  // namespace tandril
