#pragma once
#include <cstddef>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "secure-frame/AdmissionRoom.h"

namespace tandril {

// What a listener's expensive pre-authentication step (public-key work on a stranger's hello) may
// cost: each source has a budget of steps that refills at a steady rate, and all sources together
// have one more, so replayed hellos cannot buy CPU, from one host or from many. Hellos that name a
// key this computer trusts draw on a total of their own, so strangers spending theirs never delay
// the phone; a replay of the phone's hello spends only that one, within its host's budget. Time is
// passed in; no clock of its own.
class AdmissionBudget {
public:
    struct Rules {
        double perSourceBurst = 16;  // steps a source may take at once
        double perSourceRate = 8;    // and then every second
        double totalBurst = 128;     // all sources together
        double totalRate = 128;
        double trustedBurst = 128;  // all sources together, for hellos of trusted keys
        double trustedRate = 128;
        std::size_t sources = 4096;  // sources remembered; a full table forgets the longest idle
    };
    explicit AdmissionBudget(Rules rules)
        : rules_(rules), total_{rules.totalBurst, 0}, trusted_{rules.trustedBurst, 0} {}
    AdmissionBudget() : AdmissionBudget(Rules{}) {}

    // Whether `source` has a step left now (the total aside).
    bool sourceAffords(const AdmissionSource& source, Seconds now) const;
    // Whether all sources together have a step left now, in the trusted keys' total or the others'.
    bool totalAffords(Seconds now, bool trusted = false) const;
    // When that total next has a step, at or after `now`.
    Seconds totalNext(Seconds now, bool trusted = false) const;
    // When `source` next has a step, at or after `now` (never: negative).
    Seconds sourceNext(const AdmissionSource& source, Seconds now) const;
    // Takes a step from `source` and from its total; false (and nothing taken) when either is spent.
    bool spend(const AdmissionSource& source, Seconds now, bool trusted = false);
    // When `source` last took a step (a source never seen: minus infinity).
    Seconds lastSpent(const AdmissionSource& source) const;
    // Whether a waiting hello from `a` is served before one from `b`: a source named linked first
    // (the phone's address, where its replays cannot come from), then the source served longest
    // ago, a source never seen first of all.
    bool servesBefore(const AdmissionSource& a, const AdmissionSource& b) const { return order(a) < order(b); }
    // A source's place in that order, the least served first: a caller choosing among many waiting
    // hellos asks once for each.
    std::pair<bool, Seconds> order(const AdmissionSource& source) const { return {!linked_.contains(source), lastSpent(source)}; }
    // The sources whose hellos went on to a link.
    void replaceLinked(const std::vector<AdmissionSource>& sources) { linked_ = {sources.begin(), sources.end()}; }

private:
    struct Bucket {
        double tokens;
        Seconds at;
        Seconds spent = -1e300;
    };
    static double level(const Bucket& bucket, double rate, double burst, Seconds now);
    static void take(Bucket& bucket, double rate, double burst, Seconds now);

    Rules rules_;
    Bucket total_;
    Bucket trusted_;
    std::map<AdmissionSource, Bucket> sources_;
    std::set<std::pair<Seconds, AdmissionSource>> byLastSpent_;  // the table's order of forgetting
    std::set<AdmissionSource> linked_;
};

}  // namespace tandril
