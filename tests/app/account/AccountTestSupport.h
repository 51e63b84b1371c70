#pragma once
// What the account tests share: the identity provider's and the registry's replies, a credential
// store in memory, and a gate that holds a server's answer until the test lets it go.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/account/AccountConfiguration.h"
#include "app/account/AccountCredentialStore.h"
#include "app/account/AccountError.h"
#include "app/account/AccountPolicy.h"
#include "platform/net/Socket.h"
#include "support/https/HttpsServer.h"

namespace tandril::account_test {

using Kind = AccountError::Kind;
using Json = nlohmann::json;
using test::Reply;

inline const char* const collectionPath = "projects/tandril-test/databases/(default)/documents/accounts/uid-1/devices";
inline const std::string devicesPath = std::string("/v1/") + collectionPath;

template <class F>
std::optional<Kind> failure(F work) {
    try {
        work();
        return std::nullopt;
    } catch (const AccountError& error) {
        return error.kind();
    }
}

inline std::map<std::string, std::string> query(const std::string& text) {
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const auto equals = item.find('=');
        std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        std::string decoded;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '%' && i + 2 < value.size() + 1) {
                decoded.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                decoded.push_back(value[i]);
            }
        }
        items[item.substr(0, equals)] = decoded;
        start = end + 1;
    }
    return items;
}

// The browser's last step after the user chose an account: the provider's redirect to the app's
// loopback listener, with the authorisation address's state and `code`; the listener's answer is
// read and dropped.
inline void answerRedirect(std::map<std::string, std::string> items, const std::string& code) {
    const std::string redirect = items["redirect_uri"];
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(std::string("http://127.0.0.1:").size())));
    net::Fd socket = net::connectTcp("127.0.0.1", port);
    std::string request = "GET /oauth/callback?state=";
    request += AccountPolicy::percentEncode(items["state"]);
    request += "&code=";
    request += code;
    request += " HTTP/1.1\r\nHost: 127.0.0.1:";
    request += std::to_string(port);
    request += "\r\n\r\n";
    (void)net::writeAll(socket, asBytes(request), uptimeNow() + 5);
    Bytes buffer(512);
    std::size_t got = 0;
    (void)net::readSome(socket, buffer, uptimeNow() + 5, got);
}

inline Reply json(const Json& body, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.contentType = "application/json";
    return reply;
}

inline std::string jwt(const Json& payload) {
    return "eyJhbGciOiJSUzI1NiJ9." + AccountPolicy::base64URL(asBytes(payload.dump())) + ".c2ln";
}

inline Json firebaseReply() {
    return {{"localId", "uid-1"},         {"idToken", "fb-id-1"},  {"refreshToken", "fb-refresh-1"},
            {"providerId", "google.com"}, {"displayName", "Ada"}, {"expiresIn", "3600"}};
}

inline Json refreshReply(const std::string& generation = "2", const std::string& uid = "uid-1") {
    return {{"user_id", uid},
            {"id_token", "fb-id-" + generation},
            {"refresh_token", "fb-refresh-" + generation},
            {"expires_in", "3600"}};
}

class MemoryCredentialStore final : public AccountCredentialStore {
public:
    std::optional<AccountCredential> read() override {
        std::lock_guard lock(mutex);
        return item;
    }
    void write(const AccountCredential& credential) override {
        std::lock_guard lock(mutex);
        item = credential;
        ++writes;
    }
    void clear() override {
        std::lock_guard lock(mutex);
        item.reset();
    }
    std::mutex mutex;
    std::optional<AccountCredential> item;
    int writes = 0;
};

inline AccountConfiguration config() {
    return {"AIza" + std::string(35, 'k'), "tandril-test", "1234-desk.apps.googleusercontent.com", "desk-secret",
            "1234-web.apps.googleusercontent.com"};
}

// Holds a route's answer until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    }
    bool awaitWaiting(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting >= count; });
    }
    int arrived() {
        std::lock_guard lock(mutex);
        return waiting;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

}  // namespace tandril::account_test
