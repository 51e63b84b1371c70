#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/HelperWatchdog.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "app/usb/CableProcess.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

// One run of the cable tool for one cabled device: an idle listen run that waits for Android's
// request, or a base-link run (a `pairing` run is a base-link run that carries an invitation). It
// reads the tool's standard error line by line, lets the watchdog end a silent tool, and reports
// one finish. Every field and callback lives on the main queue; only the reading of the error
// stream and the exit notice run on threads of their own. Never started twice.
class USBRequestListener : public std::enable_shared_from_this<USBRequestListener> {
public:
    enum class Kind { listen, base, pairing };

    struct Options {
        Options() {}
        std::string executable = bundledHelper();
        Queue* main = nullptr;  // null: the process's main queue
        double watchdogTimeout = 10.0;
    };

    // <app>/Contents/Helpers/cable_agent beside the running program.
    static std::string bundledHelper();

    static std::shared_ptr<USBRequestListener> listen(std::string deviceID, Options options = Options());
    // `tokens` (at least 32 bytes) go to the tool's standard input and are wiped after the start.
    static std::shared_ptr<USBRequestListener> base(std::string deviceID, const std::vector<std::string>& routeArguments,
                                                    ByteView tokens, bool pairing = false,
                                                    Options options = Options());
    ~USBRequestListener();

    const std::string& deviceID() const { return deviceID_; }
    Kind kind() const { return kind_; }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // Throws std::system_error when the tool cannot be launched (nothing of the run survives).
    void start();
    void stop(std::function<void()> completion = nullptr);
    std::optional<double> baseRanFor(double now) const;
    std::optional<double> baseRanFor() const { return baseRanFor(uptimeNow()); }
    bool tokensWiped() const { return baseToken_.empty(); }

    std::optional<double> baseConnectedAt;
    bool baseDeclined = false;
    std::optional<CableBaseLinkPolicy::Decline> baseDeclineReason;
    std::function<void()> onBaseReady;
    std::function<void()> onFinished;
    std::function<void(const USBSessionRequest&)> onRequest;
    std::function<void(int)> onExit;
    double killAfter = 2.0;

    // Cuts the tool's error stream into trimmed lines; a line keeps at most its first 1024 bytes.
    class LineSplitter {
    public:
        static constexpr std::size_t cap = 1024;
        std::vector<std::string> append(ByteView chunk);

    private:
        std::mutex lock_;
        std::string pending_;
    };

    USBRequestListener(std::string deviceID, Kind kind, std::vector<std::string> arguments, Options options);

private:
    struct Run;
    void startListen();
    void startBase();
    void launch(process::StandardInput input);
    void installReader();
    void finishIfDone();
    void exited(int status, bool onItsOwn);
    void closeLifetime();
    void deliver(const USBSessionRequest& request);

    const std::string deviceID_;
    const Kind kind_;
    const std::vector<std::string> arguments_;
    const std::string executable_;
    Queue& main_;
    crypto::SecretBytes baseToken_;
    std::vector<std::function<void()>> stopCompletions_;
    bool finished_ = false;
    bool started_ = false;
    std::shared_ptr<USBRequestListener> keepAlive_;
    std::shared_ptr<HelperWatchdog> watchdog_;
    std::shared_ptr<CableProcess> process_;
    std::shared_ptr<Run> run_;
    bool lifetimeOpen_ = false;
    Deadline killTimer_;
    Deadline exitGrace_;
};

}  // namespace tandril
