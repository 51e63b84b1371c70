#include "app/main/launch/IdentityMigration.h"

#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril::IdentityMigration {

Domain app() { return {identifiers::developer(".corvane.preview"), identifiers::appIdentifier()}; }
Domain extend() { return {identifiers::developer(".halcyra.extendprobe"), identifiers::appIdentifier() + ".extend"}; }

int migrate(const Domain& domain, UserDefaults& into, DefaultsStore& reader) {
    const nlohmann::json current = reader.load(domain.current);
    if (current.contains(marker)) return 0;
    const nlohmann::json former = reader.load(domain.former);
    int copied = 0;
    // One write: the copies and the mark that they are done are stored together or not at all.
    const auto stored = into.change("the settings of " + domain.former, [&](nlohmann::json& contents) {
        copied = 0;
        if (contents.contains(marker)) return;
        for (const auto& [key, value] : former.items()) {
            if (contents.contains(key)) continue;
            contents[key] = value;
            ++copied;
        }
        contents[marker] = true;
    });
    return stored ? copied : 0;
}

void run(const std::string& identifier, const std::shared_ptr<DefaultsStore>& store) {
    if (identifier != identifiers::appIdentifier()) return;
    UserDefaults standard(app().current, store);
    migrate(app(), standard, *store);
    UserDefaults suite(extend().current, store);
    migrate(extend(), suite, *store);
}

}  // namespace tandril::IdentityMigration
