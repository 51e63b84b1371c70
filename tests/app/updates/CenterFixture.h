#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/updates/UpdateCenter.h"
#include "app/updates/UpdaterFramework.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/MemoryNotificationCenter.h"

namespace tandril::test {

// An engine that only records what the bridge asks of it; the test plays its callbacks through
// the bridge it was handed.
class RecordingUpdater final : public UpdaterFramework {
public:
    std::optional<UpdaterError> startError;
    bool checks = true, downloads = true, allowsAutomatic = true, canCheck = true;
    int checkRequests = 0;
    std::optional<UpdaterError> start() override { return startError; }
    bool automaticallyChecksForUpdates() const override { return checks; }
    void setAutomaticallyChecksForUpdates(bool on) override { checks = on; }
    bool automaticallyDownloadsUpdates() const override { return downloads; }
    void setAutomaticallyDownloadsUpdates(bool on) override { downloads = on; }
    bool allowsAutomaticUpdates() const override { return allowsAutomatic; }
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checkRequests; }
};

// A delegate that stands for the notification presenter.
class PresenterStandIn final : public notify::Delegate {
public:
    int presented = 0, received = 0;
    void willPresent(const notify::Request&, std::function<void(notify::PresentationOptions)> completion) override {
        ++presented;
        completion(notify::PresentationOptions{.banner = false, .list = true, .sound = true});
    }
    void didReceive(const notify::Response&, std::function<void()> completion) override {
        ++received;
        completion();
    }
};

struct CenterFixture {
    ManualClock clock;
    MainQueue main{clock};
    std::shared_ptr<MemoryDefaultsStore> store = std::make_shared<MemoryDefaultsStore>();
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>("dev.tandril.app", store);
    std::shared_ptr<notify::MemoryNotificationCenter> notifications = std::make_shared<notify::MemoryNotificationCenter>();
    std::shared_ptr<PresenterStandIn> presenter = std::make_shared<PresenterStandIn>();
    std::vector<std::pair<std::string, std::string>> log;
    Date wall = 1'700'000'000;
    std::optional<std::string> blocking;
    Signal<> sessionChanges;
    int settingsOpened = 0;
    UpdaterUserDriver* driver = nullptr;
    UpdaterDelegate* delegate = nullptr;
    RecordingUpdater* updater = nullptr;
    std::shared_ptr<UpdateCenter> center;
    bool noEngine = false;  // a build made without the update engine

    CenterFixture() { notifications->settings.authorizationStatus = notify::AuthorizationStatus::authorized; }

    std::shared_ptr<UpdateCenter> make(const std::string& version = "2.0", const std::string& build = "100",
                                       std::function<void(RecordingUpdater&)> tune = {}) {
        UpdateCenter::Services services{main, notifications, {}, {}, {}, {}};
        services.record = [this](const std::string& c, const std::string& m) { log.emplace_back(c, m); };
        services.makeUpdater = [this, tune](UpdaterUserDriver& d, UpdaterDelegate& g) {
            driver = &d;
            delegate = &g;
            if (noEngine) return std::unique_ptr<UpdaterFramework>();
            auto engine = std::make_unique<RecordingUpdater>();
            if (tune) tune(*engine);
            updater = engine.get();
            return std::unique_ptr<UpdaterFramework>(std::move(engine));
        };
        services.currentDelegate = [this] { return std::weak_ptr<notify::Delegate>(presenter); };
        services.registeredCategories = [] {
            return std::vector<notify::Category>{notify::Category{"call", {}, false}};
        };
        services.now = [this] { return wall; };
        nlohmann::json info = nlohmann::json::object();
        if (!version.empty()) info["CFBundleShortVersionString"] = version;
        if (!build.empty()) info["CFBundleVersion"] = build;
        UpdateCenter::Sessions sessions;
        sessions.blocker = [this] { return blocking; };
        sessions.watch = [this](std::function<void()> changed) { return sessionChanges.connect(std::move(changed)); };
        center = UpdateCenter::make(defaults, info, services, std::move(sessions));
        center->openSettings = [this] { ++settingsOpened; };
        return center;
    }

    static UpdateItem item(const std::string& display = "2.1", const std::string& build = "105") {
        UpdateItem item;
        item.displayVersion = display;
        item.version = build;
        item.description = "<ul><li>Faster mirroring</li></ul>";
        item.descriptionFormat = "html";
        item.contentLength = 5'000'000;
        return item;
    }

    bool logged(const std::string& message) const {
        for (const auto& [category, text] : log)
            if (category == "update" && text == message) return true;
        return false;
    }
};

}  // namespace tandril::test
