#pragma once
#include <stdexcept>

namespace tandril {

// The secure frame layer's one error; what() is the exact text of the refused rule.
class SecureProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tandril
