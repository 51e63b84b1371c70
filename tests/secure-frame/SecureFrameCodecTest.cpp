#include <gtest/gtest.h>

#include "platform/common/BigEndian.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/SecureFrameCodec.h"
#include "secure-frame/SecureProtocolError.h"
#include "secure-frame/SecureWire.h"
#include "support/link/DeviceLane.h"

namespace tandril {
namespace {

enum class Failure { none, protocol, cipher };

struct Outcome {
    Failure failure = Failure::none;
    std::string text;
};

Outcome tryOpen(SecureFrameCodec& codec, ByteView frame) {
    try {
        codec.open(frame);
        return {};
    } catch (const SecureProtocolError& error) {
        return {Failure::protocol, error.what()};
    } catch (const crypto::CryptoError&) {
        return {Failure::cipher, ""};
    }
}

std::string sealError(SecureFrameCodec& codec, std::size_t size) {
    try {
        codec.seal(Bytes(size, 0));
    } catch (const SecureProtocolError& error) {
        return error.what();
    }
    return "";
}

class SecureFrameCodecTest : public ::testing::Test {
protected:
    Bytes secret = Bytes(32, 0x42);
    Bytes clientNonce = Bytes(32, 1);
    Bytes serverNonce = Bytes(32, 2);
    Handshake handshake{PairingSecret(secret), CorvaneMode::mirror, clientNonce, serverNonce};
    // The device's codecs, written on their own: what the Mac seals they must open, and back.
    test::DeviceFrameCodec deviceSender{secret, 1, clientNonce, serverNonce, 0};
    test::DeviceFrameCodec deviceReceiver{secret, 1, clientNonce, serverNonce, 1};
};

TEST_F(SecureFrameCodecTest, EmptyAndLargestPlaintexts) {
    SecureFrameCodec mac(handshake, FrameDirection::macToAndroid);
    Bytes empty = mac.seal({});
    ASSERT_EQ(empty.size(), 31u);
    EXPECT_EQ(loadBigEndian<std::uint32_t>(empty.data()), 27u);
    EXPECT_EQ(deviceReceiver.open(empty), Bytes{});

    Bytes largest(SecureWire::maxPlaintext, 0x5a);
    Bytes frame = mac.seal(largest);
    ASSERT_EQ(frame.size(), 4'194'335u);
    EXPECT_EQ(loadBigEndian<std::uint32_t>(frame.data()), 4'194'331u);
    EXPECT_EQ(deviceReceiver.open(frame), largest);
    EXPECT_EQ(sealError(mac, SecureWire::maxPlaintext + 1), "plaintext exceeds 4 MiB limit");
    EXPECT_EQ(mac.nextSequence(), 2u);
}

TEST_F(SecureFrameCodecTest, OpensTheDevicesFramesInOrderOnly) {
    SecureFrameCodec mac(handshake, FrameDirection::androidToMac);
    Bytes f0 = deviceSender.seal(asBytes("zero"));
    Bytes f1 = deviceSender.seal(asBytes("one"));
    Bytes f2 = deviceSender.seal(asBytes("two"));
    EXPECT_EQ(asString(mac.open(f0)), "zero");
    EXPECT_EQ(tryOpen(mac, f2).text, "replayed or out-of-order frame");
    EXPECT_EQ(asString(mac.open(f1)), "one");
    EXPECT_EQ(tryOpen(mac, f1).text, "replayed or out-of-order frame");
    EXPECT_EQ(asString(mac.open(f2)), "two");
    EXPECT_EQ(mac.processedBytes(), 10u);
}

TEST_F(SecureFrameCodecTest, OpensASliceOfALargerBuffer) {
    SecureFrameCodec mac(handshake, FrameDirection::androidToMac);
    Bytes frame = deviceSender.seal(asBytes("inside"));
    Bytes buffer(3, 0xee);
    buffer.insert(buffer.end(), frame.begin(), frame.end());
    buffer.push_back(0xee);
    EXPECT_EQ(asString(mac.open(ByteView(buffer).subspan(3, frame.size()))), "inside");
}

TEST_F(SecureFrameCodecTest, RefusesMalformedFrames) {
    SecureFrameCodec mac(handshake, FrameDirection::androidToMac);
    EXPECT_EQ(tryOpen(mac, Bytes(30, 0)).text, "frame is too short");

    Bytes oversized(4 + 4'194'332, 0);
    storeBigEndian<std::uint32_t>(oversized.data(), 4'194'332);
    EXPECT_EQ(tryOpen(mac, oversized).text, "invalid frame length");

    Bytes frame = deviceSender.seal(asBytes("hello"));
    Bytes shortField = frame;
    shortField[3] -= 1;
    EXPECT_EQ(tryOpen(mac, shortField).text, "invalid frame length");

    // The Mac's own outgoing frame given to its receiving codec, and a frame of another mode.
    SecureFrameCodec macSender(handshake, FrameDirection::macToAndroid);
    EXPECT_EQ(tryOpen(mac, macSender.seal(asBytes("x"))).text, "version, mode, or direction mismatch");
    Bytes otherMode = deviceSender.sealRaw(asBytes("x"), 0, 1, 2, 0);
    EXPECT_EQ(tryOpen(mac, otherMode).text, "version, mode, or direction mismatch");
    EXPECT_EQ(mac.nextSequence(), 0u);
}

TEST_F(SecureFrameCodecTest, AnyChangedByteFailsAndTheNextFrameThenFailsAsOutOfOrder) {
    Bytes frame = deviceSender.seal(asBytes("genuine frame"));
    Bytes next = deviceSender.seal(asBytes("next"));
    struct Case {
        std::size_t offset;
        Failure failure;
        const char* text;
    };
    const Case cases[] = {
        {4, Failure::protocol, "version, mode, or direction mismatch"},
        {5, Failure::protocol, "version, mode, or direction mismatch"},
        {6, Failure::protocol, "version, mode, or direction mismatch"},
        {14, Failure::protocol, "replayed or out-of-order frame"},
        {15, Failure::cipher, ""},                  // ciphertext
        {frame.size() - 1, Failure::cipher, ""},    // tag
    };
    for (const Case& c : cases) {
        SecureFrameCodec mac(handshake, FrameDirection::androidToMac);
        Bytes changed = frame;
        changed[c.offset] ^= 0x01;
        Outcome outcome = tryOpen(mac, changed);
        EXPECT_EQ(outcome.failure, c.failure) << "offset " << c.offset;
        EXPECT_EQ(outcome.text, c.text) << "offset " << c.offset;
        EXPECT_EQ(mac.nextSequence(), 0u);
        EXPECT_EQ(tryOpen(mac, next).text, "replayed or out-of-order frame");
    }
}

TEST_F(SecureFrameCodecTest, SessionLimits) {
    SecureFrameCodec sender(handshake, FrameDirection::macToAndroid);
    sender.advanceForTesting(SecureWire::maxPacketsPerSession - 1, 0);
    EXPECT_NO_THROW(sender.seal(asBytes("last")));
    EXPECT_EQ(sealError(sender, 0), "session packet/byte limit reached; rehandshake required");

    SecureFrameCodec bytes(handshake, FrameDirection::macToAndroid);
    bytes.advanceForTesting(0, SecureWire::maxPlaintextBytesPerSession - 10);
    EXPECT_EQ(sealError(bytes, 11), "session packet/byte limit reached; rehandshake required");
    EXPECT_EQ(sealError(bytes, 10), "");  // reaching exactly 8 GiB is allowed
    EXPECT_EQ(sealError(bytes, 0), "");

    SecureFrameCodec receiver(handshake, FrameDirection::androidToMac);
    receiver.advanceForTesting(SecureWire::maxPacketsPerSession, 0);
    Bytes beyond = deviceSender.sealRaw(asBytes("x"), SecureWire::maxPacketsPerSession, 1, 1, 0);
    EXPECT_EQ(tryOpen(receiver, beyond).text, "replayed or out-of-order frame");

    SecureFrameCodec full(handshake, FrameDirection::androidToMac);
    full.advanceForTesting(0, SecureWire::maxPlaintextBytesPerSession - 2);
    EXPECT_EQ(tryOpen(full, deviceSender.sealRaw(asBytes("abc"), 0, 1, 1, 0)).text,
              "session byte limit reached; rehandshake required");
}

TEST_F(SecureFrameCodecTest, ReusedBufferAndInPlaceOpenMatchTheAllocatingForms) {
    SecureFrameCodec a(handshake, FrameDirection::macToAndroid);
    SecureFrameCodec b(handshake, FrameDirection::macToAndroid);
    SecureFrameCodec receiver(handshake, FrameDirection::macToAndroid);
    Bytes reused;
    for (const std::string& text : {std::string(100, 'x'), std::string("short"), std::string()}) {
        a.sealInto(reused, asBytes(text));
        const Bytes expected = b.seal(asBytes(text));
        EXPECT_EQ(reused, expected);
        // Laid out in place by the caller, within a larger buffer whose other bytes stay as they were.
        SecureFrameCodec c(handshake, FrameDirection::macToAndroid);
        c.advanceForTesting(a.nextSequence() - 1, 0);
        Bytes room(SecureFrameCodec::headLength + text.size() + SecureFrameCodec::tagLength + 5, 0xEE);
        std::copy(text.begin(), text.end(), room.begin() + SecureFrameCodec::headLength);
        c.sealInPlace(MutableByteView(room).first(room.size() - 5));
        EXPECT_EQ(Bytes(room.begin(), room.end() - 5), expected);
        EXPECT_EQ(Bytes(room.end() - 5, room.end()), Bytes(5, 0xEE));
        Bytes copy = reused;
        EXPECT_EQ(asString(receiver.openInPlace(copy)), text);
    }
    Bytes tampered = a.seal(asBytes("tampered"));
    tampered[20] ^= 1;
    EXPECT_THROW(receiver.openInPlace(tampered), crypto::CryptoError);
    EXPECT_EQ(Bytes(tampered.begin() + 15, tampered.end() - 16), Bytes(8, 0));  // nothing unauthenticated is left
    EXPECT_EQ(receiver.nextSequence(), 3u);
    Bytes tooShort(SecureFrameCodec::headLength + SecureFrameCodec::tagLength - 1);
    EXPECT_THROW(a.sealInPlace(tooShort), SecureProtocolError);
}

TEST_F(SecureFrameCodecTest, DirectionsHaveIndependentKeys) {
    SecureFrameCodec a(handshake, FrameDirection::macToAndroid);
    SecureFrameCodec b(handshake, FrameDirection::androidToMac);
    Bytes fa = a.seal(asBytes("same plaintext"));
    Bytes fb = b.seal(asBytes("same plaintext"));
    EXPECT_NE(Bytes(fa.begin() + 15, fa.end()), Bytes(fb.begin() + 15, fb.end()));
}

}  // namespace
}  // namespace tandril
