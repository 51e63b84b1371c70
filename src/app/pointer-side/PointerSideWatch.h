#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tandril {

class Queue;
namespace dbus {
class Connection;
}

// On which side the pointer is, as a cable's Duzu session needs it: the notice a Duzu helper sends
// on the session bus when it takes the pointer, and this computer's own left and right button
// presses, whichever program they go to. Each is handed to the main queue.
namespace PointerSideWatch {

struct Options {
    // Absent: the session bus is opened on the first install.
    std::shared_ptr<dbus::Connection> bus;
    // Absent: $DISPLAY.
    std::optional<std::string> displayName;
    // Tests press the buttons with XTest of their own; the app's own XTest input never counts.
    bool countXTest = false;
};

using Claimed = std::function<void()>;
using Clicked = std::function<void()>;
using Hook = std::function<void(Claimed claimed, Clicked clicked)>;

// The pointer watch a peer-compatibility area installs when a cable Duzu session is admitted. Its
// first call installs both watchers, which stay as long as the hook (or a copy of it) does; later
// calls change nothing. Once the last copy is gone neither callback runs again, also not for a
// notice or press already on its way to `main`. Without an X server with XInput 2 no press is
// seen, and without a session bus no notice: the event log says which.
Hook hook(Queue& main, Options options = {});

}  // namespace PointerSideWatch

}  // namespace tandril
