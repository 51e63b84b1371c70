// Every helper these tests start gets a home of its own: its defaults, its runtime folder (which
// Qt asks for) and nothing of the machine's user.
#include <gtest/gtest.h>

#include <memory>

#include "support/TempHome.h"

namespace {

class PrivateHome final : public ::testing::Environment {
public:
    void SetUp() override { home_ = std::make_unique<tandril::test::TempHome>("tandril-mirror-home"); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<tandril::test::TempHome> home_;
};

[[maybe_unused]] ::testing::Environment* const privateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

}  // namespace
