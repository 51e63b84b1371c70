#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "platform/common/Fd.h"

namespace tandril::test {

// Another user of this computer on a local port: a child process that drops to `uid` (nobody by
// default; the tests run as root) and connects to 127.0.0.1:`port` (or another of its addresses), then holds the connection
// without a byte sent (or says its piece and leaves, below). When the server closes it the child tells so and, with `reconnect`, connects
// again at once, on and on, as a stranger keeping a lane's places would.
//
//   OtherUser stranger(port, {.reconnect = true});
//   ASSERT_TRUE(stranger.awaitClosed(3));  // the server turned it away three times
//
// The child dies with this object (and with the test program).
class OtherUser {
public:
    struct Options {
        unsigned uid = 65534;
        bool reconnect = false;
        // The IPv4 address it connects to, and the one it connects from (nullptr: the kernel's
        // choice): an address of this computer's own network, say, in the calling thread's network
        // namespace, which the child shares.
        const char* target = "127.0.0.1";
        const char* source = nullptr;
        // Bytes to hand over: the child sends them once connected and closes its end at once (told
        // as closed), as a stranger that drops a request and leaves before it is looked at.
        std::string_view say{};
    };
    OtherUser(std::uint16_t port, Options options);
    explicit OtherUser(std::uint16_t port) : OtherUser(port, Options{}) {}
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // Wait until the child has connected (or seen its connection closed) at least `count` times in
    // all; false at the deadline or when the child could not become the other user.
    bool awaitConnected(int count, double seconds = 20);
    bool awaitClosed(int count, double seconds = 20);
    int connected();
    int closed();

private:
    void collect(int timeoutMs);

    pid_t child_ = -1;
    Fd reports_;  // one byte per event from the child
    Fd lifetime_; // the child ends when this closes
    int connected_ = 0;
    int closed_ = 0;
    bool failed_ = false;
};

}  // namespace tandril::test
