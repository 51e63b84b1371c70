#pragma once
#include <optional>
#include <string>

namespace tandril {

// The virtual camera's repair as setup's camera row shows it and acts on it, without seeing the
// camera area: the button's title (none: the plain install), whether a repair or an activation
// runs, why the last install gave no camera (only while nothing runs), and starting the repair.
// Main queue only.
class CameraRepair {
public:
    struct Action {
        std::optional<std::string> title;  // none: "Install…"
        bool busy = false;
        std::optional<std::string> why;  // why the last install gave no camera; none: the item's own sentence
        bool operator==(const Action&) const = default;
    };

    virtual ~CameraRepair() = default;

    virtual Action action() const = 0;
    virtual void enable() = 0;
};

}  // namespace tandril
