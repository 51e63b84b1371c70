#include "support/https/HttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "support/TempHome.h"

namespace tandril::test {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (ca) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

bool sendAll(SSL* ssl, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const int n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

struct TestAuthority::Impl {
    Key caKey;
    Cert caCert;
    Key serverKey;
    Cert serverCert;
};

TestAuthority::TestAuthority() : impl_(std::make_unique<Impl>()) {
    impl_->caKey = newKey();
    impl_->caCert = makeCert(impl_->caKey.get(), "Tandril Test Authority", nullptr, impl_->caKey.get(), 1, true);
    impl_->serverKey = newKey();
    impl_->serverCert = makeCert(impl_->serverKey.get(), "127.0.0.1", impl_->caCert.get(), impl_->caKey.get(), 2, false);
    folder_ = makeTempFolder("tandril-ca");
    caFile_ = folder_ / "ca.pem";
    FILE* file = std::fopen(caFile_.c_str(), "w");
    check(file != nullptr, "writing the authority");
    PEM_write_X509(file, impl_->caCert.get());
    std::fclose(file);
}

TestAuthority::~TestAuthority() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

Reply Reply::redirect(const std::string& location, int status) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", location);
    return reply;
}

Reply Reply::withStatus(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

struct HttpsServer::Context {
    SSL_CTX* ctx = nullptr;
    ~Context() {
        if (ctx) SSL_CTX_free(ctx);
    }
};

HttpsServer::HttpsServer(const TestAuthority& authority) : context_(std::make_unique<Context>()) {
    // A client that hangs up mid-answer must be an error here, not the end of the test program.
    ::signal(SIGPIPE, SIG_IGN);
    context_->ctx = SSL_CTX_new(TLS_server_method());
    check(context_->ctx != nullptr, "server context");
    SSL_CTX_set_min_proto_version(context_->ctx, TLS1_2_VERSION);
    check(SSL_CTX_use_certificate(context_->ctx, authority.impl().serverCert.get()) == 1, "server certificate");
    check(SSL_CTX_use_PrivateKey(context_->ctx, authority.impl().serverKey.get()) == 1, "server key");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener_ >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    check(::listen(listener_, 64) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpsServer::~HttpsServer() { stop(); }

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[{method, path}] = std::move(handler);
}

void HttpsServer::route(const std::string& method, const std::string& path, Reply reply) {
    route(method, path, [reply](const ReceivedRequest&) { return reply; });
}

void HttpsServer::routeSequence(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    route(method, path, [state, replies](const ReceivedRequest&) {
        std::lock_guard lock(state->first);
        const std::size_t index = std::min(state->second++, replies.size() - 1);
        return replies[index];
    });
}

std::vector<ReceivedRequest> HttpsServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t HttpsServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(received_.begin(), received_.end(), [&](const ReceivedRequest& r) { return r.path == path; }));
}

void HttpsServer::stop() {
    if (stopping_.exchange(true)) return;
    stopped_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void HttpsServer::acceptLoop() {
    while (!stopping_) {
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsServer::serve(int fd) {
    SSL* ssl = SSL_new(context_->ctx);
    SSL_set_fd(ssl, fd);
    auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        std::lock_guard lock(mutex_);
        connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) {
        finish();
        return;
    }
    std::string data;
    char buffer[16384];
    std::size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0 || data.size() > (1u << 20)) {
            finish();
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ReceivedRequest request;
    std::size_t lineEnd = data.find("\r\n");
    const std::string first = data.substr(0, lineEnd);
    const auto space1 = first.find(' ');
    const auto space2 = first.find(' ', space1 + 1);
    request.method = first.substr(0, space1);
    request.path = first.substr(space1 + 1, space2 - space1 - 1);
    std::size_t position = lineEnd + 2;
    while (position < headerEnd) {
        const auto end = data.find("\r\n", position);
        const std::string line = data.substr(position, end - position);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[name] = value;
        }
        position = end + 2;
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
        if (auto it = routes_.find({request.method, request.path.substr(0, request.path.find('?'))}); it != routes_.end())
            handler = it->second;
    }
    Reply reply;
    if (handler) {
        reply = handler(request);
    } else {
        reply.status = 404;
        reply.body = "no route";
        reply.contentType = "text/plain";
    }
    if (reply.stallBeforeHeaders) {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [&] { return stopping_.load(); });
        lock.unlock();
        finish();
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(reply.announcedLength.value_or(reply.body.size())) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    bool ok = sendAll(ssl, head);
    if (ok && reply.tricklePause > 0) {
        for (char c : reply.body) {
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, std::chrono::duration<double>(reply.tricklePause), [&] { return stopping_.load(); }))
                break;
            lock.unlock();
            if (!sendAll(ssl, std::string(1, c))) break;
        }
    } else if (ok) {
        ok = sendAll(ssl, reply.body);
    }
    if (ok && reply.stallAfterBody) {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [&] { return stopping_.load(); });
    }
    finish();
}

}  // namespace tandril::test
