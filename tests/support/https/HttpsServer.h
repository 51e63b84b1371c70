#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tandril::test {

// A test certificate authority made at run time, and a server certificate it signed for
// 127.0.0.1 and localhost. The authority's PEM is written to a file for the client's CA override.
class TestAuthority {
public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    const std::filesystem::path& caFile() const { return caFile_; }
    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    std::filesystem::path folder_;
    std::filesystem::path caFile_;
};

// What the server received.
struct ReceivedRequest {
    std::string method;
    std::string path;  // with the query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// One scripted answer.
struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    // The Content-Length to announce when it differs from the body's (a truncated download).
    std::optional<std::uint64_t> announcedLength;
    // After the headers (and `body`), hold the connection open and silent until the server stops.
    bool stallAfterBody = false;
    // Send nothing at all (not even the headers) until the server stops.
    bool stallBeforeHeaders = false;
    // Send the body one byte at a time with this pause between bytes (a trickling server).
    double tricklePause = 0;

    static Reply redirect(const std::string& location, int status = 302);
    static Reply withStatus(int status);
};

// An HTTPS/1.1 server on 127.0.0.1, port chosen by the system, with routes answered from a script.
// One thread per connection; every answer closes its connection. Unknown routes get 404.
class HttpsServer {
public:
    explicit HttpsServer(const TestAuthority& authority);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

    using Handler = std::function<Reply(const ReceivedRequest&)>;
    void route(const std::string& method, const std::string& path, Handler handler);
    void route(const std::string& method, const std::string& path, Reply reply);
    // Answers in turn; the last one repeats.
    void routeSequence(const std::string& method, const std::string& path, std::vector<Reply> replies);

    std::vector<ReceivedRequest> received() const;
    std::size_t count(const std::string& path) const;
    // Ends every connection and joins the threads (the destructor does it too).
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    struct Context;
    std::unique_ptr<Context> context_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<ReceivedRequest> received_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace tandril::test
