#pragma once
#include <stdexcept>
#include <string>

namespace tandril {

// The camera protocol's one error, `invalid`, carrying a short lower-case text naming what was
// wrong; the receive path uses it for its own refusals too.
class CameraWireError : public std::runtime_error {
public:
    explicit CameraWireError(const std::string& text) : std::runtime_error(text) {}
    // "invalid(\"TEXT\")", the form the receive log lines use.
    std::string description() const { return std::string("invalid(\"") + what() + "\")"; }
};

}  // namespace tandril
