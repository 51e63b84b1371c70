#include "app/messages/AttachmentCache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/messages/MessagesText.h"
#include "platform/paths/Paths.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {

void makeFolder(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    ::chmod(path.c_str(), 0700);
}

// Only a real folder (not a link planted in its place) may hold parts.
bool isRealFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

fs::path AttachmentCache::defaultRoot() {
    try {
        return paths::temporaryDirectory() / "Tandril Messages Attachments";
    } catch (const std::exception&) {
        return {};
    }
}

AttachmentCache::AttachmentCache(fs::path root, std::int64_t limit, bool clearOnStart)
    : root_(std::move(root)), limit_(limit) {
    if (root_.empty()) return;
    std::error_code error;
    if (clearOnStart) fs::remove_all(root_, error);
    makeFolder(root_);
}

std::string AttachmentCache::safeDeviceID(const std::string& deviceID) {
    std::u32string out;
    for (char32_t c : messagestext::scalars(deviceID)) {
        out.push_back(messagestext::isAlphanumeric(c) ? c : U'_');
        if (out.size() == 64) break;
    }
    return messagestext::utf8(out);
}

fs::path AttachmentCache::partFolder(const AttachmentKey& key) const {
    std::string safe = safeDeviceID(key.deviceID);
    if (safe.empty()) safe.push_back('_');
    std::string part = std::to_string(key.messageId);
    part.push_back('-');
    part.append(std::to_string(key.partId));
    return root_ / safe / part;
}

AttachmentCache::Location AttachmentCache::location(const AttachmentKey& key, const std::string& name) {
    const fs::path folder = partFolder(key);
    if (!root_.empty() && isRealFolder(root_)) {
        makeFolder(folder.parent_path());
        makeFolder(folder);
    }
    return {folder / ".partial", folder / name};
}

std::optional<fs::path> AttachmentCache::cached(const AttachmentKey& key) {
    if (root_.empty()) return std::nullopt;
    const fs::path folder = partFolder(key);
    if (!isRealFolder(folder)) return std::nullopt;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code e;
        if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;  // only a part's own file is served
        const fs::path file = entry.path();
        ::utimensat(AT_FDCWD, file.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
        return file;
    }
    return std::nullopt;
}

std::vector<fs::path> AttachmentCache::trim(const std::set<fs::path>& keep, std::int64_t reserve) {
    std::vector<fs::path> evicted;
    if (root_.empty()) return evicted;
    struct Entry {
        fs::path url;
        std::int64_t size;
        fs::file_time_type date;
    };
    std::vector<Entry> entries;
    std::error_code error;
    fs::recursive_directory_iterator walk(root_, fs::directory_options::none, error);
    if (error) return evicted;
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const auto& entry = *it;
        std::error_code e;
        if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const auto size = entry.file_size(e);
        const std::int64_t counted = e ? 0 : static_cast<std::int64_t>(size);
        auto date = entry.last_write_time(e);
        if (e) date = fs::file_time_type::min();
        entries.push_back({entry.path(), counted, date});
    }
    std::int64_t total = 0;
    for (const auto& e : entries) total += e.size;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.date < b.date; });
    const std::int64_t allowed = std::max<std::int64_t>(0, limit_ - std::max<std::int64_t>(0, reserve));
    std::set<fs::path> kept;
    for (const auto& path : keep) kept.insert(path.lexically_normal());
    for (const auto& entry : entries) {
        if (total <= allowed) break;
        if (kept.count(entry.url.lexically_normal()) > 0) continue;
        fs::remove_all(entry.url.parent_path(), error);
        total -= entry.size;
        evicted.push_back(entry.url);
    }
    return evicted;
}

void AttachmentCache::clear(const std::string& deviceID) {
    if (root_.empty()) return;
    std::error_code error;
    fs::remove_all(partFolder({deviceID, 0, 0, PartVariant::full}).parent_path(), error);
}

std::string AttachmentCache::fileName(const SmsPart& part) {
    if (part.name && !part.name->empty()) return *part.name;
    std::string base = "Attachment";
    if (part.mime.starts_with("image/")) base = "Photo";
    else if (part.mime.starts_with("video/")) base = "Video";
    else if (part.mime.starts_with("audio/")) base = "Audio";
    return base + "." + fileExtension(part.mime);
}

std::string AttachmentCache::fileExtension(const std::string& mime) {
    static const std::map<std::string, std::string, std::less<>> table{
        {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},         {"image/png", "png"},        {"image/gif", "gif"},
        {"image/heic", "heic"}, {"image/heif", "heif"},      {"image/webp", "webp"},      {"image/bmp", "bmp"},
        {"video/mp4", "mp4"},   {"video/3gpp", "3gp"},       {"video/3gpp2", "3g2"},      {"video/quicktime", "mov"},
        {"video/webm", "webm"}, {"audio/amr", "amr"},        {"audio/mpeg", "mp3"},       {"audio/mp4", "m4a"},
        {"audio/aac", "aac"},   {"audio/ogg", "ogg"},        {"text/x-vcard", "vcf"},     {"text/vcard", "vcf"},
        {"application/pdf", "pdf"}, {"text/plain", "txt"},   {"application/zip", "zip"}};
    const auto it = table.find(mime);
    return it == table.end() ? "bin" : it->second;
}

// Decimal units, as file sizes are shown: "Zero KB", "512 bytes", "1.2 MB".
std::string AttachmentCache::sizeText(std::int64_t bytes) {
    if (bytes <= 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f %s", std::round(value), units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

}  // namespace tandril
