#pragma once
#include <sys/types.h>

#include <functional>

namespace tandril::test {

// Another process caught mid-task: a forked child runs `setUp`, tells whether it worked, and then
// holds (with whatever `setUp` left open) until released. The child ends with this object, and
// with the test program even when a test fails before releasing it.
//
//   HeldChild other([&] { return tree.makeStaging(nullptr).has_value(); });
//   ASSERT_TRUE(other.ready());
//   ... act while the other process holds its folder ...
//   other.release();
class HeldChild {
public:
    explicit HeldChild(const std::function<bool()>& setUp);
    ~HeldChild();
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    // Whether `setUp` returned true in the child.
    bool ready() const { return ready_; }
    // Lets the child exit and waits for it.
    void release();

private:
    pid_t child_ = -1;
    int release_ = -1;  // the child exits when this closes
    bool ready_ = false;
};

}  // namespace tandril::test
