#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/net/Socket.h"

namespace tandril::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Every limit of one request. Times are seconds; 0 turns a limit off.
struct Limits {
    double connectTimeout = 15;
    // The transfer ends when fewer than one byte per second arrives for this long.
    double inactivityTimeout = 20;
    // The whole request, connection and redirects included.
    double overallDeadline = 120;
    // The most response-body bytes accepted; more ends the request with `tooLarge`.
    std::uint64_t maxBodyBytes = 16u * 1024 * 1024;
    long maxRedirects = 5;
};

enum class Failure {
    none,
    invalidUrl,   // not a URL at all
    insecure,     // not https, or redirected to another scheme
    connect,      // name lookup or connection failed
    tls,          // handshake or certificate verification failed
    timeout,      // a time limit ran out
    tooLarge,     // the body passed maxBodyBytes
    aborted,      // the body sink asked to stop
    transport,    // any other failure while talking to the server
};

struct Response {
    long status = 0;  // 0 without an HTTP answer
    std::string contentType;
    // The final answer's header fields in order, names in lower case (redirects' are dropped).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // empty when a sink took the bytes

    std::optional<std::string> header(const std::string& lowerCaseName) const;
};

struct Result {
    Response response;
    Failure failure = Failure::none;
    std::string message;  // the transport's own words, for logs
    bool ok() const { return failure == Failure::none; }
};

// Where a download's bytes go instead of memory. `onLength` receives the announced length (the
// Content-Length of the final answer) before any data; `onData` returns false to stop.
struct Sink {
    std::function<void(std::uint64_t length)> onLength;
    std::function<bool(ByteView chunk)> onData;
};

// Ends requests from another thread: a request given it returns promptly with `aborted` once
// `fire` was called, also when that was before it began. Stays fired.
class Abort {
public:
    void fire() {
        fired_ = true;
        wake_.wake();  // never drained, so every waiting request sees it
    }
    bool fired() const { return fired_; }
    // Readable once fired.
    int descriptor() const { return wake_.readFd(); }

private:
    std::atomic<bool> fired_{false};
    net::WakePipe wake_;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Blocks until the request ends, or `abort` fires. Never throws for network trouble; the result
    // says what happened.
    virtual Result perform(const Request& request, const Limits& limits, const Sink* sink = nullptr,
                           const Abort* abort = nullptr) = 0;
};

struct CurlOptions {
    // A PEM bundle of trusted authorities in place of the system's (tests use their own authority).
    std::optional<std::filesystem::path> caBundle;
    std::string userAgent = "Tandril";
};

std::shared_ptr<HttpTransport> makeCurlTransport(CurlOptions options = {});

// True when `url` is an absolute https URL (scheme compared in lower case).
bool isHttpsUrl(const std::string& url);
const char* failureName(Failure failure);

}  // namespace tandril::http
