#pragma once

namespace tandril {

// What this computer's sleep asks of the account route without seeing it: the route closed as the
// computer goes to sleep (the saved account's restore given up, the route's server and
// advertisement ended under a fresh epoch, the remote access line saying it resumes after wake),
// and the saved account restored once it woke. Main queue only.
class AccountSleep {
public:
    virtual ~AccountSleep() = default;

    virtual void closeForSleep() = 0;
    virtual void restoreSavedAccount() = 0;
};

}  // namespace tandril
