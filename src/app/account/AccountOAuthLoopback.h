#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/account/AccountError.h"
#include "platform/common/Fd.h"
#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"

namespace tandril {

// The one-shot HTTP listener behind the sign-in redirect: 127.0.0.1, a port the system picks,
// the path "/oauth/callback". It serves one short page to the browser and hands the code (or
// why there is none) to the waiting sign-in, then closes for good. One object per attempt. Only
// this user's connections are served, and a callback without the attempt's state ends nothing.
//
// Threads: start() and code() block their caller; cancel() is safe from any thread. The
// listener's own thread ("corvane.oauth.loopback") serves the connections.
class AccountOAuthLoopback {
public:
    static constexpr double maximumTimeout = 180;
    static constexpr std::size_t maximumConnections = 4;
    static constexpr double connectionTimeout = 5;
    static constexpr std::size_t maximumRequest = 8192;
    static constexpr const char* path = "/oauth/callback";
    static constexpr const char* body = "Return to Tandril to finish signing in.";

    // Throws AccountError::malformed for a timeout outside (0, 180]; a socket error (NetError) as it is.
    explicit AccountOAuthLoopback(std::string state, double timeout = maximumTimeout, Clock& clock = systemClock());
    ~AccountOAuthLoopback();
    AccountOAuthLoopback(const AccountOAuthLoopback&) = delete;
    AccountOAuthLoopback& operator=(const AccountOAuthLoopback&) = delete;

    const std::string& state() const { return state_; }
    std::uint16_t port() const { return port_; }
    // Starts serving and gives "http://127.0.0.1:<port>/oauth/callback"; throws the attempt's end
    // when it ended first (a cancel before start gives cancelled). The timeout counts from here.
    std::string start();
    // Waits for the end of the attempt: the code, or the AccountError it ended with.
    std::string code();
    // Ends the attempt with cancelled; nothing once it has ended.
    void cancel();

private:
    struct Connection {
        Fd socket;
        std::string received;
        Seconds deadline = 0;
    };
    using Outcome = std::variant<std::string, AccountError>;

    void serve();
    void finish(Outcome outcome);  // with mutex_ held
    // Reads what a connection has for us; false when it is to be dropped. May end the attempt.
    bool readFrom(Connection& connection);
    std::string waitOutcome(std::unique_lock<std::mutex>& lock);

    const std::string state_;
    const double timeout_;
    Clock& clock_;
    Fd listener_;
    std::uint16_t port_ = 0;
    net::WakePipe wake_;

    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<Outcome> outcome_;
    bool started_ = false;
    Seconds deadline_ = 0;
    std::thread thread_;
};

}  // namespace tandril
