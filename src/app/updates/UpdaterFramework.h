#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"

// The software-update engine's face towards the updater bridge: the updater's operations, and the
// two callback roles it reports to (the user driver that answers its questions, and the delegate
// that hears about its cycle). Every callback arrives on the main queue.
namespace tandril {

// One entry of the update feed.
struct UpdateItem {
    std::string displayVersion;
    std::string version;  // the build version
    std::optional<std::string> description;
    std::optional<std::string> descriptionFormat;
    std::uint64_t contentLength = 0;
    bool informationOnly = false;
    // What the engine downloads and verifies.
    std::string url;
    std::string sha256;  // lower-case hexadecimal
    Bytes signature;     // Ed25519, 64 bytes
    std::optional<std::string> releaseNotesUrl;
};

struct UpdaterError {
    std::string domain;
    long long code = 0;
    std::string detail;  // for the log only
};

// The engine's own error domain and codes.
struct UpdaterErrors {
    static constexpr const char* domain = "dev.tandril.updater";
    static constexpr long long feedUnreachable = 1000;
    static constexpr long long noUpdate = 1001;
    static constexpr long long feedInsecure = 1002;
    static constexpr long long feedMalformed = 1004;
    static constexpr long long downloadFailed = 2000;
    static constexpr long long downloadIncomplete = 2001;
    static constexpr long long hashMismatch = 3000;
    static constexpr long long signatureInvalid = 3001;
    static constexpr long long archiveInvalid = 3002;
    static constexpr long long installFailed = 4000;
    static constexpr long long extractionFailed = 4001;
    static constexpr long long installationDismissed = 4007;
    static constexpr long long notConfigured = 5000;
};

enum class UpdateCheckKind { userInitiated, background };

class UpdaterUserDriver {
public:
    virtual ~UpdaterUserDriver() = default;
    struct PermissionAnswer {
        bool automaticChecks = true;
        bool automaticDownloads = true;
        bool sendSystemProfile = false;
    };
    virtual void permissionRequest(std::function<void(PermissionAnswer)> reply) = 0;
    virtual void userInitiatedCheckStarted(std::function<void()> cancel) = 0;
    // reply: 1 installs, 2 dismisses.
    virtual void updateFound(const UpdateItem& item, int stage, std::function<void(int)> reply) = 0;
    virtual void releaseNotesDownloaded(const Bytes& data, const std::optional<std::string>& mimeType) = 0;
    virtual void releaseNotesFailed(const UpdaterError& error) = 0;
    virtual void noUpdateFound(const UpdaterError& error, std::function<void()> acknowledge) = 0;
    virtual void updaterError(const UpdaterError& error, std::function<void()> acknowledge) = 0;
    virtual void downloadStarted(std::function<void()> cancel) = 0;
    virtual void expectedDownloadLength(std::uint64_t bytes) = 0;
    virtual void downloadDataReceived(std::uint64_t bytes) = 0;
    virtual void extractionStarted() = 0;
    virtual void extractionProgress(double fraction) = 0;
    virtual void readyToInstallAndRelaunch(std::function<void(int)> reply) = 0;
    virtual void installing(bool applicationTerminated, std::function<void()> retryTerminate) = 0;
    virtual void installedAndRelaunched(bool relaunched, std::function<void()> acknowledge) = 0;
    virtual void dismissInstallation() = 0;
};

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual bool shouldPromptForPermission() = 0;
    virtual void feedLoaded() = 0;
    virtual void validUpdateFound(const UpdateItem& item) = 0;
    virtual void noUpdateFound(const UpdaterError& error) = 0;
    virtual void updateDownloaded(const UpdateItem& item) = 0;
    virtual void downloadFailed(const UpdateItem& item, const UpdaterError& error) = 0;
    virtual bool willInstallOnQuit(const UpdateItem& item, std::function<void()> immediateInstall) = 0;
    virtual void willInstall(const UpdateItem& item) = 0;
    virtual void cycleFinished(UpdateCheckKind kind, const std::optional<UpdaterError>& error) = 0;
};

class UpdaterFramework {
public:
    virtual ~UpdaterFramework() = default;
    // Nothing on success.
    virtual std::optional<UpdaterError> start() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual bool allowsAutomaticUpdates() const = 0;
    // Both settings in one change where the engine stores them together, so that they never part;
    // `downloads` none leaves that one as it is.
    virtual void setAutomaticUpdates(bool checks, std::optional<bool> downloads) {
        setAutomaticallyChecksForUpdates(checks);
        if (downloads) setAutomaticallyDownloadsUpdates(*downloads);
    }
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    // The app is quitting: a downloaded, verified update that waits installs now, before the app
    // ends, and the app is not started again.
    virtual void applicationWillTerminate() {}
};

}  // namespace tandril
