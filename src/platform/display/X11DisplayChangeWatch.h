#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tandril::display {

// The X server's RandR change notices (screen size, CRTC and output changes, whoever made them),
// read on a thread of the watch's own over a connection of its own. `changed` runs on that thread
// once for each batch of notices that arrived together; it must not block for long.
class X11DisplayChangeWatch {
public:
    // None when the server cannot be reached or lacks RandR. `name` absent: $DISPLAY.
    static std::unique_ptr<X11DisplayChangeWatch> start(std::function<void()> changed,
                                                        const std::optional<std::string>& name = std::nullopt);
    // Stops the thread; `changed` never runs after this returns.
    ~X11DisplayChangeWatch();
    X11DisplayChangeWatch(const X11DisplayChangeWatch&) = delete;
    X11DisplayChangeWatch& operator=(const X11DisplayChangeWatch&) = delete;

    struct Impl;

private:
    explicit X11DisplayChangeWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::display
