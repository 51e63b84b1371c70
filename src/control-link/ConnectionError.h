#pragma once
#include <cstdint>
#include <stdexcept>

namespace tandril {

// The failure of control and identity connections and of the protected store. The case is the
// contract; what() is a stable description for logs.
class ConnectionError : public std::runtime_error {
public:
    enum class Kind { storage, malformed, authentication, unauthorized, expired, reused };

    explicit ConnectionError(Kind kind, std::int32_t status = 0);
    static ConnectionError storage(std::int32_t status) { return ConnectionError(Kind::storage, status); }
    static ConnectionError malformed() { return ConnectionError(Kind::malformed); }
    static ConnectionError authentication() { return ConnectionError(Kind::authentication); }
    static ConnectionError unauthorized() { return ConnectionError(Kind::unauthorized); }
    static ConnectionError expired() { return ConnectionError(Kind::expired); }
    static ConnectionError reused() { return ConnectionError(Kind::reused); }

    Kind kind() const { return kind_; }
    // The keychain's or the random generator's status; meaningful for `storage` only.
    std::int32_t status() const { return status_; }

private:
    Kind kind_;
    std::int32_t status_;
};

}  // namespace tandril
