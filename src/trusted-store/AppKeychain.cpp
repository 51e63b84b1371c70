#include "trusted-store/AppKeychain.h"

#include <mutex>

#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"

namespace tandril {
namespace {

// The data-protection keychain is the default owner-only store; the file-based keychain, chosen
// when the probe fails, is a second owner-only store beside it. Items never move between them.
struct Stores {
    std::mutex mutex;
    std::shared_ptr<Keychain> dataProtection;
    std::shared_ptr<Keychain> file;
    std::optional<std::int32_t> probeStatus;
};

Stores& stores() {
    static Stores instance;
    return instance;
}

void ensureStoresLocked(Stores& s) {
    if (!s.dataProtection) s.dataProtection = std::make_shared<FileKeychain>();
    if (!s.file) s.file = std::make_shared<FileKeychain>(paths::applicationSupport() / "tandril" / "keychain-file");
}

std::int32_t status(KeychainStatus value) { return static_cast<std::int32_t>(value); }

std::int32_t probeLocked(Stores& s) {
    if (s.probeStatus) return *s.probeStatus;
    ensureStoresLocked(s);
    const std::uint8_t one = 0x01;
    const auto added = status(s.dataProtection->add(AppKeychain::probeService(), AppKeychain::probeAccount, ByteView(&one, 1)));
    if (added == errSecSuccess || added == errSecDuplicateItem) {
        (void)s.dataProtection->remove(AppKeychain::probeService(), AppKeychain::probeAccount);
    }
    s.probeStatus = added;
    return added;
}

// The store a scoped query names, and the shared handle that keeps it alive during the call.
std::shared_ptr<Keychain> storeFor(const KeychainQuery& scoped) {
    auto& s = stores();
    std::lock_guard lock(s.mutex);
    ensureStoresLocked(s);
    return scoped.useDataProtection.value_or(false) ? s.dataProtection : s.file;
}

KeychainQuery located(const KeychainQuery& query) { return AppKeychain::scopedQuery(query, AppKeychain::dataProtection()); }

}  // namespace

namespace AppKeychain {

std::string probeService() { return identifiers::developer(".continuity.keychain-probe"); }

std::int32_t dataProtectionProbeStatus() {
    auto& s = stores();
    std::lock_guard lock(s.mutex);
    return probeLocked(s);
}

bool dataProtection() {
    const auto probe = dataProtectionProbeStatus();
    return probe == errSecSuccess || probe == errSecDuplicateItem;
}

KeychainQuery scopedQuery(KeychainQuery query, bool useDataProtection) {
    if (useDataProtection) query.useDataProtection = true;
    return query;
}

ReadResult read(const KeychainQuery& query) {
    const auto scoped = located(query);
    Bytes out;
    ReadResult result;
    result.status = status(storeFor(scoped)->copy(scoped.service, scoped.account, out));
    if (result.status == errSecSuccess) result.data = crypto::SecretBytes(std::move(out));
    crypto::wipe(out);
    return result;
}

WriteResult write(const KeychainQuery& query, ByteView data) {
    const auto scoped = located(query);
    auto store = storeFor(scoped);
    const auto updated = status(store->update(scoped.service, scoped.account, data));
    if (updated != errSecItemNotFound) return {updated, false};
    // Added items are bound to this machine and readable after the first unlock; the Linux
    // stores are owner-only files, which is the nearest equivalent of that protection class.
    return {status(store->add(scoped.service, scoped.account, data)), true};
}

std::int32_t deleteItem(const KeychainQuery& query) {
    const auto scoped = located(query);
    return status(storeFor(scoped)->remove(scoped.service, scoped.account));
}

void useStoresForTesting(std::shared_ptr<Keychain> dataProtectionKeychain, std::shared_ptr<Keychain> fileKeychain) {
    auto& s = stores();
    std::lock_guard lock(s.mutex);
    s.dataProtection = std::move(dataProtectionKeychain);
    s.file = std::move(fileKeychain);
    s.probeStatus.reset();
}

}  // namespace AppKeychain

namespace StorageProfile {

std::string serviceSuffix(const UserDefaults& defaults) {
    const auto name = defaults.string(defaultsKey);
    if (!name || name->empty() || name->size() > 64) return "";
    for (const unsigned char c : *name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return "";
    }
    return ".profile." + *name;
}

std::string serviceSuffix() { return serviceSuffix(*UserDefaults::standard()); }

}  // namespace StorageProfile

}  // namespace tandril
