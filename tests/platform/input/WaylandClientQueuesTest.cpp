// How full the connections to a display's socket are, as the kernel tells it: each end's share of
// its send buffer that the other end has not read, the asker's own connection left out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/input/WaylandClientQueues.h"
#include "support/TempHome.h"

namespace tandril::input {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes without blocking until `bytes` went or the buffer took no more.
void fill(int fd, std::size_t bytes) {
    const std::vector<char> chunk(512, 'x');
    for (std::size_t sent = 0; sent < bytes;) {
        const ssize_t wrote = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (wrote <= 0) return;
        sent += std::size_t(wrote);
    }
}

TEST(WaylandClientQueues, TellsHowFullEachEndOfADisplaysConnectionIsLeavingOutTheAskersOwn) {
    const test::TempFolder folder("tandril-display", test::TempPlace::sockets);
    const std::string path = (folder / "wayland-queues").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    Fd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    Fd client{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Fd compositor{::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)};
    ASSERT_GE(compositor.fd, 0);
    struct stat own {};
    ASSERT_EQ(::fstat(client.fd, &own), 0);

    auto queues = waylandClientQueues(path, 0);
    ASSERT_TRUE(queues) << "socket diagnostics";
    EXPECT_EQ(queues->clients, 1u);
    EXPECT_EQ(queues->clientSent, 0);
    EXPECT_EQ(queues->compositorSent, 0);

    // Sent and not read, each way in turn.
    fill(client.fd, 64 * 1024);
    queues = waylandClientQueues(path, 0);
    ASSERT_TRUE(queues);
    EXPECT_GT(queues->clientSent, 0.1);
    EXPECT_LE(queues->clientSent, 1.1);
    EXPECT_EQ(queues->compositorSent, 0);
    fill(compositor.fd, 4096);
    queues = waylandClientQueues(path, 0);
    ASSERT_TRUE(queues);
    EXPECT_GT(queues->compositorSent, 0);
    EXPECT_LT(queues->compositorSent, queues->clientSent);

    // The asker's own connection, and another display's, count for nothing.
    queues = waylandClientQueues(path, own.st_ino);
    ASSERT_TRUE(queues);
    EXPECT_EQ(queues->clients, 0u);
    EXPECT_EQ(queues->clientSent, 0);
    queues = waylandClientQueues(path + "-other", 0);
    ASSERT_TRUE(queues);
    EXPECT_EQ(queues->clients, 0u);
    EXPECT_FALSE(waylandClientQueues("", 0));
}

TEST(WaylandClientQueues, TheDisplaysSocketIsFoundAsAClientFindsIt) {
    test::ScopedEnvironment environment;
    struct Case {
        const char* display;
        const char* runtime;
        const char* path;
    };
    for (const Case& c : {Case{"wayland-1", "/run/user/5", "/run/user/5/wayland-1"}, Case{nullptr, "/run/user/5", "/run/user/5/wayland-0"},
                          Case{"/tmp/desk/wayland-2", nullptr, "/tmp/desk/wayland-2"}, Case{"wayland-1", nullptr, ""}}) {
        c.display ? environment.set("WAYLAND_DISPLAY", c.display) : environment.unset("WAYLAND_DISPLAY");
        c.runtime ? environment.set("XDG_RUNTIME_DIR", c.runtime) : environment.unset("XDG_RUNTIME_DIR");
        EXPECT_EQ(waylandSocketPath(), c.path) << (c.display ? c.display : "(none)");
    }
}

}  // namespace
}  // namespace tandril::input
