#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/http/HttpTransport.h"
#include "platform/common/Ascii.h"

namespace tandril::http {
namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* handle = nullptr;
    const Limits* limits = nullptr;
    const Sink* sink = nullptr;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t received = 0;
    bool announced = false;
    Failure stopped = Failure::none;
};

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    if (!transfer.announced) {
        transfer.announced = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            if (transfer.limits->maxBodyBytes && static_cast<std::uint64_t>(length) > transfer.limits->maxBodyBytes) {
                transfer.stopped = Failure::tooLarge;
                return 0;
            }
            if (transfer.sink && transfer.sink->onLength) transfer.sink->onLength(static_cast<std::uint64_t>(length));
        }
    }
    transfer.received += bytes;
    if (transfer.limits->maxBodyBytes && transfer.received > transfer.limits->maxBodyBytes) {
        transfer.stopped = Failure::tooLarge;
        return 0;
    }
    if (transfer.sink && transfer.sink->onData) {
        if (!transfer.sink->onData(ByteView(reinterpret_cast<const std::uint8_t*>(data), bytes))) {
            transfer.stopped = Failure::aborted;
            return 0;
        }
    } else {
        transfer.body.append(data, bytes);
    }
    return bytes;
}

// Every descriptor we make is close-on-exec, so programs started meanwhile inherit no connection.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        transfer.headers.clear();  // a new answer (after a redirect or a 100 Continue)
    } else if (const auto colon = line.find(':'); colon != std::string::npos && transfer.headers.size() < 256) {
        const std::string name = asciiLowercased(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        transfer.headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
}

Failure classify(CURLcode code) {
    switch (code) {
    case CURLE_URL_MALFORMAT: return Failure::invalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return Failure::insecure;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return Failure::connect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return Failure::tls;
    case CURLE_OPERATION_TIMEDOUT: return Failure::timeout;
    case CURLE_FILESIZE_EXCEEDED: return Failure::tooLarge;
    default: return Failure::transport;
    }
}

long millis(double seconds) { return seconds > 0 ? std::max(1L, static_cast<long>(seconds * 1000)) : 0L; }

class CurlTransport final : public HttpTransport {
public:
    explicit CurlTransport(CurlOptions options) : options_(std::move(options)) { globalInit(); }

    Result perform(const Request& request, const Limits& limits, const Sink* sink, const Abort* abort) override {
        Result result;
        if (abort && abort->fired()) {
            result.failure = Failure::aborted;
            result.message = "aborted";
            return result;
        }
        if (!isHttpsUrl(request.url)) {
            result.failure = request.url.find("://") == std::string::npos ? Failure::invalidUrl : Failure::insecure;
            result.message = "only https URLs are fetched";
            return result;
        }
        CURL* handle = curl_easy_init();
        if (!handle) {
            result.failure = Failure::transport;
            result.message = "no transfer handle";
            return result;
        }
        Transfer transfer;
        transfer.handle = handle;
        transfer.limits = &limits;
        transfer.sink = sink;
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
        char error[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, limits.maxRedirects > 0 ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, limits.maxRedirects);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        if (options_.caBundle) curl_easy_setopt(handle, CURLOPT_CAINFO, options_.caBundle->c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(handle, CURLOPT_USERAGENT, options_.userAgent.c_str());
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, millis(limits.connectTimeout));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, millis(limits.overallDeadline));
        if (limits.inactivityTimeout > 0) {
            curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.inactivityTimeout)));
        }
        if (limits.maxBodyBytes)
            curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        if (request.method == "POST") {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        } else if (request.method != "GET") {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (!request.body.empty()) {
                curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
                curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            }
        }

        bool aborted = false;
        const CURLcode code = run(handle, abort, aborted);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        char* type = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) result.response.contentType = type;
        result.response.status = status;
        result.response.headers = std::move(transfer.headers);
        if (aborted) {
            result.failure = Failure::aborted;
            result.message = "aborted";
        } else if (code != CURLE_OK) {
            result.failure = transfer.stopped != Failure::none ? transfer.stopped : classify(code);
            result.message = error[0] ? error : curl_easy_strerror(code);
        } else {
            result.response.body = std::move(transfer.body);
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(handle);
        return result;
    }

private:
    // The transfer on a multi handle of its own, whose wait also watches `abort`: a silent or
    // trickling server cannot hold the caller past the moment it fires.
    static CURLcode run(CURL* handle, const Abort* abort, bool& aborted) {
        if (!abort) return curl_easy_perform(handle);
        CURLM* multi = curl_multi_init();
        if (!multi) return CURLE_OUT_OF_MEMORY;
        CURLcode code = CURLE_OK;
        if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
            curl_multi_cleanup(multi);
            return CURLE_FAILED_INIT;
        }
        for (;;) {
            if (abort->fired()) {
                aborted = true;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                code = CURLE_RECV_ERROR;
                break;
            }
            if (!running) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &left))
                    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) code = message->data.result;
                break;
            }
            curl_waitfd wake{abort->descriptor(), CURL_WAIT_POLLIN, 0};
            if (curl_multi_poll(multi, &wake, 1, 1000, nullptr) != CURLM_OK) {
                code = CURLE_RECV_ERROR;
                break;
            }
        }
        curl_multi_remove_handle(multi, handle);
        curl_multi_cleanup(multi);
        return code;
    }

    CurlOptions options_;
};

}  // namespace

std::shared_ptr<HttpTransport> makeCurlTransport(CurlOptions options) {
    return std::make_shared<CurlTransport>(std::move(options));
}

std::optional<std::string> Response::header(const std::string& lowerCaseName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerCaseName) return value;
    return std::nullopt;
}

bool isHttpsUrl(const std::string& url) {
    if (url.size() < 9) return false;
    return asciiLowercased(url.substr(0, 8)) == "https://";
}

const char* failureName(Failure failure) {
    switch (failure) {
    case Failure::none: return "none";
    case Failure::invalidUrl: return "invalid-url";
    case Failure::insecure: return "insecure";
    case Failure::connect: return "connect";
    case Failure::tls: return "tls";
    case Failure::timeout: return "timeout";
    case Failure::tooLarge: return "too-large";
    case Failure::aborted: return "aborted";
    case Failure::transport: return "transport";
    }
    return "transport";
}

}  // namespace tandril::http
