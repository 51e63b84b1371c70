#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/updates/AppTree.h"
#include "app/updates/UpdaterFramework.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {

class UserDefaults;
namespace http {
class HttpTransport;
}

// The app's own software-update engine: reads the feed over HTTPS, downloads the archive with
// progress, verifies its length, SHA-256 and Ed25519 signature against the build's public key,
// unpacks it beside the app tree, checks its build, swaps the trees in one rename and starts the
// new app. Network and file work run on its own serial queue; every callback to the user driver
// and the delegate is made on `main`.
class SoftwareUpdater final : public UpdaterFramework {
public:
    struct Configuration {
        std::string feedUrl;
        std::string publicKeyBase64;  // 32 raw bytes
        std::filesystem::path appTree;
        std::string currentBuild;
        double firstCheckDelay = 60;
        double checkInterval = 86400;
        // How long the feed or the download may stay silent before it counts as failed.
        double stallTimeout = 60;
        // A PEM file of the authorities the feed's and the downloads' servers are checked against,
        // in place of the system's: a private feed such as a test's. Archives stay checked
        // against the key.
        std::optional<std::filesystem::path> feedAuthorities;

        // From the build settings ("TandrilUpdateFeedURL", "TandrilUpdatePublicKey",
        // "CFBundleVersion", the optional "TandrilUpdateCAFile") of the app tree at `appTree`.
        static Configuration fromInfo(const nlohmann::json& info, std::filesystem::path appTree);
    };
    struct Services {
        Queue& main;
        std::shared_ptr<http::HttpTransport> transport;
        std::shared_ptr<UserDefaults> defaults;  // keeps the two automatic settings
        // Ends the running app after the new one was started.
        std::function<void()> terminate;
    };

    SoftwareUpdater(Configuration configuration, Services services, UpdaterUserDriver& driver, UpdaterDelegate& delegate);
    ~SoftwareUpdater() override;

    std::optional<UpdaterError> start() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool on) override;
    bool allowsAutomaticUpdates() const override { return true; }
    // One write of both keys: a refused write keeps both as they were.
    void setAutomaticUpdates(bool checks, std::optional<bool> downloads) override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    void applicationWillTerminate() override;

    static constexpr const char* automaticChecksKey = "update.automaticChecks";
    static constexpr const char* automaticDownloadsKey = "update.automaticDownloads";

private:
    struct Shared;
    void cycle(UpdateCheckKind kind);
    void found(UpdateCheckKind kind, const UpdateItem& item);
    void download(UpdateCheckKind kind, const UpdateItem& item);
    void prepared(UpdateCheckKind kind, const UpdateItem& item, const std::filesystem::path& staging,
                  const std::filesystem::path& tree);
    // Installs a prepared update; `relaunch` starts the new app and ends this one.
    bool install(const UpdateItem& item, const std::filesystem::path& staging, const std::filesystem::path& tree,
                 bool relaunch = true);
    void fail(UpdateCheckKind kind, const UpdaterError& error, const UpdateItem* item);
    void finish(UpdateCheckKind kind, const std::optional<UpdaterError>& error);
    void fetchReleaseNotes(const std::string& url);

    Configuration configuration_;
    Services services_;
    UpdaterUserDriver& driver_;
    UpdaterDelegate& delegate_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<SerialQueue> worker_;
    Deadline firstCheck_;
    Deadline schedule_;
    // The staging folder of an unpacked update that waits for its install; removed when the
    // engine ends without installing it.
    std::optional<std::filesystem::path> staged_;
    // The unpacked, verified update that waits for its install, which the quit installs.
    struct Prepared {
        UpdateItem item;
        std::filesystem::path tree;
    };
    std::optional<Prepared> prepared_;
    bool started_ = false;
    bool busy_ = false;
};

}  // namespace tandril
