#include "support/widgets/PooledWork.h"

#include <gtest/gtest.h>

#include <QThreadPool>

namespace tandril::test {

namespace {

class PooledWork final : public ::testing::Environment {
public:
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }
};

}  // namespace

void finishPooledWorkAfterTheTests() {
    static const bool registered = [] {
        ::testing::AddGlobalTestEnvironment(new PooledWork);  // gtest owns it
        return true;
    }();
    (void)registered;
}

}  // namespace tandril::test
