#include "app/compatibility/AppCompatibilityPolicy.h"

#include <algorithm>

namespace tandril::AppCompatibilityPolicy {

namespace {

using AppCompatibility::Endpoint;
using AppCompatibility::RevisionRange;

Resolution compare(const RevisionRange& local, const RevisionRange& peer, const Endpoint& localEndpoint,
                   const Endpoint& peerEndpoint, const Scope& scope) {
    if (peer.maximum() < local.minimum()) return Resolution::needs({Target::peer, peerEndpoint, scope, local.minimum()});
    if (local.maximum() < peer.minimum()) return Resolution::needs({Target::local, localEndpoint, scope, peer.minimum()});
    return Resolution::compatible(std::min(local.maximum(), peer.maximum()));
}

}  // namespace

Resolution resolve(AppCompatibility::Feature feature, const AppCompatibility::Manifest& local, const Peer& peer,
                   Connection connection, Readiness readiness) {
    if (connection == Connection::disconnected) return Resolution::of(Resolution::Kind::reconnect);
    if (connection == Connection::connecting) return Resolution::of(Resolution::Kind::checking);
    switch (readiness) {
        case Readiness::permissionRequired: return Resolution::of(Resolution::Kind::permissionRequired);
        case Readiness::disabled: return Resolution::of(Resolution::Kind::disabled);
        case Readiness::hardwareUnavailable: return Resolution::of(Resolution::Kind::hardwareUnavailable);
        case Readiness::ready: break;
    }
    const std::string name(AppCompatibility::rawValue(feature));
    auto localRange = local.features.find(name);
    if (localRange == local.features.end()) return Resolution::of(Resolution::Kind::notAdvertised);
    const auto* manifest = std::get_if<AppCompatibility::Manifest>(&peer.known);
    if (!manifest) return Resolution::of(Resolution::Kind::checking);
    auto control = compare(local.control, manifest->control, local.endpoint, manifest->endpoint, Scope::control());
    if (control.kind == Resolution::Kind::update) return control;
    auto peerRange = manifest->features.find(name);
    if (peerRange == manifest->features.end()) return Resolution::of(Resolution::Kind::notAdvertised);
    return compare(localRange->second, peerRange->second, local.endpoint, manifest->endpoint, Scope::of(feature));
}

}  // namespace tandril::AppCompatibilityPolicy
