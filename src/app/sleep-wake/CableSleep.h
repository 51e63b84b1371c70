#pragma once

namespace tandril {

// What this computer's sleep asks of the cables without seeing who keeps them: the cable routes
// stop when the computer (or only its screens) goes to sleep and come back when it wakes, and once
// the computer woke every cable's base link is weighed again. Main queue only.
class CableSleep {
public:
    virtual ~CableSleep() = default;

    virtual void stopRoutes(bool displayOnly) = 0;
    virtual void resumeRoutes(bool displayOnly) = 0;
    // Whether each cable wants a base link now, asked again of every cable and phone.
    virtual void baseLinksAgain() = 0;
};

}  // namespace tandril
