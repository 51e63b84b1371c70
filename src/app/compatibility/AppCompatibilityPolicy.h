#pragma once
#include <optional>
#include <variant>

#include "app/compatibility/AppCompatibility.h"

namespace tandril {

// Decides for one feature and one peer whether the feature can be used and at which revision,
// which side must be updated to which revision, or why there is no answer yet. "Local" is the
// Mac, "peer" the companion app. Pure.
namespace AppCompatibilityPolicy {

enum class Connection { disconnected, connecting, authenticated };
enum class Readiness { ready, permissionRequired, disabled, hardwareUnavailable };

// What is known of the peer: only its name (no manifest yet), or its manifest.
struct Peer {
    std::variant<AppCompatibility::Endpoint, AppCompatibility::Manifest> known;
    static Peer unknown(AppCompatibility::Endpoint endpoint) { return {std::move(endpoint)}; }
    static Peer advertised(AppCompatibility::Manifest manifest) { return {std::move(manifest)}; }
};

// What an update is about: one feature, or the compatibility protocol itself.
struct Scope {
    std::optional<AppCompatibility::Feature> feature;
    static Scope control() { return {}; }
    static Scope of(AppCompatibility::Feature feature) { return {feature}; }
    bool isControl() const { return !feature; }
    bool operator==(const Scope&) const = default;
};

enum class Target { local, peer };

struct Update {
    Target target = Target::peer;
    AppCompatibility::Endpoint endpoint;
    Scope scope;
    std::int64_t minimumRevision = 1;
    bool operator==(const Update&) const = default;
};

struct Resolution {
    enum class Kind {
        compatible, update, reconnect, checking, permissionRequired, disabled, hardwareUnavailable, notAdvertised
    };
    Kind kind = Kind::checking;
    // compatible: the highest revision both support.
    std::int64_t revision = 0;
    std::optional<Update> update;

    static Resolution compatible(std::int64_t revision) { return {Kind::compatible, revision, std::nullopt}; }
    static Resolution needs(Update update) { return {Kind::update, 0, std::move(update)}; }
    static Resolution of(Kind kind) { return {kind, 0, std::nullopt}; }
    bool operator==(const Resolution&) const = default;
};

Resolution resolve(AppCompatibility::Feature feature, const AppCompatibility::Manifest& local, const Peer& peer,
                   Connection connection, Readiness readiness = Readiness::ready);

}  // namespace AppCompatibilityPolicy

}  // namespace tandril
