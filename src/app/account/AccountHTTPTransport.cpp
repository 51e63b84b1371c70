#include "app/account/AccountHTTPTransport.h"

#include "app/account/AccountError.h"
#include "platform/http/HttpTransport.h"

namespace tandril {

AccountCurlTransport::AccountCurlTransport(std::shared_ptr<http::HttpTransport> client)
    : client_(client ? std::move(client) : http::makeCurlTransport()) {}

AccountHTTPReply AccountCurlTransport::send(const AccountHTTPRequest& request, const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load()) throw AccountError::cancelled();
    http::Request out;
    out.method = request.method;
    out.url = request.url;
    out.headers = request.headers;
    out.body = request.body;
    http::Limits limits;
    limits.connectTimeout = request.timeout;
    limits.inactivityTimeout = request.timeout;
    limits.overallDeadline = resourceTimeout;
    limits.maxBodyBytes = maximumBody;
    limits.maxRedirects = 0;  // a redirect comes back as itself, and the caller refuses it

    AccountHTTPReply reply;
    bool stoppedByCancel = false;
    http::Sink sink;
    sink.onData = [&](ByteView chunk) {
        if (cancelled && cancelled->load()) {
            stoppedByCancel = true;
            return false;
        }
        reply.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    };
    const auto result = client_->perform(out, limits, &sink);
    if (stoppedByCancel || (cancelled && cancelled->load())) throw AccountError::cancelled();
    switch (result.failure) {
    case http::Failure::none: break;
    case http::Failure::tooLarge: throw AccountError::malformed();
    default: throw AccountError::transport();
    }
    if (result.response.status < 100) throw AccountError::transport();
    reply.status = result.response.status;
    return reply;
}

}  // namespace tandril
