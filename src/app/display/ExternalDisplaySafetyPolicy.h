#pragma once
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tandril {

// The gate every operation that would choose, start, apply or launch External Display passes. It is
// open (`reopened`), and callers leave `closed` false, so today it lets everything through; closing
// it refuses everything but stopping.
struct ExternalDisplaySafetyPolicy {
    enum class Operation { select, start, androidRequest, apply, helperStart, stop };
    static constexpr std::array<Operation, 6> allOperations{Operation::select,  Operation::start,
                                                             Operation::androidRequest, Operation::apply,
                                                             Operation::helperStart, Operation::stop};
    static constexpr const char* unavailableMessage = "External Display is temporarily unavailable.";
    static constexpr bool reopened = true;

    class Unavailable : public std::runtime_error {
    public:
        Unavailable() : std::runtime_error(unavailableMessage) {}
    };

    static constexpr bool allowed(bool externalDisplay, Operation operation, bool closed = false) {
        return !closed || !externalDisplay || operation == Operation::stop;
    }

    // The body's result or error; Unavailable without running it when refused.
    template <typename Body>
    static auto perform(bool externalDisplay, Operation operation, bool closed, Body&& body) -> decltype(body()) {
        if (!allowed(externalDisplay, operation, closed)) throw Unavailable();
        return std::forward<Body>(body)();
    }
    template <typename Body>
    static auto perform(bool externalDisplay, Operation operation, Body&& body) -> decltype(body()) {
        return perform(externalDisplay, operation, false, std::forward<Body>(body));
    }

    // Runs the body and gives true, or tells `onRefusal` the message and gives false.
    static bool attempt(bool externalDisplay, Operation operation, bool closed,
                        const std::function<void(const std::string&)>& onRefusal, const std::function<void()>& body) {
        try {
            perform(externalDisplay, operation, closed, [&] { body(); });
        } catch (const Unavailable&) {
            if (onRefusal) onRefusal(unavailableMessage);
            return false;
        }
        return true;
    }
    static bool attempt(bool externalDisplay, Operation operation,
                        const std::function<void(const std::string&)>& onRefusal, const std::function<void()>& body) {
        return attempt(externalDisplay, operation, false, onRefusal, body);
    }
};

}  // namespace tandril
