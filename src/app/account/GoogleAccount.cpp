#include "app/account/GoogleAccount.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

#include "app/account/AccountOAuthLoopback.h"
#include "app/account/AccountPolicy.h"
#include "app/sessions/SessionText.h"
#include "platform/crypto/Crypto.h"
#include "platform/common/JsonFields.h"

namespace tandril {
namespace {

// Every ASCII character a URL may carry as written; anything else (spaces, controls, bytes above
// 0x7f) means the text is not a URL.
bool isUrlCharacter(unsigned char c) { return c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\'; }

bool isHttpsUrl(const std::string& url) {
    static constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return false;
    for (const unsigned char c : url) {
        if (!isUrlCharacter(c)) return false;
    }
    const auto hostEnd = url.find_first_of("/?#", scheme.size());
    return hostEnd != scheme.size();
}

std::string hexSha256(std::string_view text) { return toHex(crypto::sha256(asBytes(text))); }

void wipe(std::string& secret) {
    crypto::wipe(MutableByteView(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()));
    secret.clear();
}

}  // namespace

struct GoogleAccount::Flight {
    bool done = false;
    std::optional<AccountUser> user;
    std::exception_ptr error;
    std::atomic<bool> cancelled{false};
};

GoogleAccount::GoogleAccount(AccountConfiguration config, std::shared_ptr<AccountCredentialStore> store,
                             std::shared_ptr<AccountHTTPTransport> transport)
    : GoogleAccount(std::move(config), std::move(store), std::move(transport), Options{}) {}

GoogleAccount::GoogleAccount(AccountConfiguration config, std::shared_ptr<AccountCredentialStore> store,
                             std::shared_ptr<AccountHTTPTransport> transport, Options options)
    : config_(std::move(config)),
      store_(store ? std::move(store) : std::make_shared<KeychainAccountCredentialStore>()),
      transport_(transport ? std::move(transport) : std::make_shared<AccountCurlTransport>()),
      options_(std::move(options)) {
    config_.validate();
}

GoogleAccount::~GoogleAccount() {
    std::lock_guard lock(mutex_);
    if (refreshing_) endFlight(refreshing_, std::nullopt, std::make_exception_ptr(AccountError::cancelled()));
    if (credential_) wipe(credential_->refreshToken);
    if (idToken_) wipe(*idToken_);
}

double GoogleAccount::now() const {
    if (options_.wallNow) return options_.wallNow();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void GoogleAccount::ensure(const Uuid& epoch) const {
    if (epoch != epoch_) throw AccountError::cancelled();
}

double GoogleAccount::expiration(const nlohmann::json& value, double now) {
    if (!value.is_string()) throw AccountError::malformed();
    const std::string& digits = value.get_ref<const std::string&>();
    // A plain decimal number only (no white space, no hexadecimal, no "inf" or "nan").
    if (digits.empty() || digits.find_first_not_of("0123456789.eE+-") != std::string::npos)
        throw AccountError::malformed();
    char* end = nullptr;
    const double seconds = std::strtod(digits.c_str(), &end);
    if (end != digits.c_str() + digits.size() || !std::isfinite(seconds) || seconds <= 60 || seconds > 86400)
        throw AccountError::malformed();
    return now + seconds;
}

std::string GoogleAccount::authURL(const std::string& name) const {
    return options_.endpoints.identityToolkit + "/v1/accounts:" + name + "?" +
           AccountPolicy::form({{"key", config_.firebaseApiKey}});
}

std::string GoogleAccount::collection(const std::string& uid) const {
    return "projects/" + config_.firebaseProjectId + "/databases/(default)/documents/accounts/" + uid + "/devices";
}

std::string GoogleAccount::documentURL(const std::string& path) const {
    return options_.endpoints.firestore + "/v1/" + path;
}

nlohmann::json GoogleAccount::request(const std::string& url, const std::string& method, const nlohmann::json* json,
                                      const std::map<std::string, std::string>* form, const std::string* bearer,
                                      const std::atomic<bool>* cancelled) {
    if (!isHttpsUrl(url)) throw AccountError::malformed();
    AccountHTTPRequest out;
    out.url = url;
    out.method = method;
    out.timeout = 30;
    if (json) {
        out.body = json->dump();
        out.headers.emplace_back("Content-Type", "application/json");
    }
    if (form) {
        out.body = AccountPolicy::form(*form);
        out.headers.clear();
        out.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    if (bearer) out.headers.emplace_back("Authorization", "Bearer " + *bearer);
    auto reply = transport_->send(out, cancelled);
    wipe(out.body);
    for (auto& header : out.headers) wipe(header.second);
    if (reply.status < 200 || reply.status > 299) {
        wipe(reply.body);
        if (reply.status == 401 || reply.status == 403) throw AccountError::unauthorized();
        throw AccountError::service(static_cast<int>(reply.status));
    }
    if (reply.body.size() > AccountCurlTransport::maximumBody) throw AccountError::malformed();
    if (reply.body.empty() && method == "DELETE") return nlohmann::json::object();
    auto object = nlohmann::json::parse(reply.body, nullptr, false);
    wipe(reply.body);
    if (!object.is_object()) throw AccountError::malformed();
    return object;
}

// ---- Sign-in ----

AccountUser GoogleAccount::signIn(const OpenBrowser& openBrowser) {
    std::unique_lock lock(mutex_);
    if (signingIn_ || refreshing_) throw AccountError::busy();
    const std::string state = AccountPolicy::random();
    auto loopback = std::make_shared<AccountOAuthLoopback>(state, options_.loopbackTimeout,
                                                           options_.loopbackClock ? *options_.loopbackClock
                                                                                  : systemClock());
    signingIn_ = true;
    epoch_ = Uuid::random();
    const Uuid epoch = epoch_;
    credential_.reset();
    idToken_.reset();
    currentUser_.reset();
    expiry_ = -1;
    loopback_ = loopback;
    lock.unlock();

    struct CleanUp {
        GoogleAccount& account;
        std::shared_ptr<AccountOAuthLoopback> loopback;
        ~CleanUp() {
            loopback->cancel();
            std::lock_guard lock(account.mutex_);
            if (account.loopback_ == loopback) account.loopback_.reset();
            account.signingIn_ = false;
        }
    } cleanUp{*this, loopback};

    const std::string redirect = loopback->start();
    std::string verifier = AccountPolicy::random();
    std::string nonce = AccountPolicy::random();
    const std::string hashedNonce = hexSha256(nonce);
    const auto challengeDigest = crypto::sha256(asBytes(verifier));
    const std::string challenge = AccountPolicy::base64URL(challengeDigest);

    const std::string url = options_.endpoints.authorization + "/o/oauth2/v2/auth?" +
                            AccountPolicy::form({{"client_id", config_.googleDesktopClientId},
                                                 {"redirect_uri", redirect},
                                                 {"response_type", "code"},
                                                 {"scope", "openid profile email"},
                                                 {"state", state},
                                                 {"nonce", hashedNonce},
                                                 {"code_challenge", challenge},
                                                 {"code_challenge_method", "S256"},
                                                 {"prompt", "select_account"}});
    openBrowser(url);
    std::string code = loopback->code();
    {
        std::lock_guard guard(mutex_);
        ensure(epoch);
    }

    std::map<std::string, std::string> exchange{{"code", code},
                                                {"client_id", config_.googleDesktopClientId},
                                                {"client_secret", config_.googleDesktopClientSecret},
                                                {"redirect_uri", redirect},
                                                {"grant_type", "authorization_code"},
                                                {"code_verifier", verifier}};
    wipe(code);
    wipe(verifier);
    auto google = request(options_.endpoints.token + "/token", "POST", nullptr, &exchange, nullptr);
    for (auto& [name, value] : exchange) wipe(value);
    const std::string* googleIdToken = jsonString(google, "id_token");
    if (!googleIdToken || !AccountPolicy::nonceMatches(*googleIdToken, hashedNonce)) throw AccountError::unauthorized();

    const nlohmann::json idp{
        {"postBody", AccountPolicy::form({{"id_token", *googleIdToken}, {"providerId", providerId}, {"nonce", nonce}})},
        {"requestUri", redirect},
        {"returnSecureToken", true}};
    google = nlohmann::json();
    wipe(nonce);
    auto firebase = request(authURL("signInWithIdp"), "POST", &idp, nullptr, nullptr);

    std::lock_guard guard(mutex_);
    ensure(epoch);
    const auto confirmation = firebase.find("needConfirmation");
    if (confirmation != firebase.end() && confirmation->is_boolean() && confirmation->get<bool>())
        throw AccountError::unauthorized();
    const std::string* provider = jsonString(firebase, "providerId");
    const std::string* localId = jsonString(firebase, "localId");
    const std::string* idToken = jsonString(firebase, "idToken");
    const std::string* refreshToken = jsonString(firebase, "refreshToken");
    if (!provider || *provider != providerId || !localId || !AccountPolicy::validUID(*localId) || !idToken ||
        idToken->empty() || !refreshToken || refreshToken->empty())
        throw AccountError::unauthorized();
    const std::string* displayName = jsonString(firebase, "displayName");
    const AccountUser user{*localId, sessiontext::graphemePrefix(displayName ? *displayName : "Google account", 160)};
    AccountCredential credential{user, *refreshToken, config_.firebaseProjectId};
    const auto expiresIn = firebase.find("expiresIn");
    const double expiry = expiration(expiresIn == firebase.end() ? nlohmann::json() : *expiresIn, now());
    store_->write(credential);
    credential_ = std::move(credential);
    idToken_ = *idToken;
    expiry_ = expiry;
    currentUser_ = user;
    return user;
}

void GoogleAccount::cancelSignIn() {
    std::lock_guard lock(mutex_);
    epoch_ = Uuid::random();
    if (loopback_) loopback_->cancel();
}

// ---- Session ----

std::optional<AccountUser> GoogleAccount::currentUser() const {
    std::lock_guard lock(mutex_);
    return currentUser_;
}

bool GoogleAccount::signingIn() const {
    std::lock_guard lock(mutex_);
    return signingIn_;
}

std::optional<AccountUser> GoogleAccount::restore() {
    {
        std::lock_guard lock(mutex_);
        if (signingIn_) throw AccountError::busy();
        if (!currentUser_) {
            auto stored = store_->read();
            if (!stored) return std::nullopt;
            if (stored->projectId != config_.firebaseProjectId || !AccountPolicy::validUID(stored->user.uid) ||
                stored->refreshToken.empty())
                throw AccountError::unauthorized();
            credential_ = std::move(*stored);
        }
    }
    return refresh();
}

AccountUser GoogleAccount::refresh() {
    std::unique_lock lock(mutex_);
    if (signingIn_) throw AccountError::busy();
    if (!credential_) throw AccountError::signedOut();
    const Uuid epoch = epoch_;
    std::shared_ptr<Flight> flight = refreshing_;
    if (!flight) {
        // This caller carries the exchange; everyone who asks meanwhile waits for its result.
        flight = std::make_shared<Flight>();
        refreshing_ = flight;
        const AccountCredential credential = *credential_;
        lock.unlock();
        try {
            performRefresh(credential, epoch, flight);
        } catch (...) {
        }
        lock.lock();
    }
    flightEnded_.wait(lock, [&] { return flight->done; });
    if (flight->error) std::rethrow_exception(flight->error);
    ensure(epoch);
    return *flight->user;
}

void GoogleAccount::endFlight(const std::shared_ptr<Flight>& flight, std::optional<AccountUser> user,
                              std::exception_ptr error) {
    if (flight->done) return;
    flight->done = true;
    flight->user = std::move(user);
    flight->error = std::move(error);
    if (refreshing_ == flight) refreshing_.reset();
    flightEnded_.notify_all();
}

AccountUser GoogleAccount::performRefresh(const AccountCredential& credential, const Uuid& epoch,
                                          const std::shared_ptr<Flight>& flight) {
    std::exception_ptr failure;
    try {
        std::map<std::string, std::string> form{{"grant_type", "refresh_token"},
                                                {"refresh_token", credential.refreshToken}};
        auto reply = request(options_.endpoints.secureToken + "/v1/token?" +
                                 AccountPolicy::form({{"key", config_.firebaseApiKey}}),
                             "POST", nullptr, &form, nullptr, &flight->cancelled);
        wipe(form["refresh_token"]);
        std::lock_guard lock(mutex_);
        ensure(epoch);
        const std::string* uid = jsonString(reply, "user_id");
        const std::string* idToken = jsonString(reply, "id_token");
        const std::string* refreshToken = jsonString(reply, "refresh_token");
        if (!uid || *uid != credential.user.uid || !idToken || idToken->empty() || !refreshToken || refreshToken->empty())
            throw AccountError::unauthorized();
        AccountCredential renewed{credential.user, *refreshToken, credential.projectId};
        const auto expiresIn = reply.find("expires_in");
        const double expiry = expiration(expiresIn == reply.end() ? nlohmann::json() : *expiresIn, now());
        store_->write(renewed);
        credential_ = std::move(renewed);
        idToken_ = *idToken;
        expiry_ = expiry;
        currentUser_ = credential.user;
        endFlight(flight, credential.user, nullptr);
        return credential.user;
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    // Only the flight of the current session signs it out; a superseded one changes nothing.
    if (epoch_ == epoch && refreshing_ == flight) {
        idToken_.reset();
        expiry_ = -1;
        currentUser_.reset();
    }
    endFlight(flight, std::nullopt, failure);
    std::rethrow_exception(failure);
}

std::tuple<AccountUser, std::string, Uuid> GoogleAccount::authorization() {
    bool stale;
    {
        std::lock_guard lock(mutex_);
        stale = !idToken_ || expiry_ - now() < 60;
    }
    if (stale) refresh();
    std::lock_guard lock(mutex_);
    if (!currentUser_ || !idToken_) throw AccountError::signedOut();
    return {*currentUser_, *idToken_, epoch_};
}

void GoogleAccount::signOut() {
    std::lock_guard lock(mutex_);
    epoch_ = Uuid::random();
    if (loopback_) loopback_->cancel();
    if (refreshing_) {
        refreshing_->cancelled = true;
        endFlight(refreshing_, std::nullopt, std::make_exception_ptr(AccountError::cancelled()));
    }
    refreshing_.reset();
    if (credential_) wipe(credential_->refreshToken);
    credential_.reset();
    if (idToken_) wipe(*idToken_);
    idToken_.reset();
    currentUser_.reset();
    expiry_ = -1;
    store_->clear();
}

// ---- Registry ----

AccountDevice GoogleAccount::registerDevice(ByteView publicKey, const std::string& name, const std::string& platform,
                                            const std::optional<std::string>& netBirdHost,
                                            std::optional<std::int64_t> controlPort, bool remoteEnabled) {
    const auto device = AccountDevice::make(publicKey, name, platform, std::nullopt, netBirdHost, controlPort, remoteEnabled);
    auto [user, token, epoch] = authorization();
    const std::string path = collection(user.uid);
    const nlohmann::json body{{"fields", device.firestoreFields()}};
    const auto reply = request(documentURL(path + "/" + device.fingerprint), "PATCH", &body, nullptr, &token);
    wipe(token);
    {
        std::lock_guard lock(mutex_);
        ensure(epoch);
    }
    const auto stored = AccountDevice::parse(reply, path);
    if (!(stored == device)) throw AccountError::malformed();
    return stored;
}

std::vector<AccountDevice> GoogleAccount::listDevices() {
    auto [user, token, epoch] = authorization();
    const std::string path = collection(user.uid);
    std::vector<AccountDevice> devices;
    std::string pageToken;
    std::set<std::string> seenTokens;
    std::set<std::string> seenFingerprints;
    for (int page = 1;; ++page) {
        std::map<std::string, std::string> query{{"pageSize", std::to_string(pageSize)}};
        if (!pageToken.empty()) query["pageToken"] = pageToken;
        const auto reply = request(documentURL(path) + "?" + AccountPolicy::form(query), "GET", nullptr, nullptr, &token);
        {
            std::lock_guard lock(mutex_);
            ensure(epoch);
        }
        if (const auto documents = reply.find("documents"); documents != reply.end()) {
            if (!documents->is_array()) throw AccountError::malformed();
            for (const auto& document : *documents) {
                if (!document.is_object()) throw AccountError::malformed();
            }
            if (documents->size() > static_cast<std::size_t>(pageSize) ||
                devices.size() + documents->size() > maximumDevices)
                throw AccountError::registryLimit();
            for (const auto& document : *documents) {
                auto device = AccountDevice::parse(document, path);
                if (!seenFingerprints.insert(device.fingerprint).second) throw AccountError::malformed();
                devices.push_back(std::move(device));
            }
        }
        pageToken.clear();
        if (const auto next = reply.find("nextPageToken"); next != reply.end()) {
            if (!next->is_string()) throw AccountError::malformed();
            pageToken = next->get<std::string>();
        }
        if (pageToken.empty()) break;
        if (sessiontext::graphemeCount(pageToken) > maximumPageToken || !seenTokens.insert(pageToken).second)
            throw AccountError::registryLimit();
        if (page >= maximumPages) throw AccountError::registryLimit();
    }
    wipe(token);
    return devices;
}

void GoogleAccount::removeDevice(const std::string& fingerprint) {
    if (fingerprint.size() != 64 || fingerprint.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw AccountError::malformed();
    auto [user, token, epoch] = authorization();
    request(documentURL(collection(user.uid) + "/" + fingerprint), "DELETE", nullptr, nullptr, &token);
    wipe(token);
    std::lock_guard lock(mutex_);
    ensure(epoch);
}

}  // namespace tandril
