// The tests' own X servers end with the program that started them, however that program ends.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/dispatch/Clock.h"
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
