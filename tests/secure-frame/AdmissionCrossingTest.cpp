#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "secure-frame/AdmissionRoom.h"

namespace tandril {
namespace {

// One listener on simulated time cut in milliseconds, driven as the lanes and the control listener
// drive their room: the kernel's accept queue (first come first, 4,096 deep), read while the room
// would take the best newcomer it may hold or the line has room or the queue is deeper than the
// room serves in time; the line of those the room could not take, best ranked first, bounded by
// the places, the newest of the worst giving way; a 3 s deadline for every place; pushed-out
// connections held unread until their own deadline, at most as many as the room's places (a full
// pen resets its oldest, whose host comes back at once). The phone's address is known to the helper
// from its start (`proven`), or its hello names a trusted key (the control listener's first link).
class CrossedListener {
public:
    enum class Strangers { holdingHellos, churningSilent, connectAndReset };
    struct Cell {
        Seconds phonePath, answer, strangerPath;
        std::size_t places;
        Strangers strangers;
        bool proven;  // else vouched
    };
    struct Outcome {
        std::optional<Seconds> first, later;  // from each attempt's start to its link
        std::size_t pushedOut = 0;            // how often the phone's answered place gave way
        std::size_t strangersServed = 0;
    };

    explicit CrossedListener(const Cell& cell)
        : cell_(cell), room_(cell.places, AdmissionRoom::shareOf(cell.places)), phone_(address(200, 0)) {
        if (cell.proven) room_.replaceLinked({phone_});
        // As many hosts as the floods had behind rooms of these sizes.
        hosts_ = cell.places <= 16 ? 253 : cell.places <= 64 ? 240 : cell.places <= 256 ? 1000 : 3000;
        for (std::size_t h = 0; h < hosts_; ++h) wakes_.push({0, static_cast<int>(h)});
    }

    // The flood alone until the phone comes: it has filled the room and the queue by then. Each
    // copy of a listener so warmed then runs one phone.
    static constexpr int phoneComes = 500;  // ms
    void warm() {
        for (int ms = 0; ms < phoneComes; ++ms) {
            now_ = ms / 1000.0;
            strangersAct();
            serve();
        }
    }
    Outcome run(Seconds phonePath, Seconds answer) {
        cell_.phonePath = phonePath;
        cell_.answer = answer;
        Outcome outcome;
        std::optional<Seconds> attemptStart;
        bool later = false;
        for (int ms = phoneComes; ms < 6000; ++ms) {
            now_ = ms / 1000.0;
            if (!attemptStart && !later) attemptStart = startAttempt();
            strangersAct();
            serve();
            if (phoneLinked_) {
                phoneLinked_ = false;
                const Seconds took = now_ + cell_.phonePath / 2 - *attemptStart;
                if (!later) {
                    outcome.first = took;
                    // Its address has proved itself; its next link comes a moment later.
                    later = true;
                    attemptStart = now_ + 0.05;
                    nextPhoneAttempt_ = *attemptStart;
                } else {
                    outcome.later = took;
                    break;
                }
            }
            if (nextPhoneAttempt_ && now_ >= *nextPhoneAttempt_) {
                nextPhoneAttempt_.reset();
                connect(-1);
            }
            if (attemptStart && now_ - *attemptStart > 2.5) break;
        }
        outcome.pushedOut = phonePushed_;
        outcome.strangersServed = served_;
        return outcome;
    }

private:
    struct Conn {
        int host = 0;  // -1: the phone
        bool spoke = false;
        bool resets = false;
        AdmissionSource source{};
        std::tuple<int, int, std::size_t> rank{};  // in the line: as it ranked when it joined
    };
    struct Inside {
        Conn conn;
        Seconds deadline = 0;
        bool answered = false;
        Seconds proofAt = -1;
    };

    static AdmissionSource address(std::size_t a, std::size_t b) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(static_cast<std::uint32_t>((10u << 24) | (a << 16) | ((b / 250) << 8) | (b % 250 + 1)));
        return AdmissionSource::of(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    }
    const AdmissionSource& sourceOf(const Conn& c) const { return c.source; }
    bool vouched(const Conn& c) const { return c.host < 0 && !cell_.proven; }

    Seconds startAttempt() {
        connect(-1);
        return now_;
    }
    // Its opening's round trip, then its last step with its first bytes.
    void connect(int host) {
        const Seconds path = host < 0 ? cell_.phonePath : cell_.strangerPath;
        Conn c{host, host < 0 || cell_.strangers == Strangers::holdingHellos,
               host >= 0 && cell_.strangers == Strangers::connectAndReset,
               host < 0 ? phone_ : address(1, static_cast<std::size_t>(host))};
        arriving_.push({now_ + 1.5 * path, sequence_++, c});
    }

    void strangersAct() {
        switch (cell_.strangers) {
        case Strangers::holdingHellos:
        case Strangers::churningSilent:
            // Each host holds one connection, with a whole hello or silent, and opens the next the
            // moment its last is closed or its hold ran out; two more renew silent connections as
            // fast as they may (2,000 a second).
            while (!wakes_.empty() && wakes_.top().first <= now_) {
                const int h = wakes_.top().second;
                wakes_.pop();
                connect(h);
            }
            if (cell_.strangers == Strangers::churningSilent)
                for (std::size_t h = hosts_; h < hosts_ + 2; ++h) connect(static_cast<int>(h));
            break;
        case Strangers::connectAndReset:
            // 2,000 connections a second across the hosts, each reset once it is accepted.
            for (int i = 0; i < 2; ++i) connect(static_cast<int>(resetNext_++ % hosts_));
            break;
        }
        while (!arriving_.empty() && arriving_.top().at <= now_) {
            if (queue_.size() < 4096) queue_.push_back(arriving_.top().conn);
            else if (arriving_.top().conn.host < 0) arriving_.push({now_ + 1.0, sequence_++, arriving_.top().conn});  // its SYN again
            else release(arriving_.top().conn, 1.0);
            arriving_.pop();
        }
    }

    // A connection closed or reset: its host opens the next after `after`.
    void release(const Conn& c, Seconds after) {
        if (c.host < 0) {
            // The phone tries again at once.
            if (!nextPhoneAttempt_) nextPhoneAttempt_ = now_;
            return;
        }
        if (static_cast<std::size_t>(c.host) < hosts_ && cell_.strangers != Strangers::connectAndReset)
            wakes_.push({now_ + after, c.host});
    }
    // Held unread until its deadline, then reset; a full pen resets its oldest at once, and its host
    // comes back.
    void hold(const Conn& c) {
        if (c.host < 0) return release(c, 0);
        if (pen_.size() >= cell_.places) {
            release(Conn{.host = pen_.front().second}, 0);
            pen_.pop_front();
        }
        pen_.emplace_back(now_ + 3.0, c.host);
    }

    AdmissionRoom::Rank best() const { return {.earned = room_.anyEarned(), .vouched = !cell_.proven}; }
    AdmissionRoom::Rank rankOf(const Conn& c) const { return room_.rankOf(sourceOf(c), vouched(c)); }

    bool readOn() {
        if (queue_.size() * 2 > 4096) return true;
        while (entered_.size() > 256) entered_.pop_front();
        const double pace = entered_.size() < 2 ? 0 : (entered_.size() - 1) / std::max(now_ - entered_.front(), 1e-3);
        return static_cast<double>(queue_.size() + line_.size()) > pace * 1.0;
    }

    void serve() {
        while (!pen_.empty() && pen_.front().first <= now_) {
            release(Conn{.host = pen_.front().second}, 0);
            pen_.pop_front();
        }
        // Deadlines.
        for (auto it = inside_.begin(); it != inside_.end();) {
            if (it->second.deadline > now_) break;
            const Conn c = it->second.conn;
            room_.leave(it->first);
            if (c.host < 0) ++phoneTimedOut_;
            it = inside_.erase(it);
            release(c, 0);
        }
        // The line first, best ranked first, while the room takes its first.
        while (!line_.empty() && room_.open(now_, rankOf(line_.begin()->second))) {
            const Conn c = line_.begin()->second;
            line_.erase(line_.begin());
            enter(c);
        }
        // Then the queue, while it is worth reading, at the listener's own pace.
        for (int taken = 0; taken < acceptsPerMs && !queue_.empty() &&
                            (room_.open(now_, best()) || line_.size() < cell_.places || readOn());
             ++taken) {
            const Conn c = queue_.front();
            queue_.pop_front();
            enter(c);
        }
        // The phone's proof, once it came.
        for (auto it = phoneTickets_.begin(); it != phoneTickets_.end();) {
            const auto in = inside_.find(*it);
            if (in == inside_.end()) {
                it = phoneTickets_.erase(it);
                continue;
            }
            if (in->second.answered && in->second.proofAt <= now_) {
                room_.linked(phone_);
                room_.leave(*it, true);
                inside_.erase(in);
                phoneTickets_.erase(it);
                phoneLinked_ = true;
                break;
            }
            ++it;
        }
    }

    void enter(const Conn& c) {
        const AdmissionSource source = sourceOf(c);
        const auto heard = [this](AdmissionRoom::Ticket t) {
            const auto it = inside_.find(t);
            return it != inside_.end() && it->second.conn.host < 0 && it->second.answered && it->second.proofAt <= now_;
        };
        const auto arrival = room_.arrive(source, now_, heard, vouched(c));
        if (arrival.givesWay) {
            const auto out = inside_.find(*arrival.givesWay);
            if (out->second.conn.host < 0 && out->second.answered) ++phonePushed_;
            hold(out->second.conn);
            inside_.erase(out);
        }
        if (arrival.waits) return join(c);
        if (!arrival.enters) return hold(c);
        entered_.push_back(now_);
        if (c.resets) {
            room_.leave(arrival.ticket);
            release(c, cell_.strangerPath);
            return;
        }
        room_.keep(arrival.ticket, now_ + AdmissionRoom::arrivalKeep);
        Inside in{c, now_ + 3.0};
        if (c.spoke) {
            // Its whole hello came with its last step: answered at once.
            room_.progressed(arrival.ticket);
            if (vouched(c)) room_.vouched(arrival.ticket);
            room_.answered(arrival.ticket, now_ + AdmissionRoom::answerKeep);
            in.answered = true;
            if (c.host < 0) in.proofAt = now_ + cell_.phonePath + cell_.answer;
            else ++served_;
        }
        if (c.host < 0) phoneTickets_.push_back(arrival.ticket);
        inside_.emplace(arrival.ticket, in);
    }

    void join(Conn c) {
        c.rank = rankOf(c).key();
        const LineKey mine{c.rank, sequence_++};
        if (line_.size() < cell_.places) {
            line_.emplace(mine, c);
            return;
        }
        const auto worst = std::prev(line_.end());
        if (worst->first.first > c.rank) {
            hold(worst->second);
            line_.erase(worst);
            line_.emplace(mine, c);
            return;
        }
        if (c.spoke) {
            // The oldest silent one of its rank gives way.
            for (auto it = line_.lower_bound({c.rank, 0}); it != line_.end() && it->first.first == c.rank; ++it)
                if (!it->second.spoke) {
                    hold(it->second);
                    line_.erase(it);
                    line_.emplace(mine, c);
                    return;
                }
        }
        hold(c);
    }

    struct Arriving {
        Seconds at;
        std::uint64_t sequence;
        Conn conn;
        bool operator>(const Arriving& o) const { return at != o.at ? at > o.at : sequence > o.sequence; }
    };

    // Connections the listener takes a millisecond: strangers come back at 4,000 a second and more.
    static constexpr int acceptsPerMs = 4;
    Cell cell_;
    AdmissionRoom room_;
    AdmissionSource phone_;
    std::size_t hosts_ = 0;
    // When a host opens its next connection, the soonest first.
    std::priority_queue<std::pair<Seconds, int>, std::vector<std::pair<Seconds, int>>, std::greater<>> wakes_;
    std::size_t resetNext_ = 0;
    Seconds now_ = 0;
    std::uint64_t sequence_ = 0;
    std::priority_queue<Arriving, std::vector<Arriving>, std::greater<>> arriving_;
    std::deque<Conn> queue_;
    std::deque<std::pair<Seconds, int>> pen_;
    using LineKey = std::pair<std::tuple<int, int, std::size_t>, std::uint64_t>;
    std::map<LineKey, Conn> line_;  // best ranked first, then in the order they came
    std::map<AdmissionRoom::Ticket, Inside> inside_;
    std::deque<Seconds> entered_;
    std::optional<Seconds> nextPhoneAttempt_;
    std::vector<AdmissionRoom::Ticket> phoneTickets_;
    bool phoneLinked_ = false;
    std::size_t phonePushed_ = 0, phoneTimedOut_ = 0, served_ = 0;
};

// Crossed: the phone's path × its app's time to answer × the strangers' path (a fast one, a Wi-Fi
// one, and one a second long, as a host that delays its own acknowledgements reads) × the room's
// size × what the strangers do, the phone known by the address its control link proved (a lane) or
// by its hello's trusted key (the control listener's first link). In every cell the phone links
// within 2 s of its first attempt, its answered place never gives way, and its next link does too.
// One test for each path, kind of strangers and room size, so that the crossing's cells run side by
// side.
class AdmissionCrossing
    : public ::testing::TestWithParam<std::tuple<Seconds, CrossedListener::Strangers, std::size_t>> {};

TEST_P(AdmissionCrossing, ThePhoneLinksWithinTwoSecondsInEveryCell) {
    const auto [strangerPath, strangers, places] = GetParam();
    std::size_t cells = 0, failed = 0;
    Seconds slowest = 0;
    for (const bool proven : {true, false}) {
        CrossedListener warmed({0, 0, strangerPath, places, strangers, proven});
        warmed.warm();
        for (const Seconds phonePath : {0.0005, 0.01, 0.02, 0.08, 0.3})
            for (const Seconds answer : {0.02, 0.1, 0.15, 0.25}) {
                const auto outcome = CrossedListener(warmed).run(phonePath, answer);
                ++cells;
                const bool held = outcome.first && *outcome.first <= 2.0 && outcome.later &&
                                  *outcome.later <= 2.0 && outcome.pushedOut == 0;
                if (outcome.first) slowest = std::max(slowest, *outcome.first);
                if (held) continue;
                ++failed;
                ADD_FAILURE() << "phone path " << phonePath << " s, answering in " << answer << " s, strangers on "
                              << strangerPath << " s, " << places << " places, strangers "
                              << static_cast<int>(strangers) << (proven ? ", address proven" : ", hello vouched")
                              << ": first link " << outcome.first.value_or(-1) << " s, later "
                              << outcome.later.value_or(-1) << " s, pushed out " << outcome.pushedOut << " times";
                if (failed > 20) return;
            }
    }
    std::printf("%zu cells, the slowest first link %.3f s\n", cells, slowest);
}

// Each test's name: the strangers' path, what they do and the room's size.
std::string crossingName(const ::testing::TestParamInfo<AdmissionCrossing::ParamType>& info) {
    static constexpr const char* kinds[] = {"HoldingHellos", "ChurningSilent", "ConnectingAndResetting"};
    const Seconds path = std::get<0>(info.param);
    const std::string on = path < 0.001 ? "AFastPath" : path < 0.5 ? "AWiFiPath" : "ASecondLongPath";
    return "StrangersOn" + on + kinds[static_cast<int>(std::get<1>(info.param))] + "In" +
           std::to_string(std::get<2>(info.param)) + "Places";
}

INSTANTIATE_TEST_SUITE_P(AdmissionRoom, AdmissionCrossing,
                         ::testing::Combine(::testing::Values(0.0005, 0.08, 1.0),
                                            ::testing::Values(CrossedListener::Strangers::holdingHellos,
                                                              CrossedListener::Strangers::churningSilent,
                                                              CrossedListener::Strangers::connectAndReset),
                                            ::testing::Values(std::size_t{16}, std::size_t{64}, std::size_t{256},
                                                              std::size_t{1024})),
                         crossingName);

}  // namespace
}  // namespace tandril
