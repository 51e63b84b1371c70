#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "platform/common/Fd.h"
#include "platform/dispatch/Clock.h"
#include "secure-frame/AdmissionRoom.h"

namespace tandril {

// Newcomers accepted while their listener's room had no place for them, unread, in the order they
// came: each enters the room when a place may give way to it, first come first, or is reset at its
// deadline. Accepting them (rather than leaving them in the listener's queue) lets a newcomer whose
// own source holds places in the room push out its own at once, so a host that floods from one
// address cannot queue ahead of the phone. At most `places` wait.
//
// Beyond that, either the listener's queue keeps the order (push(), accepting()), or the listener is
// read on past a full line (join(), readOn()): the kernel's queue is first come first served and,
// once full, drops the next connection's opening, so more hosts than it holds that come back the
// moment they are closed keep the phone's connection waiting behind thousands, or out (its opening
// retried a second later). The listener's queue keeps the order while the room, at the pace it has
// taken newcomers lately (entered()), reaches the last of them, behind those in this line, within
// the time the phone can spare (orderedWait, or unknownPhoneWait while the line could not tell the
// phone from a stranger), and while it is at most half full, so the next opening is never dropped;
// past that the listener is read on, the kernel's queue stays short and a full line makes room by
// rule: a newcomer from a source where a peer proved itself before goes first in line and the
// newest stranger gives way (within each of these ranks, a source with fewer strikes in the room
// goes ahead of one with more, and the newest of the most struck gives way first); one whose hello names a key this computer trusts (where the listener
// can tell from its first bytes) goes next, ahead of every other stranger, and the newest of those
// gives way, so a phone that has not yet linked since the start is not a stranger among
// thousands; any other newcomer takes the place of the oldest one that has sent nothing yet (the
// phone sends its hello as soon as it has connected, so a connection still silent in the line has
// had its chance), else it gives way itself. What gives way is the caller's to hold or close.
class AdmissionLine {
public:
    struct Waiting {
        Fd socket;
        AdmissionSource source;
        Seconds deadline = 0;
        bool earned = false;  // its source is one where a peer proved itself before (join())
        bool spoke = false;   // bytes were seen waiting unread on it (join())
        bool vouched = false;  // its hello, waiting unread, names a key this computer trusts (join())
        std::size_t strikes = 0;  // its source's in the room when it came
        AdmissionRoom::Rank rank() const { return {earned, vouched, earned ? 0 : strikes}; }
    };
    // Whether bytes from the peer wait unread on its socket.
    using Spoke = std::function<bool(const Fd&)>;

    explicit AdmissionLine(std::size_t places) : places_(places) {}

    bool empty() const { return waiting_.empty(); }
    void push(Waiting waiting) { waiting_.push_back(std::move(waiting)); }
    // A newcomer joins the line, read on past a full line: the one that gives way for it, if any
    // (perhaps the newcomer itself).
    std::optional<Waiting> join(Waiting waiting, const Spoke& spoke);
    // The hello of the one waiting on `fd` turned out, once whole, to name a key this computer
    // trusts: it moves ahead of every other stranger. False when it no longer waits.
    bool vouch(int fd);
    // Whether a newcomer waits on `fd`.
    bool waits(int fd) const;
    // Resets those whose deadline has come, then hands `enter` each first in line while the room
    // has a place for it.
    void admit(AdmissionRoom& room, Seconds now, const std::function<void(Waiting)>& enter);
    // Whether the listener is read now: the room has a place for a newcomer ranked `best` (the best
    // the listener's queue may hold), or the line has room (a newcomer may still push out its own
    // host's, or wait), and descriptors are left.
    bool accepting(AdmissionRoom& room, Seconds now, const AdmissionRoom::Rank& best = {});
    // Whether the listener may be read at all now: descriptors are left.
    bool descriptorsLeft(Seconds now);

    // Each attempt of the phone to link is to be through within two seconds of its start: the wait
    // for a place that keeping the order may cost it, and its own handshake, which takes three of
    // its round trips (its connection's opening, the answer's way and its finish's, the link's
    // reply) and its time to answer.
    static constexpr Seconds phoneAttempt = 2.0;
    // A slow phone's handshake on an 80 ms Wi-Fi path, its app answering in 0.4 s: 0.64 s. One
    // that answers at once on that path: 0.3 s.
    static constexpr Seconds slowHandshake = 3 * 0.08 + 0.4;
    static constexpr Seconds quickHandshake = 3 * 0.08 + 0.06;
    // How long the listener's queue may keep newcomers in their order, the line ahead of them
    // included, before it is read on past a full room and line, where the line would tell the
    // phone from strangers (its address linked before, or a key it could name is trusted), so
    // reading on lets it ahead: the other second of its attempt is a slow phone's handshake, with a
    // third of a second to spare for this computer's own work on it under load and for the room's
    // pace slowing after it was taken. Where the line could not (no address linked yet, no key
    // trusted: a lane before its phone's first link), reading on would turn the phone away with the
    // strangers and the order is its only way in: it is kept for as long as a phone that answers at
    // once still links. A listener left unread is looked at again every queueLook.
    static constexpr Seconds orderedWait = 1.0;
    static constexpr Seconds unknownPhoneWait = 1.5;
    static_assert(orderedWait + slowHandshake + 0.3 <= phoneAttempt);
    static_assert(unknownPhoneWait + quickHandshake + 0.2 <= phoneAttempt);
    // The room's pace is taken over at least this many of its latest newcomers (a small room takes
    // them in bursts as its kept places go stale together).
    static constexpr std::size_t paceOver = 256;
    static constexpr Seconds queueLook = 0.05;
    // A newcomer entered the room: the room's pace, for readOn().
    void entered(Seconds now);
    // With the room and the line full: whether `listener` is read on (join() then says who gives
    // way), its queue and this line being deeper than keeping their order is worth, and descriptors
    // left. `phoneKnown`: the line would tell the phone from strangers if it came.
    bool readOn(int listener, Seconds now, bool phoneKnown);
    // Accept ran out of descriptors with nothing to give back: the listener waits until a kept place
    // goes stale, or a moment.
    void outOfDescriptors(const AdmissionRoom& room, Seconds now);
    // When the loop must look again for the line's sake: its first deadline, the room's next
    // opening while someone waits or the listener is not read, the end of a descriptor shortage.
    std::optional<Seconds> wake(const AdmissionRoom& room, bool accepting) const;
    // The same for a line read on past its bound: a listener left unread is also looked at again
    // within queueLook.
    std::optional<Seconds> wake(const AdmissionRoom& room, bool accepting, Seconds now) const;

private:
    std::size_t places_;
    // Those from earned sources first, then the vouched, then the rest, each in the order they came.
    std::deque<Waiting> waiting_;
    Seconds outOfDescriptors_ = -1;  // until then
    std::deque<Seconds> entered_;    // when the room's latest newcomers entered, oldest first
};

}  // namespace tandril
