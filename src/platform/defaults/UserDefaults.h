#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"

namespace tandril {

// Where a defaults domain's values are kept. The file store keeps one JSON object per domain in
// `<folder>/<domain>.json`; a write takes an exclusive flock, re-reads the file, changes only the
// keys it was asked to, and replaces the file atomically (temporary file, fsync, rename), so
// several processes can share one domain. The memory store serves tests.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;
    // The domain's current contents (an object; empty when absent or unreadable).
    virtual nlohmann::json load(const std::string& domain) = 0;
    // Sets (or, for nullopt, removes) one key.
    virtual void write(const std::string& domain, const std::string& key, const std::optional<nlohmann::json>& value) = 0;
};

class FileDefaultsStore final : public DefaultsStore {
public:
    // Defaults to paths::configHome() / "tandril".
    explicit FileDefaultsStore(std::optional<std::filesystem::path> folder = std::nullopt);
    nlohmann::json load(const std::string& domain) override;
    void write(const std::string& domain, const std::string& key, const std::optional<nlohmann::json>& value) override;
    std::filesystem::path fileFor(const std::string& domain) const;

private:
    std::filesystem::path folder_;
};

class MemoryDefaultsStore final : public DefaultsStore {
public:
    nlohmann::json load(const std::string& domain) override;
    void write(const std::string& domain, const std::string& key, const std::optional<nlohmann::json>& value) override;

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

    void set(const std::string& key, bool value);
    void set(const std::string& key, std::int64_t value);
    void set(const std::string& key, int value) { set(key, static_cast<std::int64_t>(value)); }
    void set(const std::string& key, double value);
    void set(const std::string& key, const std::string& value);
    void set(const std::string& key, const char* value) { set(key, std::string(value)); }
    void setData(const std::string& key, ByteView value);
    void setObject(const std::string& key, const nlohmann::json& value);
    void remove(const std::string& key);

    // Every key and value of the domain.
    nlohmann::json dictionaryRepresentation() const;

private:
    std::string domain_;
    std::shared_ptr<DefaultsStore> store_;
};

}  // namespace tandril
