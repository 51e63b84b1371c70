#pragma once

namespace tandril {

// Whether this computer lets the app capture its screen (`ask`: the person may be asked) and
// control its input, as a session start and setup's checklist ask it. Main queue only.
class ScreenAccess {
public:
    virtual ~ScreenAccess() = default;

    virtual bool screenCapture(bool ask) const = 0;
    virtual bool inputControl() const = 0;
};

}  // namespace tandril
