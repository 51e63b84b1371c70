#include "platform/keychain/Keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <nlohmann/json.hpp>

#include "platform/common/AtomicFile.h"
#include "platform/crypto/Crypto.h"
#include "platform/paths/Paths.h"

namespace tandril {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using files::Fd;

// No room is told apart, so callers can see a failure that passes once space is freed.
KeychainStatus statusFor(int error) {
    if (error == 0) return KeychainStatus::success;
    if (error == ENOSPC || error == EDQUOT) return KeychainStatus::diskFull;
    if (error == EROFS) return KeychainStatus::writePermission;
    return KeychainStatus::ioError;
}

bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t code;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xe0) == 0xc0) { extra = 1; code = c & 0x1f; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; code = c & 0x0f; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; code = c & 0x07; }
        else return false;
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < minimum[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

// A service becomes one file name, never a path: every byte outside a small safe set is
// percent-escaped, and the "s-" prefix keeps "." and ".." (and our own dot files) out of reach.
// Names too long for the file system fall back to a digest of the service.
std::string fileNameFor(const std::string& service) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string name = "s-";
    for (char c : service) {
        auto byte = static_cast<unsigned char>(c);
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        if (safe) {
            name.push_back(c);
        } else {
            name.push_back('%');
            name.push_back(digits[byte >> 4]);
            name.push_back(digits[byte & 0x0f]);
        }
    }
    name += ".json";
    if (name.size() > 200) name = "h-" + toHex(crypto::sha256(asBytes(service))) + ".json";
    return name;
}

// The wiping buffer for file text, which holds item data (in base64).
struct SecretText {
    std::string text;
    ~SecretText() { crypto::wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(text.data()), text.size())); }
};

void wipeStrings(json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        crypto::wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    } else if (value.is_structured()) {
        for (auto& child : value) wipeStrings(child);
    }
}

// Wipes the base64 item data a parsed or built document holds, on every way out.
struct WipedDocument {
    json& document;
    ~WipedDocument() { wipeStrings(document); }
};

struct ServiceFile {
    KeychainStatus status = KeychainStatus::success;
    bool exists = false;
    std::map<std::string, Bytes> items;
    ServiceFile() = default;
    ServiceFile(ServiceFile&&) = default;
    ~ServiceFile() {
        for (auto& [account, data] : items) crypto::wipe(data);
    }
};

ServiceFile readServiceFile(const fs::path& path, const std::string& service) {
    ServiceFile result;
    // Never waiting: a pipe in the file's place is refused, not read.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT) return result;  // no file (or no folder yet): no items
        result.status = KeychainStatus::ioError;
        return result;
    }
    result.exists = true;
    SecretText content;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.status = KeychainStatus::ioError;
        return result;
    }
    // Sized up front so the text holding secrets is not copied around by reallocation.
    if (info.st_size > 0 && info.st_size < (std::int64_t{1} << 30)) {
        content.text.reserve(static_cast<std::size_t>(info.st_size) + 1);
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            crypto::wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer));
            result.status = KeychainStatus::ioError;
            return result;
        }
        if (n == 0) break;
        content.text.append(buffer, static_cast<std::size_t>(n));
    }
    crypto::wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer));

    json document = json::parse(content.text, nullptr, false);
    WipedDocument wiped{document};
    const auto decodeFailure = [&result] {
        for (auto& [account, data] : result.items) crypto::wipe(data);
        result.items.clear();
        result.status = KeychainStatus::decode;
        return std::move(result);
    };
    if (document.is_discarded() || !document.is_object()) return decodeFailure();
    auto serviceField = document.find("service");
    if (serviceField == document.end() || !serviceField->is_string() || serviceField->get<std::string>() != service) {
        return decodeFailure();
    }
    auto items = document.find("items");
    if (items == document.end() || !items->is_object()) return decodeFailure();
    for (auto& [account, value] : items->items()) {
        if (!value.is_string()) return decodeFailure();
        Bytes data;
        if (!fromBase64(value.get_ref<const std::string&>(), data)) return decodeFailure();
        result.items.emplace(account, std::move(data));
    }
    return result;
}

// Replaces the service's file as one step: a reader (or a crash) sees the old file or the new
// one, never a mixture.
KeychainStatus writeServiceFile(const fs::path& folder, const std::string& name, const std::string& service,
                                const std::map<std::string, Bytes>& items) {
    fs::path target = folder / name;
    if (items.empty()) return statusFor(files::removeFile(target));

    SecretText content;
    {
        json document = {{"service", service}, {"items", json::object()}};
        WipedDocument wiped{document};
        for (const auto& [account, data] : items) {
            std::string encoded = toBase64(data);
            document["items"][account] = encoded;
            crypto::wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(encoded.data()), encoded.size()));
        }
        content.text = document.dump(2);
    }

    return statusFor(files::replaceFile(target, content.text, {.mode = 0600, .exactMode = true}));
}

// Opens the store's folder if it is ours: a real folder, or a link the person made to a folder of
// theirs. Anything else (another user's folder or link, a file) is refused. -1 with errno set.
int openOwnFolder(const fs::path& folder) {
    struct stat link {};
    if (::lstat(folder.c_str(), &link) != 0) return -1;
    const bool followed = S_ISLNK(link.st_mode);
    if (followed && link.st_uid != ::geteuid()) {
        errno = EACCES;
        return -1;
    }
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followed ? 0 : O_NOFOLLOW)));
    if (!fd.valid()) return -1;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return -1;
    if (info.st_uid != ::geteuid()) {
        errno = EACCES;
        return -1;
    }
    return fd.release();
}

// Creates the store's folder owner-only, tightening one of ours that was left open to others. One
// the person made stricter for themselves (read-only, say) is theirs to change: it is refused with
// EROFS, never widened. 0 or an errno value.
int ensureFolder(const fs::path& folder) {
    // Missing parents are made owner-only too, as the XDG base directory rules ask.
    fs::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    Fd fd(openOwnFolder(folder));
    if (!fd.valid()) return errno != 0 ? errno : EIO;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno;
    const mode_t mode = info.st_mode & 07777;
    if ((mode & 0700) != 0700) return EROFS;
    if (mode != 0700 && ::fchmod(fd.get(), 0700) != 0) return errno;
    return 0;
}

enum class Change { add, update, remove };

}  // namespace

// ---- FileKeychain ----

FileKeychain::FileKeychain(std::optional<fs::path> folder)
    : folder_(folder ? std::move(*folder) : paths::applicationSupport() / "tandril" / "keychain") {}

namespace {

KeychainStatus changeItem(const fs::path& folder, const std::string& service, const std::string& account,
                          ByteView data, Change change) {
    if (!validUtf8(service) || !validUtf8(account)) return KeychainStatus::param;
    if (change == Change::remove) {
        // Nothing to remove where there is no folder; do not create one for that.
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT) return KeychainStatus::itemNotFound;
    }
    if (const int error = ensureFolder(folder); error != 0) return statusFor(error);
    // Serialises read-modify-write cycles across processes sharing the store.
    files::FileLock lock(folder / ".lock");
    if (!lock.locked()) return statusFor(lock.error());

    std::string name = fileNameFor(service);
    ServiceFile file = readServiceFile(folder / name, service);
    if (file.status != KeychainStatus::success) return file.status;
    auto existing = file.items.find(account);
    switch (change) {
        case Change::add:
            if (existing != file.items.end()) return KeychainStatus::duplicateItem;
            file.items.emplace(account, Bytes(data.begin(), data.end()));
            break;
        case Change::update:
            if (existing == file.items.end()) return KeychainStatus::itemNotFound;
            crypto::wipe(existing->second);
            existing->second.assign(data.begin(), data.end());
            break;
        case Change::remove:
            if (existing == file.items.end()) return KeychainStatus::itemNotFound;
            crypto::wipe(existing->second);
            file.items.erase(existing);
            break;
    }
    return writeServiceFile(folder, name, service, file.items);
}

}  // namespace

// Every temporary in the folder is a leftover once the lock is ours: writers hold it from the
// temporary's creation to its rename.
void FileKeychain::sweepOnce() {
    if (swept_) return;
    Fd fd(openOwnFolder(folder_));
    if (!fd.valid()) return;  // no folder of ours yet: try again once there is one
    struct stat info {};
    // Nothing is made in a folder the person made read-only, not even the lock.
    if (::fstat(fd.get(), &info) != 0 || (info.st_mode & 0700) != 0700) return;
    files::FileLock lock(folder_ / ".lock");
    if (!lock.locked()) return;
    (void)files::sweepTemporaries(folder_);
    swept_ = true;
}

KeychainStatus FileKeychain::holdsItems() {
    std::lock_guard guard(mutex_);
    struct stat link {};
    if (::lstat(folder_.c_str(), &link) != 0) return errno == ENOENT ? KeychainStatus::itemNotFound : statusFor(errno);
    // A folder that is not ours is there but cannot be looked into.
    if (Fd own(openOwnFolder(folder_)); !own.valid()) return statusFor(errno != 0 ? errno : EIO);
    std::error_code error;
    fs::directory_iterator entries(folder_, error);
    if (error) return statusFor(error.value());
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("s-") || name.starts_with("h-")) return KeychainStatus::success;
    }
    return KeychainStatus::itemNotFound;
}

std::string FileKeychain::location(const std::string& service) const { return (folder_ / fileNameFor(service)).string(); }

KeychainStatus FileKeychain::add(const std::string& service, const std::string& account, ByteView data) {
    std::lock_guard guard(mutex_);
    sweepOnce();
    return changeItem(folder_, service, account, data, Change::add);
}

KeychainStatus FileKeychain::update(const std::string& service, const std::string& account, ByteView data) {
    std::lock_guard guard(mutex_);
    sweepOnce();
    return changeItem(folder_, service, account, data, Change::update);
}

KeychainStatus FileKeychain::remove(const std::string& service, const std::string& account) {
    std::lock_guard guard(mutex_);
    sweepOnce();
    return changeItem(folder_, service, account, {}, Change::remove);
}

KeychainStatus FileKeychain::copy(const std::string& service, const std::string& account, Bytes& out) {
    std::lock_guard guard(mutex_);
    sweepOnce();
    if (!validUtf8(service) || !validUtf8(account)) return KeychainStatus::param;
    // Items are read only from a folder of ours, as they are only written there: another user's
    // folder could hold an identity or trusted phones the person never made.
    {
        struct stat link {};
        if (::lstat(folder_.c_str(), &link) != 0) return errno == ENOENT ? KeychainStatus::itemNotFound : statusFor(errno);
        Fd own(openOwnFolder(folder_));
        if (!own.valid()) return statusFor(errno != 0 ? errno : EIO);
    }
    ServiceFile file = readServiceFile(folder_ / fileNameFor(service), service);
    if (file.status != KeychainStatus::success) return file.status;
    auto found = file.items.find(account);
    if (found == file.items.end()) return KeychainStatus::itemNotFound;
    out = found->second;
    return KeychainStatus::success;
}

// ---- MemoryKeychain ----

KeychainStatus MemoryKeychain::add(const std::string& service, const std::string& account, ByteView data) {
    std::lock_guard guard(mutex_);
    if (failure_) return *failure_;
    auto [it, inserted] = items_.try_emplace({service, account}, Bytes(data.begin(), data.end()));
    return inserted ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

KeychainStatus MemoryKeychain::update(const std::string& service, const std::string& account, ByteView data) {
    std::lock_guard guard(mutex_);
    if (failure_) return *failure_;
    auto it = items_.find({service, account});
    if (it == items_.end()) return KeychainStatus::itemNotFound;
    crypto::wipe(it->second);
    it->second.assign(data.begin(), data.end());
    return KeychainStatus::success;
}

KeychainStatus MemoryKeychain::copy(const std::string& service, const std::string& account, Bytes& out) {
    std::lock_guard guard(mutex_);
    if (failure_) return *failure_;
    auto it = items_.find({service, account});
    if (it == items_.end()) return KeychainStatus::itemNotFound;
    out = it->second;
    return KeychainStatus::success;
}

KeychainStatus MemoryKeychain::remove(const std::string& service, const std::string& account) {
    std::lock_guard guard(mutex_);
    if (failure_) return *failure_;
    auto it = items_.find({service, account});
    if (it == items_.end()) return KeychainStatus::itemNotFound;
    crypto::wipe(it->second);
    items_.erase(it);
    return KeychainStatus::success;
}

KeychainStatus MemoryKeychain::holdsItems() {
    std::lock_guard guard(mutex_);
    return items_.empty() ? KeychainStatus::itemNotFound : KeychainStatus::success;
}

void MemoryKeychain::setFailure(std::optional<KeychainStatus> status) {
    std::lock_guard guard(mutex_);
    failure_ = status;
}

MemoryKeychain::~MemoryKeychain() {
    for (auto& [key, data] : items_) crypto::wipe(data);
}

}  // namespace tandril
