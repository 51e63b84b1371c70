// The kernel's table of connected unix sockets as this computer's code reads it: each socket's
// address (a path ends at its NUL, an abstract name keeps its leading NUL), its peer and how full its
// send buffer is.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/Fd.h"
#include "platform/common/SocketTable.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

std::uint64_t inodeOf(const Fd& socket) {
    struct stat status{};
    EXPECT_EQ(::fstat(socket.get(), &status), 0);
    return status.st_ino;
}

// A listener on `name` (sun_path's bytes), one client connected to it and the listener's end of it.
struct Connection {
    Fd listener, client, accepted;
};

Connection connectTo(const std::string& name) {
    Connection made;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    made.listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(made.listener.get(), reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(made.listener.get(), 1), 0);
    made.client.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(made.client.get(), reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
    made.accepted.reset(::accept4(made.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(made.accepted);
    return made;
}

TEST(SocketTable, TellsEachConnectedUnixSocketsAddressPeerAndSendBufferShare) {
    const test::TempFolder folder("tandril-table", test::TempPlace::sockets);
    const std::string path = (folder / "listener").string();
    // A path as bound with its terminating NUL, as most programs bind one.
    const Connection onPath = connectTo(path + '\0');
    const std::string abstract = std::string(1, '\0') + "tandril-table-" + std::to_string(::getpid());
    const Connection onAbstract = connectTo(abstract);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Fd first(pair[0]), second(pair[1]);
    const std::vector<char> unread(4096, 'x');
    ASSERT_EQ(::send(first.get(), unread.data(), unread.size(), MSG_DONTWAIT), static_cast<ssize_t>(unread.size()));

    const auto sockets = connectedUnixSockets(std::chrono::seconds(1));
    ASSERT_TRUE(sockets);
    const struct {
        const char* what;
        const Fd& socket;
        const Fd& peer;
        std::string name;
        bool sentUnread;
    } cases[] = {
        {"accepted on a path", onPath.accepted, onPath.client, path, false},
        {"client of a path", onPath.client, onPath.accepted, "", false},
        {"accepted on an abstract name", onAbstract.accepted, onAbstract.client, abstract, false},
        {"pair end that sent", first, second, "", true},
        {"pair end that has not read", second, first, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = sockets->find(inodeOf(c.socket));
        ASSERT_NE(found, sockets->end());
        EXPECT_EQ(found->second.name, c.name);
        EXPECT_EQ(found->second.peer, inodeOf(c.peer));
        EXPECT_EQ(found->second.sendBufferUsed > 0, c.sentUnread);
    }
    // A listener is connected to nobody.
    EXPECT_FALSE(sockets->contains(inodeOf(onPath.listener)));
}

}  // namespace
}  // namespace tandril
