// The tests' own X servers end with the program that started them, however that program ends.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "support/Facility.h"
#include "support/XServer.h"

using namespace tandril;
using namespace tandril::test;

namespace {

// Alive, and not a zombie waiting for whoever adopted it.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state)) return false;
    return state != "Z" && state != "X";
}

}  // namespace

TEST(TestXServer, EndsWhenTheTestThatStartedItAborts) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // A test program that starts its server and then aborts: no destructor runs.
        ::close(report[0]);
        std::string whyNot;
        auto server = XServer::start(XServer::Kind::xvfb, whyNot);
        const pid_t pid = server ? static_cast<pid_t>(server->pid()) : 0;
        [[maybe_unused]] auto wrote = ::write(report[1], &pid, sizeof pid);
        server.release();
        std::abort();
    }
    ::close(report[1]);
    pid_t server = 0;
    const auto got = ::read(report[0], &server, sizeof server);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof server));
    ASSERT_GT(server, 0) << "Xvfb did not start";
    const Seconds deadline = uptimeNow() + 10;
    while (running(server) && uptimeNow() < deadline) ::usleep(20'000);
    const bool left = running(server);
    if (left) ::kill(server, SIGKILL);  // not to leave it behind while this test fails
    EXPECT_FALSE(left);
}

// A server started in a network namespace of its own (as tests that give the app a network of its
// own start theirs) takes a number no server outside uses, and leaves that server's socket alone:
// inside, the sockets of servers outside are not seen, so a server left to pick its number by the
// sockets it can bind picks one in use.
TEST(TestXServer, OneInANetworkNamespaceOfItsOwnTakesANumberOfItsOwn) {
    std::string whyNot;
    auto outside = XServer::start(XServer::Kind::xvfb, whyNot);
    ASSERT_TRUE(outside) << whyNot;
    const std::string socket = "/tmp/.X11-unix/X" + outside->display().substr(1);
    struct stat before {};
    ASSERT_EQ(::stat(socket.c_str(), &before), 0);

    int report[2], done[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(report[0]);
        ::close(done[1]);
        int number = -1;
        if (::unshare(CLONE_NEWNET) == 0) {
            std::string why;
            if (auto inside = XServer::start(XServer::Kind::xvfb, why)) {
                number = std::stoi(inside->display().substr(1));
                [[maybe_unused]] auto wrote = ::write(report[1], &number, sizeof number);
                char byte;
                [[maybe_unused]] auto got = ::read(done[0], &byte, 1);
                inside.reset();
                ::_exit(0);
            }
        }
        [[maybe_unused]] auto wrote = ::write(report[1], &number, sizeof number);
        ::_exit(1);
    }
    ::close(report[1]);
    ::close(done[0]);
    int number = -1;
    const auto got = ::read(report[0], &number, sizeof number);
    ::close(report[0]);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof number));
    ASSERT_GE(number, 0) << "no server started in the namespace";
    EXPECT_NE(":" + std::to_string(number), outside->display());
    struct stat after {};
    EXPECT_EQ(::stat(socket.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the outside server's socket was replaced";
    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A display number is held from the moment it is taken, before the server started on it holds a
// lock or a socket of its own: two tests that take one at the same moment never get the same.
TEST(TestXServer, ANumberIsHeldFromTheMomentItIsTaken) {
    auto first = DisplayNumber::take();
    ASSERT_TRUE(first);
    auto second = DisplayNumber::take();
    ASSERT_TRUE(second);
    EXPECT_NE(first->number(), second->number()) << "one number handed out twice before any server started on it";
}

// A number another server uses is passed over whichever of its two traces is there: its lock
// file, or only its socket (a server whose lock file went, or one started where that file is not
// seen). What a killed server left (a socket file nobody answers on, a lock file naming a process
// that ended) holds no number, or such leftovers would use up every number on a machine in time.
// Checked in a /tmp and a network of its own (a server's abstract socket is seen across every
// /tmp), so no other test's servers or numbers are touched or seen.
TEST(TestXServer, ANumberIsPassedOverForAnotherServersTracesButNotForWhatAKilledOneLeft) {
    constexpr int count = 4;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        int numbers[count] = {-1, -1, -1, -1};
        const auto bindAt = [](const char* path) {
            const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
            const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                               ::listen(socket, 1) == 0;
            return bound ? socket : -1;
        };
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0 && ::mkdir("/tmp/.X11-unix", 01777) == 0) {
            // Another server's socket on the first number, and no lock file beside it.
            const bool bound = bindAt("/tmp/.X11-unix/X300") >= 0;
            // Another server's lock file on the third, naming a process that runs, and no socket.
            std::ofstream("/tmp/.X302-lock") << "      " << ::getpid() << "\n";
            // On the fourth, the socket file of a server that was killed: nobody answers on it.
            const int killed = bindAt("/tmp/.X11-unix/X303");
            if (killed >= 0) ::close(killed);
            // On the fifth, the lock file of a server that was killed: the process it names has ended.
            const pid_t ended = ::fork();
            if (ended == 0) ::_exit(0);
            ::waitpid(ended, nullptr, 0);
            std::ofstream("/tmp/.X304-lock") << "      " << ended << "\n";
            std::vector<DisplayNumber> taken;
            for (int i = 0; bound && killed >= 0 && i < count; ++i) {
                auto number = DisplayNumber::take();
                if (!number) break;
                numbers[i] = number->number();
                taken.push_back(std::move(*number));
            }
        } else {
            numbers[0] = -2;
        }
        [[maybe_unused]] auto wrote = ::write(report[1], numbers, sizeof numbers);
        ::_exit(0);
    }
    ::close(report[1]);
    int numbers[count] = {-1, -1, -1, -1};
    const auto got = ::read(report[0], numbers, sizeof numbers);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof numbers));
    if (numbers[0] == -2) TANDRIL_NEEDS_FACILITY("no mount and network namespace with a /tmp of its own");
    ASSERT_GE(numbers[0], 0) << "no number handed out";
    EXPECT_EQ(numbers[0], 301) << "the number whose socket another server holds was handed out";
    EXPECT_EQ(numbers[1], 303) << "the number whose lock another server holds was handed out, or a killed server's socket held one";
    EXPECT_EQ(numbers[2], 304) << "a killed server's lock file held its number";
    EXPECT_EQ(numbers[3], 305);
}
