// The account side of the model: start-up of the account client, sign-in and sign-out, the
// activation of the account route, the saved-account restore with its back-off, the registry
// refresh loop, the publication of this Mac's remote route and the identity-link requests.
#include "app/model/BridgeModel.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "app/account/AccountConfiguration.h"
#include "app/account/AccountError.h"
#include "app/account/AccountWorkers.h"
#include "app/account/GoogleAccount.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "control-link/DeviceIdentityLink.h"
#include "pairing/LocalPairingController.h"
#include "platform/common/Identifiers.h"
#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "platform/log/Log.h"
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

void BridgeModel::accountWork(std::function<std::function<void(BridgeModel&)>(GoogleAccount&)> work) {
    auto client = account_.client;
    auto workers = account_.workers;
    if (!client || !workers) return;
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    Queue& main = environment_.main;
    workers->run([client, weak, &main, work = std::move(work)] {
        auto next = work(*client);
        main.async([weak, next = std::move(next)] {
            auto self = weak.lock();
            if (self && next) next(*self);
        });
    });
}

// ---- Start-up ----

void BridgeModel::startAccount() {
    if (account_.client) return;
    const AccountSetup& setup = environment_.account;
    try {
        if (!setup.resources) throw AccountError::setupRequired();
        auto config = AccountConfiguration::load(*setup.resources);
        GoogleAccount::Options options;
        if (setup.endpoints) options.endpoints = *setup.endpoints;
        options.wallNow = setup.wallNow;
        account_.client = std::make_shared<GoogleAccount>(
            std::move(config), setup.store ? setup.store : std::make_shared<KeychainAccountCredentialStore>(environment_.defaults),
            setup.transport ? setup.transport : std::make_shared<AccountCurlTransport>(), options);
    } catch (const std::exception& error) {
        // Local pairing and USB work without the account; only the log says why it is off.
        status_.configured = false;
        accountLog().notice(std::string("account off: ") + error.what());
        return;
    }
    status_.configured = true;
    account_.advertisement = std::make_unique<NearbyAdvertisement>(environment_.main);
    account_.workers = std::make_shared<AccountWorkers>();
    std::weak_ptr<GoogleAccount> weakClient = account_.client;
    auto closing = account_.closing;
    account_.workers->beforeJoin = [weakClient, closing] {
        closing->store(true);
        if (auto client = weakClient.lock()) client->cancelSignIn();
    };
    restoreSavedAccount();
}

// ---- Sign-in and sign-out ----

void BridgeModel::signIn() {
    if (status_.busy.get() || !account_.client) return;
    cancelAccountRestore();
    status_.busy = true;
    status_.message = std::string(signingInMessage);

    std::weak_ptr<BridgeModel> weak = weak_from_this();
    Queue& main = environment_.main;
    auto opener = environment_.account.openBrowser;
    auto closing = account_.closing;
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

    accountWork([openBrowser](GoogleAccount& client) -> std::function<void(BridgeModel&)> {
        try {
            const AccountUser user = client.signIn(openBrowser);
            return [user](BridgeModel& model) {
                std::weak_ptr<BridgeModel> weakModel = model.weak_from_this();
                model.activate(user, false, [weakModel](std::exception_ptr error) {
                    auto self = weakModel.lock();
                    if (!self) return;
                    if (error) self->status_.message = describe(error);
                    self->status_.busy = false;
                });
            };
        } catch (...) {
            const std::string sentence = describe(std::current_exception());
            return [sentence](BridgeModel& model) {
                model.status_.message = sentence;
                model.status_.busy = false;
            };
        }
    });
}

void BridgeModel::cancelSignIn() {
    // Only the running sign-in changes the sentence and the busy flag, as it ends.
    if (account_.client) account_.client->cancelSignIn();
}

void BridgeModel::signOut() {
    if (status_.busy.get() || !account_.client) return;
    status_.busy = true;
    const auto own = account_.ownFingerprint;
    shutdownAccount(false);
    status_.accountName = std::nullopt;
    accountWork([own](GoogleAccount& client) -> std::function<void(BridgeModel&)> {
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
        return [sentence](BridgeModel& model) {
            model.status_.message = sentence;
            model.status_.busy = false;
        };
    });
}

// ---- Activation ----

void BridgeModel::activate(const AccountUser& user, bool restoring, std::function<void(std::exception_ptr)> done) {
    const auto finish = [done](std::exception_ptr error) {
        if (done) done(std::move(error));
    };
    if (!account_.client || lifecycle_.hostSleeping) return finish(nullptr);
    shutdownAccount(restoring);
    const Uuid epoch = Uuid::random();
    account_.epoch = epoch;

    std::optional<crypto::P256SigningKey> identity;
    try {
        auto store = environment_.account.openIdentityStore
                         ? environment_.account.openIdentityStore(user.uid)
                         : std::make_shared<ProtectedConnectionStore>(std::nullopt, user.uid);
        identity = store->identity();
    } catch (...) {
        return finish(std::current_exception());
    }
    const Bytes publicKey = identity->publicKey().x963Representation();
    const std::string name =
        registeredName(environment_.account.hostName ? environment_.account.hostName() : computerName());

    auto key = std::make_shared<crypto::P256SigningKey>(std::move(*identity));
    accountWork([=](GoogleAccount& client) -> std::function<void(BridgeModel&)> {
        std::optional<AccountDevice> registered;
        std::exception_ptr error;
        try {
            registered = client.registerDevice(publicKey, name, "mac");
        } catch (...) {
            error = std::current_exception();
        }
        return [=](BridgeModel& model) {
            if (error) return finish(error);
            if (model.lifecycle_.hostSleeping || model.account_.epoch != epoch) return finish(nullptr);
            model.account_.ownFingerprint = registered->fingerprint;
            model.account_.ownPublicKey = publicKey;
            model.account_.ownName = name;
            model.accountWork([=](GoogleAccount& client2) -> std::function<void(BridgeModel&)> {
                std::vector<AccountDevice> devices;
                std::exception_ptr listError;
                try {
                    devices = client2.listDevices();
                } catch (...) {
                    listError = std::current_exception();
                }
                return [=](BridgeModel& m) {
                    if (listError) return finish(listError);
                    if (m.lifecycle_.hostSleeping || m.account_.epoch != epoch) return finish(nullptr);
                    m.reconcile(devices);
                    auto server = std::make_unique<ControlServer>(*key, nullptr, false, false, m.environment_.control, 0);
                    m.wire(*server, epoch);
                    server->replaceRegistry(androidFingerprints(devices));
                    std::uint16_t port = 0;
                    try {
                        port = server->start(0, false);
                    } catch (...) {
                        server->stop();
                        m.account_.deviceNames.clear();
                        m.reconcileDeviceRows();
                        return finish(std::current_exception());
                    }
                    m.account_.server = std::move(server);
                    m.account_.controlPort = port;
                    std::weak_ptr<BridgeModel> weakModel = m.weak_from_this();
                    const AccountUser activated = user;
                    m.publishRemoteRoute([weakModel, epoch, port, activated, finish] {
                        auto self = weakModel.lock();
                        if (!self) return;
                        if (self->lifecycle_.hostSleeping || self->account_.epoch != epoch) return finish(nullptr);
                        std::weak_ptr<BridgeModel> weakSelf = self;
                        self->account_.advertisement->onFailure = [weakSelf](const dnssd::ErrorDictionary&) {
                            if (auto model = weakSelf.lock()) model->status_.message = std::string(localNetworkFailure);
                        };
                        if (self->environment_.account.advertise) self->account_.advertisement->start(port);
                        self->status_.accountName = activated.displayName;
                        self->status_.message = std::string(activeMessage);
                        const std::uint64_t loop = ++self->account_.nextRefreshLoop;
                        self->account_.refreshLoop = loop;
                        self->scheduleRegistryRefresh(loop, epoch);
                        self->record("account", "route up port=" + std::to_string(port));
                        finish(nullptr);
                    });
                };
            });
        };
    });
}

void BridgeModel::shutdownAccount(bool keepRestore) {
    if (!keepRestore) cancelAccountRestore();
    status_.accountName = std::nullopt;
    const Uuid old = account_.epoch;
    account_.epoch = Uuid::random();
    account_.refreshLoop = 0;
    account_.refreshWait.cancel();
    const auto snapshot = channels_.current;
    for (const auto& [fingerprint, channel] : snapshot) {
        const auto epoch = channels_.epochs.find(channel->id());
        if (epoch != channels_.epochs.end() && epoch->second == old) removeConnection(fingerprint);
    }
    account_.deviceNames.clear();
    if (account_.advertisement) account_.advertisement->stop();
    if (account_.server) account_.server->stop();
    account_.server.reset();
    account_.controlPort.reset();
    account_.ownFingerprint.reset();
    account_.ownPublicKey.reset();
    reconcileDeviceRows();
}

// ---- Restoring the saved account ----

void BridgeModel::restoreSavedAccount() {
    if (!account_.client || lifecycle_.terminating || lifecycle_.hostSleeping || account_.server ||
        account_.restoreRunning)
        return;
    account_.restoreRunning = true;
    restoreAttempt(account_.restoreGeneration, 0);
}

void BridgeModel::cancelAccountRestore() {
    account_.restoreGeneration = Uuid::random();
    account_.restoreWait.cancel();
    account_.restoreRunning = false;
}

void BridgeModel::finishRestore(const Uuid& generation) {
    if (account_.restoreGeneration == generation) account_.restoreRunning = false;
}

void BridgeModel::restoreAttempt(const Uuid& generation, int failures) {
    if (lifecycle_.terminating || lifecycle_.hostSleeping || account_.restoreGeneration != generation)
        return finishRestore(generation);
    accountWork([generation, failures](GoogleAccount& client) -> std::function<void(BridgeModel&)> {
        std::optional<AccountUser> user;
        std::exception_ptr error;
        try {
            user = client.restore();
        } catch (...) {
            error = std::current_exception();
        }
        return [=](BridgeModel& model) {
            if (error) return model.restoreFailed(generation, failures, error);
            if (!user || model.account_.restoreGeneration != generation) return model.finishRestore(generation);
            std::weak_ptr<BridgeModel> weak = model.weak_from_this();
            model.activate(*user, true, [weak, generation, failures](std::exception_ptr activationError) {
                auto self = weak.lock();
                if (!self) return;
                if (activationError) return self->restoreFailed(generation, failures, activationError);
                self->finishRestore(generation);
            });
        };
    });
}

void BridgeModel::restoreFailed(const Uuid& generation, int failures, std::exception_ptr error) {
    if (account_.restoreGeneration != generation) return finishRestore(generation);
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
        status_.message = std::string(resumeFailedMessage);
        return finishRestore(generation);
    }
    status_.message = std::string(retryMessage);
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    account_.restoreWait = environment_.main.after(*delay, [weak, generation, failures] {
        if (auto self = weak.lock()) self->restoreAttempt(generation, failures);
    });
}

// ---- Registry refresh loop ----

void BridgeModel::scheduleRegistryRefresh(std::uint64_t loop, const Uuid& epoch) {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    account_.refreshWait = environment_.main.after(registryRefreshInterval, [weak, loop, epoch] {
        if (auto self = weak.lock()) self->registryRefreshPass(loop, epoch);
    });
}

void BridgeModel::registryRefreshPass(std::uint64_t loop, const Uuid& epoch) {
    if (account_.refreshLoop != loop || account_.epoch != epoch) return;
    accountWork([loop, epoch](GoogleAccount& client) -> std::function<void(BridgeModel&)> {
        std::vector<AccountDevice> devices;
        std::exception_ptr error;
        try {
            devices = client.listDevices();
        } catch (...) {
            error = std::current_exception();
        }
        return [=](BridgeModel& model) {
            // A loop that a sign-out or a newer activation ended has nothing more to say.
            if (model.account_.refreshLoop != loop) return;
            if (error) {
                model.status_.message = std::string(refreshFailedMessage);
                model.scheduleRegistryRefresh(loop, epoch);
                return;
            }
            if (model.account_.refreshLoop != loop || model.account_.epoch != epoch) return;
            const auto own = model.account_.ownFingerprint;
            if (!own || std::none_of(devices.begin(), devices.end(),
                                     [&](const AccountDevice& device) { return device.fingerprint == *own; })) {
                model.shutdownAccount(false);
                model.status_.message = std::string(removedMessage);
                model.record("account", "this Mac is no longer in the registry");
                return;
            }
            if (model.account_.server) model.account_.server->replaceRegistry(androidFingerprints(devices));
            model.reconcile(devices);
            std::weak_ptr<BridgeModel> weak = model.weak_from_this();
            model.publishRemoteRoute([weak, loop, epoch] {
                auto self = weak.lock();
                if (!self || self->account_.refreshLoop != loop) return;
                self->status_.message = std::string(activeMessage);
                self->scheduleRegistryRefresh(loop, epoch);
            });
        };
    });
}

// ---- Registry listing and this Mac's document ----

void BridgeModel::reconcile(const std::vector<AccountDevice>& devices) {
    std::map<std::string, std::string> names;
    for (const auto& device : devices) {
        if (device.platform == "android") names[device.fingerprint] = device.name;
    }
    account_.deviceNames = std::move(names);
    account_.registryLoaded = true;
    reconcileDeviceRows();
    requestMissingIdentityLinks();
}

void BridgeModel::publishRemoteRoute(std::function<void()> done) {
    const auto finish = [done] {
        if (done) done();
    };
    if (lifecycle_.hostSleeping || !account_.client || !account_.ownPublicKey || !account_.controlPort)
        return finish();
    const Uuid epoch = account_.epoch;
    const Bytes publicKey = *account_.ownPublicKey;
    const std::string name = account_.ownName;
    const std::uint16_t port = *account_.controlPort;
    auto lookUp = environment_.account.netBirdHost;
    accountWork([=](GoogleAccount&) -> std::function<void(BridgeModel&)> {
        const auto host = lookUp ? lookUp() : NetBirdRoute::localHostNow();
        return [=](BridgeModel& model) {
            if (model.lifecycle_.hostSleeping || model.account_.epoch != epoch) return finish();
            const bool wanted = model.status_.remoteEnabled.get();
            const bool remote = wanted && host && model.remoteAccessGranted();
            model.accountWork([=](GoogleAccount& client) -> std::function<void(BridgeModel&)> {
                bool published = true;
                try {
                    client.registerDevice(publicKey, name, "mac", host,
                                          host ? std::optional<std::int64_t>(port) : std::nullopt, remote);
                } catch (const std::exception&) {
                    published = false;
                }
                return [=](BridgeModel& m) {
                    if (!m.lifecycle_.hostSleeping && m.account_.epoch == epoch) {
                        if (!published) m.status_.remoteMessage = std::string("Could not publish remote access. Check your connection.");
                        else if (!wanted) m.status_.remoteMessage = std::string("Remote Mac is off.");
                        else if (!host) m.status_.remoteMessage = std::string("The saved private remote connection is unavailable.");
                        else if (remote)
                            m.status_.remoteMessage =
                                std::string("The saved private remote connection is ready. Keep this Mac awake.");
                        else
                            m.status_.remoteMessage =
                                std::string("Enable Screen Recording and Accessibility on this Mac before remote use.");
                    }
                    finish();
                };
            });
        };
    });
}

bool BridgeModel::remoteAccessGranted() {
    record("account", "remote access needs screen capture and accessibility checks, not available yet");
    return false;
}

}  // namespace tandril
