#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/camera/setup/CameraExtensionHost.h"
#include "app/camera/setup/CameraInstallerOwner.h"
#include "app/camera/setup/CameraRecovery.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/process/ProgramKeeper.h"

namespace tandril {

class SerialQueue;

// Installs, starts and updates the camera program the app carries, learns which version runs,
// remembers an update that did not bring the camera back in this boot, and runs the Fix Camera
// repair. On Linux the program is kept running by an XDG autostart entry naming its version and
// is started detached, so it outlives the app; the version "enabled" is the entry's while the
// program's nodes are listed. Once the app has launched, it keeps the installed program running:
// one that ends, however it ends, is started again (process::ProgramKeeper). Main queue only;
// what it reads and tells goes to its owner.
class CameraExtensionInstaller : public std::enable_shared_from_this<CameraExtensionInstaller> {
public:
    static constexpr const char* stuckBootKey = "cameraUpdateStuckBoot";
    static std::string extensionID();
    static const std::string& restartFallbackMessage();

    // One activation: writing the entry, ending a running program when it is to be replaced, and
    // starting the carried one. Told apart by identity, like any request.
    struct Request {
        bool automatic = false;
    };

    // A question put to the user; true answers the first button.
    struct Alert {
        std::string message;
        std::string informative;
        std::string firstButton;
        std::string secondButton;
    };

    static std::shared_ptr<CameraExtensionInstaller> create(Queue& main, std::shared_ptr<UserDefaults> defaults,
                                                            std::shared_ptr<CameraExtensionHost> host);
    ~CameraExtensionInstaller();

    // Set by the owner before anything runs; without one the camera is never listed and nothing is told.
    void setOwner(std::shared_ptr<CameraInstallerOwner> owner) { owner_ = std::move(owner); }
    const std::shared_ptr<CameraInstallerOwner>& owner() const { return owner_; }
    // Runs a question modally; unset answers every question with its second button.
    std::function<bool(const Alert&)> confirm;

    // Substitutes for tests, each in place of a system service the installer calls.
    std::function<void(std::shared_ptr<Request>)> submitter;
    std::function<void(std::function<void(std::optional<long long>)>)> lookupEnabledVersion;
    std::optional<bool> installedAppOverride;
    std::optional<long long> bundledVersionOverride;
    // The repair: restarts the camera program. Status 0, or -1 with the error; off the main queue.
    std::function<std::pair<std::int32_t, std::string>()> runFix;
    std::function<long long()> bootTime;
    double retryDelay = 10;
    double recoveryPollInterval = 2;

    // At start-up, in this order.
    void updateInstalledIfNewer();
    void restoreStuckUpdate();
    // The camera setup button, by repair phase: none, stuck, restart.
    void requestActivation();
    void fixCamera();
    void restartMac();
    // The attach watcher saw the camera in this process.
    void cameraAttached();
    // From now on the installed camera program is kept running: one found running is watched, a
    // missing one started, and one that ends started again, except while an activation or the
    // repair is replacing it.
    void keepRunning();
    // The camera is installed (its entry in place starts the carried program, and no activation
    // still waits for its camera), whether or not the program runs now.
    bool installed() const;
    // The program kept running; nothing before `keepRunning` or while none runs.
    std::optional<int> keptProcess();

    // What a submitted request leads to (the default submitter performs it on the main queue).
    void perform(const std::shared_ptr<Request>& request);
    void finishActivation(const std::shared_ptr<Request>& request, bool completed);
    void failActivation(const std::shared_ptr<Request>& request, int code, const std::string& description);
    // The replacement question for a running program of version `running`.
    bool replaceRunning(const std::string& running, const std::string& bundled);

    void confirmPresence(double since);
    void needsReboot();
    void settle();

    long long bundledVersion() const;
    bool installedApp() const;
    bool stuckThisBoot() const;

    bool quiescing() const { return quiescing_; }
    // An activation has started the program and waits for its camera to be listed.
    bool awaitingCamera() const { return made_.has_value(); }
    // Why the person's last install did not give a camera (refused before it began, failed, or
    // its camera never came), until the next install or the camera is ready; none otherwise.
    const std::optional<std::string>& installFailure() const { return installFailure_; }
    std::optional<long long> enabledVersionKnown() const { return enabledVersionKnown_; }
    std::optional<bool> lastReplaceQuiet() const { return lastReplaceQuiet_; }
    bool autoUpdating() const { return autoUpdating_; }
    const std::shared_ptr<Request>& activeRequest() const { return activeRequest_; }
    const CameraRecovery& recovery() const { return recovery_; }

private:
    CameraExtensionInstaller(Queue& main, std::shared_ptr<UserDefaults> defaults,
                             std::shared_ptr<CameraExtensionHost> host);

    void status(const std::string& text) const;
    void log(const std::string& line) const;
    void enabledVersion(std::function<void(std::optional<long long>)> completion);
    void continueUpdate(std::optional<long long> enabled, long long waited);
    void submit(std::shared_ptr<Request> request);
    void confirmAndSubmit();
    void needsRestart();
    void ready();
    void recover(CameraRecovery::Event event);
    void fixFinished(CameraRecovery::FixResult result, const std::string& detail);
    void waitForList(double since);
    double now() const;
    // Ends the program the activation started and puts the autostart entry back as it was.
    void undo();
    // Asks the keeper to start the program when it is missing.
    void keep();
    process::ProgramKeeper::Start startKept();

    Queue& main_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<CameraExtensionHost> host_;
    std::shared_ptr<CameraInstallerOwner> owner_;
    std::shared_ptr<Request> activeRequest_;
    bool quiescing_ = false;
    std::optional<long long> enabledVersionKnown_;
    std::optional<bool> lastReplaceQuiet_;
    bool autoUpdating_ = false;
    CameraRecovery recovery_;
    Deadline updateCheck_;
    Deadline presenceCheck_;
    Deadline listWait_;
    std::unique_ptr<SerialQueue> fixQueue_;
    // What the activation under way changed, kept until its camera is listed: an install of a
    // camera that never comes is undone rather than left running unseen.
    struct Made {
        std::optional<std::string> previousEntry;
        std::optional<int> started;
        bool fresh = false;  // the user's, with no camera program running before
    };
    std::optional<Made> made_;
    std::optional<std::string> installFailure_;
    std::unique_ptr<process::ProgramKeeper> keeper_;
};

}  // namespace tandril
