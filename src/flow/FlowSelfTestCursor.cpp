// The cursor lease checks: a whole cycle, repeated cycles, and every effect failing in turn, on a
// recording fixture in place of the desktop's cursor.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "flow/FlowCapture.h"
#include "flow/FlowSelfTest.h"

namespace tandril::flow {

namespace {

class CursorFixture final : public input::InputTap {
public:
    std::vector<std::string> calls;
    bool visible = true;
    bool hiddenByFlow = false;
    bool associated = true;
    Point position{0, 0};
    std::set<std::string> failures;

    int associate(bool attached) override {
        const std::string name = attached ? "associate" : "disassociate";
        if (fails(name)) return 1000;
        associated = attached;
        return 0;
    }
    int hideCursor() override {
        if (fails("hide")) return 1000;
        hiddenByFlow = true;
        visible = false;
        return 0;
    }
    int showCursor() override {
        if (fails("show")) return 1000;
        hiddenByFlow = false;
        visible = true;
        return 0;
    }
    int warp(Point to) override {
        if (fails("warp")) return 1000;
        position = to;
        return 0;
    }
    std::optional<Point> location() override { return position; }
    void replayKey(std::uint16_t) override {}
    int shareKeyboard(bool) override { return 0; }
    std::optional<std::pair<std::uint64_t, int>> frontWindow() override { return std::nullopt; }
    void activateWindow(std::uint64_t) override {}

private:
    bool fails(const std::string& name) {
        calls.push_back(name);
        return failures.contains(name);
    }
};

using Calls = std::vector<std::string>;

}  // namespace

CheckResults cursorLeaseChecks() {
    CheckResults r;
    const Point p{-40, 80};

    // A whole cycle.
    CursorFixture f;
    FlowCursorLease lease;
    r.push_back(lease.restore(f) && f.calls.empty());
    r.push_back(lease.acquire(p, f));
    r.push_back(lease.active && !f.visible && !f.associated && f.position == p);
    r.push_back(f.calls == Calls{"disassociate", "hide", "warp"});
    const Calls beforeSecond = f.calls;
    r.push_back(!lease.acquire(p, f) && f.calls == beforeSecond);
    r.push_back(lease.maintain(p, f) && f.calls == beforeSecond);
    f.position = {300, 200};
    r.push_back(lease.maintain(f.position, f) && f.position == p);
    Calls rewarped = beforeSecond;
    rewarped.push_back("warp");
    r.push_back(f.calls == rewarped);
    r.push_back(lease.restore(f));
    r.push_back(!lease.active && !lease.needsRestoration() && f.visible && f.associated);
    r.push_back(f.calls.size() >= 3 && Calls(f.calls.end() - 3, f.calls.end()) == Calls{"warp", "associate", "show"});
    const Calls afterRestore = f.calls;
    r.push_back(lease.restore(f) && f.calls == afterRestore);

    // More cycles, and every hide matched by a show.
    for (int i = 0; i < 4; ++i) {
        r.push_back(lease.acquire(p, f));
        r.push_back(lease.restore(f));
    }
    r.push_back(std::count(f.calls.begin(), f.calls.end(), "hide") == std::count(f.calls.begin(), f.calls.end(), "show"));

    // A failure while acquiring leaves nothing hidden or detached.
    for (const std::string name : {"disassociate", "hide", "warp"}) {
        CursorFixture g;
        FlowCursorLease l;
        g.failures = {name};
        r.push_back(!l.acquire(p, g) && !l.active);
        r.push_back(g.associated && !g.hiddenByFlow);
        if (name == "disassociate") r.push_back(g.calls == Calls{"disassociate"});
        if (name == "hide") r.push_back(g.calls == Calls{"disassociate", "hide", "associate"});
        g.failures.clear();
        r.push_back(l.restore(g) && !l.needsRestoration());
    }

    // A re-warp that fails while maintaining.
    {
        CursorFixture g;
        FlowCursorLease l;
        r.push_back(l.acquire(p, g));
        g.failures = {"warp"};
        r.push_back(!l.maintain({0, 0}, g));
        g.failures.clear();
        r.push_back(l.restore(g) && g.associated && g.visible);
    }

    // A failure while restoring: a new lease waits, and only the failed step is retried.
    for (const std::string name : {"associate", "show", "warp"}) {
        CursorFixture g;
        FlowCursorLease l;
        r.push_back(l.acquire(p, g));
        g.failures = {name};
        r.push_back(!l.restore(g) && l.needsRestoration() && !l.active);
        const Calls before = g.calls;
        r.push_back(!l.acquire(p, g) && g.calls == before);
        g.failures.clear();
        r.push_back(l.restore(g) && !l.needsRestoration());
        r.push_back(Calls(g.calls.begin() + static_cast<long>(before.size()), g.calls.end()) == Calls{name});
    }

    // Pointer motion: moves and drags are one event type here, buttons, scrolls and keys are not.
    using input::TapEventType;
    for (int i = 0; i < 4; ++i) r.push_back(flowIsPointerMotion(TapEventType::pointerMoved));
    for (auto type : {TapEventType::buttonDown, TapEventType::buttonUp, TapEventType::scroll, TapEventType::keyDown})
        r.push_back(!flowIsPointerMotion(type));

    const auto passed = std::count(r.begin(), r.end(), true);
    std::printf("Duzu injected cursor ownership/recovery checks: %ld/%zu\n", static_cast<long>(passed), r.size());
    std::fflush(stdout);
    return r;
}

}  // namespace tandril::flow
