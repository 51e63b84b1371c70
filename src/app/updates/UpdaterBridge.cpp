#include "app/updates/UpdaterBridge.h"

#include <QString>

#include <limits>

#include "app/updates/UpdateCenter.h"
#include "app/updates/UpdatePolicy.h"

namespace tandril {

UpdaterBridge::UpdaterBridge(std::weak_ptr<UpdateCenter> center, Factory factory, Record record)
    : center_(std::move(center)), factory_(std::move(factory)), record_(std::move(record)) {}

UpdaterBridge::~UpdaterBridge() = default;

bool UpdaterBridge::start() {
    if (factory_) updater_ = factory_(*this, *this);
    if (!updater_) {
        startFailure_ = UpdaterError{UpdaterErrors::domain, UpdaterErrors::notConfigured, {}};
        if (record_) record_("update", "updater did not start " + std::string(UpdaterErrors::domain) + " " +
                                           std::to_string(UpdaterErrors::notConfigured));
        return false;
    }
    if (const auto error = updater_->start()) {
        startFailure_ = *error;
        if (record_) record_("update", "updater did not start " + error->domain + " " + std::to_string(error->code));
        // Nothing updates this build automatically, whatever is stored.
        return false;
    }
    return storedAutomatic();
}

bool UpdaterBridge::storedAutomatic() const {
    if (!updater_) return false;
    if (!updater_->allowsAutomaticUpdates()) return updater_->automaticallyChecksForUpdates();
    return updater_->automaticallyChecksForUpdates() && updater_->automaticallyDownloadsUpdates();
}

void UpdaterBridge::checkNow() {
    if (updater_ && updater_->canCheckForUpdates()) return updater_->checkForUpdates();
    // An updater that never started (a build without an update feed or key) will not check: the
    // person who asked is told the check failed, rather than the page staying as it was. A started
    // updater that is busy has a check under way, whose result shows.
    if (!startFailure_) return;
    if (auto center = center_.lock()) center->failed(startFailure_->domain, startFailure_->code);
}

bool UpdaterBridge::setAutomatic(bool on) {
    // Without an updater nothing keeps the setting: the switch stays as it is.
    if (!updater_) return false;
    // Both in one change: a refusal of the second alone would leave checks and downloads apart.
    updater_->setAutomaticUpdates(on, updater_->allowsAutomaticUpdates() ? std::optional(on) : std::nullopt);
    return storedAutomatic();
}

void UpdaterBridge::found(const UpdateItem& item, std::function<void(bool)> reply) {
    std::optional<std::int64_t> size;
    // A length beyond the signed range is shown as no size.
    if (item.contentLength > 0 && item.contentLength <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        size = static_cast<std::int64_t>(item.contentLength);
    auto center = center_.lock();
    if (!center) return;
    center->found(item.displayVersion, item.version, UpdatePolicy::plainNotes(item.description, item.descriptionFormat),
                  size, std::move(reply));
}

void UpdaterBridge::permissionRequest(std::function<void(PermissionAnswer)> reply) {
    reply(PermissionAnswer{.automaticChecks = true, .automaticDownloads = true, .sendSystemProfile = false});
}

void UpdaterBridge::userInitiatedCheckStarted(std::function<void()>) {
    if (auto center = center_.lock()) center->checking();
}

void UpdaterBridge::updateFound(const UpdateItem& item, int stage, std::function<void(int)> reply) {
    if (stage == 1 || stage == 2) {
        found(item, nullptr);
        if (auto center = center_.lock()) center->ready([reply] { reply(1); });
        return;
    }
    if (item.informationOnly) {
        reply(2);
        if (auto center = center_.lock()) center->upToDate();
        return;
    }
    found(item, [reply](bool yes) { reply(yes ? 1 : 2); });
}

void UpdaterBridge::releaseNotesDownloaded(const Bytes& data, const std::optional<std::string>& mimeType) {
    const std::string text = asString(data);
    // Bytes that are not UTF-8 give no text.
    std::optional<std::string> decoded;
    if (QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString() == text) decoded = text;
    const std::string format = mimeType && *mimeType == "text/plain" ? "plain-text" : "html";
    const auto notes = UpdatePolicy::plainNotes(decoded, format);
    if (notes.empty()) return;
    if (auto center = center_.lock()) center->setNotes(notes);
}

void UpdaterBridge::releaseNotesFailed(const UpdaterError&) {}

void UpdaterBridge::noUpdateFound(const UpdaterError&, std::function<void()> acknowledge) {
    if (auto center = center_.lock()) {
        center->feedReached();
        center->upToDate();
    }
    acknowledge();
}

void UpdaterBridge::updaterError(const UpdaterError& error, std::function<void()> acknowledge) {
    if (record_) record_("update", "error " + error.domain + " " + std::to_string(error.code));
    if (auto center = center_.lock()) center->failed(error.domain, error.code);
    acknowledge();
}

void UpdaterBridge::downloadStarted(std::function<void()>) {
    if (auto center = center_.lock()) center->downloadStarted();
}
void UpdaterBridge::expectedDownloadLength(std::uint64_t bytes) {
    if (auto center = center_.lock()) center->downloadExpected(bytes);
}
void UpdaterBridge::downloadDataReceived(std::uint64_t bytes) {
    if (auto center = center_.lock()) center->downloadReceived(bytes);
}
void UpdaterBridge::extractionStarted() {
    if (auto center = center_.lock()) center->preparing();
}
void UpdaterBridge::extractionProgress(double) {
    if (auto center = center_.lock()) center->preparing();
}

void UpdaterBridge::readyToInstallAndRelaunch(std::function<void(int)> reply) {
    if (auto center = center_.lock()) center->ready([reply] { reply(1); });
}

void UpdaterBridge::installing(bool, std::function<void()>) {
    if (auto center = center_.lock()) center->installing();
}

void UpdaterBridge::installedAndRelaunched(bool, std::function<void()> acknowledge) { acknowledge(); }

void UpdaterBridge::dismissInstallation() {
    if (auto center = center_.lock()) center->dismissed();
}

void UpdaterBridge::feedLoaded() {
    if (auto center = center_.lock()) center->feedReached();
}

void UpdaterBridge::validUpdateFound(const UpdateItem& item) {
    auto center = center_.lock();
    if (!center || !center->isResting()) return;
    found(item, nullptr);
    center->downloadStarted();
}

void UpdaterBridge::noUpdateFound(const UpdaterError&) {
    if (auto center = center_.lock()) center->upToDate();
}

void UpdaterBridge::updateDownloaded(const UpdateItem&) {
    if (auto center = center_.lock()) center->preparing();
}

void UpdaterBridge::downloadFailed(const UpdateItem&, const UpdaterError& error) {
    if (auto center = center_.lock()) {
        center->failed(error.domain, error.code);
        center->dismissed();
    }
}

bool UpdaterBridge::willInstallOnQuit(const UpdateItem& item, std::function<void()> immediateInstall) {
    auto center = center_.lock();
    if (center) {
        if (!center->hasPending()) found(item, nullptr);
        center->ready(std::move(immediateInstall));
    }
    return true;
}

void UpdaterBridge::willInstall(const UpdateItem&) {
    if (auto center = center_.lock()) center->willInstall();
}

void UpdaterBridge::cycleFinished(UpdateCheckKind, const std::optional<UpdaterError>& error) {
    auto center = center_.lock();
    if (!center) return;
    const bool own4007 = error && error->domain == UpdaterErrors::domain && error->code == UpdaterErrors::installationDismissed;
    if (error && error->code != UpdaterErrors::noUpdate && !own4007) center->failed(error->domain, error->code);
    if (error && error->code == UpdaterErrors::noUpdate) {
        center->feedReached();
        center->upToDate();
    }
    center->settleBackground();
}

}  // namespace tandril
