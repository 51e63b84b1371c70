#include "TempHome.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tandril::test {

namespace fs = std::filesystem;

fs::path makeTempFolder(std::string_view prefix, TempPlace place) {
    const fs::path parent = place == TempPlace::sockets ? fs::path("/tmp") : fs::temp_directory_path();
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

TempFolder::TempFolder(std::string_view prefix, TempPlace place) : path_(makeTempFolder(prefix, place)) {}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

ScopedEnvironment::~ScopedEnvironment() {
    // Latest first, so a name set twice ends as it was before the first change.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    const char* previous = std::getenv(name.c_str());
    saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    const char* previous = std::getenv(name.c_str());
    saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    ::unsetenv(name.c_str());
}

TempHome::TempHome(std::string_view prefix, TempHomeLayout layout)
    : root_(makeTempFolder(prefix)), layout_(std::move(layout)) {
    fs::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
    environment_.set("HOME", root_.string());
    environment_.set("XDG_CONFIG_HOME", config().string());
    environment_.set("XDG_DATA_HOME", data().string());
    environment_.set("XDG_STATE_HOME", state().string());
    environment_.set("XDG_RUNTIME_DIR", runtime().string());
}

TempHome::~TempHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

}  // namespace tandril::test
