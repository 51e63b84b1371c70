#include "TestHome.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/messages/MessageLinks.h"
#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"

namespace tandril::testing {

namespace {

std::unique_ptr<test::TempHome>& home() {
    static std::unique_ptr<test::TempHome> instance;
    return instance;
}

class TempHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home() = std::make_unique<test::TempHome>(
            "tandril-messages", test::TempHomeLayout{".config", ".local/share", ".local/state", "runtime"});
        MessageLinks::useDefaults(std::make_shared<UserDefaults>("messages-tests", std::make_shared<MemoryDefaultsStore>()));
    }
    void TearDown() override { home().reset(); }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

}  // namespace

const std::filesystem::path& testHome() {
    static const std::filesystem::path none;
    return home() ? home()->root() : none;
}

}  // namespace tandril::testing
