#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/camera/protocol/CameraUSBProtocol.h"
#include "platform/common/BigEndian.h"

namespace tandril {
namespace camera_usb_protocol_test {

using Role = CameraControlRole;
using Message = CameraControlMessage;
using State = CameraControlState;
namespace Usb = CameraUSBProtocol;

const std::string request = "6f1c2b3a-4d5e-4f60-8a9b-0c1d2e3f4a5b";
const std::string session = "00112233-4455-6677-8899-aabbccddeeff";

CameraControlBinding binding(std::uint32_t generation = 7) {
    return CameraControlBinding(*Uuid::parse(request), *Uuid::parse(session), generation);
}

template <typename F>
std::string outcome(F&& action) {
    try {
        action();
        return "accepted";
    } catch (const CameraUSBError& error) {
        return std::string("usb ") + error.what();
    } catch (const CameraControlError& error) {
        return std::string("control ") + error.what();
    } catch (const CameraWireError& error) {
        return std::string("media ") + error.what();
    }
}

Bytes bootstrap(const std::string& json, std::uint8_t secretByte = 0x11, std::optional<std::uint32_t> length = {}) {
    Bytes out(32, secretByte);
    out.resize(36);
    storeBigEndian(out.data() + 32, length.value_or(static_cast<std::uint32_t>(json.size())));
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

std::string bindingJSON(const std::string& extra = "", const std::string& version = "1",
                        const std::string& generation = "7", const std::string& requestId = request) {
    return "{\"generation\":" + generation + ",\"requestId\":\"" + requestId + "\",\"sessionId\":\"" + session +
           "\",\"version\":" + version + extra + "}";
}

TEST(CameraUSBBootstrap, TheWriterAndReaderAgreeOnEveryRule) {
    const CameraUSBBootstrap good{crypto::SecretBytes(Bytes(32, 0x42)), binding()};
    const auto bytes = good.encoded();
    const ByteView view = bytes.view();
    EXPECT_EQ(asString(view.subspan(36)), bindingJSON());
    const auto read = Usb::decodeBootstrap(view);
    EXPECT_EQ(read.binding, binding());
    EXPECT_EQ(read.secret, good.secret);

    for (const std::size_t size : {31u, 33u})
        EXPECT_EQ(outcome([&] { (void)CameraUSBBootstrap{crypto::SecretBytes(Bytes(size, 1)), binding()}.encoded(); }),
                  "usb invalid");
    EXPECT_EQ(outcome([&] { (void)CameraUSBBootstrap{crypto::SecretBytes(Bytes(32, 0)), binding()}.encoded(); }),
              "usb invalid");

    std::string padded = bindingJSON();
    padded.insert(1, std::string(2048 - padded.size(), ' '));
    Bytes cutShort = bootstrap(bindingJSON(), 0x11, 100);
    cutShort.resize(36 + 99, ' ');
    Bytes overLong = bootstrap(bindingJSON(), 0x11, 100);
    overLong.resize(36 + 101, ' ');
    struct Case {
        const char* name;
        Bytes bytes;
        const char* result;
    } cases[] = {
        {"a 2084-byte record", bootstrap(padded), "accepted"},
        {"a 2085-byte record", bootstrap(" " + padded), "usb invalid"},
        {"a zero secret", bootstrap(bindingJSON(), 0), "usb invalid"},
        {"99 bytes after a length of 100", cutShort, "usb invalid"},
        {"101 bytes after a length of 100", overLong, "usb invalid"},
        {"a length of 0", bootstrap("", 0x11, 0), "usb invalid"},
        {"a length of 2049", bootstrap(std::string(2049, ' '), 0x11), "usb invalid"},
        {"an extra key", bootstrap(bindingJSON(",\"x\":1")), "usb invalid"},
        {"a missing key", bootstrap("{\"generation\":7,\"requestId\":\"" + request + "\",\"version\":1}"), "usb invalid"},
        {"version 2", bootstrap(bindingJSON("", "2")), "usb invalid"},
        {"version as text", bootstrap(bindingJSON("", "\"1\"")), "usb invalid"},
        {"generation 0", bootstrap(bindingJSON("", "1", "0")), "usb invalid"},
        {"generation 2^32", bootstrap(bindingJSON("", "1", "4294967296")), "usb invalid"},
        {"an upper-case identifier", bootstrap(bindingJSON("", "1", "7", "6F1C2B3A-4D5E-4F60-8A9B-0C1D2E3F4A5B")),
         "control invalid"},
        {"an identifier without hyphens", bootstrap(bindingJSON("", "1", "7", "6f1c2b3a4d5e4f608a9b0c1d2e3f4a5b")),
         "control invalid"},
        {"the zero identifier", bootstrap(bindingJSON("", "1", "7", "00000000-0000-0000-0000-000000000000")),
         "control invalid"},
        {"a duplicate key", bootstrap(bindingJSON(",\"version\":1")), "control invalid"},
        {"not UTF-8", bootstrap("{\"\xFF\":1}"), "usb invalid"},
        {"not an object", bootstrap("[1]"), "usb invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome([&] { (void)Usb::decodeBootstrap(c.bytes); }), c.result) << c.name;
    // Four keys, each of the binding's in turn named otherwise.
    for (const std::string key : {"\"generation\"", "\"requestId\"", "\"sessionId\"", "\"version\""}) {
        std::string renamed = bindingJSON();
        renamed.replace(renamed.find(key), key.size(), "\"x\"");
        EXPECT_EQ(outcome([&] { (void)Usb::decodeBootstrap(bootstrap(renamed)); }), "usb invalid") << renamed;
    }
}

TEST(CameraUSBProtocol, FrameLengthsAndEnvelopesAreHeldToTheirSender) {
    struct Length {
        std::uint64_t length;
        Role sender;
        bool accepted;
    } lengths[] = {{28, Role::mac, false},        {28, Role::android, false},      {29, Role::mac, true},
                   {2076, Role::mac, true},       {2077, Role::mac, false},        {2'097'180, Role::android, true},
                   {2'097'181, Role::android, false}};
    for (const auto& l : lengths)
        EXPECT_EQ(outcome([&] { Usb::validateEncryptedBodyLength(l.length, l.sender); }) == "accepted", l.accepted)
            << l.length;

    const Bytes status = CameraUSBRecord{Message{Message::Status{binding(), State::connecting, 0}}}.encoded(Role::mac);
    Bytes paddedControl{2};
    std::string json(reinterpret_cast<const char*>(status.data()) + 1, status.size() - 1);
    json.insert(1, std::string(2048 - json.size(), ' '));
    paddedControl.insert(paddedControl.end(), json.begin(), json.end());
    Bytes tooLong = paddedControl;
    tooLong.insert(tooLong.begin() + 2, ' ');
    const std::string ready = "{\"generation\":7,\"requestId\":\"" + request + "\",\"sessionId\":\"" + session +
                              "\",\"type\":\"camera-ready\"}";
    Bytes readyEnvelope(1, 2);
    for (const char c : ready) readyEnvelope.push_back(static_cast<std::uint8_t>(c));
    CameraPacket hello{cameraSessionID(binding().sessionBytes(), 7), 0, CameraHello{}};
    Bytes media{1};
    const Bytes packet = encodeCameraPacket(hello);
    media.insert(media.end(), packet.begin(), packet.end());
    struct Case {
        const char* name;
        Bytes envelope;
        Role sender;
        const char* result;
    } cases[] = {
        {"empty", {}, Role::android, "usb invalid"},
        {"kind 0", {0, 1}, Role::android, "usb invalid"},
        {"kind 3", {3, 1}, Role::android, "usb invalid"},
        {"media from the phone", media, Role::android, "accepted"},
        {"media from the computer", media, Role::mac, "usb invalid"},
        {"a 2049-byte control envelope", paddedControl, Role::mac, "accepted"},
        {"a 2050-byte control envelope", tooLong, Role::mac, "usb invalid"},
        {"control that is not UTF-8", {2, '{', 0xFF, '}'}, Role::mac, "usb invalid"},
        {"camera-ready on the lane", readyEnvelope, Role::android, "usb invalid"},
        {"a bad packet", {1, 'Q'}, Role::android, "media packet bounds"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { (void)Usb::decodeEnvelope(c.envelope, c.sender); }), c.result) << c.name;

    EXPECT_EQ(outcome([&] { (void)CameraUSBRecord{hello}.encoded(Role::mac); }), "usb invalid");
    EXPECT_EQ(outcome([&] { (void)CameraUSBRecord{Message{Message::Prepare{binding()}}}.encoded(Role::mac); }),
              "usb invalid");
    EXPECT_EQ(outcome([&] {
                  (void)CameraUSBRecord{Message{Message::Start{binding(), 4000, crypto::SecretBytes(Bytes(32, 1))}}}
                      .encoded(Role::mac);
              }),
              "usb invalid");
}

Bytes control(const Message& message, Role sender) { return CameraUSBRecord{message}.encoded(sender); }
Bytes capabilities(Role sender, std::optional<std::int64_t> revision = {}) {
    return control(Message{Message::Capabilities{revision}}, sender);
}
Bytes status(State state, Role sender, std::uint32_t generation = 7, std::uint8_t code = 0) {
    return control(Message{Message::Status{binding(generation), state, code}}, sender);
}

// One session's record order, with the phone's media packets of that session.
struct Lane {
    CameraUSBRecordOrder order{binding()};
    CameraSessionID media = cameraSessionID(binding().sessionBytes(), 7);

    Bytes packet(std::uint64_t ordinal, CameraPacketBody body) const {
        return CameraUSBRecord{CameraPacket{media, ordinal, std::move(body)}}.encoded(Role::android);
    }
    std::string observe(const Bytes& envelope, Role from) {
        std::string result;
        const auto text = outcome([&] {
            result = order.observe(envelope, from) == CameraUSBDisposition::accepted ? "accepted" : "ignored";
        });
        return text == "accepted" ? result : text;
    }
    void exchange() {
        ASSERT_EQ(observe(capabilities(Role::mac), Role::mac), "accepted");
        ASSERT_EQ(observe(capabilities(Role::android, 4), Role::android), "accepted");
    }
};

TEST(CameraUSBRecordOrder, EachSideSpeaksFirstWithItsCapabilitiesAndOnceMoreOnlyToAddARevision) {
    Lane lane;
    auto& order = lane.order;
    auto observe = [&](const Bytes& envelope, Role from) { return lane.observe(envelope, from); };
    EXPECT_EQ(observe(capabilities(Role::mac), Role::mac), "accepted");
    EXPECT_EQ(observe(capabilities(Role::mac, 3), Role::mac), "accepted");
    EXPECT_EQ(observe(capabilities(Role::mac, 3), Role::mac), "ignored");
    EXPECT_EQ(order.revision(Role::mac), 3);
    EXPECT_EQ(observe(capabilities(Role::android, 5), Role::android), "accepted");
    EXPECT_EQ(observe(capabilities(Role::android, 6), Role::android), "ignored");
    EXPECT_EQ(order.revision(Role::android), 5);
    EXPECT_TRUE(order.capabilitiesExchanged());

    struct Case {
        const char* name;
        std::function<std::string(Lane&)> step;
        const char* result;
        bool closed;
    } cases[] = {
        {"a status first", [](Lane& o) { return o.observe(status(State::connecting, Role::android), Role::android); },
         "usb invalid", true},
        {"media before the computer spoke",
         [](Lane& o) {
             o.observe(capabilities(Role::android), Role::android);
             return o.observe(o.packet(0, CameraHello{}), Role::android);
         },
         "usb invalid", true},
        {"ready to start before the computer spoke",
         [](Lane& o) {
             o.observe(capabilities(Role::android), Role::android);
             return o.observe(status(State::readyToStart, Role::android), Role::android);
         },
         "usb invalid", true},
        {"connecting before the computer spoke",
         [](Lane& o) {
             o.observe(capabilities(Role::android), Role::android);
             return o.observe(status(State::connecting, Role::android), Role::android);
         },
         "accepted", false},
        {"a switch before the exchange",
         [](Lane& o) {
             o.observe(capabilities(Role::mac), Role::mac);
             return o.observe(control(Message{Message::SwitchCamera{binding()}}, Role::mac), Role::mac);
         },
         "usb invalid", true},
        {"a status of another session",
         [](Lane& o) {
             o.exchange();
             return o.observe(status(State::stopped, Role::android, 8), Role::android);
         },
         "ignored", false},
        {"a final status",
         [](Lane& o) {
             o.exchange();
             return o.observe(status(State::error, Role::android, 7, 5), Role::android);
         },
         "accepted", true},
        {"a cancel",
         [](Lane& o) {
             o.exchange();
             return o.observe(control(Message{Message::Cancel{binding(), 2}}, Role::android), Role::android);
         },
         "accepted", true},
        {"a whole stream",
         [](Lane& o) {
             o.exchange();
             for (const auto& r : {o.packet(0, CameraHello{}), o.packet(1, CameraConfig{{0x67, 1}, {0x68, 1}}),
                                   o.packet(2, CameraAccessUnit{5, true, {{0x65, 1}}})})
                 if (o.observe(r, Role::android) != "accepted") return std::string("refused");
             return o.observe(o.packet(3, CameraEnd{1}), Role::android);
         },
         "accepted", true},
        {"a packet out of order",
         [](Lane& o) {
             o.exchange();
             return o.observe(o.packet(1, CameraHello{}), Role::android);
         },
         "media stale session or ordinal", true},
    };
    for (const auto& c : cases) {
        Lane fresh;
        EXPECT_EQ(c.step(fresh), c.result) << c.name;
        EXPECT_EQ(fresh.order.closed(), c.closed) << c.name;
        if (c.closed) {
            EXPECT_EQ(fresh.observe(capabilities(Role::mac), Role::mac), "usb closed") << c.name;
        }
    }
}

TEST(CameraUSBRecordOrder, ThePhoneMayNotSwitchCameras) {
    Lane lane;
    lane.exchange();
    const std::string json = "{\"generation\":7,\"requestId\":\"" + request + "\",\"sessionId\":\"" + session +
                             "\",\"type\":\"camera-switch\"}";
    Bytes envelope{2};
    envelope.insert(envelope.end(), json.begin(), json.end());
    EXPECT_EQ(lane.observe(envelope, Role::android), "control invalid");
    EXPECT_TRUE(lane.order.closed());
}

}  // namespace camera_usb_protocol_test
}  // namespace tandril
