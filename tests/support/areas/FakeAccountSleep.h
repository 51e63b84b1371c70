#pragma once
// What this computer's sleep asks of the account route, as a test hears it: each request one line
// in the test's log, if given ("account-sleep", "account-restore"). Header only.
#include <string>
#include <vector>

#include "app/sleep-wake/AccountSleep.h"

namespace tandril::test {

struct FakeAccountSleep final : AccountSleep {
    std::vector<std::string>* log = nullptr;

    void closeForSleep() override { note("account-sleep"); }
    void restoreSavedAccount() override { note("account-restore"); }

private:
    void note(const std::string& line) {
        if (log) log->push_back(line);
    }
};

}  // namespace tandril::test
