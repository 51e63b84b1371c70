#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/camera/protocol/CameraPacketCodec.h"

namespace tandril {
namespace camera_packet_codec_test {

CameraSessionID session(std::uint32_t generation = 1) {
    Bytes bytes(16);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return cameraSessionID(bytes, generation);
}

CameraPacket packet(std::uint64_t ordinal, CameraPacketBody body, CameraSessionID id = session()) {
    return CameraPacket{id, ordinal, std::move(body)};
}

CameraAccessUnit unit(std::uint64_t pts, bool idr) { return CameraAccessUnit{pts, idr, {Bytes{std::uint8_t(idr ? 0x65 : 0x41), 0x88}}}; }
CameraConfig config() { return CameraConfig{Bytes{0x67, 0x42, 0x00, 0x1F}, Bytes{0x68, 0xCE}}; }

std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const CameraWireError& error) {
        return error.what();
    }
    return "accepted";
}

std::string decodeRefusal(const Bytes& bytes) {
    return refusal([&] { (void)decodeCameraPacket(bytes); });
}

// A header of the given type with the test session and ordinal 0, then the body bytes.
Bytes raw(std::uint8_t type, const Bytes& body) {
    Bytes out{'Q', 'V', 'C', 'A', 'M', '1', type, 0, 0, 0, 0, 1};
    for (std::uint8_t i = 0; i < 16; ++i) out.push_back(i);
    out.insert(out.end(), {0, 0, 0, 0});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(CameraPacketCodec, AnEndPacketHasTheDocumentedBytesAndEveryBodyReadsBack) {
    const Bytes end = encodeCameraPacket(packet(7, CameraEnd{2}));
    const Bytes expected{'Q', 'V', 'C', 'A', 'M', '1', 0x04, 0x00, 0, 0, 0, 1, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                         0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0, 0, 0, 7, 0x00, 0x02};
    EXPECT_EQ(end, expected);

    const CameraPacketBody bodies[] = {CameraHello{90, true}, config(), unit(1000, true), CameraEnd{5},
                                       CameraErrorReport{1}, CameraOrientation{270, false}};
    const std::size_t sizes[] = {41, 0, 0, 34, 34, 35};
    for (std::size_t i = 0; i < std::size(bodies); ++i) {
        SCOPED_TRACE(i);
        const CameraPacket written = packet(i, bodies[i]);
        const Bytes bytes = encodeCameraPacket(written);
        if (sizes[i] != 0) {
            EXPECT_EQ(bytes.size(), sizes[i]);
        }
        const CameraPacket read = decodeCameraPacket(bytes);
        EXPECT_EQ(read.session, written.session);
        EXPECT_EQ(read.ordinal, written.ordinal);
        EXPECT_EQ(read.body.index(), written.body.index());
    }
    // A hello's and an orientation's turn and mirroring read back as written, each way.
    for (const bool mirrored : {false, true}) {
        const auto hello = std::get<CameraHello>(decodeCameraPacket(encodeCameraPacket(packet(0, CameraHello{180, mirrored}))).body);
        EXPECT_EQ(hello.rotation, 180);
        EXPECT_EQ(hello.mirrored, mirrored);
        const CameraOrientation turned{90, mirrored};
        EXPECT_EQ(std::get<CameraOrientation>(decodeCameraPacket(encodeCameraPacket(packet(1, turned))).body), turned);
    }
    const auto au = std::get<CameraAccessUnit>(decodeCameraPacket(encodeCameraPacket(packet(0, unit(42, false)))).body);
    EXPECT_EQ(au.ptsUs, 42u);
    EXPECT_FALSE(au.idr);
    EXPECT_EQ(au.nals, (std::vector<Bytes>{Bytes{0x41, 0x88}}));
}

TEST(CameraPacketCodec, TheReaderRefusesEachFaultWithItsReason) {
    const Bytes hello{1, 0x05, 0x00, 0x02, 0xD0, 30, 0, 0, 0};
    auto withByte = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    auto au = [](std::uint64_t pts, std::uint8_t idr, std::vector<Bytes> nals, std::uint16_t count) {
        Bytes body;
        for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(pts >> shift));
        body.push_back(idr);
        body.push_back(static_cast<std::uint8_t>(count >> 8));
        body.push_back(static_cast<std::uint8_t>(count));
        for (const auto& nal : nals) {
            const auto n = static_cast<std::uint32_t>(nal.size());
            body.insert(body.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
            body.insert(body.end(), nal.begin(), nal.end());
        }
        return raw(3, body);
    };
    Bytes zeroSession = raw(4, {0, 1});
    std::fill(zeroSession.begin() + 12, zeroSession.begin() + 28, 0);
    Bytes longLength = au(1, 1, {}, 1);
    longLength.insert(longLength.end(), {0x00, 0x2D, 0xC6, 0xC0});  // 3,000,000
    Bytes shortNal = au(1, 1, {}, 1);
    shortNal.insert(shortNal.end(), {0, 0, 0, 9, 0x65});
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"31 bytes", Bytes(31, 0), "packet bounds"},
        {"one byte over the largest packet", Bytes(cameraPacketMaximumBytes + 1, 0), "packet bounds"},
        {"a bare header of an end packet", raw(4, {}), "truncated packet"},
        {"another magic", withByte(raw(4, {0, 1}), 5, '2'), "magic"},
        {"flags before type", withByte(withByte(raw(4, {0, 1}), 7, 1), 6, 7), "flags"},
        {"type 7", raw(7, {0, 1}), "packet type"},
        {"generation 0", withByte(raw(4, {0, 1}), 11, 0), "session identity"},
        {"zero session bytes", zeroSession, "session identity"},
        {"a 1080p hello", raw(1, {1, 0x07, 0x80, 0x04, 0x38, 30, 0, 0, 0}), "hello format"},
        {"a 60 fps hello", raw(1, withByte(hello, 5, 60)), "hello format"},
        {"a hello turned 45 degrees", raw(1, withByte(hello, 7, 45)), "hello format"},
        {"a hello mirrored 2", raw(1, withByte(hello, 8, 2)), "hello format"},
        {"a short hello", raw(1, Bytes(hello.begin(), hello.end() - 1)), "truncated packet"},
        {"an SPS of type 8", raw(2, {0, 1, 0x68, 0, 1, 0x68}), "parameter set type"},
        {"an SPS of length 0", raw(2, {0, 0, 0, 1, 0x68}), "parameter set length"},
        {"a PPS with the forbidden bit", raw(2, {0, 1, 0x67, 0, 1, 0xE8}), "parameter set type"},
        {"no units", au(1, 1, {}, 0), "AU header"},
        {"65 units", au(1, 1, {}, 65), "AU header"},
        {"pts 2^63", au(std::uint64_t{1} << 63, 1, {{0x65}}, 1), "AU header"},
        {"idr byte 2", au(1, 2, {{0x65}}, 1), "AU header"},
        {"an SPS inside a unit", au(1, 1, {{0x65}, {0x67}}, 2), "AU NAL type"},
        {"only SEI and a delimiter", au(1, 0, {{0x06}, {0x09}}, 2), "IDR declaration"},
        {"IDR and non-IDR slices", au(1, 1, {{0x65}, {0x41}}, 2), "IDR declaration"},
        {"declared IDR with a plain slice", au(1, 1, {{0x41}}, 1), "IDR declaration"},
        {"declared plain with an IDR slice", au(1, 0, {{0x65}}, 1), "IDR declaration"},
        {"a length of 3,000,000", longLength, "NAL length"},
        {"a length past the end", shortNal, "truncated packet"},
        {"end reason 0", raw(4, {0, 0}), "terminal reason"},
        {"error reason 6", raw(5, {0, 6}), "terminal reason"},
        {"orientation 45", raw(6, {0, 45, 0}), "orientation"},
        {"orientation mirrored 2", raw(6, {0, 90, 2}), "orientation"},
        {"a byte after an end", raw(4, {0, 1, 0}), "trailing data"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeRefusal(c.bytes), c.reason) << c.name;
    EXPECT_EQ(decodeRefusal(raw(4, {0, 1})), "accepted");
}

TEST(CameraPacketCodec, TheWriterRefusesWhatItCannotWriteAndWhatWouldNotReadBack) {
    auto encodeRefusal = [](CameraPacketBody body) {
        return refusal([&] { (void)encodeCameraPacket(packet(0, std::move(body))); });
    };
    CameraAccessUnit many{1, false, std::vector<Bytes>(65, Bytes{0x41})};
    // Two units that fit alone but not together: 32 + 11 header bytes + (4 + n) each.
    const std::size_t room = cameraPacketMaximumBytes - 32 - 11 - 8;
    CameraAccessUnit tooLarge{1, true, {Bytes(1'000'000, 0x65), Bytes(room - 1'000'000 + 1, 0x06)}};
    CameraAccessUnit justFits{1, true, {Bytes(1'000'000, 0x65), Bytes(room - 1'000'000, 0x06)}};
    CameraConfig bigSps = config();
    bigSps.sps.resize(4097, 0);
    EXPECT_EQ(encodeRefusal(many), "NAL count");
    EXPECT_EQ(encodeRefusal(tooLarge), "NAL bounds");
    EXPECT_EQ(encodeRefusal(CameraAccessUnit{1, true, {Bytes(2'000'001, 0x65)}}), "NAL bounds");
    EXPECT_EQ(encodeRefusal(bigSps), "parameter set bounds");
    EXPECT_EQ(encodeRefusal(CameraAccessUnit{1, true, {}}), "AU header");
    EXPECT_EQ(encodeRefusal(CameraConfig{Bytes{}, Bytes{0x68}}), "parameter set length");
    EXPECT_EQ(encodeRefusal(CameraHello{45, false}), "hello format");
    EXPECT_EQ(encodeCameraPacket(packet(0, justFits)).size(), cameraPacketMaximumBytes);
    EXPECT_EQ(refusal([] { (void)cameraSessionID(Bytes(15, 1), 1); }), "session identity");
    EXPECT_EQ(refusal([] { (void)cameraSessionID(Bytes(16, 0), 1); }), "session identity");
    EXPECT_EQ(refusal([] { (void)cameraSessionID(Bytes(16, 1), 0); }), "session identity");
}

TEST(CameraPacketSequence, AdmitsOneSessionsPacketsInOrderAndEndsAtTheFirstRefusal) {
    auto feed = [](CameraPacketSequence& sequence, const std::vector<CameraPacket>& packets) {
        std::string last = "accepted";
        for (const auto& p : packets) {
            last = refusal([&] { (void)sequence.accept(encodeCameraPacket(p)); });
            if (last != "accepted") break;
        }
        return last;
    };
    const CameraPacket hello = packet(0, CameraHello{});
    struct Case {
        const char* name;
        std::vector<CameraPacket> packets;
        const char* reason;
        bool ended;
    } cases[] = {
        {"a whole stream", {hello, packet(1, config()), packet(2, CameraOrientation{90, false}), packet(3, unit(1000, true)),
                            packet(4, unit(1001, false)), packet(5, CameraOrientation{0, true}), packet(6, CameraEnd{1})},
         "accepted", true},
        {"config first", {packet(0, config())}, "CONFIG ordering", true},
        {"equal times", {hello, packet(1, config()), packet(2, unit(1000, true)), packet(3, unit(1000, false))},
         "AU ordering or PTS", true},
        {"a first unit that is not IDR", {hello, packet(1, config()), packet(2, unit(5, false))}, "AU ordering or PTS", true},
        {"a unit before the config", {hello, packet(1, unit(5, true))}, "AU ordering or PTS", true},
        {"orientation after the hello", {hello, packet(1, CameraOrientation{})}, "ORIENTATION ordering", true},
        {"orientation after the config", {hello, packet(1, config()), packet(2, CameraOrientation{180, false})},
         "accepted", false},
        {"end after the hello", {hello, packet(1, CameraErrorReport{3})}, "accepted", true},
        {"end first", {packet(0, CameraEnd{1})}, "terminal before HELLO", true},
        {"a second hello", {hello, packet(1, CameraHello{})}, "HELLO ordering", true},
        {"a second config", {hello, packet(1, config()), packet(2, config())}, "CONFIG ordering", true},
        {"ordinal 1 first", {packet(1, CameraHello{})}, "stale session or ordinal", true},
        {"another generation", {packet(0, CameraHello{}, session(2))}, "stale session or ordinal", true},
        {"a packet after the end", {hello, packet(1, CameraEnd{1}), packet(2, CameraEnd{1})}, "stale session or ordinal", true},
    };
    for (const auto& c : cases) {
        CameraPacketSequence sequence(session());
        EXPECT_EQ(feed(sequence, c.packets), c.reason) << c.name;
        EXPECT_EQ(sequence.ended(), c.ended) << c.name;
    }

    // A refusal is final: the valid hello that follows is stale.
    CameraPacketSequence refused(session());
    EXPECT_EQ(feed(refused, {packet(0, config())}), "CONFIG ordering");
    EXPECT_EQ(feed(refused, {hello}), "stale session or ordinal");
    // A malformed packet ends it as well.
    CameraPacketSequence malformed(session());
    EXPECT_EQ(refusal([&] { (void)malformed.accept(Bytes(31, 0)); }), "packet bounds");
    EXPECT_TRUE(malformed.ended());

    CameraPacketSequence closed(session());
    closed.disconnect();
    EXPECT_EQ(feed(closed, {hello}), "stale session or ordinal");
}

}  // namespace camera_packet_codec_test
}  // namespace tandril
