#pragma once
#include <filesystem>
#include <stdexcept>

namespace tandril {

// The single-instance lock: an exclusive, non-blocking flock on "menu-bar.lock" in the lock folder,
// held for the object's life. The descriptor is close-on-exec, so helpers never inherit the lock,
// and the kernel drops the lock when the process ends in any way, so a crash leaves none behind.
class MenuBarInstance {
public:
    enum class Failure { alreadyRunning, storage };
    class Error : public std::runtime_error {
    public:
        Error(Failure failure, int error);
        Failure failure() const { return failure_; }
        int error() const { return error_; }

    private:
        Failure failure_;
        int error_;
    };

    static constexpr const char* fileName = "menu-bar.lock";

    // paths::applicationSupport() / "<developer prefix>.corvane".
    static std::filesystem::path defaultDirectory();

    // Creates `directory` (std::filesystem::filesystem_error when that fails), then opens and locks
    // the file; throws Error.
    explicit MenuBarInstance(const std::filesystem::path& directory);
    ~MenuBarInstance();
    MenuBarInstance(const MenuBarInstance&) = delete;
    MenuBarInstance& operator=(const MenuBarInstance&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

}  // namespace tandril
