#include "TestHome.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "app/messages/MessageLinks.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril::testing {

namespace {

std::filesystem::path& home() {
    static std::filesystem::path path;
    return path;
}

class TempHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tandril-messages-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        home() = pattern;
        const auto runtime = home() / "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home() / ".local/state").c_str(), 1);
        MessageLinks::useDefaults(std::make_shared<UserDefaults>("messages-tests", std::make_shared<MemoryDefaultsStore>()));
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(home(), error);
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new TempHome);

}  // namespace

const std::filesystem::path& testHome() { return home(); }

}  // namespace tandril::testing
