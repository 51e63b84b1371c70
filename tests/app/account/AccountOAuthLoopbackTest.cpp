#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "app/account/AccountError.h"
#include "app/account/AccountOAuthLoopback.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"
#include "support/Interrupts.h"
#include "support/OtherUser.h"
#include "support/TcpTable.h"
#include "support/Wait.h"

namespace tandril {
namespace account_oauth_loopback_test {

using Kind = AccountError::Kind;

using test::tcpEntry;

// The browser's side: one connection that sends `request` (in pieces when asked) and reads
// whatever comes back until the listener closes it.
struct Browser {
    std::uint16_t listenerPort;
    net::Fd socket;
    explicit Browser(std::uint16_t port) : listenerPort(port), socket(net::connectTcp("127.0.0.1", port)) {}
    void send(const std::string& text, std::size_t piece = 0) {
        if (piece == 0) piece = text.size();
        for (std::size_t at = 0; at < text.size(); at += piece) {
            ASSERT_EQ(net::writeAll(socket, asBytes(text.substr(at, piece)), uptimeNow() + 5), net::IoStatus::ok);
            if (at + piece < text.size()) {
                ASSERT_TRUE(listenerReadAll()) << "piece at " << at;
            }
        }
    }
    // Waits until the listener has read everything sent so far (or closed its end), so that each
    // piece reaches it in a read of its own.
    bool listenerReadAll(double seconds = 20) {
        const std::uint16_t ours = net::localPort(socket);
        return test::waitUntil(
            [&] {
                // Our end stays in the table while we hold it; theirs leaves it once closed.
                const auto mine = tcpEntry(ours, listenerPort);
                const auto theirs = tcpEntry(listenerPort, ours);
                const bool delivered = mine && (!mine->established || mine->unsent == 0);
                return delivered && (!theirs || !theirs->established || theirs->unread == 0);
            },
            seconds);
    }
    // Everything until the listener closes (empty when it closed without a word); none when it
    // still holds the connection open after `seconds`.
    std::optional<std::string> answer(double seconds = 10) {
        std::string all;
        Bytes buffer(4096);
        for (;;) {
            std::size_t got = 0;
            const auto status = net::readSome(socket, buffer, uptimeNow() + seconds, got);
            if (status == net::IoStatus::timedOut) return std::nullopt;
            if (status != net::IoStatus::ok) return all;
            all.append(reinterpret_cast<const char*>(buffer.data()), got);
        }
    }
};

std::string get(std::uint16_t port, const std::string& target, const std::string& host = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
           "\r\nUser-Agent: test\r\n\r\n";
}

std::optional<Kind> codeFailure(AccountOAuthLoopback& loopback) {
    try {
        loopback.code();
        return std::nullopt;
    } catch (const AccountError& error) {
        return error.kind();
    }
}

const std::string page =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nConnection: "
    "close\r\nContent-Length: 39\r\n\r\nReturn to Tandril to finish signing in.";

TEST(AccountOAuthLoopback, ServesThePageAndHandsOverTheCode) {
    AccountOAuthLoopback loopback("S");
    const std::string redirect = loopback.start();
    EXPECT_EQ(redirect, "http://127.0.0.1:" + std::to_string(loopback.port()) + "/oauth/callback");
    Browser browser(loopback.port());
    browser.send(get(loopback.port(), "/oauth/callback?state=S&code=c%2F1"), 7);
    EXPECT_EQ(browser.answer(), page);
    EXPECT_EQ(loopback.code(), "c/1");
    // Finished for good: both give the stored result at once.
    EXPECT_EQ(loopback.code(), "c/1");
    EXPECT_EQ(loopback.start(), "c/1");
}

// A signal the app handles, while the listener waits for the browser, leaves it listening.
TEST(AccountOAuthLoopback, ASignalWhileWaitingForTheBrowserKeepsListening) {
    const test::HandledSignal handled;
    AccountOAuthLoopback loopback("S");
    loopback.start();
    ASSERT_TRUE(test::awaitAnyCall({SYS_poll, SYS_ppoll}));
    test::interruptEveryThread();
    Browser browser(loopback.port());
    browser.send(get(loopback.port(), "/oauth/callback?state=S&code=c1"));
    EXPECT_EQ(browser.answer(), page);
    EXPECT_EQ(codeFailure(loopback), std::nullopt);
    EXPECT_EQ(loopback.code(), "c1");
}

TEST(AccountOAuthLoopback, DropsForeignRequestsWithoutAWordAndKeepsListening) {
    AccountOAuthLoopback loopback("S");
    loopback.start();
    const auto port = loopback.port();
    const std::string good = "/oauth/callback?state=S&code=abc";
    const std::string refused[] = {
        get(port, good, "localhost:" + std::to_string(port)),
        get(port, "/favicon.ico"),
        get(port, "/oauth/callbackx?state=S&code=abc"),
        "POST " + good + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
        "GET " + good + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
        "GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nhost: 127.0.0.1:" +
            std::to_string(port) + "\r\n\r\n",
        "GET " + good + " HTTP/1.1\r\n\r\n",
        "GET /oauth/callback?" + std::string(8200, 'x'),
    };
    for (const auto& request : refused) {
        Browser browser(port);
        browser.send(request);
        EXPECT_EQ(browser.answer(), "") << request.substr(0, 80);
    }
    // A header whose name only begins with "Host" is no second Host line.
    Browser browser(port);
    browser.send("GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nHostname: laptop\r\n\r\n");
    ASSERT_EQ(browser.answer(), page);
    EXPECT_EQ(loopback.code(), "abc");
}

// Another user of this computer reaches the port too: its connections are closed unread and take
// none of the few places, and this user's browser still hands the code over.
TEST(AccountOAuthLoopback, AnotherUsersConnectionsAreClosedAndTakeNoPlace) {
    AccountOAuthLoopback loopback("S");
    loopback.start();
    const auto port = loopback.port();
    test::OtherUser stranger(port, {.reconnect = true});
    ASSERT_TRUE(stranger.awaitClosed(8)) << "another user's connections were held";
    Browser browser(port);
    browser.send(get(port, "/oauth/callback?state=S&code=abc"));
    EXPECT_EQ(browser.answer(), page);
    EXPECT_EQ(loopback.code(), "abc");
}

// A callback without this attempt's state (a stale tab, a page that found the port) is served the
// page and ends nothing: the right one still hands its code over.
TEST(AccountOAuthLoopback, ACallbackWithoutTheAttemptsStateEndsNothing) {
    AccountOAuthLoopback loopback("S");
    loopback.start();
    const auto port = loopback.port();
    for (const char* target : {"/oauth/callback?state=T&code=abc", "/oauth/callback?code=abc",
                               "/oauth/callback?state=S&state=S&code=abc", "/oauth/callback?state=%zz&code=abc",
                               "/oauth/callback?state=T&error=access_denied"}) {
        Browser browser(port);
        browser.send(get(port, target));
        EXPECT_EQ(browser.answer(), page) << target;
    }
    Browser browser(port);
    browser.send(get(port, "/oauth/callback?state=S&code=mine"));
    EXPECT_EQ(browser.answer(), page);
    EXPECT_EQ(loopback.code(), "mine");
}

TEST(AccountOAuthLoopback, ServedCallbacksThatFailEndTheAttempt) {
    const struct {
        const char* target;
        Kind kind;
    } cases[] = {
        {"/oauth/callback?state=S&error=access_denied", Kind::cancelled},
        {"/oauth/callback?state=S&code=a&code=b", Kind::malformed},
    };
    for (const auto& c : cases) {
        AccountOAuthLoopback loopback("S");
        loopback.start();
        Browser browser(loopback.port());
        browser.send(get(loopback.port(), c.target));
        EXPECT_EQ(browser.answer(), page);
        EXPECT_EQ(codeFailure(loopback), c.kind) << c.target;
    }
}

TEST(AccountOAuthLoopback, CancelAndTimeouts) {
    {
        AccountOAuthLoopback loopback("S");
        loopback.cancel();
        EXPECT_THROW(loopback.start(), AccountError);
        EXPECT_EQ(codeFailure(loopback), Kind::cancelled);
    }
    {
        AccountOAuthLoopback loopback("S");
        loopback.start();
        auto waiting = std::async(std::launch::async, [&] { return codeFailure(loopback); });
        loopback.cancel();
        EXPECT_EQ(waiting.get(), Kind::cancelled);
    }
    for (double bad : {0.0, -1.0, 181.0, std::nan("")})
        EXPECT_THROW(AccountOAuthLoopback("S", bad), AccountError) << bad;

    ManualClock clock;
    AccountOAuthLoopback loopback("S", 1, clock);
    loopback.start();
    auto waiting = std::async(std::launch::async, [&] { return codeFailure(loopback); });
    clock.advance(0.9);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    clock.advance(0.2);
    EXPECT_EQ(waiting.get(), Kind::timeout);
}

TEST(AccountOAuthLoopback, AtMostFourConnectionsEachForFiveSeconds) {
    ManualClock clock;
    AccountOAuthLoopback loopback("S", 180, clock);
    loopback.start();
    const auto port = loopback.port();
    std::vector<std::unique_ptr<Browser>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<Browser>(port));
        idle.back()->send("GET ");
    }
    // The manual clock stands still, so only the limit can close the fifth.
    Browser fifth(port);
    EXPECT_EQ(fifth.answer(10), "");
    EXPECT_EQ(idle.front()->answer(0.3), std::nullopt);
    clock.advance(5.1);
    for (auto& browser : idle) EXPECT_EQ(browser->answer(5), "");
    Browser late(port);
    late.send(get(port, "/oauth/callback?state=S&code=z"));
    EXPECT_EQ(late.answer(), page);
    EXPECT_EQ(loopback.code(), "z");
}

}  // namespace account_oauth_loopback_test
}  // namespace tandril
