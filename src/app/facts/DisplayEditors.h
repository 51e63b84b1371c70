#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/display/DisplayMode.h"

namespace tandril {

class ModeSession;

// What a session start or end asks of a route's External Display editor without seeing the
// editors: the selection it asks a start for, a failure it shows, a session's end (whose answer
// says whether External Display starts again), the edit given up, the restart, and a new session's
// display reports followed. A route without an editor asks for nothing and shows nothing. A route
// is a device's fingerprint, or "usb:" and a cable's id. The External Display modes area answers
// it. Main queue only.
class DisplayEditors {
public:
    virtual ~DisplayEditors() = default;

    // The selection the route's editor asks the next start for; none without one.
    virtual std::optional<DisplayModeSelection> selection(const std::string& route) const = 0;
    // The route's editor shows `sentence` as its failure.
    virtual void failed(const std::string& route, const std::string& sentence) = 0;
    // The session `session` on the route ended (`sentence` for a failed connect): true when the
    // editor asks for External Display to start again with its selection.
    virtual bool ended(const std::string& route, const std::string& session, const std::string& sentence) = 0;
    // The edit on the route is given up.
    virtual void cancel(const std::string& route) = 0;
    // Starts External Display again on the route, or says on its editor how to reconnect.
    virtual void restart(const std::string& route) = 0;
    // Follows a new session's display reports on its route.
    virtual void observe(const std::shared_ptr<ModeSession>& session, const std::string& route) = 0;
};

}  // namespace tandril
