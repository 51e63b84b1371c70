#pragma once
#include <string>

typedef struct _XDisplay Display;

namespace tandril::test {

// A plain X client that reads raw input events (XI_RawMotion, XI_RawButtonPress, …) of every master
// device off its own connection: what the input benchmarks compare the helpers with.
class RawInput {
public:
    // Throws std::runtime_error when the display cannot be opened or lacks XInput 2.
    RawInput(const std::string& display, int rawEventType);
    ~RawInput();
    RawInput(const RawInput&) = delete;
    RawInput& operator=(const RawInput&) = delete;

    // Waits for the next raw event of the type, dropping others; false when none came in time.
    bool next(double seconds = 10);

private:
    Display* display_ = nullptr;
    int opcode_ = 0;
    int type_ = 0;
};

}  // namespace tandril::test
