#pragma once
// This computer's screen capture and input permissions as a test sets them: both granted unless
// set, and each screen capture question's `ask` kept. Header only.
#include <vector>

#include "app/orchestration/ScreenAccess.h"

namespace tandril::test {

struct FakeScreenAccess final : ScreenAccess {
    bool capture = true;
    bool input = true;
    mutable std::vector<bool> asked;

    bool screenCapture(bool ask) const override {
        asked.push_back(ask);
        return capture;
    }
    bool inputControl() const override { return input; }
};

}  // namespace tandril::test
