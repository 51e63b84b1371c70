#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tandril {

// What the camera installer asks of the system about the camera program: the program the app
// carries, the autostart entry that keeps it running across logins (with the version it names),
// starting it detached so it outlives the app, and ending a running one.
class CameraExtensionHost {
public:
    virtual ~CameraExtensionHost() = default;
    // The camera program inside the app tree, and whether it is there at all.
    virtual std::filesystem::path executable() const = 0;
    virtual bool bundled() const = 0;
    // The version beside the carried program; 0 when missing or not a whole number.
    virtual long long bundledVersion() const = 0;
    // The version the autostart entry names; nothing without an entry.
    virtual std::optional<long long> entryVersion() const = 0;
    // Writes the autostart entry for the carried program with `version`. Empty, or the error.
    virtual std::string writeEntry(long long version) = 0;
    // The autostart entry's text as it stands; nothing without an entry.
    virtual std::optional<std::string> entryText() const = 0;
    // Whether the camera is installed: the carried program is there and the autostart entry in
    // place starts it. Whether it runs now is another matter.
    virtual bool installed() const = 0;
    // Puts an entry's earlier text back, or removes the entry when there was none. Empty, or the error.
    virtual std::string restoreEntry(const std::optional<std::string>& text) = 0;
    // Starts the carried program detached. Empty, or the error.
    virtual std::string startDetached() = 0;
    // The program the last `startDetached` started; nothing when none is known.
    virtual std::optional<int> startedProcess() const = 0;
    // A camera program of ours running now in this login, however it was started; nothing when none runs.
    virtual std::optional<int> runningProgram() const = 0;
    // Ends the camera program running as `pid` (SIGTERM) and waits for it; false when it is not
    // our camera program or it did not end.
    virtual bool stop(int pid) = 0;
    // Whether the app and the carried program may be vouched for (CameraInstallationPolicy).
    virtual bool trusted() const = 0;
};

// The real host: the app tree of this executable, the XDG autostart folder, real processes.
class LinuxCameraExtensionHost final : public CameraExtensionHost {
public:
    // `appRoot` is the app tree ("…/Tandril.app"); by default the one this executable lies in.
    explicit LinuxCameraExtensionHost(std::optional<std::filesystem::path> appRoot = std::nullopt);

    std::filesystem::path executable() const override;
    bool bundled() const override;
    long long bundledVersion() const override;
    std::optional<long long> entryVersion() const override;
    std::string writeEntry(long long version) override;
    std::optional<std::string> entryText() const override;
    bool installed() const override;
    std::string restoreEntry(const std::optional<std::string>& text) override;
    std::string startDetached() override;
    std::optional<int> startedProcess() const override { return started_; }
    std::optional<int> runningProgram() const override;
    bool stop(int pid) override;
    bool trusted() const override;

    // $XDG_CONFIG_HOME/autostart/<camera program id>.desktop
    static std::filesystem::path entryPath();
    // The app tree of the running executable (three folders above Contents/MacOS/Tandril).
    static std::filesystem::path runningAppRoot();

    double stopGrace = 5;

private:
    std::filesystem::path appRoot_;
    std::optional<int> started_;
};

namespace cameraHost {
// The boot time in seconds ("btime" of /proc/stat); 0 when it cannot be read.
long long bootTime();
// An Exec value of a desktop entry naming `program` (quoted and escaped as entries require).
std::string execValue(const std::filesystem::path& program);
// Writes (atomically) the XDG autostart entry `entry` that starts `program` at login, named `name`,
// with `extraLines` ("Key=value\n" each) after the standard keys. Empty, or the error; `what` names
// the program in the error for a path an entry cannot hold.
std::string writeAutostartEntry(const std::filesystem::path& entry, const std::filesystem::path& program,
                                const std::string& name, const std::string& what, const std::string& extraLines = {});
}  // namespace cameraHost

}  // namespace tandril
