#include "app/updates/UpdateCenter.h"

#include "app/updates/UpdateNotificationRouter.h"
#include "app/updates/UpdaterBridge.h"
#include "app/updates/UpdaterFramework.h"
#include "platform/common/JsonFields.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

std::shared_ptr<UpdateCenter> UpdateCenter::make(std::shared_ptr<UserDefaults> defaults, const nlohmann::json& info,
                                                 Services services, Sessions sessions) {
    return std::shared_ptr<UpdateCenter>(
        new UpdateCenter(std::move(defaults), info, std::move(services), std::move(sessions)));
}

UpdateCenter::UpdateCenter(std::shared_ptr<UserDefaults> defaults, const nlohmann::json& info, Services services,
                           Sessions sessions)
    : services_(std::move(services)),
      sessions_(std::move(sessions)),
      defaults_(std::move(defaults)),
      version_(jsonText(info, "CFBundleShortVersionString").value_or("dev")),
      build_(jsonText(info, "CFBundleVersion").value_or("0")),
      router_(std::make_shared<UpdateNotificationRouter>(services_.main)) {}

UpdateCenter::~UpdateCenter() {
    sessionsWatch_.reset();
    settling_.cancel();
    recheck_.cancel();
    bridge_.reset();
}

UpdatePresentation UpdateCenter::presentation() const {
    return UpdatePresentation::make(*state, *lastChecked, services_.now());
}

std::optional<std::string> UpdateCenter::blocker() const {
    return sessions_.blocker ? sessions_.blocker() : std::nullopt;
}

std::string UpdateCenter::title() const { return "Tandril " + version_ + " (" + build_ + ")"; }

bool UpdateCenter::isTransient() const {
    using S = UpdateState;
    return state->is<S::Idle>() || state->is<S::Checking>() || state->is<S::UpToDate>() || state->is<S::Installed>() ||
           state->is<S::Failed>();
}

bool UpdateCenter::updatesAvailable() const { return bridge_ && bridge_->started(); }

bool UpdateCenter::isResting() const { return isTransient() && !state->is<UpdateState::Checking>(); }

std::optional<std::string> UpdateCenter::pendingVersion() const {
    if (!pending_) return std::nullopt;
    return pending_->version;
}

void UpdateCenter::start() {
    if (auto stored = defaults_->doubleValue(lastCheckedKey)) lastChecked = *stored;
    else lastChecked = std::nullopt;
    if (defaults_->string(installedNotesVersionKey) == version_) {
        notes = defaults_->string(installedNotesKey).value_or("");
        notesVersion = notes->empty() ? std::nullopt : std::optional<std::string>(version_);
    }
    router_->center = weak_from_this();
    // A session that starts or ends: a waiting install is decided again once the changes rest.
    if (sessions_.watch && !sessionsWatch_.connected())
        sessionsWatch_ = sessions_.watch([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->settling_ = self->services_.main.after(settle, [weak] {
                if (auto centre = weak.lock()) centre->sessionsChanged();
            });
        });
    if (services_.notifications)
        router_->install(*services_.notifications,
                         services_.currentDelegate ? services_.currentDelegate() : std::weak_ptr<notify::Delegate>{});
    const auto pending = readPending();
    const auto record = UpdatePolicy::installed(pending, build_);
    // What an install leaves goes in one change with the pending install's removal: a record the
    // disk refused keeps the pending install, so the next launch tells the same outcome, and says why.
    UserDefaults::Changes changes{{pendingKey, std::nullopt}};
    if (record && !UpdatePolicy::installFailed(pending, build_)) {
        changes.emplace_back(installedNotesKey, record->notes);
        changes.emplace_back(installedNotesVersionKey, record->toVersion);
    }
    if (const auto saved = defaults_->setAll(changes); !saved && services_.record)
        services_.record("update", "the outcome of the last install could not be stored: " + saved.failure);
    if (UpdatePolicy::installFailed(pending, build_)) {
        // An install begun here (at quit, say) that left this build running: said now, once.
        state = UpdateState::Failed{UpdatePolicy::message(UpdaterErrors::domain, UpdaterErrors::installFailed)};
        if (services_.record) services_.record("update", "install failed " + pending->fromBuild + "->" + pending->toBuild);
    } else if (record) {
        state = UpdateState::Installed{record->fromVersion, record->toVersion};
        notes = record->notes;
        notesVersion = record->notes.empty() ? std::nullopt : std::optional<std::string>(record->toVersion);
        postInstalled(*record);
        if (services_.record) services_.record("update", "installed " + record->fromBuild + "->" + record->toBuild);
    } else {
        state = UpdateState::Idle{*lastChecked};
    }
    bridge_ = std::make_unique<UpdaterBridge>(weak_from_this(), services_.makeUpdater, services_.record);
    automatic = bridge_->start();
}

void UpdateCenter::quitting() {
    sessionsWatch_.reset();
    settling_.cancel();
    stopRecheck();
    if (bridge_ && bridge_->updater()) bridge_->updater()->applicationWillTerminate();
}

std::optional<UpdatePolicy::PendingInstall> UpdateCenter::readPending() const {
    const auto data = defaults_->data(pendingKey);
    if (!data) return std::nullopt;
    return UpdatePolicy::PendingInstall::fromJson(asString(*data));
}

void UpdateCenter::decide(const std::string& version) {
    const auto phrase = blocker();
    const auto decision = UpdatePolicy::install(phrase);
    if (auto wait = std::get_if<UpdatePolicy::Wait>(&decision)) {
        state = UpdateState::ReadyToInstall{version, wait->blocker};
        const Date now = services_.now();
        if (!waitingSince_) waitingSince_ = now;
        startRecheck();
        if (UpdatePolicy::shouldNotifyReady(waitingSince_, now, wait->blocker, notifiedReady_)) {
            notifiedReady_ = true;
            postReady(version, wait->blocker);
        }
        return;
    }
    state = UpdateState::ReadyToInstall{version, std::nullopt};
    stopRecheck();
    services_.main.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->installNow("idle");
    });
}

void UpdateCenter::sessionsChanged() {
    if (auto ready = state->get<UpdateState::ReadyToInstall>()) decide(ready->version);
}

void UpdateCenter::startRecheck() {
    if (recheck_.isScheduled()) return;
    recheck_ = services_.main.every(
        60,
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->sessionsChanged();
        },
        15);
}

void UpdateCenter::stopRecheck() { recheck_.cancel(); }

void UpdateCenter::installNow(const std::string& reason) {
    if (!install_) return;
    if (reason == "idle" && blocker()) {
        if (auto ready = state->get<UpdateState::ReadyToInstall>()) {
            decide(ready->version);
            return;
        }
    }
    auto continuation = std::move(install_);
    install_ = nullptr;
    stopRecheck();
    writePending();
    if (auto ready = state->get<UpdateState::ReadyToInstall>()) state = UpdateState::Installing{ready->version};
    if (services_.record) services_.record("update", "install " + reason);
    continuation();
}

void UpdateCenter::writePending() {
    if (!pending_) return;
    const UpdatePolicy::PendingInstall record{version_, build_, pending_->version, pending_->build, pending_->notes};
    // The install goes on either way; the log says what the next launch and the quit then lack.
    if (!defaults_->setData(pendingKey, asBytes(record.json())) && services_.record)
        services_.record("update", "the install record was not saved, so the next launch cannot name the update");
    if (!defaults_->set(quitStampKey, services_.now()) && services_.record)
        services_.record("update", "the quit stamp was not saved, so the phones are told of a quit, not an update");
}

void UpdateCenter::perform(UpdatePresentation::Action action) {
    switch (action) {
    case UpdatePresentation::Action::checkForUpdates: return checkNow();
    case UpdatePresentation::Action::updateNow: return updateNow();
    case UpdatePresentation::Action::restart: return installNow("restart");
    }
}

void UpdateCenter::checkNow() {
    if (bridge_) bridge_->checkNow();
}

void UpdateCenter::updateNow() {
    if (foundReply_) {
        auto reply = std::move(foundReply_);
        foundReply_ = nullptr;
        reply(true);
        return;
    }
    checkNow();
}

void UpdateCenter::setAutomatic(bool on) { automatic = bridge_ ? bridge_->setAutomatic(on) : on; }

void UpdateCenter::checking() { state = UpdateState::Checking{}; }

void UpdateCenter::feedReached() {
    const Date now = services_.now();
    lastChecked = now;
    defaults_->set(lastCheckedKey, now);
}

void UpdateCenter::upToDate() {
    if (!isTransient()) return;
    state = UpdateState::UpToDate{lastChecked->value_or(services_.now())};
}

void UpdateCenter::found(const std::string& version, const std::string& build, const std::string& text,
                         std::optional<std::int64_t> size, std::function<void(bool)> reply) {
    pending_ = Pending{version, build, text};
    notes = text;
    notesVersion = text.empty() ? std::nullopt : std::optional<std::string>(version);
    if (reply && *automatic) {
        reply(true);
        state = UpdateState::Downloading{version, std::nullopt, false};
        return;
    }
    foundReply_ = std::move(reply);
    state = UpdateState::Available{version, text, size};
}

void UpdateCenter::setNotes(const std::string& text) {
    notes = text;
    notesVersion = pendingVersion();
}

void UpdateCenter::downloadStarted() {
    expected_ = 0;
    received_ = 0;
    state = UpdateState::Downloading{pendingVersion(), std::nullopt, false};
}

void UpdateCenter::downloadExpected(std::uint64_t length) {
    expected_ = length;
    received_ = 0;
    state = UpdateState::Downloading{pendingVersion(), length > 0 ? std::optional<double>(0) : std::nullopt, false};
}

void UpdateCenter::downloadReceived(std::uint64_t length) {
    received_ += length;
    if (expected_ == 0) return;
    const double fraction = std::min(1.0, static_cast<double>(received_) / static_cast<double>(expected_));
    state = UpdateState::Downloading{pendingVersion(), fraction, false};
}

void UpdateCenter::preparing() { state = UpdateState::Downloading{pendingVersion(), std::nullopt, true}; }

void UpdateCenter::ready(std::function<void()> install) {
    install_ = std::move(install);
    decide(pendingVersion().value_or(""));
}

void UpdateCenter::installing() {
    if (state->is<UpdateState::Installing>()) return;
    state = UpdateState::Installing{pendingVersion()};
}

void UpdateCenter::willInstall() { writePending(); }

void UpdateCenter::failed(const std::string& domain, long long code) {
    if (state->is<UpdateState::Available>() || state->is<UpdateState::Downloading>() || isTransient())
        state = UpdateState::Failed{UpdatePolicy::message(domain, code)};
}

void UpdateCenter::fallBack() {
    if (*lastChecked) state = UpdateState::UpToDate{**lastChecked};
    else state = UpdateState::Idle{std::nullopt};
}

void UpdateCenter::dismissed() {
    foundReply_ = nullptr;
    if (state->is<UpdateState::Downloading>() || state->is<UpdateState::Installing>() || state->is<UpdateState::Checking>())
        fallBack();
}

void UpdateCenter::settleBackground() {
    if (state->is<UpdateState::Downloading>() && !install_) fallBack();
    if (state->is<UpdateState::Checking>()) fallBack();
}

void UpdateCenter::post(const std::string& identifier, notify::Content content) {
    auto notifications = services_.notifications;
    if (!notifications) return;
    notifications->getSettings([notifications, identifier, content = std::move(content)](notify::Settings settings) {
        if (settings.authorizationStatus != notify::AuthorizationStatus::authorized &&
            settings.authorizationStatus != notify::AuthorizationStatus::provisional)
            return;
        notifications->add(notify::Request{identifier, content}, {});
    });
}

void UpdateCenter::postReady(const std::string& version, const std::string& waitingFor) {
    const auto notice = UpdatePolicy::readyNotification(version, waitingFor);
    notify::Content content;
    content.title = notice.title;
    content.body = notice.body;
    content.categoryIdentifier = readyCategory;
    content.userInfo[UpdateNotificationRouter::key] = "ready";
    content.interruptionLevel = notify::InterruptionLevel::active;
    post(readyIdentifier, std::move(content));
}

void UpdateCenter::postInstalled(const UpdatePolicy::PendingInstall& record) {
    const auto notice = UpdatePolicy::installedNotification(record.toVersion, record.notes);
    notify::Content content;
    content.title = notice.title;
    content.body = notice.body;
    content.userInfo[UpdateNotificationRouter::key] = "installed";
    content.interruptionLevel = notify::InterruptionLevel::active;
    post(installedIdentifier, std::move(content));
}

void UpdateCenter::addCategory(notify::NotificationCenter& center) {
    std::vector<notify::Category> categories;
    if (services_.registeredCategories)
        for (auto& category : services_.registeredCategories())
            if (category.identifier != readyCategory) categories.push_back(std::move(category));
    notify::Category ready;
    ready.identifier = readyCategory;
    notify::Action restart;
    restart.identifier = restartAction;
    restart.title = "Restart Now";
    ready.actions.push_back(std::move(restart));
    categories.push_back(std::move(ready));
    center.setCategories(std::move(categories));
}

void UpdateCenter::notificationOpened(const std::string& marker, const std::string& action) {
    if (marker == "ready" && action == restartAction) installNow("notification");
    else openSettings();
}

}  // namespace tandril
