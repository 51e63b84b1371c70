#include "support/files/BrowserPhone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril::test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json reply(const json& request, const std::string& state) {
    return json{{"type", "file-manager-response"}, {"id", request.value("id", "")}, {"state", state}};
}

std::int64_t modifiedMillis(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// A name the phone's storage takes as one item.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Writes `bytes` as `folder/name` in one step: into a file without a name in that folder, linked
// under the name once every byte is there. 0, or the errno of the step that failed (EEXIST when
// the name was taken meanwhile; nothing is left behind then).
int publishWhole(const fs::path& folder, const std::string& name, const std::string& bytes) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && !error;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        else done += static_cast<std::size_t>(n);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (!error && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (folder / name).c_str(), AT_SYMLINK_FOLLOW) != 0)
        error = errno;
    ::close(fd);
    return error;
}

}  // namespace

BrowserPhone::BrowserPhone(fs::path storage, std::string volumeName)
    : storage_(std::move(storage)), volumeName_(std::move(volumeName)) {}

BrowserPhone::Knobs BrowserPhone::knobs() const {
    std::lock_guard lock(mutex_);
    return knobs_;
}

void BrowserPhone::setKnobs(Knobs knobs) {
    std::lock_guard lock(mutex_);
    knobs_ = std::move(knobs);
}

std::vector<json> BrowserPhone::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<json> BrowserPhone::requestsOf(const std::string& op) const {
    std::vector<json> out;
    for (auto& r : requests())
        if (r.value("op", "") == op) out.push_back(r);
    return out;
}

void BrowserPhone::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::string BrowserPhone::handleOf(const fs::path& relative) {
    std::lock_guard lock(mutex_);
    const std::string key = relative.lexically_normal().generic_string() == "." ? "" : relative.lexically_normal().generic_string();
    auto it = handles_.find(key);
    if (it != handles_.end()) return it->second;
    const std::string handle = Uuid::random().lower();
    handles_[key] = handle;
    paths_[handle] = key;
    return handle;
}

std::optional<fs::path> BrowserPhone::pathOf(const std::string& handle) {
    if (handle.empty()) return storage_;
    std::lock_guard lock(mutex_);
    auto it = paths_.find(handle);
    if (it == paths_.end()) return std::nullopt;
    return it->second.empty() ? storage_ : storage_ / it->second;
}

namespace {

fs::path relativeTo(const fs::path& path, const fs::path& root) {
    const auto rel = path.lexically_relative(root);
    return rel.empty() ? fs::path(".") : rel;
}

}  // namespace

json BrowserPhone::entryOf(const fs::path& path) {
    std::error_code ec;
    const bool folder = fs::is_directory(path, ec);
    json entry{{"handle", handleOf(relativeTo(path, storage_))},
               {"name", path.filename().string()},
               {"folder", folder},
               {"modified", modifiedMillis(path)},
               {"rename", true},
               {"delete", true},
               {"create", folder}};
    if (!folder) entry["size"] = static_cast<std::int64_t>(fs::file_size(path, ec));
    return entry;
}

json BrowserPhone::location(const fs::path& path) {
    const fs::path relative = relativeTo(path, storage_);
    const std::string name = relative == "." ? volumeName_ : path.filename().string();
    return json{{"handle", handleOf(relative)}, {"name", name}};
}

std::optional<json> BrowserPhone::answer(const json& request) {
    Knobs knobs;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        knobs = knobs_;
    }
    const std::string op = request.value("op", "");
    if (knobs.silent.count(op)) return std::nullopt;
    if (knobs.beforeAnswer) knobs.beforeAnswer(request);
    json out;
    const auto refusedIf = knobs.refuseIf ? knobs.refuseIf(request) : std::nullopt;
    if (refusedIf)
        out = reply(request, *refusedIf);
    else if (auto refused = knobs.refuse.find(op); refused != knobs.refuse.end())
        out = reply(request, refused->second);
    else
        out = perform(request, knobs);
    if (knobs.tamper) knobs.tamper(request, out);
    return out;
}

json BrowserPhone::list(const json& request, const Knobs& knobs) {
    const auto folder = pathOf(request.value("handle", ""));
    std::error_code ec;
    if (!folder || !fs::is_directory(*folder, ec)) return reply(request, "unsupported");
    std::shared_ptr<const std::vector<fs::path>> listed;
    {
        std::lock_guard lock(mutex_);
        // Later pages reuse the first page's reading of the folder, shared rather than copied, so a
        // folder of many pages costs each page only its own entries.
        if (request.value("offset", std::int64_t{0}) > 0 && listed_ && listed_->first == *folder) listed = listed_->second;
    }
    if (!listed) {
        std::vector<fs::path> read;
        for (const auto& e : fs::directory_iterator(*folder, ec)) read.push_back(e.path());
        std::sort(read.begin(), read.end());
        listed = std::make_shared<const std::vector<fs::path>>(std::move(read));
        std::lock_guard lock(mutex_);
        listed_.emplace(*folder, listed);
    }
    const std::vector<fs::path>& children = *listed;
    const auto offset = request.value("offset", std::int64_t{0});
    json entries = json::array();
    std::size_t index = static_cast<std::size_t>(std::max<std::int64_t>(0, offset));
    for (; index < children.size() && entries.size() < knobs.pageSize; ++index) entries.push_back(entryOf(children[index]));
    json out = reply(request, "ok");
    out["handle"] = handleOf(relativeTo(*folder, storage_));
    out["offset"] = offset;
    out["entries"] = std::move(entries);
    out["more"] = index < children.size();
    out["create"] = knobs.writable;
    out["writable"] = knobs.writable;
    out["ops"] = knobs.ops;
    if (knobs.chunk) out["chunk"] = *knobs.chunk;
    if (knobs.deviceScope) {
        out["scope"] = "device";
        json path = json::array();
        std::vector<fs::path> chain;
        for (fs::path p = *folder;; p = p.parent_path()) {
            chain.push_back(p);
            if (p == storage_ || p == p.parent_path()) break;
        }
        std::reverse(chain.begin(), chain.end());
        for (const auto& p : chain) path.push_back(location(p));
        out["path"] = std::move(path);
        out["volumes"] = json::array({location(storage_)});
        json places = json::array();
        for (const char* place : {"Download", "DCIM"})
            if (fs::is_directory(storage_ / place, ec)) places.push_back(location(storage_ / place));
        out["places"] = std::move(places);
    } else {
        out["scope"] = "folder";
        out["rootName"] = volumeName_;
    }
    return out;
}

json BrowserPhone::perform(const json& request, const Knobs& knobs) {
    const std::string op = request.value("op", "");
    std::error_code ec;
    if (op == "list") return list(request, knobs);
    {
        std::lock_guard lock(mutex_);
        listed_.reset();
    }
    const auto target = pathOf(request.value("handle", ""));
    if (!target) return reply(request, "unsupported");
    if (op == "mkdir") {
        const std::string name = request.value("name", "");
        if (!plainName(name)) return reply(request, "unsupported");
        if (fs::exists(fs::symlink_status(*target / name, ec))) return reply(request, "exists");
        if (!fs::create_directory(*target / name, ec)) return reply(request, "unsupported");
        json out = reply(request, "ok");
        out["entry"] = entryOf(*target / name);
        return out;
    }
    if (op == "rename") {
        const std::string name = request.value("name", "");
        if (!plainName(name)) return reply(request, "unsupported");
        const fs::path to = target->parent_path() / name;
        if (fs::exists(fs::symlink_status(to, ec))) return reply(request, "exists");
        fs::rename(*target, to, ec);
        return reply(request, ec ? "unsupported" : "ok");
    }
    if (op == "move") {
        const auto folder = pathOf(request.value("to", ""));
        if (!folder) return reply(request, "unsupported");
        const fs::path to = *folder / target->filename();
        if (fs::exists(fs::symlink_status(to, ec))) return reply(request, "exists");
        fs::rename(*target, to, ec);
        return reply(request, ec ? "unsupported" : "ok");
    }
    if (op == "delete") {
        fs::remove_all(*target, ec);
        return reply(request, ec ? "unsupported" : "ok");
    }
    if (op == "read") {
        const auto offset = request.value("offset", std::int64_t{0});
        const auto length = request.value("length", std::int64_t{0});
        std::ifstream in(*target, std::ios::binary);
        if (!in || offset < 0 || length <= 0) return reply(request, "unsupported");
        const auto size = static_cast<std::int64_t>(fs::file_size(*target, ec));
        in.seekg(offset);
        std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(length, size - offset))), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        json out = reply(request, "ok");
        out["data"] = toBase64(asBytes(bytes));
        out["offset"] = offset;
        out["size"] = size;
        out["eof"] = offset + static_cast<std::int64_t>(bytes.size()) >= size;
        return out;
    }
    if (op == "write") {
        const std::string name = request.value("name", "");
        if (!plainName(name)) return reply(request, "unsupported");
        const auto key = std::make_pair(request.value("handle", ""), name);
        const auto offset = request.value("offset", std::int64_t{0});
        Bytes bytes;
        if (!request.contains("data") || !request["data"].is_string() || !fromBase64(request["data"].get<std::string>(), bytes))
            return reply(request, "unsupported");
        std::lock_guard lock(mutex_);
        if (offset == 0) {
            if (fs::exists(fs::symlink_status(*target / name, ec)) || partial_.count(key)) return reply(request, "exists");
            partial_[key] = {};
        }
        auto it = partial_.find(key);
        if (it == partial_.end() || static_cast<std::int64_t>(it->second.size()) != offset) return reply(request, "unsupported");
        it->second.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (request.value("final", false)) {
            const std::string whole = std::move(it->second);
            partial_.erase(it);
            // The finished item appears under its name only whole, as the phone's storage shows
            // it: someone reading the folder meanwhile never finds it empty or half written.
            if (const int error = publishWhole(*target, name, whole))
                return reply(request, error == ENOSPC ? "no-space" : error == EEXIST ? "exists" : "unsupported");
        }
        return reply(request, "ok");
    }
    if (op == "write-cancel") {
        std::lock_guard lock(mutex_);
        partial_.erase(std::make_pair(request.value("handle", ""), request.value("name", "")));
        return reply(request, "ok");
    }
    if (op == "thumbnail") {
        const auto picture = knobs.thumbnail ? knobs.thumbnail(*target) : std::nullopt;
        if (!picture) return reply(request, "unsupported");
        json out = reply(request, "ok");
        out["mime"] = "image/jpeg";
        out["width"] = picture->width;
        out["height"] = picture->height;
        out["data"] = picture->base64;
        return out;
    }
    return reply(request, "unsupported");
}

}  // namespace tandril::test
