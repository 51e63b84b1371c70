#include "app/updates/SoftwareUpdater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "app/updates/UpdateFeed.h"
#include "platform/common/AtomicFile.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Ed25519.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpTransport.h"
#include "platform/log/Log.h"

namespace tandril {
namespace {

UpdaterError error(long long code, std::string detail = {}) { return {UpdaterErrors::domain, code, std::move(detail)}; }

// Calls `work` once at most, however often the returned function is called.
template <typename... Args>
std::function<void(Args...)> once(std::function<void(Args...)> work) {
    auto slot = std::make_shared<std::function<void(Args...)>>(std::move(work));
    return [slot](Args... args) {
        if (!*slot) return;
        auto taken = std::move(*slot);
        *slot = nullptr;
        taken(args...);
    };
}

std::string mimeType(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
}

}  // namespace

SoftwareUpdater::Configuration SoftwareUpdater::Configuration::fromInfo(const nlohmann::json& info,
                                                                       std::filesystem::path appTree) {
    auto text = [&](const char* key) -> std::string {
        if (!info.is_object()) return {};
        const auto it = info.find(key);
        return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    Configuration configuration;
    configuration.feedUrl = text("TandrilUpdateFeedURL");
    configuration.publicKeyBase64 = text("TandrilUpdatePublicKey");
    configuration.currentBuild = text("CFBundleVersion");
    if (configuration.currentBuild.empty()) configuration.currentBuild = "0";
    if (auto authorities = text("TandrilUpdateCAFile"); !authorities.empty()) configuration.feedAuthorities = authorities;
    configuration.appTree = std::move(appTree);
    return configuration;
}

struct SoftwareUpdater::Shared {
    std::atomic<bool> cancelled{false};
    // Ends the running request when the engine goes, so quitting never waits on the server.
    http::Abort abort;
    // An unpacked update on its way to the main queue, removed if the engine ends before it arrives.
    std::mutex lock;
    std::optional<std::filesystem::path> handedOver;
};

SoftwareUpdater::SoftwareUpdater(Configuration configuration, Services services, UpdaterUserDriver& driver,
                                 UpdaterDelegate& delegate)
    : configuration_(std::move(configuration)),
      services_(std::move(services)),
      driver_(driver),
      delegate_(delegate),
      shared_(std::make_shared<Shared>()),
      worker_(std::make_unique<SerialQueue>("dev.tandril.updater")) {}

SoftwareUpdater::~SoftwareUpdater() {
    shared_->cancelled = true;
    shared_->abort.fire();
    firstCheck_.cancel();
    schedule_.cancel();
    worker_.reset();  // abandons, through `cancelled` and `abort`, what it was doing
    {
        std::lock_guard hold(shared_->lock);
        if (shared_->handedOver && !staged_) staged_ = shared_->handedOver;
    }
    shared_.reset();
    if (staged_) {
        std::error_code ignored;
        std::filesystem::remove_all(*staged_, ignored);
    }
}

std::optional<UpdaterError> SoftwareUpdater::start() {
    if (!http::isHttpsUrl(configuration_.feedUrl)) return error(UpdaterErrors::notConfigured, "no https feed");
    Bytes key;
    if (!fromBase64(configuration_.publicKeyBase64, key) || !crypto::Ed25519PublicKey::fromRaw(key))
        return error(UpdaterErrors::notConfigured, "no update key");
    if (!std::filesystem::is_directory(configuration_.appTree))
        return error(UpdaterErrors::notConfigured, "no app tree");
    started_ = true;
    if (services_.defaults && !services_.defaults->contains(automaticChecksKey) && delegate_.shouldPromptForPermission()) {
        std::weak_ptr<Shared> weak = shared_;
        driver_.permissionRequest([this, weak](UpdaterUserDriver::PermissionAnswer answer) {
            if (!weak.lock()) return;
            setAutomaticUpdates(answer.automaticChecks, answer.automaticDownloads);
        });
    }
    auto background = [this, weak = std::weak_ptr<Shared>(shared_)] {
        if (!weak.lock() || busy_ || !automaticallyChecksForUpdates()) return;
        cycle(UpdateCheckKind::background);
    };
    firstCheck_ = services_.main.after(configuration_.firstCheckDelay, background);
    schedule_ = services_.main.every(configuration_.checkInterval, background, 60);
    return std::nullopt;
}

bool SoftwareUpdater::automaticallyChecksForUpdates() const {
    return services_.defaults ? services_.defaults->boolValue(automaticChecksKey).value_or(true) : true;
}
void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool on) {
    if (services_.defaults) SettingSaves::stored(services_.defaults->set(automaticChecksKey, on), "automatic update checks");
}
bool SoftwareUpdater::automaticallyDownloadsUpdates() const {
    return services_.defaults ? services_.defaults->boolValue(automaticDownloadsKey).value_or(true) : true;
}
void SoftwareUpdater::setAutomaticallyDownloadsUpdates(bool on) {
    if (services_.defaults) SettingSaves::stored(services_.defaults->set(automaticDownloadsKey, on), "automatic downloads");
}

void SoftwareUpdater::setAutomaticUpdates(bool checks, std::optional<bool> downloads) {
    if (!services_.defaults) return;
    UserDefaults::Changes changes{{automaticChecksKey, nlohmann::json(checks)}};
    if (downloads) changes.emplace_back(automaticDownloadsKey, nlohmann::json(*downloads));
    SettingSaves::stored(services_.defaults->setAll(changes), "automatic updates");
}

bool SoftwareUpdater::canCheckForUpdates() const { return started_ && !busy_; }

void SoftwareUpdater::checkForUpdates() {
    if (!canCheckForUpdates()) return;
    busy_ = true;
    driver_.userInitiatedCheckStarted([] {});
    cycle(UpdateCheckKind::userInitiated);
}

void SoftwareUpdater::cycle(UpdateCheckKind kind) {
    busy_ = true;
    std::weak_ptr<Shared> weak = shared_;
    worker_->async([this, weak, kind, transport = services_.transport, url = configuration_.feedUrl,
                    build = configuration_.currentBuild, stall = configuration_.stallTimeout, &main = services_.main] {
        const auto shared = weak.lock();
        if (!shared || shared->cancelled) return;
        http::Limits limits;
        limits.maxBodyBytes = UpdateFeed::maxBytes;
        limits.overallDeadline = 120;
        limits.inactivityTimeout = stall;
        http::Request request;
        request.url = url;
        request.headers = {{"Accept", "application/json"}};
        const auto result = transport->perform(request, limits, nullptr, &shared->abort);
        std::optional<UpdaterError> failure;
        std::optional<UpdateItem> item;
        bool reached = false;
        if (!result.ok()) {
            const auto code = result.failure == http::Failure::insecure   ? UpdaterErrors::feedInsecure
                              : result.failure == http::Failure::tooLarge ? UpdaterErrors::feedMalformed
                                                                          : UpdaterErrors::feedUnreachable;
            failure = error(code, std::string("feed ") + http::failureName(result.failure) + ": " + result.message);
        } else if (result.response.status != 200) {
            failure = error(UpdaterErrors::feedUnreachable, "feed answered " + std::to_string(result.response.status));
        } else {
            std::string why;
            const auto feed = UpdateFeed::parse(result.response.body, &why);
            if (!feed) {
                failure = error(UpdaterErrors::feedMalformed, why);
            } else {
                reached = true;
                item = feed->newest(build);
            }
        }
        main.async([this, weak, kind, failure, item, reached] {
            if (!weak.lock()) return;
            if (reached) delegate_.feedLoaded();
            if (failure) return fail(kind, *failure, nullptr);
            if (!item) {
                const auto none = error(UpdaterErrors::noUpdate, "no newer update");
                if (kind == UpdateCheckKind::userInitiated) driver_.noUpdateFound(none, [] {});
                delegate_.noUpdateFound(none);
                return finish(kind, none);
            }
            found(kind, *item);
        });
    });
}

void SoftwareUpdater::found(UpdateCheckKind kind, const UpdateItem& item) {
    std::weak_ptr<Shared> weak = shared_;
    if (!item.informationOnly && kind == UpdateCheckKind::background && automaticallyDownloadsUpdates()) {
        delegate_.validUpdateFound(item);
        return download(kind, item);
    }
    if (item.releaseNotesUrl) fetchReleaseNotes(*item.releaseNotesUrl);
    driver_.updateFound(item, 0, once<int>(std::function<void(int)>([this, weak, kind, item](int choice) {
                            if (!weak.lock()) return;
                            if (choice == 1 && !item.informationOnly) return download(kind, item);
                            finish(kind, error(UpdaterErrors::installationDismissed, "dismissed"));
                        })));
}

void SoftwareUpdater::fetchReleaseNotes(const std::string& url) {
    std::weak_ptr<Shared> weak = shared_;
    worker_->async([this, weak, url, transport = services_.transport, &main = services_.main] {
        const auto shared = weak.lock();
        if (!shared || shared->cancelled) return;
        http::Limits limits;
        limits.maxBodyBytes = UpdateFeed::maxBytes;
        limits.overallDeadline = 60;
        http::Request request;
        request.url = url;
        const auto result = transport->perform(request, limits, nullptr, &shared->abort);
        main.async([this, weak, result] {
            if (!weak.lock()) return;
            if (!result.ok() || result.response.status != 200)
                return driver_.releaseNotesFailed(error(UpdaterErrors::downloadFailed, "release notes"));
            std::optional<std::string> type;
            if (!result.response.contentType.empty()) type = mimeType(result.response.contentType);
            driver_.releaseNotesDownloaded(Bytes(result.response.body.begin(), result.response.body.end()), type);
        });
    });
}

void SoftwareUpdater::download(UpdateCheckKind kind, const UpdateItem& item) {
    std::weak_ptr<Shared> weak = shared_;
    driver_.downloadStarted([] {});
    worker_->async([this, weak, kind, item, transport = services_.transport, key = configuration_.publicKeyBase64,
                    tree = AppTree(configuration_.appTree), stall = configuration_.stallTimeout, &main = services_.main] {
        const auto shared = weak.lock();
        if (!shared || shared->cancelled) return;
        auto report = [&](long long code, std::string detail, const std::optional<std::filesystem::path>& staging) {
            if (staging) {
                std::error_code ignored;
                std::filesystem::remove_all(*staging, ignored);
            }
            main.async([this, weak, kind, item, failure = error(code, std::move(detail))] {
                if (!weak.lock()) return;
                fail(kind, failure, &item);
            });
        };
        std::string why;
        const auto staging = tree.makeStaging(&why);
        if (!staging) return report(UpdaterErrors::installFailed, why, std::nullopt);
        // The download is written under a temporary name and published (flushed, renamed and its
        // folder flushed) only once it is whole and verified, so what is unpacked is on the disk.
        const auto archive = *staging / "update.tar.gz";
        const auto partial = files::temporaryBeside(archive);
        files::Fd file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file.valid()) return report(UpdaterErrors::installFailed, "cannot write the download", staging);

        crypto::Sha256 hash;
        std::uint64_t received = 0;
        bool writeFailed = false;
        http::Sink sink;
        sink.onLength = [&](std::uint64_t length) {
            main.async([this, weak, length] {
                if (weak.lock()) driver_.expectedDownloadLength(length);
            });
        };
        sink.onData = [&](ByteView chunk) {
            if (shared->cancelled) return false;
            if (!files::writeAll(file.get(), asString(chunk))) {
                writeFailed = true;
                return false;
            }
            hash.update(chunk);
            received += chunk.size();
            main.async([this, weak, size = chunk.size()] {
                if (weak.lock()) driver_.downloadDataReceived(size);
            });
            return true;
        };
        http::Request request;
        request.url = item.url;
        http::Limits limits;
        limits.maxBodyBytes = item.contentLength;
        limits.overallDeadline = 3600;
        limits.inactivityTimeout = stall;
        const auto result = transport->perform(request, limits, &sink, &shared->abort);
        if (shared->cancelled) return report(UpdaterErrors::downloadFailed, "cancelled", staging);
        if (writeFailed) return report(UpdaterErrors::installFailed, "cannot write the download", staging);
        if (result.failure == http::Failure::tooLarge)
            return report(UpdaterErrors::downloadIncomplete, "the archive is larger than the feed says", staging);
        if (!result.ok())
            return report(UpdaterErrors::downloadFailed,
                          std::string("download ") + http::failureName(result.failure) + ": " + result.message, staging);
        if (result.response.status != 200)
            return report(UpdaterErrors::downloadFailed, "download answered " + std::to_string(result.response.status),
                          staging);
        if (received != item.contentLength)
            return report(UpdaterErrors::downloadIncomplete,
                          "received " + std::to_string(received) + " of " + std::to_string(item.contentLength) + " bytes",
                          staging);
        const auto digest = toHex(hash.finish());
        if (digest != item.sha256) return report(UpdaterErrors::hashMismatch, "the archive's SHA-256 differs", staging);
        Bytes raw;
        fromBase64(key, raw);
        const auto publicKey = crypto::Ed25519PublicKey::fromRaw(raw);
        if (!publicKey ||
            !publicKey->isValidSignature(item.signature, asBytes(UpdateFeed::signedMessage(item.version, digest))))
            return report(UpdaterErrors::signatureInvalid, "the archive's signature does not verify", staging);
        const auto unwritten = [&](int error) {
            report(UpdaterErrors::installFailed, "cannot write the download: " + std::string(std::strerror(error)), staging);
        };
        if (::close(file.release()) != 0) return unwritten(errno);
        if (const int error = files::publishFile(partial, archive, false); error != 0) return unwritten(error);

        main.async([this, weak, item] {
            if (!weak.lock()) return;
            delegate_.updateDownloaded(item);
            driver_.extractionStarted();
        });
        const auto unpacked = tree.unpack(archive, *staging, &why);
        if (shared->cancelled) return report(UpdaterErrors::downloadFailed, "cancelled", staging);
        if (!unpacked) return report(UpdaterErrors::extractionFailed, why, staging);
        if (!AppTree::validate(*unpacked, item.version, &why)) return report(UpdaterErrors::archiveInvalid, why, staging);
        std::error_code ignored;
        std::filesystem::remove(archive, ignored);
        {
            std::lock_guard hold(shared->lock);
            shared->handedOver = *staging;
        }
        main.async([this, weak, kind, item, staging = *staging, unpacked = *unpacked] {
            const auto shared = weak.lock();
            if (!shared) return;
            {
                std::lock_guard hold(shared->lock);
                shared->handedOver.reset();
            }
            driver_.extractionProgress(1.0);
            prepared(kind, item, staging, unpacked);
        });
    });
}

void SoftwareUpdater::prepared(UpdateCheckKind kind, const UpdateItem& item, const std::filesystem::path& staging,
                               const std::filesystem::path& tree) {
    std::weak_ptr<Shared> weak = shared_;
    staged_ = staging;
    prepared_ = Prepared{item, tree};
    auto installer = once<>(std::function<void()>([this, weak, item, staging, tree] {
        if (weak.lock()) install(item, staging, tree);
    }));
    if (kind == UpdateCheckKind::background && automaticallyDownloadsUpdates()) {
        delegate_.willInstallOnQuit(item, installer);
        return;
    }
    driver_.readyToInstallAndRelaunch(once<int>(std::function<void(int)>([this, weak, kind, installer, staging](int choice) {
        if (!weak.lock()) return;
        if (choice == 1) return installer();
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        staged_.reset();
        prepared_.reset();
        finish(kind, error(UpdaterErrors::installationDismissed, "dismissed"));
    })));
}

bool SoftwareUpdater::install(const UpdateItem& item, const std::filesystem::path& staging,
                              const std::filesystem::path& tree, bool relaunch) {
    prepared_.reset();
    delegate_.willInstall(item);
    driver_.installing(!relaunch, [] {});
    const AppTree installed(configuration_.appTree);
    std::string why;
    const bool swapped = installed.swap(tree, &why);
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    staged_.reset();
    if (!swapped || (relaunch && !installed.relaunch({}, &why))) {
        static const Logger logger("dev.tandril.app", "update");
        logger.error("the update to build " + item.version + " was not installed: " + why);
        const auto failure = error(UpdaterErrors::installFailed, why);
        driver_.updaterError(failure, [] {});
        finish(UpdateCheckKind::userInitiated, failure);
        return false;
    }
    if (relaunch && services_.terminate) services_.terminate();
    return true;
}

void SoftwareUpdater::applicationWillTerminate() {
    if (!prepared_ || !staged_) return;
    const auto prepared = *prepared_;
    // The same verified tree and the same swap as an install now; the installed app stays whole
    // when it fails, and the record written first lets the next launch say so.
    (void)install(prepared.item, *staged_, prepared.tree, false);
}

void SoftwareUpdater::fail(UpdateCheckKind kind, const UpdaterError& failure, const UpdateItem* item) {
    static const Logger logger("dev.tandril.app", "update");
    logger.notice("update refused (" + std::to_string(failure.code) + "): " + failure.detail);
    if (item) delegate_.downloadFailed(*item, failure);
    if (kind == UpdateCheckKind::userInitiated || item) driver_.updaterError(failure, [] {});
    finish(kind, failure);
}

void SoftwareUpdater::finish(UpdateCheckKind kind, const std::optional<UpdaterError>& failure) {
    busy_ = false;
    delegate_.cycleFinished(kind, failure);
}

}  // namespace tandril
