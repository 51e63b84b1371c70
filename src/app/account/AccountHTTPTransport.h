#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tandril {

namespace http {
class HttpTransport;
}

// One complete request of the account.
struct AccountHTTPRequest {
    std::string url;
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeout = 30;  // seconds without progress
};

struct AccountHTTPReply {
    std::string body;
    long status = 0;
};

// Carries every exchange of the account with the identity and registry services. `send` blocks
// the calling thread; `cancelled`, when it turns true, ends the exchange as AccountError
// cancelled as soon as the transport notices. Throws AccountError (transport, malformed,
// cancelled). Implementations may be called from several threads at once.
class AccountHTTPTransport {
public:
    virtual ~AccountHTTPTransport() = default;
    virtual AccountHTTPReply send(const AccountHTTPRequest& request, const std::atomic<bool>* cancelled) = 0;
};

// The app's transport over the one HTTPS client: a fresh transfer per call without cookies or
// cache, certificate verification on, no redirect followed, 30 seconds without progress or 45 in
// all, and never more than 1 MiB of body held.
class AccountCurlTransport final : public AccountHTTPTransport {
public:
    static constexpr std::size_t maximumBody = 1'048'576;
    static constexpr double resourceTimeout = 45;

    explicit AccountCurlTransport(std::shared_ptr<http::HttpTransport> client = nullptr);
    AccountHTTPReply send(const AccountHTTPRequest& request, const std::atomic<bool>* cancelled) override;

private:
    std::shared_ptr<http::HttpTransport> client_;
};

// The services' addresses (scheme and host, no trailing slash). Tests point them at a server of
// their own.
struct AccountEndpoints {
    std::string authorization = "https://accounts.google.com";
    std::string token = "https://oauth2.googleapis.com";
    std::string identityToolkit = "https://identitytoolkit.googleapis.com";
    std::string secureToken = "https://securetoken.googleapis.com";
    std::string firestore = "https://firestore.googleapis.com";

    static AccountEndpoints all(const std::string& base) { return {base, base, base, base, base}; }
};

}  // namespace tandril
