#pragma once
#include <map>
#include <string>

#include "platform/crypto/Uuid.h"

namespace tandril {

// What the rest of the app may know of the account route without seeing it: the account's devices
// (by fingerprint, with their names), whether its registry has loaded (or there is no account),
// and the route's epoch. Read only; main queue only.
class AccountFacts {
public:
    virtual ~AccountFacts() = default;

    virtual std::map<std::string, std::string> devices() const = 0;
    // Until the registry has loaded, what depends on the whole list of devices waits.
    virtual bool settled() const = 0;
    virtual Uuid epoch() const = 0;
};

}  // namespace tandril
