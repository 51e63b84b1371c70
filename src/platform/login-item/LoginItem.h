#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tandril {

// The state of the app's registration to open at login.
enum class LoginItemStatus { enabled, notRegistered, requiresApproval, notFound };

// What the open-at-login controller drives. register() and unregister() throw LoginItemError.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() const = 0;
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    virtual void openLoginItems() = 0;
};

// A path as a desktop entry's Exec line takes it: quoted, with its special characters escaped.
std::string desktopEntryQuoted(const std::string& path);

class LoginItemError : public std::runtime_error {
public:
    LoginItemError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Open at login through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<app id>.desktop, whose
// Exec line starts the given executable with loginArgument, so a launch can tell it came from a
// login. The entry counts as enabled only while it is ours (it names this executable) and not
// hidden; an entry that names another executable is not touched and reads as not found.
class XdgAutostartLoginItem final : public LoginItemService {
public:
    static constexpr const char* loginArgument = "--launched-at-login";

    XdgAutostartLoginItem(std::filesystem::path executable, std::string appID);

    std::filesystem::path entryPath() const;
    LoginItemStatus status() const override;
    void registerItem() override;
    void unregisterItem() override;
    // The desktop has no login items page of its own; this only notes the request.
    void openLoginItems() override;
    int openRequests() const { return openRequests_; }

    // The entry's text for an executable.
    static std::string entryText(const std::filesystem::path& executable);

private:
    std::filesystem::path executable_;
    std::string appID_;
    int openRequests_ = 0;
};

}  // namespace tandril
