#include "platform/defaults/UserDefaults.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>

#include "platform/common/AtomicFile.h"
#include "platform/common/Identifiers.h"
#include "platform/crypto/Crypto.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

namespace tandril {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const Logger& logger() {
    static const Logger instance(std::string(identifiers::developerPrefix), "defaults");
    return instance;
}

using files::Fd;

std::string errnoText(int error) { return std::strerror(error); }

// A domain becomes one file name: reverse-DNS names stay as they are; anything that could
// leave the folder or hide the file is escaped.
std::string fileStemFor(const std::string& domain) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string stem;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        char c = domain[i];
        auto byte = static_cast<unsigned char>(c);
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || (c == '.' && i > 0);
        if (safe) {
            stem.push_back(c);
        } else {
            stem.push_back('%');
            stem.push_back(digits[byte >> 4]);
            stem.push_back(digits[byte & 0x0f]);
        }
    }
    if (stem.empty()) stem = "%";
    if (stem.size() > 180) stem = "%" + toHex(crypto::sha256(asBytes(domain)));
    return stem;
}

// Whether JSON text nests arrays and objects deeper than `limit`, found in one pass over the text
// without parsing it: a damaged file of deeply nested values costs every reader far more than its
// size says.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

enum class ReadOutcome { missing, parsed, unparsable, oversized, failed };

struct DomainRead {
    ReadOutcome outcome = ReadOutcome::missing;
    json contents = json::object();
    int error = 0;
};

DomainRead readDomainFile(const fs::path& path) {
    DomainRead result;
    // Opened without waiting: a pipe in the file's place must not hold the store until someone writes.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        result.error = errno;
        result.outcome = errno == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // Not a file this store wrote (a folder, a pipe, a device): its contents are unknown.
        result.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        result.outcome = ReadOutcome::failed;
        return result;
    }
    if (info.st_size > FileDefaultsStore::maximumFileSize) {
        result.outcome = ReadOutcome::oversized;
        return result;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            result.outcome = ReadOutcome::failed;
            return result;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto parsed = FileDefaultsStore::parseContents(text);
    if (!parsed) {
        result.outcome = ReadOutcome::unparsable;
        return result;
    }
    result.outcome = ReadOutcome::parsed;
    result.contents = std::move(*parsed);
    return result;
}

// The file a link at `file` leads to, hop by hop: each link's folder part is resolved by the kernel
// from the real folder that holds the link, so the file written is the one a read opens, even
// where that file does not exist yet. 0 or an errno value.
int writeTarget(const fs::path& file, fs::path& target) {
    constexpr int mostHops = 40;  // the kernel's own bound on links followed
    target = file;
    for (int hop = 0; hop <= mostHops; ++hop) {
        std::error_code error;
        const auto status = fs::symlink_status(target, error);
        if (error && error != std::errc::no_such_file_or_directory) return error.value();
        if (!fs::is_symlink(status)) return 0;
        if (hop == mostHops) return ELOOP;
        const fs::path next = fs::read_symlink(target, error);
        if (error) return error.value();
        const fs::path name = next.filename();
        if (name.empty() || name == "." || name == "..") return EISDIR;
        const fs::path folder = next.is_absolute() ? next.parent_path() : target.parent_path() / next.parent_path();
        const fs::path real = fs::canonical(folder.empty() ? fs::path(".") : folder, error);
        if (error) return error.value();
        target = real / name;
    }
    return ELOOP;
}

bool ensureFolder(const fs::path& folder) {
    fs::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

namespace {

std::mutex reporterMutex;
UserDefaults::FailureReporter reporter;

// Logged here and handed to the app's own log.
void tell(const std::string& what) {
    logger().error(what);
    UserDefaults::FailureReporter report;
    {
        std::lock_guard guard(reporterMutex);
        report = reporter;
    }
    if (report) report(what);
}

// A save that failed.
SaveResult failed(const std::string& why) {
    tell(why);
    return SaveResult{why};
}

}  // namespace

std::optional<json> DefaultsStore::value(const std::string& domain, const std::string& key) {
    json contents = load(domain);
    auto found = contents.find(key);
    if (found == contents.end()) return std::nullopt;
    return std::move(*found);
}

namespace {

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

}  // namespace

SaveResult DefaultsStore::write(const std::string& domain, const std::string& key, const std::optional<json>& value) {
    return write(domain, DefaultsEdit{quoted(key), [&key, &value](json& contents) {
                                          if (value) contents[key] = *value;
                                          else contents.erase(key);
                                      }});
}

// ---- FileDefaultsStore ----

std::optional<json> FileDefaultsStore::parseContents(std::string_view text) {
    if (nestsDeeperThan(text, maximumDepth)) return std::nullopt;
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

FileDefaultsStore::FileDefaultsStore(std::optional<fs::path> folder) : folder_(folder ? std::move(*folder) : fs::path()) {}

fs::path FileDefaultsStore::fileFor(const std::string& domain) const {
    // Without a chosen folder the location follows the environment, like every XDG path.
    fs::path folder = folder_.empty() ? paths::configHome() / "tandril" : folder_;
    return folder / (fileStemFor(domain) + ".json");
}

namespace {

// Getters read the file each time; a bad file is reported once, not on every read, until it is
// readable again.
std::mutex reportedMutex;
std::set<std::string> reportedFiles;

bool firstReport(const fs::path& file) {
    std::lock_guard guard(reportedMutex);
    return reportedFiles.insert(file.string()).second;
}

void clearReport(const fs::path& file) {
    std::lock_guard guard(reportedMutex);
    reportedFiles.erase(file.string());
}

}  // namespace

// Every temporary of the domain is a leftover once its lock is ours: writers hold it from the
// temporary's creation to its rename. Behind a link they are made beside the file it leads to.
void FileDefaultsStore::sweepOnce(const fs::path& file) {
    {
        std::lock_guard guard(mutex_);
        if (swept_.count(file.string())) return;
    }
    struct stat info {};
    if (::stat(file.parent_path().c_str(), &info) != 0) return;  // nothing yet; try again later
    fs::path lockPath = file;
    lockPath += ".lock";
    files::FileLock lock(lockPath);
    if (lock.locked()) {
        (void)files::sweepTemporaries(file.parent_path(), file.filename().string());
        fs::path target;
        if (writeTarget(file, target) == 0 && target != file)
            (void)files::sweepTemporaries(target.parent_path(), target.filename().string());
    }
    std::lock_guard guard(mutex_);
    swept_.insert(file.string());
}

// The parsed contents of the file as it is on disk now, parsing it only when it changed.
std::shared_ptr<const json> FileDefaultsStore::current(const fs::path& file) {
    static const auto empty = std::make_shared<const json>(json::object());
    sweepOnce(file);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        const int error = errno;
        {
            std::lock_guard guard(mutex_);
            parsed_.erase(file.string());
        }
        if (error == ENOENT) {
            clearReport(file);
        } else if (firstReport(file)) {
            logger().error("defaults file " + file.string() + " cannot be read: " + errnoText(error));
        }
        return empty;
    }
    const auto same = [&info](const Parsed& p) {
        return p.device == info.st_dev && p.inode == info.st_ino && p.size == info.st_size &&
               p.modified.tv_sec == info.st_mtim.tv_sec && p.modified.tv_nsec == info.st_mtim.tv_nsec &&
               p.changed.tv_sec == info.st_ctim.tv_sec && p.changed.tv_nsec == info.st_ctim.tv_nsec;
    };
    {
        std::lock_guard guard(mutex_);
        auto found = parsed_.find(file.string());
        if (found != parsed_.end() && same(found->second)) return found->second.contents;
    }

    std::shared_ptr<const json> contents = empty;
    if (info.st_size > maximumFileSize) {
        // Reading it would hold up every start; it goes aside whole, as an unreadable one does.
        fs::path lockPath = file;
        lockPath += ".lock";
        files::FileLock lock(lockPath);
        struct stat again {};
        fs::path target;
        if (lock.locked() && ::stat(file.c_str(), &again) == 0 && again.st_ino == info.st_ino &&
            writeTarget(file, target) == 0) {
            if (auto aside = files::keepAside(target)) {
                tell("defaults file " + file.string() + " is " + std::to_string(info.st_size) +
                               " bytes, more than settings ever need; kept it as " + aside->string() +
                               " and started afresh");
                clearReport(file);
                return empty;
            }
        }
        if (firstReport(file)) {
            logger().error("defaults file " + file.string() + " is " + std::to_string(info.st_size) +
                           " bytes and cannot be kept aside; reading it as empty: " + errnoText(errno));
        }
    } else {
        DomainRead read = readDomainFile(file);
        switch (read.outcome) {
            case ReadOutcome::parsed:
                clearReport(file);
                contents = std::make_shared<const json>(std::move(read.contents));
                break;
            case ReadOutcome::missing: break;
            case ReadOutcome::unparsable:
            case ReadOutcome::oversized:
                if (firstReport(file)) {
                    logger().error("defaults file " + file.string() + " is not a JSON object; reading it as empty");
                }
                break;
            case ReadOutcome::failed:
                if (firstReport(file)) {
                    logger().error("defaults file " + file.string() + " cannot be read: " + errnoText(read.error));
                }
                return empty;  // not kept: the next read tries again
        }
    }
    std::lock_guard guard(mutex_);
    parsed_[file.string()] = Parsed{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim, contents};
    return contents;
}

json FileDefaultsStore::load(const std::string& domain) { return *current(fileFor(domain)); }

std::optional<json> FileDefaultsStore::value(const std::string& domain, const std::string& key) {
    const auto contents = current(fileFor(domain));
    auto found = contents->find(key);
    if (found == contents->end()) return std::nullopt;
    return *found;
}

SaveResult FileDefaultsStore::write(const std::string& domain, const DefaultsEdit& edit) {
    const std::string& keys = edit.keys;
    fs::path file = fileFor(domain);
    fs::path folder = file.parent_path();
    if (!ensureFolder(folder)) {
        return failed(keys + " was not saved: the settings folder " + folder.string() +
                      " cannot be created: " + errnoText(errno));
    }
    sweepOnce(file);
    fs::path lockPath = file;
    lockPath += ".lock";
    files::FileLock lock(lockPath);
    if (!lock.locked()) {
        return failed(keys + " was not saved: the settings file " + file.string() +
                      " cannot be locked: " + errnoText(lock.error()));
    }

    // Re-read under the lock, so keys written meanwhile by another process survive.
    DomainRead read = readDomainFile(file);
    if (read.outcome == ReadOutcome::failed) {
        // Its contents are unknown; replacing it could lose them.
        return failed(keys + " was not saved: the settings file " + file.string() +
                      " cannot be read: " + errnoText(read.error));
    }
    const bool unusable = read.outcome == ReadOutcome::unparsable || read.outcome == ReadOutcome::oversized;

    json contents = read.contents;
    if (edit.apply) edit.apply(contents);
    if (!contents.is_object()) return failed(keys + " was not saved in " + file.string() + ": the change left no object");
    if (!unusable && contents == read.contents) return {};  // already as asked: nothing to write
    std::string text;
    try {
        text = contents.dump(2) + "\n";
    } catch (const json::exception& error) {
        return failed(keys + " was not saved in " + file.string() + ": " + error.what());
    }
    // A file past the bound would be put aside, every setting with it, at the next read.
    if (static_cast<std::int64_t>(text.size()) > maximumFileSize) {
        return failed(keys + " was not saved: the settings file " + file.string() + " would be " +
                      std::to_string(text.size()) + " bytes, more than the " + std::to_string(maximumFileSize) +
                      " it may hold");
    }
    if (nestsDeeperThan(text, maximumDepth)) {
        return failed(keys + " was not saved: the settings file " + file.string() + " would nest values more than " +
                      std::to_string(maximumDepth) + " deep");
    }
    // A settings file that is a link (a dotfile manager's) stays one: the new contents replace the
    // file it leads to, found as the kernel finds it when reading (a ".." after a linked folder
    // leads out of the folder the link names, not back along the path).
    fs::path target;
    if (const int error = writeTarget(file, target); error != 0) {
        return failed(keys + " was not saved: the settings file " + file.string() +
                      " leads to no file that can be written: " + errnoText(error));
    }
    if (unusable) {
        auto aside = files::keepAside(target);
        if (!aside) {
            return failed(keys + " was not saved: the settings file " + file.string() +
                          " is unreadable and cannot be kept aside: " + errnoText(errno));
        }
        tell("defaults file " + file.string() + " was unreadable; kept it as " + aside->string() + " and started afresh");
        clearReport(file);
    }
    if (const int error = files::replaceFile(target, text); error != 0) {
        return failed(keys + " was not saved: the settings file " + target.string() +
                      " cannot be written: " + errnoText(error));
    }
    return {};
}

// ---- MemoryDefaultsStore ----

json MemoryDefaultsStore::load(const std::string& domain) {
    std::lock_guard guard(mutex_);
    auto found = domains_.find(domain);
    return found == domains_.end() ? json::object() : *found;
}

SaveResult MemoryDefaultsStore::write(const std::string& domain, const DefaultsEdit& edit) {
    std::lock_guard guard(mutex_);
    json& stored = domains_[domain];
    if (!stored.is_object()) stored = json::object();
    json contents = stored;
    if (edit.apply) edit.apply(contents);
    if (!contents.is_object()) return failed(edit.keys + " was not saved: the change left no object");
    stored = std::move(contents);
    return {};
}

// ---- UserDefaults ----

namespace {

std::optional<json> lookup(DefaultsStore& store, const std::string& domain, const std::string& key) {
    return store.value(domain, key);
}

constexpr const char* dataKey = "$data";

}  // namespace

UserDefaults::UserDefaults(std::string domain, std::shared_ptr<DefaultsStore> store)
    : domain_(std::move(domain)), store_(std::move(store)) {}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    static const std::shared_ptr<UserDefaults> instance =
        std::make_shared<UserDefaults>(identifiers::appIdentifier(), std::make_shared<FileDefaultsStore>());
    return instance;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
    auto value = lookup(*store_, domain_, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto value = lookup(*store_, domain_, key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto raw = value->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        double raw = value->get<double>();
        // Only exact integers inside the 64-bit range convert; anything else would be undefined.
        if (!std::isfinite(raw) || raw < -9223372036854775808.0 || raw >= 9223372036854775808.0 ||
            std::trunc(raw) != raw) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(raw);
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    auto value = lookup(*store_, domain_, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = lookup(*store_, domain_, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<Bytes> UserDefaults::data(const std::string& key) const {
    auto value = lookup(*store_, domain_, key);
    if (!value || !value->is_object() || value->size() != 1) return std::nullopt;
    auto encoded = value->find(dataKey);
    if (encoded == value->end() || !encoded->is_string()) return std::nullopt;
    Bytes out;
    if (!fromBase64(encoded->get_ref<const std::string&>(), out)) return std::nullopt;
    return out;
}

std::optional<json> UserDefaults::object(const std::string& key) const { return lookup(*store_, domain_, key); }

bool UserDefaults::contains(const std::string& key) const { return lookup(*store_, domain_, key).has_value(); }

void UserDefaults::reportFailure(const std::string& why) { tell(why); }

void UserDefaults::setFailureReporter(FailureReporter next) {
    std::lock_guard guard(reporterMutex);
    reporter = std::move(next);
}

SaveResult UserDefaults::save(const std::string& key, const std::optional<json>& value) {
    return store_->write(domain_, key, value);
}

SaveResult UserDefaults::set(const std::string& key, bool value) { return save(key, json(value)); }

SaveResult UserDefaults::set(const std::string& key, std::int64_t value) { return save(key, json(value)); }

SaveResult UserDefaults::set(const std::string& key, double value) {
    // JSON has no NaN or infinity; storing one would silently become null.
    if (!std::isfinite(value)) return failed("\"" + key + "\" was not saved: a default cannot hold a non-finite number");
    return save(key, json(value));
}

SaveResult UserDefaults::set(const std::string& key, const std::string& value) { return save(key, json(value)); }

json UserDefaults::dataValue(ByteView value) { return json{{dataKey, toBase64(value)}}; }

SaveResult UserDefaults::setData(const std::string& key, ByteView value) { return save(key, dataValue(value)); }

SaveResult UserDefaults::setObject(const std::string& key, const json& value) { return save(key, value); }

SaveResult UserDefaults::remove(const std::string& key) { return save(key, std::nullopt); }

SaveResult UserDefaults::setAll(const Changes& changes) {
    std::string keys;
    for (const auto& [key, value] : changes) keys += (keys.empty() ? "" : ", ") + quoted(key);
    return change(keys, [&changes](json& contents) {
        for (const auto& [key, value] : changes) {
            if (value) contents[key] = *value;
            else contents.erase(key);
        }
    });
}

SaveResult UserDefaults::change(const std::string& keys, std::function<void(json& contents)> edit) {
    return store_->write(domain_, DefaultsEdit{keys, std::move(edit)});
}

void UserDefaults::moveKey(json& contents, const std::string& from, const std::string& to) {
    if (from == to) return;
    auto found = contents.find(from);
    if (found == contents.end()) return;
    json value = std::move(*found);
    contents.erase(from);
    if (!contents.contains(to)) contents[to] = std::move(value);
}

SaveResult UserDefaults::move(const std::string& from, const std::string& to) {
    return change(quoted(from) + " to " + quoted(to), [&](json& contents) { moveKey(contents, from, to); });
}

json UserDefaults::dictionaryRepresentation() const { return store_->load(domain_); }

}  // namespace tandril
