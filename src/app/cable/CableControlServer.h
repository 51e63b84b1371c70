#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/usb/CableTransportRecords.h"
#include "control-link/ControlServer.h"
#include "control-link/USBControlRouteBinding.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

// The secure control server of one cable route, set up one way for the cable session's control
// route and the cable's base link: a fresh 32-byte lane token, a binding to one device and run
// with the phones it trusts, the loopback server that trusts those phones, and its start, which
// hands the cable tool the route and keeps no copy of the token.
class CableControlServer {
public:
    // A fresh lane token; none when the generator fails or gives only zeros.
    static std::optional<crypto::SecretBytes> token();
    // Made, not started, so the caller can wire its callbacks; none without a usable token.
    static std::optional<CableControlServer> make(const std::string& deviceID, const std::string& generation,
                                                  const std::set<std::string>& trusted,
                                                  const crypto::P256SigningKey& identity, bool fullLink,
                                                  bool cablePairing, ControlRuntime& runtime);

    const std::shared_ptr<ControlServer>& server() const { return server_; }
    const std::shared_ptr<USBControlRouteBinding>& binding() const { return binding_; }

    struct Started {
        std::optional<USBMuxControlRoute> route;
        std::optional<std::string> startError;  // why the server did not start
    };
    // Starts the server on a loopback port and makes the tool's route. The token is wiped either
    // way; without a route the server is stopped.
    Started start();

private:
    CableControlServer() = default;

    std::shared_ptr<USBControlRouteBinding> binding_;
    std::shared_ptr<ControlServer> server_;
    crypto::SecretBytes token_;
};

}  // namespace tandril
