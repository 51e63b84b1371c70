#pragma once
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"

namespace tandril {

// Whether a save reached the store; when not, why (the same words go to the log).
struct SaveResult {
    std::string failure;
    bool ok() const { return failure.empty(); }
    explicit operator bool() const { return ok(); }
};

// One change to a domain, however many keys it touches: `apply` changes the domain's contents (an
// object) as they are at the write, and the store keeps all of it or none. It runs under the
// store's lock, so it must not use the store itself. `keys` names what it changes for the log
// ("\"a\"", "\"a\", \"b\"").
struct DefaultsEdit {
    std::string keys;
    std::function<void(nlohmann::json& contents)> apply;
};

// Where a defaults domain's values are kept. The file store keeps one JSON object per domain in
// `<folder>/<domain>.json`; a write takes an exclusive flock, re-reads the file, applies the one
// change it was given, and replaces the file atomically (temporary file, fsync, rename), so
// several processes can share one domain and a change is never stored in part. A domain file that
// is a symbolic link stays one: the file it leads to is the one replaced. The memory store
// serves tests.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;
    // The domain's current contents (an object; empty when absent or unreadable).
    virtual nlohmann::json load(const std::string& domain) = 0;
    // One key's value, without copying the rest of the domain where the store can.
    virtual std::optional<nlohmann::json> value(const std::string& domain, const std::string& key);
    // Stores the change whole, or nothing of it. A change that leaves the contents as they were
    // writes nothing and counts as stored.
    virtual SaveResult write(const std::string& domain, const DefaultsEdit& edit) = 0;
    // Sets (or, for nullopt, removes) one key.
    SaveResult write(const std::string& domain, const std::string& key, const std::optional<nlohmann::json>& value);
};

// A file is parsed once and kept until it changes on disk. A file that cannot be parsed, nests its
// values deeper than `maximumDepth`, or is larger than `maximumFileSize`, is moved aside as
// "<file>.corrupt-<time>" at the next write (an oversized one at once), so it never slows a start
// and its contents stay for the person; a write that would make the file larger or deeper than
// that is refused, so no accepted change puts every setting aside. The first use of a domain
// sweeps the temporaries killed writers left.
class FileDefaultsStore final : public DefaultsStore {
public:
    static constexpr std::int64_t maximumFileSize = 16 << 20;
    // Arrays and objects inside one another, the file's own object counted; no setting comes near.
    static constexpr int maximumDepth = 64;

    // A settings file's text as its contents: a JSON object no deeper than `maximumDepth`, or
    // nullopt. The depth is checked before parsing.
    static std::optional<nlohmann::json> parseContents(std::string_view text);

    // Defaults to paths::configHome() / "tandril".
    explicit FileDefaultsStore(std::optional<std::filesystem::path> folder = std::nullopt);
    nlohmann::json load(const std::string& domain) override;
    std::optional<nlohmann::json> value(const std::string& domain, const std::string& key) override;
    using DefaultsStore::write;
    SaveResult write(const std::string& domain, const DefaultsEdit& edit) override;
    std::filesystem::path fileFor(const std::string& domain) const;

private:
    struct Parsed {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t size = -1;
        std::timespec modified{};
        std::timespec changed{};
        std::shared_ptr<const nlohmann::json> contents;
    };
    std::shared_ptr<const nlohmann::json> current(const std::filesystem::path& file);
    void sweepOnce(const std::filesystem::path& file);

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::map<std::string, Parsed> parsed_;
    std::set<std::string> swept_;
};

class MemoryDefaultsStore final : public DefaultsStore {
public:
    nlohmann::json load(const std::string& domain) override;
    using DefaultsStore::write;
    SaveResult write(const std::string& domain, const DefaultsEdit& edit) override;

private:
    std::mutex mutex_;
    nlohmann::json domains_ = nlohmann::json::object();
};

// User defaults of one domain. Getters return nullopt when the key is absent or holds another kind
// (an integer is readable as a double; a double holding an exact integer as an integer).
// Data values are kept as {"$data": "<base64>"}.
class UserDefaults {
public:
    UserDefaults(std::string domain, std::shared_ptr<DefaultsStore> store);

    // The app's standard domain (the app identifier) on the file store.
    static std::shared_ptr<UserDefaults> standard();

    const std::string& domain() const { return domain_; }

    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<Bytes> data(const std::string& key) const;
    // Arrays and dictionaries (and anything else) as JSON.
    std::optional<nlohmann::json> object(const std::string& key) const;
    bool contains(const std::string& key) const;

    // Each save says whether it was stored; a failure is also logged and handed to the failure
    // reporter, so a caller that shows the value can show what is stored instead.
    SaveResult set(const std::string& key, bool value);
    SaveResult set(const std::string& key, std::int64_t value);
    SaveResult set(const std::string& key, int value) { return set(key, static_cast<std::int64_t>(value)); }
    SaveResult set(const std::string& key, double value);
    SaveResult set(const std::string& key, const std::string& value);
    SaveResult set(const std::string& key, const char* value) { return set(key, std::string(value)); }
    SaveResult setData(const std::string& key, ByteView value);
    SaveResult setObject(const std::string& key, const nlohmann::json& value);
    SaveResult remove(const std::string& key);

    // Several keys set (a value) or removed (nullopt) as one change: all of them are stored, or
    // none. Values are JSON as setObject takes them.
    using Changes = std::vector<std::pair<std::string, std::optional<nlohmann::json>>>;
    SaveResult setAll(const Changes& changes);
    // How setData stores `value`, for a change of several keys that holds data among them.
    static nlohmann::json dataValue(ByteView value);
    // One change that depends on what is stored: `edit` gets the domain's contents as they are at
    // the write and changes them; stored whole or not at all. `keys` names it for the log.
    SaveResult change(const std::string& keys, std::function<void(nlohmann::json& contents)> edit);
    // `from`'s value moves to `to` in one write, unless `to` holds a value of its own; `from` goes
    // either way. Nothing is written when `from` is absent.
    SaveResult move(const std::string& from, const std::string& to);
    // The same move inside an edit's contents, for a change that moves several keys at once.
    static void moveKey(nlohmann::json& contents, const std::string& from, const std::string& to);

    // Where the app's own log learns why a save failed, or that a settings file was kept aside;
    // called on the thread that met it. Empty: none.
    using FailureReporter = std::function<void(const std::string& why)>;
    static void setFailureReporter(FailureReporter reporter);
    // Logs `why` and hands it to the failure reporter, as a failed save is.
    static void reportFailure(const std::string& why);

    // Every key and value of the domain.
    nlohmann::json dictionaryRepresentation() const;

private:
    SaveResult save(const std::string& key, const std::optional<nlohmann::json>& value);

    std::string domain_;
    std::shared_ptr<DefaultsStore> store_;
};

}  // namespace tandril
