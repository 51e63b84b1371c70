#pragma once
#include <memory>
#include <string>

namespace tandril {

class DefaultsStore;
class UserDefaults;

// Copies the settings of the app's and the extend helper's former defaults domains into the
// current ones once, never over a value already set, and marks each current domain as migrated.
namespace IdentityMigration {

struct Domain {
    std::string former;
    std::string current;
};

inline constexpr const char* marker = "PellionIdentityMigrated";

Domain app();
Domain extend();

// Returns the number of keys copied (0 when the domain carries the marker already).
int migrate(const Domain& domain, UserDefaults& into, DefaultsStore& reader);

// `identifier` is the running app's identifier; anything but the app identifier migrates nothing.
void run(const std::string& identifier, const std::shared_ptr<DefaultsStore>& store);

}  // namespace IdentityMigration

}  // namespace tandril
