#include "app/account/AccountError.h"

namespace tandril {

std::string AccountError::sentence(Kind kind, std::int64_t status) {
    switch (kind) {
    case Kind::storage: return "The account credential could not be saved or read securely.";
    case Kind::service:
        return "The account service could not complete the request (HTTP " + std::to_string(status) + ").";
    case Kind::setupRequired:
        return "Google sign-in needs a configured Firebase project and bundled account-config.json.";
    case Kind::signedOut: return "Sign in to your Google account first.";
    case Kind::cancelled: return "Google sign-in was cancelled.";
    case Kind::timeout: return "Google sign-in timed out. Try again.";
    case Kind::malformed: return "The account service returned invalid data.";
    case Kind::unauthorized: return "Account verification failed. Sign in again.";
    case Kind::busy: return "An account operation is already in progress.";
    case Kind::registryLimit: return "The account device registry exceeded its safety limit.";
    case Kind::transport: return "The account service could not be reached.";
    }
    return "The account service could not be reached.";
}

}  // namespace tandril
