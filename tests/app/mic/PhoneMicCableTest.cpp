#include <gtest/gtest.h>

#include "app/mic/PhoneMicCable.h"
#include "platform/net/Socket.h"

namespace tandril {
namespace {

using namespace PhoneMicCable;
using PhoneMicWire::Permission;
using PhoneMicWire::Reason;

Bytes header(std::uint8_t state, std::uint8_t on, std::uint8_t permission, std::uint8_t ready, std::uint8_t length) {
    Bytes out(statusMagic.begin(), statusMagic.end());
    for (const std::uint8_t byte : {state, on, permission, ready, length}) out.push_back(byte);
    return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(PhoneMicCable, RequestRecords) {
    EXPECT_EQ(switchRequest(true), text(std::string("QVUMIC01\x03\x01", 10)));
    EXPECT_EQ(switchRequest(false).back(), 0x00);
    EXPECT_EQ(query(), text("QVUMIC01\x02"));
    const Bytes record = start(Bytes(32, 0x5A));
    EXPECT_EQ(record.size(), 41u);
    EXPECT_EQ(record[8], 0x01);
    EXPECT_EQ(record[40], 0x5A);
}

TEST(PhoneMicCable, StatusRecordsParseOnlyWhenEveryByteIsValid) {
    struct Case {
        const char* name;
        Bytes head;
        Bytes reason;
        std::optional<Status> parsed;
    };
    const std::vector<Case> cases = {
        {"refused needs a reason", header(3, 0, 1, 0, 0), {}, std::nullopt},
        {"refused busy", header(3, 1, 1, 1, 4), text("busy"), Status{3, {true, Permission::granted, true}, Reason::busy}},
        {"started keeps a known reason", header(1, 0, 2, 0, 3), text("off"), Status{1, {false, Permission::ask, false}, Reason::off}},
        {"unknown reason dropped", header(2, 0, 3, 0, 5), text("sleep"), Status{2, {false, Permission::blocked, false}, std::nullopt}},
        {"refused with unknown reason", header(3, 0, 1, 0, 5), text("sleep"), std::nullopt},
        {"invalid UTF-8 names nothing", header(2, 1, 1, 1, 2), Bytes{0xC3, 0x28}, Status{2, {true, Permission::granted, true}, std::nullopt}},
        {"switch 2", header(2, 2, 1, 0, 0), {}, std::nullopt},
        {"ready 2", header(2, 0, 1, 2, 0), {}, std::nullopt},
        {"permission 0", header(2, 0, 0, 0, 0), {}, std::nullopt},
        {"permission 4", header(2, 0, 4, 0, 0), {}, std::nullopt},
        {"state 0", header(0, 0, 1, 0, 0), {}, std::nullopt},
        {"state 4", header(4, 0, 1, 0, 0), {}, std::nullopt},
        {"reason shorter than said", header(2, 0, 1, 0, 5), text("busy"), std::nullopt},
        {"short head", Bytes(12, 0), {}, std::nullopt},
        {"other magic", text("QVMICST2\x02\x00\x01\x00\x00"), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.head, c.reason), c.parsed);
    }
}

struct LaneRig {
    net::Fd phone, mac;
    LaneRig() {
        auto [a, b] = net::socketPair();
        phone = std::move(a);
        mac = std::move(b);
    }
    void send(const Bytes& bytes) { ASSERT_EQ(net::writeAll(phone, bytes, uptimeNow() + 5), net::IoStatus::ok); }
};

TEST(PhoneMicCable, StatusIsReadFromTheLaneWithinItsDeadline) {
    {
        LaneRig rig;
        Bytes record = header(2, 0, 1, 1, 3);
        record.insert(record.end(), {'o', 'f', 'f'});
        rig.send(record);
        EXPECT_EQ(readStatus(rig.mac.get(), uptimeNow() + 5), (Status{2, {false, Permission::granted, true}, Reason::off}));
    }
    struct Case {
        const char* name;
        Bytes sent;
        bool closePhone;
        CameraSocketFailure failure;
    };
    Bytes shortReason = header(2, 0, 1, 1, 5);
    shortReason.insert(shortReason.end(), {'b', 'u', 's', 'y'});
    for (const Case& c : {Case{"reason cut short", shortReason, false, CameraSocketFailure::timeout},
                          Case{"bad record", header(3, 0, 1, 0, 0), false, CameraSocketFailure::invalidFrame},
                          Case{"phone hangs up", header(2, 0, 1, 0, 2), true, CameraSocketFailure::transport}}) {
        SCOPED_TRACE(c.name);
        LaneRig rig;
        rig.send(c.sent);
        if (c.closePhone) rig.phone.reset();
        try {
            readStatus(rig.mac.get(), uptimeNow() + 0.3);
            ADD_FAILURE() << "read a status";
        } catch (const CameraSocketError& error) {
            EXPECT_EQ(error.failure(), c.failure);
        }
    }
    // A stop request ends the wait within a poll slice, long before the deadline.
    LaneRig rig;
    const auto started = uptimeNow();
    try {
        readStatus(rig.mac.get(), uptimeNow() + 30, [] { return true; });
        ADD_FAILURE() << "read a status";
    } catch (const CameraSocketError& error) {
        EXPECT_EQ(error.failure(), CameraSocketFailure::transport);
    }
    EXPECT_LT(uptimeNow() - started, 5);
}

}  // namespace
}  // namespace tandril
