#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"

namespace tandril {

// Status codes shaped like the platform keychain's, so callers map them as they would there.
enum class KeychainStatus : int {
    success = 0,
    itemNotFound = -25300,
    duplicateItem = -25299,
    interactionNotAllowed = -25308,
    decode = -26275,         // the store exists but cannot be read as a store (corrupt)
    missingEntitlement = -34018,
    ioError = -36,           // reading or writing the store failed
    diskFull = -34,          // no room left for the write
    writePermission = -61,   // the store's folder is read-only (the person made it so): never widened
    param = -50,             // a service or account that is not valid UTF-8
};

// Generic-password items by service and account.
class Keychain {
public:
    virtual ~Keychain() = default;
    virtual KeychainStatus add(const std::string& service, const std::string& account, ByteView data) = 0;
    virtual KeychainStatus update(const std::string& service, const std::string& account, ByteView data) = 0;
    virtual KeychainStatus copy(const std::string& service, const std::string& account, Bytes& out) = 0;
    virtual KeychainStatus remove(const std::string& service, const std::string& account) = 0;
    // Whether the store holds any item: success when it does, itemNotFound when it is absent or
    // empty, another status when it exists but cannot be looked into.
    virtual KeychainStatus holdsItems() { return KeychainStatus::itemNotFound; }
    // Where a service's items are kept, for messages a person can act on ("" when nowhere on disk).
    virtual std::string location(const std::string& service) const {
        (void)service;
        return "";
    }
};

// Owner-only file store: one file per service under `folder` (0700), each file 0600 holding that
// service's accounts; writes go through a temporary file, fsync and rename. A file that cannot be
// parsed is reported as `decode` and never reset or overwritten. The folder may be a link the
// person made (the store moved to another disk and linked back): it is followed when the link and
// the folder it names are both theirs. Items are read, as they are written, only from a folder of
// theirs: another user's folder or link is reported as `ioError`. The first operation sweeps
// temporaries that killed writers left behind.
class FileKeychain final : public Keychain {
public:
    // Defaults to paths::applicationSupport() / "tandril" / "keychain".
    explicit FileKeychain(std::optional<std::filesystem::path> folder = std::nullopt);
    KeychainStatus add(const std::string& service, const std::string& account, ByteView data) override;
    KeychainStatus update(const std::string& service, const std::string& account, ByteView data) override;
    KeychainStatus copy(const std::string& service, const std::string& account, Bytes& out) override;
    KeychainStatus remove(const std::string& service, const std::string& account) override;
    KeychainStatus holdsItems() override;
    std::string location(const std::string& service) const override;
    const std::filesystem::path& folder() const { return folder_; }

private:
    void sweepOnce();

    std::filesystem::path folder_;
    std::mutex mutex_;
    bool swept_ = false;
};

// In-memory store for tests; `failNext` makes the next operations return a chosen status.
class MemoryKeychain final : public Keychain {
public:
    MemoryKeychain() = default;
    ~MemoryKeychain() override;  // wipes the items
    KeychainStatus add(const std::string& service, const std::string& account, ByteView data) override;
    KeychainStatus update(const std::string& service, const std::string& account, ByteView data) override;
    KeychainStatus copy(const std::string& service, const std::string& account, Bytes& out) override;
    KeychainStatus remove(const std::string& service, const std::string& account) override;
    // A memory store is there (and readable) from the start; a failure set here applies to items.
    KeychainStatus holdsItems() override;
    // Every operation returns `status` until cleared with std::nullopt.
    void setFailure(std::optional<KeychainStatus> status);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Bytes> items_;
    std::optional<KeychainStatus> failure_;
};

}  // namespace tandril
