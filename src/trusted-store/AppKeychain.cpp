#include "trusted-store/AppKeychain.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/common/AtomicFile.h"

#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

namespace tandril {
namespace {

// The data-protection keychain is the default owner-only store; the file-based keychain, chosen
// when the probe fails for good, is a second owner-only store beside it. Items never move between
// them, so which one holds the person's identity and phones is decided once and recorded, and a
// store that already holds items is never left for the other one.
enum class Choice { main, second };

struct Stores {
    std::mutex mutex;
    std::shared_ptr<Keychain> dataProtection;
    std::shared_ptr<Keychain> file;
    // Where the choice is kept between runs; none for stores a test gave without one.
    std::optional<std::filesystem::path> record;
    // False while a test's stores are in use; the default ones are those of the data folder `madeIn`.
    bool defaultStores = true;
    std::filesystem::path madeIn;
    std::optional<Choice> choice;
    std::optional<std::int32_t> probeStatus;
};

Stores& stores() {
    static Stores instance;
    return instance;
}

// The default stores live in the person's data folder as it is now: a process whose HOME (or
// XDG_DATA_HOME) changed uses that home's stores and makes that home's choice, never the first one's.
void ensureStoresLocked(Stores& s) {
    if (!s.defaultStores) {
        if (!s.dataProtection) s.dataProtection = std::make_shared<FileKeychain>();
        if (!s.file) s.file = std::make_shared<FileKeychain>(paths::applicationSupport() / "tandril" / "keychain-file");
        return;
    }
    const auto folder = paths::applicationSupport() / "tandril";
    if (s.dataProtection && folder == s.madeIn) return;
    s.madeIn = folder;
    s.dataProtection = std::make_shared<FileKeychain>(folder / "keychain");
    s.file = std::make_shared<FileKeychain>(folder / "keychain-file");
    s.record = folder / "keychain-store";
    s.choice.reset();
    s.probeStatus.reset();
}

std::int32_t status(KeychainStatus value) { return static_cast<std::int32_t>(value); }

constexpr std::string_view mainName = "keychain\n";
constexpr std::string_view secondName = "keychain-file\n";

std::optional<Choice> recorded(const Stores& s) {
    if (!s.record) return std::nullopt;
    const auto text = files::readSmallFile(*s.record, 64);
    if (text == mainName) return Choice::main;
    if (text == secondName) return Choice::second;
    return std::nullopt;
}

void record(const Stores& s, Choice choice) {
    if (!s.record) return;
    // Best effort: the stores' own contents lead to the same choice when this is lost.
    (void)files::replaceFile(*s.record, choice == Choice::main ? mainName : secondName);
}

// No room, an I/O error, a locked keychain or a folder the person made read-only pass; deciding on
// one would strand the person's items.
bool passes(std::int32_t added) {
    return added == status(KeychainStatus::diskFull) || added == status(KeychainStatus::ioError) ||
           added == status(KeychainStatus::interactionNotAllowed) || added == status(KeychainStatus::writePermission);
}

// The store to use now, deciding it the first time that can be done for good.
Choice choiceLocked(Stores& s) {
    ensureStoresLocked(s);
    if (s.choice) return *s.choice;
    const auto mainHolds = s.dataProtection->holdsItems();
    const std::uint8_t one = 0x01;
    const auto added = status(s.dataProtection->add(AppKeychain::probeService(), AppKeychain::probeAccount, ByteView(&one, 1)));
    if (added == errSecSuccess || added == errSecDuplicateItem) {
        (void)s.dataProtection->remove(AppKeychain::probeService(), AppKeychain::probeAccount);
    }
    const auto before = recorded(s);
    std::optional<Choice> choice;
    if (mainHolds != KeychainStatus::itemNotFound) {
        // It holds items, or it is there and cannot be looked into: its failures are reported as
        // they are, and nothing is made afresh elsewhere.
        choice = Choice::main;
    } else if (s.file->holdsItems() == KeychainStatus::success) {
        choice = Choice::second;
    } else if (before) {
        choice = before;
    } else if (added == errSecSuccess || added == errSecDuplicateItem || added == status(KeychainStatus::decode)) {
        // A probe item that cannot be parsed still shows a store that can be reached.
        choice = Choice::main;
    } else if (!passes(added)) {
        choice = Choice::second;
    }
    if (!choice) return Choice::main;  // undecided: asked again at the next use
    s.choice = choice;
    s.probeStatus = added;
    if (before != choice) record(s, *choice);
    return *choice;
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
    (void)choiceLocked(s);
    return s.probeStatus.value_or(status(KeychainStatus::ioError));
}

bool dataProtection() {
    auto& s = stores();
    std::lock_guard lock(s.mutex);
    return choiceLocked(s) == Choice::main;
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

std::string location(const KeychainQuery& query) {
    const auto scoped = located(query);
    return storeFor(scoped)->location(scoped.service);
}

void useStoresForTesting(std::shared_ptr<Keychain> dataProtectionKeychain, std::shared_ptr<Keychain> fileKeychain,
                         std::optional<std::filesystem::path> recordFile) {
    auto& s = stores();
    std::lock_guard lock(s.mutex);
    s.defaultStores = !dataProtectionKeychain && !fileKeychain;
    s.madeIn.clear();
    s.dataProtection = std::move(dataProtectionKeychain);
    s.file = std::move(fileKeychain);
    s.record = std::move(recordFile);
    s.choice.reset();
    s.probeStatus.reset();
}

}  // namespace AppKeychain

namespace StorageProfile {
namespace {

std::string suffixFor(const std::optional<std::string>& name) {
    if (!name || name->empty() || name->size() > 64) return "";
    for (const unsigned char c : *name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return "";
    }
    return ".profile." + *name;
}

const Logger& logger() {
    static const Logger instance(identifiers::developer(".corvane"), "pairing");
    return instance;
}

// The profile the app's settings file names, or nullopt when the file is there but cannot be read
// as settings (unreadable, not a JSON object, larger or more deeply nested than settings ever
// are). A missing file names none.
std::optional<std::optional<std::string>> namedInSettings(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::nullopt;
    }
    const auto text = files::readSmallFile(file, static_cast<std::size_t>(FileDefaultsStore::maximumFileSize));
    if (!text) return std::nullopt;
    const auto settings = FileDefaultsStore::parseContents(*text);
    if (!settings) return std::nullopt;
    const auto name = settings->find(defaultsKey);
    if (name == settings->end() || !name->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(name->get<std::string>());
}

}  // namespace

std::string serviceSuffix(const UserDefaults& defaults) { return suffixFor(defaults.string(defaultsKey)); }

std::filesystem::path lastUsedFile() { return paths::applicationSupport() / "tandril" / "storage-profile"; }

std::string serviceSuffix() {
    const auto settings = FileDefaultsStore().fileFor(identifiers::appIdentifier());
    const auto record = lastUsedFile();
    const auto recorded = files::readSmallFile(record, 128);
    std::string last = recorded && recorded->ends_with('\n') ? recorded->substr(0, recorded->size() - 1) : "";
    if (!last.empty() && (!last.starts_with(".profile.") || suffixFor(last.substr(9)) != last)) last.clear();
    const auto named = namedInSettings(settings);
    if (!named) {
        logger().error("the settings file " + settings.string() + " cannot be read; the trust store stays the one last used" +
                       (last.empty() ? std::string() : " (profile " + last.substr(9) + ")"));
        return last;
    }
    const auto suffix = suffixFor(*named);
    // Kept beside the stores, so a settings file that cannot be read later still finds them. A
    // missing record stands for no profile, so most homes never get one.
    if (suffix != last && (recorded || !suffix.empty())) {
        // Its folder is the stores' own, made owner-only as they make it.
        std::filesystem::path partial;
        for (const auto& component : record.parent_path()) {
            partial /= component;
            (void)::mkdir(partial.c_str(), 0700);
        }
        if (const int error = files::replaceFile(record, suffix + "\n"); error != 0) {
            logger().error("the trust store's profile could not be kept in " + record.string() + ": " + std::strerror(error));
        }
    }
    return suffix;
}

}  // namespace StorageProfile

}  // namespace tandril
