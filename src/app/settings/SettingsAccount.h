#pragma once
#include <optional>
#include <string>

namespace tandril {

// The optional account as the General page shows and drives it: its name while signed in, whether
// an operation runs, whether sign-in exists in this build, and signing in, giving that up and
// signing out. The app answers it from the account route. Main queue only.
class SettingsAccount {
public:
    virtual ~SettingsAccount() = default;

    virtual std::optional<std::string> name() const = 0;
    virtual bool busy() const = 0;
    virtual bool configured() const = 0;
    virtual void signIn() = 0;
    virtual void cancelSignIn() = 0;
    virtual void signOut() = 0;
};

}  // namespace tandril
