#include "app/account/AccountConfiguration.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/account/AccountError.h"
#include "app/sessions/SessionText.h"
#include "platform/common/Utf8.h"
#include "trusted-store/UnicodeText.h"

namespace tandril {
namespace {

constexpr std::string_view apiKeyPrefix = "AIza";
constexpr std::string_view clientIdSuffix = ".apps.googleusercontent.com";

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool passesCommonTests(const std::string& value) {
    if (value.empty() || !validUtf8(value) || sessiontext::graphemeCount(value) > 512) return false;
    for (const char32_t c : UnicodeText::decode(value)) {
        if (UnicodeText::isWhitespace(c)) return false;
    }
    return value.find("REPLACE") == std::string::npos;
}

bool validApiKey(std::string_view key) {
    if (key.size() != apiKeyPrefix.size() + 35 || key.substr(0, apiKeyPrefix.size()) != apiKeyPrefix) return false;
    for (const char c : key.substr(apiKeyPrefix.size())) {
        if (!isTokenCharacter(c)) return false;
    }
    return true;
}

bool validProjectId(std::string_view id) {
    if (id.size() < 6 || id.size() > 30) return false;
    if (id.front() < 'a' || id.front() > 'z') return false;
    for (const char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return id.back() != '-';
}

bool validClientId(std::string_view id) {
    if (id.size() <= clientIdSuffix.size() || id.substr(id.size() - clientIdSuffix.size()) != clientIdSuffix) return false;
    const auto head = id.substr(0, id.size() - clientIdSuffix.size());
    const auto hyphen = head.find('-');
    if (hyphen == std::string_view::npos || hyphen == 0 || hyphen + 1 == head.size()) return false;
    for (const char c : head.substr(0, hyphen)) {
        if (c < '0' || c > '9') return false;
    }
    for (const char c : head.substr(hyphen + 1)) {
        if (!isTokenCharacter(c)) return false;
    }
    return true;
}

}  // namespace

AccountConfiguration AccountConfiguration::load(const std::filesystem::path& resources) {
    const auto file = resources / resourceName;
    // Only a missing file is an absent configuration; anything else in its place is a reading error.
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) throw AccountError::setupRequired();
    if (error) throw std::filesystem::filesystem_error("cannot read the account configuration", file, error);
    if (status.type() != std::filesystem::file_type::regular) {
        const int why = status.type() == std::filesystem::file_type::directory ? EISDIR : EINVAL;
        throw std::filesystem::filesystem_error("cannot read the account configuration", file,
                                                std::error_code(why, std::generic_category()));
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("cannot read the account configuration", file,
                                                std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    // One byte past the limit is enough to refuse the file without reading all of it.
    std::string data(maximumFileBytes + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (in.bad()) {
        throw std::filesystem::filesystem_error("cannot read the account configuration", file,
                                                std::error_code(EIO, std::generic_category()));
    }
    data.resize(static_cast<std::size_t>(in.gcount()));
    return load(asBytes(data));
}

AccountConfiguration AccountConfiguration::load(ByteView data) {
    if (data.size() > maximumFileBytes) throw AccountError::setupRequired();
    const auto object = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!object.is_object()) throw AccountError::setupRequired();
    const auto text = [&](const char* key) {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) throw AccountError::setupRequired();
        return found->get<std::string>();
    };
    AccountConfiguration config{text("firebaseApiKey"), text("firebaseProjectId"), text("googleDesktopClientId"),
                                text("googleDesktopClientSecret"), text("googleWebClientId")};
    config.validate();
    return config;
}

void AccountConfiguration::validate() const {
    for (const auto* value : {&firebaseApiKey, &firebaseProjectId, &googleDesktopClientId, &googleDesktopClientSecret,
                              &googleWebClientId}) {
        if (!passesCommonTests(*value)) throw AccountError::setupRequired();
    }
    if (!validApiKey(firebaseApiKey) || !validProjectId(firebaseProjectId) || !validClientId(googleDesktopClientId) ||
        !validClientId(googleWebClientId))
        throw AccountError::setupRequired();
}

std::string AccountConfiguration::json() const {
    return nlohmann::json{{"firebaseApiKey", firebaseApiKey},
                          {"firebaseProjectId", firebaseProjectId},
                          {"googleDesktopClientId", googleDesktopClientId},
                          {"googleDesktopClientSecret", googleDesktopClientSecret},
                          {"googleWebClientId", googleWebClientId}}
        .dump();
}

}  // namespace tandril
