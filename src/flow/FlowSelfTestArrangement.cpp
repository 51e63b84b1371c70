// The shared arrangement checks: button packets, the device profile, the keyboard lease and focus
// packets, placement resolution on made-up desktops, neighbour edges, stand-in displays, device
// edges and the signing of pointer hand-overs.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "flow/FlowCapture.h"
#include "flow/FlowDeviceEdges.h"
#include "flow/FlowPackets.h"
#include "flow/FlowPlacement.h"
#include "flow/FlowSelfTest.h"
#include "flow/FlowTransfer.h"

namespace tandril::flow {

namespace {

using DA = DisplayArrangement;
using Json = nlohmann::json;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

Bytes bytes(const Json& object) {
    const std::string text = object.dump();
    return Bytes(text.begin(), text.end());
}

void word(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::optional<FlowFocusPacket> focus(std::uint32_t epoch, std::uint32_t generation, bool request = true) {
    Bytes packet{opcode::focus};
    word(packet, epoch);
    word(packet, generation);
    packet.push_back(request ? 1 : 0);
    return FlowFocusPacket::parse(packet);
}

std::vector<FlowStandIn> standIns(const std::optional<FlowPlacement>& placement) {
    return placement ? placement->standIns : std::vector<FlowStandIn>{};
}

std::vector<FlowNeighbourEdge> neighbours(const std::optional<FlowPlacement>& placement) {
    return placement ? placementNeighbours(*placement) : std::vector<FlowNeighbourEdge>{};
}

std::vector<FlowNeighbourDisplay> screens(const std::optional<FlowPlacement>& placement) {
    return placement ? flowScreens(*placement) : std::vector<FlowNeighbourDisplay>{};
}

std::vector<std::pair<Edge, Segment>> gates(const std::vector<FlowNeighbourEdge>& edges) {
    std::vector<std::pair<Edge, Segment>> list;
    for (const auto& edge : edges)
        if (auto gate = FlowDeviceEdges::gate(edge)) list.push_back(*gate);
    return list;
}

bool exactly(const std::optional<std::pair<Edge, Segment>>& gate, Edge edge, double lower, double upper) {
    return gate && gate->first == edge && gate->second.lower == lower && gate->second.upper == upper;
}

DA::Screen screen(const std::string& uuid, std::uint32_t id, display::Rect bounds, const std::string& main) {
    return {uuid, id, bounds, uuid == main};
}

Json record(const std::string& anchor, const std::string& edge, double fraction) {
    return {{"version", 2}, {"anchor", anchor}, {"edge", edge}, {"fraction", fraction}};
}

// The button packets.
void buttonChecks(CheckResults& r) {
    using E = FlowButtonEvent;
    for (bool shared : {false, true}) {
        r.push_back(flowMouseButtonPacket(E::leftDown, 0, shared) == Bytes{0x02, 0x00, 0x01});
        r.push_back(flowMouseButtonPacket(E::leftUp, 0, shared) == Bytes{0x02, 0x00, 0x00});
        r.push_back(flowMouseButtonPacket(E::rightDown, 1, shared) == Bytes{0x02, 0x01, 0x01});
        r.push_back(flowMouseButtonPacket(E::rightUp, 1, shared) == Bytes{0x02, 0x01, 0x00});
    }
    for (int button : {-1, 0, 1, 2, 3, 4, 255, 256}) {
        r.push_back(!flowMouseButtonPacket(E::otherDown, button, true));
        r.push_back(!flowMouseButtonPacket(E::otherUp, button, true));
    }
    r.push_back(flowMouseButtonPacket(E::otherDown, 2, false) == Bytes{0x02, 0x02, 0x01});
    r.push_back(flowMouseButtonPacket(E::otherUp, 4, false) == Bytes{0x02, 0x04, 0x00});
    r.push_back(!flowMouseButtonPacket(E::notAButton, 0, true));
}

const Json baseProfile = {{"displayUUID", "d70a6495-376c-4461-a4d4-233a8eb3295e"},
                          {"screen", "cover"},
                          {"width", 800},
                          {"height", 1200},
                          {"zoom", 200},
                          {"orientation", 0}};

// The device profile, the keyboard lease and the focus packet.
void profileLeaseAndFocusChecks(CheckResults& r) {
    const auto base = FlowProfile::parse(bytes(baseProfile));
    r.push_back(base && base->height == 1200);
    const std::vector<std::pair<std::string, Json>> refused = {
        {"width", true},        {"height", 0},           {"zoom", 140},     {"orientation", 45},
        {"screen", "back"},     {"displayUUID", "new identity"},            {"width", 8193},
        {"width", 64.5},
    };
    for (const auto& [key, value] : refused) {
        Json changed = baseProfile;
        changed[key] = value;
        r.push_back(!FlowProfile::parse(bytes(changed)));
    }
    Json extra = baseProfile;
    extra["edge"] = "left";
    r.push_back(!FlowProfile::parse(bytes(extra)));
    r.push_back(!FlowProfile::parse(Bytes(1025, 0x20)));
    r.push_back(!FlowProfile::parse(Bytes{0xFF}));

    // One lease through a sequence of focus requests and releases.
    FlowKeyboardLease lease(7);
    auto step = [&](std::uint32_t epoch, std::uint32_t generation, bool request, bool ready) {
        const auto packet = focus(epoch, generation, request);
        return packet && lease.focus(*packet, ready);
    };
    r.push_back(!step(7, 1, true, false));
    r.push_back(!step(6, 1, true, true));
    r.push_back(step(7, 1, true, true) && lease.generation == 1u);
    r.push_back(!step(7, 1, true, true));
    r.push_back(step(7, 2, true, true));
    r.push_back(!step(7, 1, false, true) && lease.generation == 2u);
    r.push_back(step(7, 2, false, true) && !lease.generation);
    r.push_back(!step(7, 2, true, true));
    lease.pointer();
    r.push_back(lease.generation == 0u);
    lease.reset();
    r.push_back(lease.epoch == 8 && !lease.generation);
    r.push_back(!step(7, 3, true, true));
    r.push_back(step(8, 1, true, true));

    auto packet = [](std::uint32_t epoch, std::uint32_t generation, Bytes tail) {
        Bytes out{opcode::focus};
        word(out, epoch);
        word(out, generation);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    r.push_back(!FlowFocusPacket::parse(Bytes{}));
    r.push_back(!FlowFocusPacket::parse(packet(8, 1, {})));
    r.push_back(!FlowFocusPacket::parse(packet(8, 1, {0x02})));
    r.push_back(!FlowFocusPacket::parse(packet(8, 0, {0x01})));
    r.push_back(!FlowFocusPacket::parse(packet(0, 1, {0x01})));
    r.push_back(!FlowFocusPacket::parse(packet(8, 1, {0x01, 0x00})));
}

FlowProfile profileOf(const Json& dictionary) {
    FlowProfile p;
    p.displayUUID = dictionary.value("displayUUID", "");
    p.screen = dictionary.value("screen", "");
    p.width = dictionary.value("width", 0);
    p.height = dictionary.value("height", 0);
    p.zoom = dictionary.value("zoom", 0);
    p.orientation = dictionary.value("orientation", 0);
    return p;
}

// Placement resolution against one physical display and its remembered records.
void placementChecks(CheckResults& r) {
    const std::string uuid = baseProfile["displayUUID"];
    const auto physical = screen("physical", 42, {-1200, -100, 1200, 1000}, "physical");
    const auto neighbor = screen("neighbor", 43, {0, -100, 1000, 1000}, "physical");
    const Json leftRecord = record("physical", "left", 0.5);
    const Json missingRecord = record("missing", "left", 0.0);
    const Json offsetRecord = {{"anchor", "physical"}, {"x", 1200}, {"y", 100}};
    const std::string bareKey = "arrangement." + uuid;
    const std::string portraitKey = bareKey + ".cover.portrait";
    const std::string landscapeKey = bareKey + ".cover.landscape";
    const FlowProfile base = profileOf(baseProfile);
    auto resolve = [](const FlowProfile& profile, const Json& suite, const std::vector<DA::Screen>& displays) {
        return resolvePlacementFixture(profile, suite, displays);
    };

    if (const auto p = resolve(base, {{portraitKey, leftRecord}}, {physical})) {
        r.push_back(p->usedSaved);
        r.push_back(p->displayID == 42);
        r.push_back(p->edge == "left");
        r.push_back(p->virtualBounds == Rect{-1600, 100, 400, 600});
        r.push_back(p->overlapStart == 100);
        r.push_back(p->overlapEnd == 700);
        r.push_back((400 - p->virtualBounds.minY()) / p->virtualBounds.height == 0.5);
    } else {
        r.push_back(false);
    }
    for (const char* side : {"left", "right", "top", "bottom"}) {
        Json copy = leftRecord;
        copy["edge"] = side;
        const auto p = resolve(base, {{portraitKey, copy}}, {physical});
        r.push_back(p && p->usedSaved && p->edge == side);
    }
    {
        Json right = leftRecord;
        right["edge"] = "right";
        const auto p = resolve(base, {{portraitKey, right}}, {physical, neighbor});
        r.push_back(p && !p->usedSaved && p->edge == "bottom");
    }
    {
        FlowProfile tall = base;
        tall.height = 2400;
        const auto p = resolve(tall, {{portraitKey, leftRecord}}, {physical});
        r.push_back(p && p->overlapStart == -100 && p->overlapEnd == 900 && p->virtualBounds.height == 1200);
    }
    {
        const auto p = resolve(base, {{bareKey, leftRecord}}, {physical});
        r.push_back(p && p->usedSaved);
    }
    {
        const auto p = resolve(base, {{portraitKey, missingRecord}, {bareKey, leftRecord}}, {physical});
        r.push_back(p && !p->usedSaved && p->edge == "right");
    }
    {
        const auto p = resolve(base, {{portraitKey, offsetRecord}}, {physical});
        r.push_back(p && p->virtualBounds.minX() == 0 && p->virtualBounds.minY() == 0);
    }
    r.push_back(!resolve(base, Json::object(), {}));
    {
        FlowProfile landscape = base;
        landscape.width = 1200;
        landscape.height = 800;
        landscape.orientation = 90;
        const auto p = resolve(landscape, {{landscapeKey, leftRecord}}, {physical});
        r.push_back(p && p->usedSaved);
    }
}

const std::string deviceA = "aaaa0000-0000-4000-8000-000000000001";
const std::string deviceB = "bbbb0000-0000-4000-8000-000000000002";

// Two devices, B hanging below A, A right of the main display; then with the other device's
// virtual display live, so that it may stand in beside this device.
void arrangementChecks(CheckResults& r) {
    const FlowProfile profileA{deviceA, "main", 2560, 1600, 200, 0};
    const FlowProfile profileB{deviceB, "inner", 1808, 2208, 200, 0};
    const auto mainDisplay = screen("main", 7, {0, 0, 3008, 800}, "main");
    const Json chainDefaults = {{"arrangement." + deviceA, record("main", "right", 0.0)},
                                {"arrangement." + deviceB, record("device:" + deviceA, "bottom", 0.0)}};

    const auto placementB = resolveArrangementFixture(profileB, chainDefaults, {mainDisplay}, {},
                                                      {{deviceA, {1280, 800}}});
    const auto placementA = resolveArrangementFixture(profileA, chainDefaults, {mainDisplay}, {},
                                                      {{deviceB, {904, 1104}}});
    const auto edgesB = neighbours(placementB);
    const auto edgesA = neighbours(placementA);
    const Rect frameA = placementA ? placementA->virtualBounds : Rect{};
    const Rect frameB = placementB ? placementB->virtualBounds : Rect{};

    r.push_back(placementB && placementB->virtualBounds == Rect{3008, 800, 904, 1104} && placementB->usedSaved);
    r.push_back(placementB && placementB->edge.empty() && placementB->displayID == 7);
    r.push_back(edgesB == std::vector<FlowNeighbourEdge>{{"top", 3008, 3912, deviceA, 0, {3008, 0, 1280, 800}}});
    r.push_back(gates(edgesB).empty());
    r.push_back(placementA && placementA->edge == "right" && edgesA.size() == 2 && edgesA[0].side == "left" &&
                !edgesA[0].deviceID &&
                edgesA[1] == FlowNeighbourEdge{"bottom", 3008, 3912, deviceB, 0, {3008, 800, 904, 1104}});

    r.push_back(FlowDeviceEdges::exitsPacket(frameA, edgesA) ==
                Bytes{0x12, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0xB4, 0xCC});
    r.push_back(FlowDeviceEdges::exitsPacket(frameA, {}) == Bytes{0x12, 0x00});
    const auto exitR = FlowDeviceEdges::exit(Bytes{0x88, 0x03, 0x3F, 0xFF}, frameA, edgesA);
    r.push_back(exitR && exitR->first.deviceID == deviceB && std::fabs(exitR->second.x - 3328) < 0.1 &&
                exitR->second.y == 800);
    {
        const auto entry = exitR ? FlowDeviceEdges::entry(exitR->second, frameB) : std::nullopt;
        r.push_back(entry && entry->first == 3 && std::fabs(entry->second - 0.35398230088495575) < 0.0001);
    }
    const auto exitS = FlowDeviceEdges::exit(Bytes{0x88, 0x02, 0x80, 0x00}, frameB, edgesB);
    r.push_back(exitS && exitS->first.deviceID == deviceA && std::fabs(exitS->second.x - 3460) < 0.1);
    {
        const auto entry = exitS ? FlowDeviceEdges::entry(exitS->second, frameA) : std::nullopt;
        r.push_back(entry && entry->first == 2);
    }
    r.push_back(!FlowDeviceEdges::exit(Bytes{0x88, 0x02, 0x00, 0x00}, frameA, edgesA));
    r.push_back(!FlowDeviceEdges::exit(Bytes{0x88, 0x04, 0x00, 0x00}, frameA, edgesA));
    r.push_back(!FlowDeviceEdges::exit(Bytes{0x88, 0x03, 0x00}, frameA, edgesA));
    {
        const auto e = FlowDeviceEdges::exit(Bytes{0x88, 0x00, 0x80, 0x00}, frameA, edgesA);
        r.push_back(e && !e->first.deviceID &&
                    FlowDeviceEdges::landing(e->second, e->first) == Point{3000, e->second.y});
    }
    r.push_back(exactly(edgesA.empty() ? std::nullopt : FlowDeviceEdges::gate(edgesA[0]), Edge::right, 0.0, 1.0));

    // The other device's virtual display live.
    const std::vector<DA::LiveDeviceDisplay> liveB{{deviceB, {3008, 0, 904, 1104}, 9}};
    const std::vector<DA::LiveDeviceDisplay> liveA{{deviceA, {3008, 446, 1280, 800}, 8}};
    const auto tallMainDisplay = screen("main", 7, {0, 0, 3008, 1692}, "main");
    const Json sideDefaults = {{"arrangement." + deviceA, record("main", "right", 0.0)},
                               {"arrangement." + deviceB, record("device:" + deviceA, "right", 0.0)}};
    const Json reversedDefaults = {{"arrangement." + deviceB, record("main", "right", 0.0)},
                                   {"arrangement." + deviceA, record("device:" + deviceB, "right", 0.0)}};
    const auto loneB = resolveArrangementFixture(profileB, chainDefaults, {mainDisplay}, {}, {});
    const auto withLiveB = resolveArrangementFixture(profileA, chainDefaults, {mainDisplay}, liveB, {});
    const auto sideBySide = resolveArrangementFixture(profileA, sideDefaults, {tallMainDisplay}, liveB, {});
    const auto reversedPlacement = resolveArrangementFixture(profileA, reversedDefaults, {tallMainDisplay}, liveB, {});
    const auto belowLiveA = resolveArrangementFixture(profileB, chainDefaults, {mainDisplay}, liveA, {});
    const auto edgesWithLiveB = neighbours(withLiveB);
    const auto edgesSideBySide = neighbours(sideBySide);
    const Rect sideFrame = sideBySide ? sideBySide->virtualBounds : Rect{};

    r.push_back(loneB && loneB->virtualBounds == Rect{3008, 0, 904, 1104} && loneB->edge == "right");
    r.push_back(withLiveB && withLiveB->virtualBounds == Rect{3008, 0, 1280, 800} && withLiveB->displayID == 7 &&
                withLiveB->edge == "right");
    r.push_back(edgesWithLiveB.size() == 2 && edgesWithLiveB[1].side == "bottom" && edgesWithLiveB[1].displayID == 9 &&
                edgesWithLiveB[1].physicalBounds() == Rect{3008, 0, 904, 1104});
    {
        const auto list = gates(edgesWithLiveB);
        r.push_back(list.size() == 2 && list[0].first == Edge::right && exactly(list[1], Edge::top, 0.0, 1.0));
    }
    r.push_back(sideBySide && sideBySide->virtualBounds == Rect{3008, 0, 1280, 800} && sideBySide->edge == "right" &&
                sideBySide->displayID == 7 && sideBySide->usedSaved);
    r.push_back(standIns(sideBySide) == std::vector<FlowStandIn>{{9, {4288, 0, 904, 1104}, {3008, 0, 904, 1104}}});
    r.push_back(edgesSideBySide.size() == 2 && edgesSideBySide[0].side == "left" && edgesSideBySide[0].displayID == 7 &&
                edgesSideBySide[0].offset == Offset{0, 0} &&
                edgesSideBySide[1] ==
                    FlowNeighbourEdge{"right", 0, 800, std::nullopt, 9, {4288, 0, 904, 1104}, {-1280, 0}});
    r.push_back(exactly(edgesSideBySide.empty() ? std::nullopt : FlowDeviceEdges::gate(edgesSideBySide[0]), Edge::right,
                        0.0, 800.0 / 1692));
    {
        const auto all = standIns(sideBySide);
        const auto list = all.empty() ? std::vector<FlowStandInGate>{}
                                      : FlowDeviceEdges::standInGates(all[0], screens(sideBySide));
        r.push_back(list.size() == 1 && list[0].displayID == 7 && list[0].bounds == Rect{0, 0, 3008, 1692} &&
                    list[0].edge == Edge::right && list[0].segment.lower == 0.0 &&
                    list[0].segment.upper == 1104.0 / 1692);
    }
    {
        const auto e = FlowDeviceEdges::exit(Bytes{0x88, 0x01, 0x80, 0x00}, sideFrame, edgesSideBySide);
        const Point landing = e ? FlowDeviceEdges::landing(e->second, e->first) : Point{0, 0};
        const Rect display9{3008, 0, 904, 1104};
        r.push_back(e && e->first.displayID == 9 && display9.contains(landing) && landing.x == 3016 &&
                    std::fabs(landing.y - 400) < 0.1);
    }
    {
        const auto second = edgesSideBySide.size() == 2 ? FlowDeviceEdges::gate(edgesSideBySide[1]) : std::nullopt;
        r.push_back(second && second->first == Edge::left &&
                    edgesSideBySide.back().physicalBounds() == Rect{3008, 0, 904, 1104} &&
                    second->second.lower == 0.0 && second->second.upper == 800.0 / 1104);
    }
    {
        const auto e = FlowDeviceEdges::exit(Bytes{0x88, 0x00, 0x80, 0x00}, sideFrame, edgesSideBySide);
        bool lands = false;
        if (e) {
            const Point landing = FlowDeviceEdges::landing(e->second, e->first);
            lands = landing.x == 3000 && landing.y == e->second.y;
        }
        r.push_back(e && e->first.displayID == 7 && lands);
    }
    r.push_back(reversedPlacement && reversedPlacement->virtualBounds == Rect{3912, 0, 1280, 800} &&
                reversedPlacement->displayID == 9 && reversedPlacement->edge == "right" &&
                standIns(reversedPlacement).empty());
    {
        const auto list = gates(neighbours(reversedPlacement));
        r.push_back(list.size() == 1 && exactly(list[0], Edge::right, 0.0, 800.0 / 1104));
    }
    r.push_back(belowLiveA && belowLiveA->virtualBounds == Rect{3008, 1246, 904, 1104} && belowLiveA->displayID == 8);
    {
        const auto list = gates(neighbours(belowLiveA));
        r.push_back(list.size() == 1 && list[0].first == Edge::bottom &&
                    std::fabs(list[0].second.upper - 0.70625) < 0.000000001);
    }
}

// The signing of pointer hand-overs between helpers.
void transferChecks(CheckResults& r) {
    Bytes first(32), second(32);
    for (int i = 0; i < 32; ++i) {
        first[i] = static_cast<std::uint8_t>(i + 1);
        second[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    Bytes longer = first;
    longer.push_back(0x42);
    r.push_back(!FlowTransferAuth::fromSecret(Bytes(32, 0)) && !FlowTransferAuth::fromSecret(Bytes(31, 0)) &&
                !FlowTransferAuth::fromSecret(longer));

    constexpr std::uint64_t T = 1793000000000;
    auto sender = FlowTransferAuth::fromSecret(first);
    auto receiver = FlowTransferAuth::fromSecret(first);
    auto stranger = FlowTransferAuth::fromSecret(second);
    if (!sender || !receiver || !stranger) {
        for (int i = 0; i < 17; ++i) r.push_back(false);
        return;
    }
    const std::uint64_t c1 = sender->nextCounter(T);
    const Bytes k1 = sender->sign(deviceB, 3328, 800, deviceA, c1);
    const Bytes k2 = stranger->sign(deviceB, 3328, 800, deviceA, c1);
    struct Try {
        std::string target;
        double x;
        std::string from;
        std::uint64_t counter;
        Bytes code;
        std::uint64_t now;
        bool accepted;
    };
    const std::vector<Try> tries = {
        {deviceB, 3328, deviceA, c1, k2, T, false},
        {deviceB, 3328, deviceA, c1, Bytes(32, 0), T, false},
        {deviceB, 3328, deviceA, c1, {}, T, false},
        {deviceA, 3328, deviceA, c1, k1, T, false},
        {deviceB, 3329, deviceA, c1, k1, T, false},
        {deviceB, 3328, "attacker", c1, k1, T, false},
        {deviceB, 3328, deviceA, c1 + 1, k1, T, false},
        {deviceB, 3328, deviceA, c1, k1, T + 20, true},
        {deviceB, 3328, deviceA, c1, k1, T + 40, false},
    };
    for (const auto& t : tries) r.push_back(receiver->accept(t.target, t.x, 800, t.from, t.counter, t.code, t.now) == t.accepted);

    const std::uint64_t c2 = sender->nextCounter(T - 1000);
    r.push_back(c2 == c1 + 1);
    const Bytes k3 = sender->sign(deviceB, 3400, 800, deviceA, c2);
    r.push_back(receiver->accept(deviceB, 3400, 800, deviceA, c2, k3, T + 50));
    const Bytes k4 = sender->sign(deviceB, 3400, 800, deviceA, c1 - 5);
    r.push_back(!receiver->accept(deviceB, 3400, 800, deviceA, c1 - 5, k4, T + 60));

    auto freshReceiver = FlowTransferAuth::fromSecret(first);
    auto direct = [&](const std::string& target, double x, double y, const std::string& from, std::uint64_t counter,
                      std::uint64_t now) {
        return freshReceiver->accept(target, x, y, from, counter, sender->sign(target, x, y, from, counter), now);
    };
    r.push_back(!direct(deviceB, 1, 2, deviceA, T, T + 5001));
    r.push_back(!direct(deviceB, 1, 2, deviceA, T + 9000, T));
    r.push_back(direct(deviceB, 1, 2, deviceA, T, T + 4999));
    r.push_back(direct(deviceA, 5, 6, deviceB, T - 10, T));

    r.push_back(FlowTransferAuth::message(upper(deviceB), 1, 2, deviceA, 3) ==
                FlowTransferAuth::message(deviceB, 1, 2, upper(deviceA), 3));
}

}  // namespace

CheckResults sharedArrangementChecks() {
    CheckResults r;
    buttonChecks(r);
    profileLeaseAndFocusChecks(r);
    placementChecks(r);
    arrangementChecks(r);
    transferChecks(r);
    const auto passed = std::count(r.begin(), r.end(), true);
    std::printf("Duzu shared placement/profile/keyboard lease checks: %ld/%zu\n", static_cast<long>(passed), r.size());
    std::fflush(stdout);
    return r;
}

}  // namespace tandril::flow
