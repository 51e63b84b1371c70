#include "app/permissions/AndroidDownload.h"

#include <unistd.h>

#include <fstream>

#include <QString>
#include <QUrl>

namespace tandril::AndroidDownload {

namespace {
std::optional<std::string> textAt(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return std::nullopt;
    const auto found = info.find(key);
    if (found == info.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}
}  // namespace

const std::string& defaultURL() {
    static const std::string address = "https://tandril.app/android";
    return address;
}

std::string resolve(const std::optional<std::string>& text) {
    if (!text) return defaultURL();
    // The scheme is compared as written: the parser would lower-case it.
    if (text->rfind("https:", 0) != 0) return defaultURL();
    const QUrl parsed(QString::fromStdString(*text), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QStringLiteral("https")) return defaultURL();
    if (parsed.host().isEmpty()) return defaultURL();
    if (!parsed.userName().isEmpty() || !parsed.password().isEmpty() || text->find('@') != std::string::npos)
        return defaultURL();
    return *text;
}

std::optional<std::string> checksum(const std::optional<std::string>& text) {
    if (!text || text->size() != 64) return std::nullopt;
    std::string lower;
    lower.reserve(64);
    for (const char c : *text) {
        const char l = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return std::nullopt;
        lower.push_back(l);
    }
    return lower;
}

std::string url(const nlohmann::json& info) { return resolve(textAt(info, urlKey)); }
std::optional<std::string> sha256(const nlohmann::json& info) { return checksum(textAt(info, sha256Key)); }

nlohmann::json settingsAt(const std::filesystem::path& infoFile) {
    std::ifstream in(infoFile);
    if (!in) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(in, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

nlohmann::json installedSettings() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return nlohmann::json::object();
    path[length] = 0;
    return settingsAt(std::filesystem::path(path).parent_path().parent_path() / "Info.json");
}

}  // namespace tandril::AndroidDownload
