#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "trusted-store/TrustedConnectionPeer.h"

namespace tandril {

class LocalPairingController;

// The phones as the cable's rules weigh them: the pairing controller (its allowed phones and this
// computer's identity, for the control route), the allowed paired phones and their records,
// whether an allowed phone holds a device key (only then is a new cable held while its phone may
// still prove itself), whether a phone's app speaks the base link, and a cabled device's model code
// (remembered when the tool reports none). The cable area declares it; the app answers it. Main
// queue only.
class CablePhones {
public:
    virtual ~CablePhones() = default;

    virtual std::shared_ptr<LocalPairingController> pairing() const = 0;
    virtual std::set<std::string> allowed() const = 0;
    virtual std::optional<TrustedConnectionPeer> peer(const std::string& fingerprint) const = 0;
    virtual bool keyedPhoneAllowed() const = 0;
    virtual bool speaksBaseLink(const std::string& fingerprint) const = 0;
    virtual std::optional<std::string> modelCode(const std::string& id, const std::optional<std::string>& model) const = 0;
};

}  // namespace tandril
