#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tandril {

// The account subsystem's one error type. `what()` is the sentence the app shows.
class AccountError : public std::runtime_error {
public:
    enum class Kind {
        storage,        // keychain status in `status()`
        service,        // HTTP status in `status()`
        setupRequired,
        signedOut,
        cancelled,
        timeout,
        malformed,
        unauthorized,
        busy,
        registryLimit,
        transport,
    };

    static AccountError storage(std::int32_t keychainStatus) { return AccountError(Kind::storage, keychainStatus); }
    static AccountError service(int httpStatus) { return AccountError(Kind::service, httpStatus); }
    static AccountError setupRequired() { return AccountError(Kind::setupRequired); }
    static AccountError signedOut() { return AccountError(Kind::signedOut); }
    static AccountError cancelled() { return AccountError(Kind::cancelled); }
    static AccountError timeout() { return AccountError(Kind::timeout); }
    static AccountError malformed() { return AccountError(Kind::malformed); }
    static AccountError unauthorized() { return AccountError(Kind::unauthorized); }
    static AccountError busy() { return AccountError(Kind::busy); }
    static AccountError registryLimit() { return AccountError(Kind::registryLimit); }
    static AccountError transport() { return AccountError(Kind::transport); }

    Kind kind() const { return kind_; }
    // The keychain status of `storage`, the HTTP status of `service`, 0 otherwise.
    std::int64_t status() const { return status_; }
    bool operator==(const AccountError& other) const { return kind_ == other.kind_ && status_ == other.status_; }

    static std::string sentence(Kind kind, std::int64_t status);

private:
    explicit AccountError(Kind kind, std::int64_t status = 0)
        : std::runtime_error(sentence(kind, status)), kind_(kind), status_(status) {}
    Kind kind_;
    std::int64_t status_;
};

}  // namespace tandril
