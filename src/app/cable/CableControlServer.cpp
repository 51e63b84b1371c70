#include "app/cable/CableControlServer.h"

namespace tandril {

std::optional<crypto::SecretBytes> CableControlServer::token() {
    crypto::SecretBytes token;
    token.resize(32);
    if (crypto::randomBytes(token.mutableView()) != 0) return std::nullopt;
    bool zero = true;
    for (auto byte : token.view()) zero = zero && byte == 0;
    if (zero) return std::nullopt;
    return token;
}

std::optional<CableControlServer> CableControlServer::make(const std::string& deviceID, const std::string& generation,
                                                           const std::set<std::string>& trusted,
                                                           const crypto::P256SigningKey& identity, bool fullLink,
                                                           bool cablePairing, ControlRuntime& runtime) {
    auto fresh = token();
    if (!fresh) return std::nullopt;
    CableControlServer made;
    made.token_ = std::move(*fresh);
    made.binding_ = std::make_shared<USBControlRouteBinding>(deviceID, generation, trusted, made.token_.view());
    made.server_ = std::make_shared<ControlServer>(identity, made.binding_, fullLink, cablePairing, runtime, 0);
    made.server_->replaceLocalPeers(trusted);
    return made;
}

CableControlServer::Started CableControlServer::start() {
    Started started;
    std::uint16_t port = 0;
    try {
        port = server_->start(0, false);
    } catch (const std::exception& error) {
        server_->stop();
        token_.clear();
        started.startError = error.what();
        return started;
    }
    started.route = USBMuxControlRoute::make(port, token_.view());
    token_.clear();
    if (!started.route) server_->stop();
    return started;
}

}  // namespace tandril
