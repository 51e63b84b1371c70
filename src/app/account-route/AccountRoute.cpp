// The account route: start-up of the account client, sign-in and sign-out, the activation of the
// account route, the saved-account restore with its back-off, the registry refresh loop and the
// publication of this computer's remote route.
#include "app/account-route/AccountRoute.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "app/account/AccountConfiguration.h"
#include "app/facts/DeviceDirectory.h"
#include "app/link/ChannelIntake.h"
#include "app/account/AccountError.h"
#include "app/account/AccountWorkers.h"
#include "app/account/GoogleAccount.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "control-link/ControlServer.h"
#include "platform/common/Identifiers.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/log/Log.h"
#include "reachability/NearbyAdvertisement.h"
#include "reachability/NetBirdRoute.h"
#include "trusted-store/ProtectedConnectionStore.h"

namespace tandril {

namespace {

const Logger& accountLog() {
    static const Logger instance(identifiers::developer(".corvane"), "account");
    return instance;
}

constexpr const char* activeMessage = "Your Android devices appear here on the same Wi-Fi.";
constexpr const char* retryMessage =
    "Google account is temporarily unreachable. Retrying; local pairing and USB remain available.";
constexpr const char* resumeFailedMessage =
    "Saved Google connection could not resume. Local pairing and USB remain available.";
constexpr const char* removedMessage = "This Mac was removed from your account. Sign in again.";
constexpr const char* refreshFailedMessage =
    "Cannot refresh device access. Connections close if verification is unavailable for three minutes.";
constexpr const char* signingInMessage = "Finish signing in with Google in your browser.";
constexpr const char* signedOutMessage = "Signed out. USB and locally paired devices remain available.";
constexpr double registryRefreshInterval = 60;

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return AccountError::transport().what();
    }
}

// The host name as registered: control characters dropped, at most 80 scalars.
std::string registeredName(const std::string& hostName) {
    std::u32string kept;
    for (const char32_t c : decodeUtf8Replacing(hostName.empty() ? "Mac" : hostName)) {
        if (isControlCharacter(c)) continue;
        if (kept.size() == 80) break;
        kept.push_back(c);
    }
    return encodeUtf8(kept);
}

std::set<std::string> androidFingerprints(const std::vector<AccountDevice>& devices) {
    std::set<std::string> out;
    for (const auto& device : devices) {
        if (device.platform == "android") out.insert(device.fingerprint);
    }
    return out;
}

}  // namespace

AccountRouteState::AccountRouteState() = default;
AccountRouteState::~AccountRouteState() = default;

std::shared_ptr<AccountRoute> AccountRoute::create(Services services) {
    return std::make_shared<AccountRoute>(std::move(services));
}

AccountRoute::AccountRoute(Services services) : services_(std::move(services)) {}
AccountRoute::~AccountRoute() = default;

void AccountRoute::accountWork(std::function<std::function<void(AccountRoute&)>(GoogleAccount&)> work) {
    auto client = state_.client;
    auto workers = state_.workers;
    if (!client || !workers) return;
    std::weak_ptr<AccountRoute> weak = weak_from_this();
    Queue& main = services_.main;
    workers->run([client, weak, &main, work = std::move(work)] {
        auto next = work(*client);
        main.async([weak, next = std::move(next)] {
            auto self = weak.lock();
            if (self && next) next(*self);
        });
    });
}

// ---- Start-up ----

void AccountRoute::startAccount() {
    requireMainQueue(services_.main);
    if (state_.client) return;
    const AccountSetup& setup = services_.setup;
    try {
        if (!setup.resources) throw AccountError::setupRequired();
        auto config = AccountConfiguration::load(*setup.resources);
        GoogleAccount::Options options;
        if (setup.endpoints) options.endpoints = *setup.endpoints;
        options.wallNow = setup.wallNow;
        state_.client = std::make_shared<GoogleAccount>(
            std::move(config), setup.store ? setup.store : std::make_shared<KeychainAccountCredentialStore>(),
            setup.transport ? setup.transport : std::make_shared<AccountCurlTransport>(), options);
    } catch (const std::exception& error) {
        // Local pairing and USB work without the account; only the log says why it is off.
        state_.configured = false;
        accountLog().notice(std::string("account off: ") + error.what());
        return;
    }
    state_.configured = true;
    state_.advertisement = std::make_unique<NearbyAdvertisement>(services_.main);
    state_.workers = std::make_shared<AccountWorkers>();
    std::weak_ptr<GoogleAccount> weakClient = state_.client;
    auto closing = state_.closing;
    state_.workers->beforeJoin = [weakClient, closing] {
        closing->store(true);
        if (auto client = weakClient.lock()) client->cancelSignIn();
    };
    restoreSavedAccount();
}

// ---- Sign-in and sign-out ----

void AccountRoute::signIn() {
    requireMainQueue(services_.main);
    if (state_.busy.get() || !state_.client) return;
    cancelAccountRestore();
    state_.busy = true;
    state_.message = std::string(signingInMessage);

    std::weak_ptr<AccountRoute> weak = weak_from_this();
    Queue& main = services_.main;
    auto opener = services_.setup.openBrowser;
    auto closing = state_.closing;
    // The browser opens on the main queue; the sign-in waits for its answer (or for the app to go).
    GoogleAccount::OpenBrowser openBrowser = [weak, &main, opener, closing](const std::string& url) {
        auto opened = std::make_shared<std::promise<bool>>();
        auto answer = opened->get_future();
        main.async([weak, opener, url, opened] {
            opened->set_value(weak.lock() && opener && opener(url));
        });
        while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (closing->load()) throw AccountError::cancelled();
        }
        bool ok = false;
        try {
            ok = answer.get();
        } catch (const std::future_error&) {
        }
        if (!ok) throw AccountError::transport();
    };

    accountWork([openBrowser](GoogleAccount& client) -> std::function<void(AccountRoute&)> {
        try {
            const AccountUser user = client.signIn(openBrowser);
            return [user](AccountRoute& model) {
                std::weak_ptr<AccountRoute> weakModel = model.weak_from_this();
                model.activate(user, false, [weakModel](std::exception_ptr error) {
                    auto self = weakModel.lock();
                    if (!self) return;
                    if (error) self->state_.message = describe(error);
                    self->state_.busy = false;
                });
            };
        } catch (...) {
            const std::string sentence = describe(std::current_exception());
            return [sentence](AccountRoute& model) {
                model.state_.message = sentence;
                model.state_.busy = false;
            };
        }
    });
}

void AccountRoute::cancelSignIn() {
    requireMainQueue(services_.main);
    // Only the running sign-in changes the sentence and the busy flag, as it ends.
    if (state_.client) state_.client->cancelSignIn();
}

void AccountRoute::signOut() {
    requireMainQueue(services_.main);
    if (state_.busy.get() || !state_.client) return;
    state_.busy = true;
    const auto own = state_.ownFingerprint;
    shutdownAccount(false);
    state_.accountName = std::nullopt;
    accountWork([own](GoogleAccount& client) -> std::function<void(AccountRoute&)> {
        if (own) {
            try {
                client.removeDevice(*own);
            } catch (const std::exception&) {
                // The registry keeps a stale document until the account removes it; signing out goes on.
            }
        }
        std::string sentence = signedOutMessage;
        try {
            client.signOut();
        } catch (...) {
            sentence = describe(std::current_exception());
        }
        return [sentence](AccountRoute& model) {
            model.state_.message = sentence;
            model.state_.busy = false;
        };
    });
}

// ---- Activation ----

void AccountRoute::activate(const AccountUser& user, bool restoring, std::function<void(std::exception_ptr)> done) {
    requireMainQueue(services_.main);
    const auto finish = [done](std::exception_ptr error) {
        if (done) done(std::move(error));
    };
    if (!state_.client || services_.host.hostSleeping()) return finish(nullptr);
    shutdownAccount(restoring);
    const Uuid epoch = Uuid::random();
    state_.epoch = epoch;

    std::optional<crypto::P256SigningKey> identity;
    try {
        auto store = services_.setup.openIdentityStore
                         ? services_.setup.openIdentityStore(user.uid)
                         : std::make_shared<ProtectedConnectionStore>(std::nullopt, user.uid);
        identity = store->identity();
    } catch (...) {
        return finish(std::current_exception());
    }
    const Bytes publicKey = identity->publicKey().x963Representation();
    const std::string name =
        registeredName(services_.setup.hostName ? services_.setup.hostName() : computerName());

    auto key = std::make_shared<crypto::P256SigningKey>(std::move(*identity));
    accountWork([=](GoogleAccount& client) -> std::function<void(AccountRoute&)> {
        std::optional<AccountDevice> registered;
        std::exception_ptr error;
        try {
            registered = client.registerDevice(publicKey, name, "mac");
        } catch (...) {
            error = std::current_exception();
        }
        return [=](AccountRoute& model) {
            if (error) return finish(error);
            if (model.services_.host.hostSleeping() || model.state_.epoch != epoch) return finish(nullptr);
            model.state_.ownFingerprint = registered->fingerprint;
            model.state_.ownPublicKey = publicKey;
            model.state_.ownName = name;
            model.accountWork([=](GoogleAccount& client2) -> std::function<void(AccountRoute&)> {
                std::vector<AccountDevice> devices;
                std::exception_ptr listError;
                try {
                    devices = client2.listDevices();
                } catch (...) {
                    listError = std::current_exception();
                }
                return [=](AccountRoute& m) {
                    if (listError) return finish(listError);
                    if (m.services_.host.hostSleeping() || m.state_.epoch != epoch) return finish(nullptr);
                    m.reconcile(devices);
                    auto server = std::make_unique<ControlServer>(*key, nullptr, false, false, m.services_.control, 0);
                    m.services_.intake.wire(*server, epoch);
                    server->replaceRegistry(androidFingerprints(devices));
                    std::uint16_t port = 0;
                    try {
                        port = server->start(0, false);
                    } catch (...) {
                        server->stop();
                        m.state_.deviceNames.clear();
                        m.services_.devices.reconcile();
                        return finish(std::current_exception());
                    }
                    m.state_.server = std::move(server);
                    m.state_.controlPort = port;
                    std::weak_ptr<AccountRoute> weakModel = m.weak_from_this();
                    const AccountUser activated = user;
                    m.publishRemoteRoute([weakModel, epoch, port, activated, finish] {
                        auto self = weakModel.lock();
                        if (!self) return;
                        if (self->services_.host.hostSleeping() || self->state_.epoch != epoch) return finish(nullptr);
                        std::weak_ptr<AccountRoute> weakSelf = self;
                        self->state_.advertisement->onFailure = [weakSelf](const dnssd::ErrorDictionary&) {
                            if (auto model = weakSelf.lock()) model->services_.advertisementFailed();
                        };
                        if (self->services_.setup.advertise) self->state_.advertisement->start(port);
                        self->state_.accountName = activated.displayName;
                        self->state_.message = std::string(activeMessage);
                        const std::uint64_t loop = ++self->state_.nextRefreshLoop;
                        self->state_.refreshLoop = loop;
                        self->scheduleRegistryRefresh(loop, epoch);
                        AppDiagnostics::record("account", "route up port=" + std::to_string(port));
                        finish(nullptr);
                    });
                };
            });
        };
    });
}

void AccountRoute::shutdownAccount(bool keepRestore) {
    requireMainQueue(services_.main);
    if (!keepRestore) cancelAccountRestore();
    state_.accountName = std::nullopt;
    const Uuid old = state_.epoch;
    state_.epoch = Uuid::random();
    state_.refreshLoop = 0;
    state_.refreshWait.cancel();
    services_.intake.dropEpoch(old);
    state_.deviceNames.clear();
    if (state_.advertisement) state_.advertisement->stop();
    if (state_.server) state_.server->stop();
    state_.server.reset();
    state_.controlPort.reset();
    state_.ownFingerprint.reset();
    state_.ownPublicKey.reset();
    services_.devices.reconcile();
}

void AccountRoute::closeForSleep() {
    requireMainQueue(services_.main);
    shutdownAccount(false);
    state_.remoteMessage = std::string(asleepRemoteMessage);
}

// ---- Restoring the saved account ----

void AccountRoute::restoreSavedAccount() {
    requireMainQueue(services_.main);
    if (!state_.client || services_.host.terminating() || services_.host.hostSleeping() || state_.server ||
        state_.restoreRunning)
        return;
    state_.restoreRunning = true;
    restoreAttempt(state_.restoreGeneration, 0);
}

void AccountRoute::cancelAccountRestore() {
    requireMainQueue(services_.main);
    state_.restoreGeneration = Uuid::random();
    state_.restoreWait.cancel();
    state_.restoreRunning = false;
}

void AccountRoute::finishRestore(const Uuid& generation) {
    if (state_.restoreGeneration == generation) state_.restoreRunning = false;
}

void AccountRoute::restoreAttempt(const Uuid& generation, int failures) {
    if (services_.host.terminating() || services_.host.hostSleeping() || state_.restoreGeneration != generation)
        return finishRestore(generation);
    accountWork([generation, failures](GoogleAccount& client) -> std::function<void(AccountRoute&)> {
        std::optional<AccountUser> user;
        std::exception_ptr error;
        try {
            user = client.restore();
        } catch (...) {
            error = std::current_exception();
        }
        return [=](AccountRoute& model) {
            if (error) return model.restoreFailed(generation, failures, error);
            if (!user || model.state_.restoreGeneration != generation) return model.finishRestore(generation);
            std::weak_ptr<AccountRoute> weak = model.weak_from_this();
            model.activate(*user, true, [weak, generation, failures](std::exception_ptr activationError) {
                auto self = weak.lock();
                if (!self) return;
                if (activationError) return self->restoreFailed(generation, failures, activationError);
                self->finishRestore(generation);
            });
        };
    });
}

void AccountRoute::restoreFailed(const Uuid& generation, int failures, std::exception_ptr error) {
    if (state_.restoreGeneration != generation) return finishRestore(generation);
    ++failures;
    std::optional<double> delay;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        delay = AccountRestoreRetry::delay(failures, e);
        accountLog().notice(std::string("saved account did not resume: ") + e.what());
    } catch (...) {
    }
    if (!delay) {
        state_.message = std::string(resumeFailedMessage);
        return finishRestore(generation);
    }
    state_.message = std::string(retryMessage);
    std::weak_ptr<AccountRoute> weak = weak_from_this();
    state_.restoreWait = services_.main.after(*delay, [weak, generation, failures] {
        if (auto self = weak.lock()) self->restoreAttempt(generation, failures);
    });
}

// ---- Registry refresh loop ----

void AccountRoute::scheduleRegistryRefresh(std::uint64_t loop, const Uuid& epoch) {
    std::weak_ptr<AccountRoute> weak = weak_from_this();
    state_.refreshWait = services_.main.after(registryRefreshInterval, [weak, loop, epoch] {
        if (auto self = weak.lock()) self->registryRefreshPass(loop, epoch);
    });
}

void AccountRoute::registryRefreshPass(std::uint64_t loop, const Uuid& epoch) {
    if (state_.refreshLoop != loop || state_.epoch != epoch) return;
    accountWork([loop, epoch](GoogleAccount& client) -> std::function<void(AccountRoute&)> {
        std::vector<AccountDevice> devices;
        std::exception_ptr error;
        try {
            devices = client.listDevices();
        } catch (...) {
            error = std::current_exception();
        }
        return [=](AccountRoute& model) {
            // A loop that a sign-out or a newer activation ended has nothing more to say.
            if (model.state_.refreshLoop != loop) return;
            if (error) {
                model.state_.message = std::string(refreshFailedMessage);
                model.scheduleRegistryRefresh(loop, epoch);
                return;
            }
            if (model.state_.refreshLoop != loop || model.state_.epoch != epoch) return;
            const auto own = model.state_.ownFingerprint;
            if (!own || std::none_of(devices.begin(), devices.end(),
                                     [&](const AccountDevice& device) { return device.fingerprint == *own; })) {
                model.shutdownAccount(false);
                model.state_.message = std::string(removedMessage);
                AppDiagnostics::record("account", "this Mac is no longer in the registry");
                return;
            }
            if (model.state_.server) model.state_.server->replaceRegistry(androidFingerprints(devices));
            model.reconcile(devices);
            std::weak_ptr<AccountRoute> weak = model.weak_from_this();
            model.publishRemoteRoute([weak, loop, epoch] {
                auto self = weak.lock();
                if (!self || self->state_.refreshLoop != loop) return;
                self->state_.message = std::string(activeMessage);
                self->scheduleRegistryRefresh(loop, epoch);
            });
        };
    });
}

// ---- Registry listing and this Mac's document ----

void AccountRoute::reconcile(const std::vector<AccountDevice>& devices) {
    requireMainQueue(services_.main);
    std::map<std::string, std::string> names;
    for (const auto& device : devices) {
        if (device.platform == "android") names[device.fingerprint] = device.name;
    }
    state_.deviceNames = std::move(names);
    state_.registryLoaded = true;
    services_.devices.reconcile();
    services_.devices.requestMissingIdentityLinks();
}

void AccountRoute::publishRemoteRoute(std::function<void()> done) {
    requireMainQueue(services_.main);
    const auto finish = [done] {
        if (done) done();
    };
    if (services_.host.hostSleeping() || !state_.client || !state_.ownPublicKey || !state_.controlPort)
        return finish();
    const Uuid epoch = state_.epoch;
    const Bytes publicKey = *state_.ownPublicKey;
    const std::string name = state_.ownName;
    const std::uint16_t port = *state_.controlPort;
    auto lookUp = services_.setup.netBirdHost;
    accountWork([=](GoogleAccount&) -> std::function<void(AccountRoute&)> {
        const auto host = lookUp ? lookUp() : NetBirdRoute::localHostNow();
        return [=](AccountRoute& model) {
            if (model.services_.host.hostSleeping() || model.state_.epoch != epoch) return finish();
            const bool wanted = model.state_.remoteEnabled.get();
            const bool remote = wanted && host && model.remoteAccessGranted();
            model.accountWork([=](GoogleAccount& client) -> std::function<void(AccountRoute&)> {
                bool published = true;
                try {
                    client.registerDevice(publicKey, name, "mac", host,
                                          host ? std::optional<std::int64_t>(port) : std::nullopt, remote);
                } catch (const std::exception&) {
                    published = false;
                }
                return [=](AccountRoute& m) {
                    if (!m.services_.host.hostSleeping() && m.state_.epoch == epoch) {
                        if (!published) m.state_.remoteMessage = std::string("Could not publish remote access. Check your connection.");
                        else if (!wanted) m.state_.remoteMessage = std::string("Remote Mac is off.");
                        else if (!host) m.state_.remoteMessage = std::string("The saved private remote connection is unavailable.");
                        else if (remote)
                            m.state_.remoteMessage = std::string("The saved private remote connection is ready. Keep this Mac awake.");
                        else
                            m.state_.remoteMessage = std::string("Enable Screen Recording and Accessibility on this Mac before remote use.");
                    }
                    finish();
                };
            });
        };
    });
}

bool AccountRoute::remoteAccessGranted() {
    AppDiagnostics::record("account", "remote access needs screen capture and accessibility checks, not available yet");
    return false;
}

}  // namespace tandril
