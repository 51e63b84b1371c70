#pragma once
// This computer's screen capture and input permissions as a test sets them: both granted unless
// set, a question that may ask granting screen capture when set so, and each screen capture
// question's `ask` kept. Header only.
#include <vector>

#include "app/orchestration/ScreenAccess.h"

namespace tandril::test {

struct FakeScreenAccess final : ScreenAccess {
    mutable bool capture = true;
    bool input = true;
    bool grantedWhenAsked = false;
    mutable std::vector<bool> asked;

    bool screenCapture(bool ask) const override {
        asked.push_back(ask);
        if (ask && grantedWhenAsked) capture = true;
        return capture;
    }
    bool inputControl() const override { return input; }
};

}  // namespace tandril::test
