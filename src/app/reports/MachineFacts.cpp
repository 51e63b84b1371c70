#include "app/reports/MachineFacts.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tandril {
namespace {

std::string firstLine(const std::filesystem::path& path, std::size_t limit = 256) {
    std::ifstream file(path, std::ios::binary);
    std::string text;
    if (!file) return text;
    text.resize(limit);
    file.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(file.gcount()));
    text = text.substr(0, text.find_first_of(std::string("\n\0", 2)));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

}  // namespace

void MachineFacts::readOsRelease(const std::string& text, std::string& name, std::string& version) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos || line[0] == '#') continue;
        const std::string key = line.substr(0, equals);
        if (key == "NAME") name = unquote(line.substr(equals + 1));
        else if (key == "VERSION_ID") version = unquote(line.substr(equals + 1));
    }
}

std::string MachineFacts::readModel(const std::filesystem::path& root) {
    std::string model = firstLine(root / "sys/class/dmi/id/product_name");
    if (model.empty()) model = firstLine(root / "proc/device-tree/model");
    return model;
}

MachineFacts MachineFacts::gather() {
    MachineFacts facts;
    facts.model = readModel("/");
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        std::stringstream text;
        text << file.rdbuf();
        readOsRelease(text.str(), facts.osName, facts.osVersion);
        break;
    }
    if (facts.osName.empty()) facts.osName = "Linux";
    utsname system{};
    if (::uname(&system) == 0) facts.arch = system.machine;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) facts.hostName = host;
    passwd entry{};
    passwd* user = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user) {
        if (user->pw_name && *user->pw_name) facts.loginName = user->pw_name;
        if (user->pw_gecos && *user->pw_gecos) {
            std::string gecos = user->pw_gecos;
            gecos = gecos.substr(0, gecos.find(','));
            if (!gecos.empty()) facts.fullName = gecos;
        }
    }
    return facts;
}

}  // namespace tandril
