#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/sessions/CompanionEnd.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

// Where the cable's sound lane arrives: the loopback lane listener that the cable tool connects
// to and presents its token. take() waits until `until` (uptime seconds) for the accepted socket
// and hands it over; -1 when the lane closed or time ran out.
class CableSoundLaneSource {
public:
    virtual ~CableSoundLaneSource() = default;
    virtual int take(double until) = 0;
};

// Relays the phone's sound between the cable's sound lane and the local audio receiver: sends the
// lane's opening record, follows the phone's status records, then copies bytes both ways. Reports
// the phone's waiting words and the lane's one end on the main queue, and nothing after stop().
class CableSoundTransport : public std::enable_shared_from_this<CableSoundTransport> {
public:
    static constexpr std::string_view magic = "QVUSND01";
    static constexpr std::string_view statusMagic = "QVSNDST1";

    struct Waiting {
        std::string words;
        bool operator==(const Waiting&) const = default;
    };
    struct Off {
        std::string words;
        bool operator==(const Off&) const = default;
    };
    struct Ended {
        std::string words;
        bool operator==(const Ended&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    using Answer = std::variant<Waiting, Off, Ended, Ready>;

    static std::shared_ptr<CableSoundTransport> create(std::shared_ptr<CableSoundLaneSource> lane, Queue* main = nullptr);
    CableSoundTransport(std::shared_ptr<CableSoundLaneSource> lane, Queue& main);
    ~CableSoundTransport();

    void start(int port, ByteView secret);
    void stop();  // any thread

    std::optional<std::string> refusal;  // main queue
    std::function<void(std::optional<std::string>)> onWaiting;
    std::function<void(CompanionEnd::Reason, std::optional<std::string>)> onEnded;

    static std::optional<Answer> answer(std::uint8_t state, ByteView words);
    // Copies between the two sockets until both directions have ended; closes neither.
    static void relay(int lane, int receiver);

    // How long the lane may take to arrive; tests shorten it.
    double laneWait = 10.0;

private:
    void run(int port, Bytes bootstrap);
    bool isCancelled();
    void report(std::optional<std::string> words);
    void finish(CompanionEnd::Reason reason, std::optional<std::string> words = std::nullopt);
    void closeLane();

    const std::shared_ptr<CableSoundLaneSource> lane_;
    Queue& main_;
    std::mutex lock_;
    bool cancelled_ = false;
    bool started_ = false;
    int laneFD_ = -1;
    int helperFD_ = -1;
    bool delivered_ = false;
    std::thread thread_;
};

}  // namespace tandril
