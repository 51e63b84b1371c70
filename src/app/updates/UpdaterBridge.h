#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "app/updates/UpdaterFramework.h"

namespace tandril {

class UpdateCenter;

// The only code that talks to the software-update engine: it is the engine's user driver and
// delegate, turns each callback into update-center calls with the answer the engine expects, and
// drives the engine back for the center. Everything runs on the main queue.
class UpdaterBridge final : public UpdaterUserDriver, public UpdaterDelegate {
public:
    using Factory = std::function<std::unique_ptr<UpdaterFramework>(UpdaterUserDriver&, UpdaterDelegate&)>;
    using Record = std::function<void(const std::string&, const std::string&)>;

    UpdaterBridge(std::weak_ptr<UpdateCenter> center, Factory factory, Record record);
    ~UpdaterBridge() override;

    // Starts the updater; whether the automatic updates setting is stored as on (automatic checks,
    // and automatic downloads where the updater allows them). False when the updater did not start.
    bool start();
    // Whether the updater started: a build without a feed or key has nothing to switch.
    bool started() const { return updater_ && !startFailure_; }
    // A check now when the updater can start one; when the updater never started, the centre shows
    // the check as failed.
    void checkNow();
    // What the automatic updates setting is once stored: `on`, or what is stored when the disk
    // refused it (off when there is no updater to keep it).
    bool setAutomatic(bool on);
    UpdaterFramework* updater() const { return updater_.get(); }

    // User driver.
    void permissionRequest(std::function<void(PermissionAnswer)> reply) override;
    void userInitiatedCheckStarted(std::function<void()> cancel) override;
    void updateFound(const UpdateItem& item, int stage, std::function<void(int)> reply) override;
    void releaseNotesDownloaded(const Bytes& data, const std::optional<std::string>& mimeType) override;
    void releaseNotesFailed(const UpdaterError& error) override;
    void noUpdateFound(const UpdaterError& error, std::function<void()> acknowledge) override;
    void updaterError(const UpdaterError& error, std::function<void()> acknowledge) override;
    void downloadStarted(std::function<void()> cancel) override;
    void expectedDownloadLength(std::uint64_t bytes) override;
    void downloadDataReceived(std::uint64_t bytes) override;
    void extractionStarted() override;
    void extractionProgress(double fraction) override;
    void readyToInstallAndRelaunch(std::function<void(int)> reply) override;
    void installing(bool applicationTerminated, std::function<void()> retryTerminate) override;
    void installedAndRelaunched(bool relaunched, std::function<void()> acknowledge) override;
    void dismissInstallation() override;

    // Delegate.
    bool shouldPromptForPermission() override { return false; }
    void feedLoaded() override;
    void validUpdateFound(const UpdateItem& item) override;
    void noUpdateFound(const UpdaterError& error) override;
    void updateDownloaded(const UpdateItem& item) override;
    void downloadFailed(const UpdateItem& item, const UpdaterError& error) override;
    bool willInstallOnQuit(const UpdateItem& item, std::function<void()> immediateInstall) override;
    void willInstall(const UpdateItem& item) override;
    void cycleFinished(UpdateCheckKind kind, const std::optional<UpdaterError>& error) override;

private:
    void found(const UpdateItem& item, std::function<void(bool)> reply);
    bool storedAutomatic() const;

    std::weak_ptr<UpdateCenter> center_;
    Factory factory_;
    Record record_;
    std::unique_ptr<UpdaterFramework> updater_;
    std::optional<UpdaterError> startFailure_;  // why start() failed; none once it started
};

}  // namespace tandril
