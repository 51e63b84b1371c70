#include <gtest/gtest.h>

#include <memory>

#include "app/sessions/DeviceSessionOwner.h"
#include "app/sessions/SessionTable.h"

namespace tandril {
namespace device_session_owner_test {

using Owner = DeviceSessionOwner;
const std::string kId(32, 'a');
const std::string kCable = "usb:" + kId;

Owner::Reservation reserved(const Owner::Answer& answer) {
    const auto* r = std::get_if<Owner::Reserved>(&answer);
    EXPECT_NE(r, nullptr);
    return r ? r->reservation : Owner::Reservation{};
}

// The cable route and the fingerprint "fp" are one device.
Owner sameDevice() {
    return Owner([](const std::string& route) { return route == kCable || route == "fp" ? std::string("dev") : route; });
}

TEST(DeviceSessionOwner, CableRoutesNeedExactlyOneMatchingCandidate) {
    struct Case {
        std::string route;
        int mode;
        std::optional<std::vector<std::string>> candidates;
        Owner::Answer expected;
    };
    const std::vector<std::string> one{kId, "b"};
    const Case cases[] = {
        {"usb:" + std::string(31, 'a'), 1, std::vector<std::string>{std::string(31, 'a')},
         Owner::Refuse{SessionCause::unreachable}},
        {kCable, 2, std::vector<std::string>{"b"}, Owner::Refuse{SessionCause::unreachable}},
        {kCable, 2, std::vector<std::string>{kId, kId}, Owner::Refuse{SessionCause::unreachable}},
        {kCable, 3, std::nullopt, Owner::Refuse{SessionCause::unreachable}},
        {kCable, 4, one, Owner::Refuse{SessionCause::unknown}},
        {kCable, 0, std::nullopt, Owner::Refuse{SessionCause::unknown}},
    };
    for (const auto& c : cases) {
        Owner owner;
        EXPECT_EQ(owner.reserve(c.route, c.mode, false, c.candidates), c.expected) << c.route << " " << c.mode;
        EXPECT_TRUE(owner.reservations().empty());
    }
    Owner owner;
    for (int mode : {1, 2, 3}) {
        Owner fresh;
        EXPECT_TRUE(std::holds_alternative<Owner::Reserved>(fresh.reserve(kCable, mode, false, one)));
    }
    EXPECT_EQ(Owner::cableRefusal({}, std::nullopt, 1), "Select one connected Android USB device.");
}

TEST(DeviceSessionOwner, OneDeviceOneSession) {
    auto owner = sameDevice();
    const std::vector<std::string> candidates{kId};
    const auto flow = reserved(owner.reserve(kCable, 3, false, candidates));
    EXPECT_EQ(flow.order, 1);
    EXPECT_EQ(flow.device, "dev");
    EXPECT_EQ(owner.reserve("fp", 3, false, std::nullopt), Owner::Answer(Owner::AlreadyRunning{kCable}));
    EXPECT_EQ(owner.reserve("fp", 3, true, std::nullopt), Owner::Answer(Owner::SwitchFrom{kCable}));
    EXPECT_EQ(owner.reserve("fp", 1, false, std::nullopt), Owner::Answer(Owner::SwitchFrom{kCable}));
    EXPECT_EQ(owner.reserve("fp", 1, true, std::nullopt), Owner::Answer(Owner::SwitchFrom{kCable}));
    EXPECT_EQ(owner.reserve(kCable, 3, false, candidates), Owner::Answer(Owner::AlreadyRunning{kCable}));
    EXPECT_EQ(owner.reserve(kCable, 1, false, candidates), Owner::Answer(Owner::SwitchFrom{kCable}));
    EXPECT_EQ(owner.reserve("fp", 4, false, std::nullopt), Owner::Answer(Owner::Refuse{SessionCause::deviceBusy}));
    EXPECT_EQ(owner.routes("fp"), std::vector<std::string>{kCable});
    EXPECT_TRUE(owner.busy("fp"));
    EXPECT_FALSE(owner.busy("elsewhere"));
    EXPECT_EQ(owner.reservations().size(), 1u);

    owner.release(flow.token, SessionEnd(SessionCause::stoppedOnMac));
    const auto remote = reserved(owner.reserve("fp", 4, false, std::nullopt));
    EXPECT_EQ(remote.order, 2);
    EXPECT_EQ(owner.reserve("fp", 4, false, std::nullopt), Owner::Answer(Owner::AlreadyRunning{"fp"}));
    EXPECT_EQ(owner.reserve("fp", 1, false, std::nullopt), Owner::Answer(Owner::Refuse{SessionCause::deviceBusy}));
    EXPECT_EQ(owner.reserve(kCable, 1, false, candidates), Owner::Answer(Owner::Refuse{SessionCause::deviceBusy}));
}

TEST(DeviceSessionOwner, OutcomesPerDevice) {
    auto owner = sameDevice();
    const auto r = reserved(owner.reserve("fp", 1, false, std::nullopt));
    const auto outcome = owner.release(r.token, SessionEnd(SessionCause::wifiLost), "req");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (SessionOutcome{"dev", "fp", 1, SessionEnd(SessionCause::wifiLost), "req"}));
    EXPECT_EQ(owner.outcome(kCable), outcome);  // the other route of the device sees it
    EXPECT_EQ(owner.release(r.token, SessionEnd(SessionCause::unknown)), std::nullopt);  // second release: harmless
    EXPECT_EQ(owner.outcome("fp"), outcome);

    EXPECT_TRUE(std::holds_alternative<Owner::Refuse>(owner.reserve(kCable, 4, false, std::vector<std::string>{kId})));
    EXPECT_EQ(owner.outcome("fp"), outcome);  // a refusal answer keeps it
    const auto again = reserved(owner.reserve("fp", 1, false, std::nullopt));
    EXPECT_EQ(owner.outcome("fp"), std::nullopt);  // a new reservation clears it

    EXPECT_EQ(owner.refused("fp", 1, SessionEnd(SessionCause::stoppedOnMac)), std::nullopt);
    EXPECT_TRUE(owner.refused("fp", 2, SessionEnd(SessionCause::screenRecording)));
    EXPECT_EQ(owner.release(again.token, SessionEnd(SessionCause::stoppedOnAndroid)), std::nullopt);
    EXPECT_EQ(owner.outcome("fp"), std::nullopt);  // an end without a problem clears it
    owner.refused("fp", 2, SessionEnd(SessionCause::screenRecording));
    owner.dismissOutcome(kCable);
    EXPECT_EQ(owner.outcome("fp"), std::nullopt);
}

TEST(DeviceSessionOwner, RequestAdmission) {
    Owner owner;
    struct Case {
        int now, sent;
        Owner::RequestAdmission expected;
    };
    const Case cases[] = {
        {5, 65530, Owner::AnswerRequest{}}, {200, 99, Owner::Stale{101}}, {200, 100, Owner::AnswerRequest{}},
        {0, 600, Owner::AnswerRequest{}},   {0, 601, Owner::Stale{64935}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(owner.admitRequest(std::nullopt, c.sent, c.now, 0), c.expected) << c.now << " " << c.sent;

    EXPECT_EQ(owner.admitRequest("abcd0001", 99, 200, 10), Owner::RequestAdmission(Owner::Stale{101}));
    EXPECT_EQ(owner.admitRequest("abcd0001", std::nullopt, 0, 10), Owner::RequestAdmission(Owner::AnswerRequest{}));
    EXPECT_EQ(owner.admitRequest("abcd0001", std::nullopt, 0, 69.9), Owner::RequestAdmission(Owner::Duplicate{}));
    EXPECT_EQ(owner.admitRequest("abcd0001", std::nullopt, 0, 70), Owner::RequestAdmission(Owner::AnswerRequest{}));
    owner.tapUnanswered("abcd0001");
    EXPECT_EQ(owner.admitRequest("abcd0001", std::nullopt, 0, 71), Owner::RequestAdmission(Owner::AnswerRequest{}));

    EXPECT_EQ(Owner::wallClockTenths(6553.5), 65535);
    EXPECT_EQ(Owner::wallClockTenths(6553.75), 1);
    EXPECT_EQ(Owner::wallClockTenths(1.25), 12);
    EXPECT_EQ(Owner::wallClockTenths(1.0), 10);
    EXPECT_EQ(Owner::wallClockTenths(-0.1), 65535);
    EXPECT_LT(Owner::wallClockTenths(1e300), 65536);  // far-off dates stay defined
    const auto now = Owner::wallClockTenths();
    EXPECT_TRUE(now >= 0 && now < 65536);
}

TEST(DeviceSessionOwner, StartWatchdogsUnderReservations) {
    Owner owner;
    const auto a = reserved(owner.reserve("a", 1, false, std::nullopt));
    const auto b = reserved(owner.reserve("b", 1, false, std::nullopt));
    EXPECT_EQ(owner.nextStartDeadline(), std::nullopt);
    owner.watch(b, StartWatchdog::Route::wifi, false, 100);
    owner.watch(a, StartWatchdog::Route::wifi, false, 101);
    EXPECT_EQ(owner.nextStartDeadline(), 115);
    auto expired = owner.expiredStarts(120);
    ASSERT_EQ(expired.size(), 2u);
    EXPECT_EQ(expired[0].first, a);  // issue order
    EXPECT_EQ(expired[1].second, SessionCause::macHelperFailed);
    EXPECT_TRUE(owner.expiredStarts(120).empty());
    EXPECT_EQ(owner.reservations().size(), 2u);

    owner.watch(a, StartWatchdog::Route::wifi, false, 200);
    owner.reach(a.token, StartWatchdog::Milestone::authenticated, 201);
    EXPECT_EQ(owner.nextStartDeadline(), std::nullopt);
    owner.reach("missing", StartWatchdog::Milestone::startSent, 1);
    owner.androidWaits("missing", true, 1);

    owner.watch(a, StartWatchdog::Route::wifi, false, 300);
    owner.release(a.token, SessionEnd(SessionCause::stoppedOnMac));
    EXPECT_TRUE(owner.watchdogs().empty());
    owner.watch(a, StartWatchdog::Route::wifi, false, 300);  // no longer held
    EXPECT_TRUE(owner.watchdogs().empty());
}

TEST(DeviceSessionOwner, RekeyNamesTheLaterReservations) {
    bool merged = false;
    Owner owner([&](const std::string& route) { return merged ? std::string("dev") : route; });
    const auto wifi = reserved(owner.reserve("fp", 1, false, std::nullopt));
    const auto cable = reserved(owner.reserve(kCable, 3, false, std::vector<std::string>{kId}));
    const auto third = reserved(owner.reserve("fp2", 2, false, std::nullopt));
    EXPECT_EQ(third.order, 3);
    merged = true;
    const auto duplicates = owner.rekey();
    ASSERT_EQ(duplicates.size(), 2u);
    EXPECT_EQ(duplicates[0].route, kCable);
    EXPECT_EQ(duplicates[1].route, "fp2");
    EXPECT_FALSE(owner.holds(wifi));  // its device key changed
    EXPECT_EQ(owner.reserve("other", 1, false, std::nullopt), Owner::Answer(Owner::AlreadyRunning{"fp"}));
    (void)cable;
}

TEST(SessionTable, InsertOnlyUnderAHeldReservation) {
    bool merged = false;
    Owner owner([&](const std::string& route) { return merged ? std::string("dev") : route; });
    const auto r = reserved(owner.reserve(kCable, 1, false, std::vector<std::string>{kId}));
    const auto other = reserved(owner.reserve("fp", 1, false, std::nullopt));
    SessionTable<std::shared_ptr<int>> table("usb:");
    auto first = std::make_shared<int>(1), second = std::make_shared<int>(2);
    EXPECT_TRUE(table.insert(first, kId, r, owner));
    EXPECT_TRUE(table.insert(second, kId, r, owner));
    EXPECT_EQ(table[kId], second);
    EXPECT_EQ(table.token(kId), r.token);
    EXPECT_FALSE(table.insert(first, kId, other, owner));     // another route
    EXPECT_FALSE(table.insert(first, "fp", other, owner));    // "usb:fp" is not its route
    merged = true;
    owner.rekey();
    EXPECT_FALSE(table.insert(first, kId, r, owner));  // a stale copy
    EXPECT_EQ(table[kId], second);
    EXPECT_EQ(table.count(), 1u);
    EXPECT_EQ(table.removeValue(kId), second);
    EXPECT_TRUE(table.isEmpty());
    EXPECT_EQ(table.token(kId), std::nullopt);

    Owner plain;
    const auto held = reserved(plain.reserve("fp", 1, false, std::nullopt));
    SessionTable<std::shared_ptr<int>> wifiTable;
    plain.release(held.token, SessionEnd(SessionCause::stoppedOnMac));
    EXPECT_FALSE(wifiTable.insert(first, "fp", held, plain));  // released
}

}  // namespace device_session_owner_test
}  // namespace tandril
