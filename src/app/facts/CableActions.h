#pragma once
#include <functional>
#include <optional>
#include <string>

namespace tandril {

// What another area may ask the cables to do without seeing who keeps them: the request listeners
// look again at which cables they should hold, a cable is freed of its listener, and a cable's
// status line says something new. Main queue only.
class CableActions {
public:
    virtual ~CableActions() = default;

    // The request listeners take or leave cables as the cables' rules say now.
    virtual void reconcileListeners() = 0;
    // Frees the cable `id` (the selected one when none) of its request listener; `then` runs once
    // it is free, at once when nothing holds it.
    virtual void free(const std::optional<std::string>& id, std::function<void()> then) = 0;
    // The cable's status line reads `text`.
    virtual void setMessage(const std::string& id, const std::string& text) = 0;
};

}  // namespace tandril
