#pragma once
#include <optional>
#include <string>
#include <utility>

typedef struct _XDisplay Display;

// The user at a test's own X server: pointer moves, buttons and keys through XTest, and a look at
// whether the pointer is free for another client.
namespace tandril::test {

class FakeInput {
public:
    // Throws std::runtime_error when the display cannot be opened or lacks XTest.
    explicit FakeInput(const std::string& display);
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    void moveTo(int x, int y);
    void moveBy(int dx, int dy);
    void button(int button, bool down);
    void key(unsigned keycode, bool down);
    std::pair<int, int> pointer();
    // Grabs and at once releases the pointer: true when no other client holds it.
    bool pointerFree();
    // Holds the pointer grabbed (true) or lets it go.
    bool holdPointer(bool hold);
    void noAcceleration();
    // As a window manager would: a new window of process `pid` comes to the front.
    void activate(int pid);

private:
    Display* display_ = nullptr;
};

}  // namespace tandril::test
