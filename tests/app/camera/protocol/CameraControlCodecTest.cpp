#include <gtest/gtest.h>

#include <string>

#include "app/camera/protocol/CameraControlCodec.h"

namespace tandril {
namespace camera_control_codec_test {

using Json = nlohmann::json;
using Role = CameraControlRole;
using Message = CameraControlMessage;

const std::string request = "6f1c2b3a-4d5e-4f60-8a9b-0c1d2e3f4a5b";
const std::string session = "00112233-4455-6677-8899-aabbccddeeff";
const std::string secret(64, 'a');

CameraControlBinding binding(std::uint32_t generation = 7) {
    return CameraControlBinding(*Uuid::parse(request), *Uuid::parse(session), generation);
}

std::string outcome(const std::string& bytes, Role sender) {
    try {
        (void)CameraControlCodec::decode(asBytes(bytes), sender);
        return "accepted";
    } catch (const CameraControlError& error) {
        return error.what();
    }
}

// A bound message of `type` with `extra` members, written as compact JSON.
std::string bound(const std::string& type, const std::string& extra = "", std::string generation = "7") {
    return "{\"type\":\"" + type + "\",\"requestId\":\"" + request + "\",\"sessionId\":\"" + session +
           "\",\"generation\":" + generation + extra + "}";
}

std::string capabilities(const std::string& change = "") {
    return "{\"type\":\"camera-capabilities\",\"version\":1,\"mediaMode\":5,\"protocol\":\"QVCAM1\",\"codec\":\"h264\","
           "\"width\":1280,\"height\":720,\"fps\":30" + change + "}";
}

TEST(CameraControlCodec, TheReaderJudgesEachMessageStrictly) {
    std::string padded = bound("camera-ready");
    padded.insert(1, std::string(2048 - padded.size(), ' '));
    const std::string statusFor = ",\"state\":\"";
    struct Case {
        const char* name;
        std::string bytes;
        Role sender;
        const char* result;
    } cases[] = {
        {"an empty object", "{}", Role::android, "notCamera"},
        {"a number", "5", Role::android, "invalid"},
        {"an array", "[1]", Role::android, "invalid"},
        {"a cut object", "{\"type\":\"camera-ready\"", Role::android, "invalidJSON"},
        {"another family", "{\"type\":\"mirror-start\"}", Role::android, "notCamera"},
        {"an unknown camera type", bound("camera-teleport"), Role::android, "invalid"},
        {"2048 bytes", padded, Role::android, "accepted"},
        {"2049 bytes", " " + padded, Role::android, "invalid"},
        {"a key twice", bound("camera-ready", ",\"generation\":7"), Role::android, "invalid"},
        {"an escaped key", "{\"t\\u0079pe\":\"camera-ready\",\"requestId\":\"" + request + "\",\"sessionId\":\"" + session +
                               "\",\"generation\":7}", Role::android, "accepted"},
        {"true", bound("camera-ready", "", "true"), Role::android, "invalid"},
        {"null", bound("camera-ready", "", "null"), Role::android, "invalid"},
        {"a fraction", bound("camera-ready", "", "1.5"), Role::android, "invalid"},
        {"a sign", bound("camera-ready", "", "-1"), Role::android, "invalid"},
        {"an exponent", bound("camera-ready", "", "1e3"), Role::android, "invalid"},
        {"an array value", bound("camera-ready", "", "[7]"), Role::android, "invalid"},
        {"a nested object", bound("camera-ready", "", "{}"), Role::android, "invalid"},
        {"generation 0", bound("camera-ready", "", "0"), Role::android, "invalid"},
        {"generation 2^32", bound("camera-ready", "", "4294967296"), Role::android, "invalid"},
        {"generation 2^32-1", bound("camera-ready", "", "4294967295"), Role::android, "accepted"},
        {"generation as text", bound("camera-ready", "", "\"7\""), Role::android, "invalid"},
        {"an integer over 64 bits", bound("camera-ready", "", "18446744073709551616"), Role::android, "invalid"},
        {"something after the object", bound("camera-ready") + " x", Role::android, "invalidJSON"},
        {"upper-case identifier", "{\"type\":\"camera-ready\",\"requestId\":\"6F1C2B3A-4D5E-4F60-8A9B-0C1D2E3F4A5B\","
                                  "\"sessionId\":\"" + session + "\",\"generation\":7}", Role::android, "invalid"},
        {"an all-zero session", "{\"type\":\"camera-ready\",\"requestId\":\"" + request +
                                    "\",\"sessionId\":\"00000000-0000-0000-0000-000000000000\",\"generation\":7}",
         Role::android, "invalid"},
        {"ready from the computer", bound("camera-ready"), Role::mac, "invalid"},
        {"prepare from the phone", bound("camera-prepare"), Role::android, "invalid"},
        {"switch from the computer", bound("camera-switch"), Role::mac, "accepted"},
        {"start", bound("camera-start", ",\"port\":1024,\"secret\":\"" + secret + "\""), Role::mac, "accepted"},
        {"start on 65535", bound("camera-start", ",\"port\":65535,\"secret\":\"" + secret + "\""), Role::mac, "accepted"},
        {"start on 1023", bound("camera-start", ",\"port\":1023,\"secret\":\"" + secret + "\""), Role::mac, "invalid"},
        {"start from the phone", bound("camera-start", ",\"port\":1024,\"secret\":\"" + secret + "\""), Role::android,
         "invalid"},
        {"a 62-digit secret", bound("camera-start", ",\"port\":2000,\"secret\":\"" + secret.substr(2) + "\""), Role::mac,
         "invalid"},
        {"a 66-digit secret", bound("camera-start", ",\"port\":2000,\"secret\":\"" + secret + "aa\""), Role::mac, "invalid"},
        {"an upper-case secret", bound("camera-start", ",\"port\":2000,\"secret\":\"" + std::string(64, 'A') + "\""),
         Role::mac, "invalid"},
        {"a zero secret", bound("camera-start", ",\"port\":2000,\"secret\":\"" + std::string(64, '0') + "\""), Role::mac,
         "invalid"},
        {"error with code 0", bound("camera-status", statusFor + "error\",\"code\":0"), Role::android, "invalid"},
        {"error with code 11", bound("camera-status", statusFor + "error\",\"code\":11"), Role::android, "invalid"},
        {"error with code 10", bound("camera-status", statusFor + "error\",\"code\":10"), Role::mac, "accepted"},
        {"stopped with code 1", bound("camera-status", statusFor + "stopped\",\"code\":1"), Role::android, "invalid"},
        {"capturing from the computer", bound("camera-status", statusFor + "capturing\",\"code\":0"), Role::mac, "invalid"},
        {"consent from the computer", bound("camera-status", statusFor + "awaiting-consent\",\"code\":0"), Role::mac,
         "invalid"},
        {"frames from the phone", bound("camera-status", statusFor + "frames-submitted\",\"code\":0"), Role::android,
         "invalid"},
        {"an unknown state", bound("camera-status", statusFor + "dreaming\",\"code\":0"), Role::android, "invalid"},
        {"status without code", bound("camera-status", statusFor + "connecting\""), Role::android, "invalid"},
        {"cancel reason 0", bound("camera-cancel", ",\"reason\":0"), Role::android, "invalid"},
        {"cancel reason 5", bound("camera-cancel", ",\"reason\":5"), Role::mac, "invalid"},
        {"cancel reason 4", bound("camera-cancel", ",\"reason\":4"), Role::android, "accepted"},
        {"capabilities", capabilities(), Role::android, "accepted"},
        {"a wider profile", "{\"type\":\"camera-capabilities\",\"version\":1,\"mediaMode\":5,\"protocol\":\"QVCAM1\","
                            "\"codec\":\"h264\",\"width\":1920,\"height\":720,\"fps\":30}", Role::android,
         "unsupportedCapability"},
        {"version 2", "{\"type\":\"camera-capabilities\",\"version\":2,\"mediaMode\":5,\"protocol\":\"QVCAM1\","
                      "\"codec\":\"h264\",\"width\":1280,\"height\":720,\"fps\":30}", Role::mac, "unsupportedCapability"},
        {"width as text", "{\"type\":\"camera-capabilities\",\"version\":1,\"mediaMode\":5,\"protocol\":\"QVCAM1\","
                          "\"codec\":\"h264\",\"width\":\"1280\",\"height\":720,\"fps\":30}", Role::mac, "invalid"},
        {"revision 0", capabilities(",\"revision\":0"), Role::android, "invalid"},
        {"revision 65536", capabilities(",\"revision\":65536"), Role::android, "invalid"},
        {"revision 65535", capabilities(",\"revision\":65535"), Role::android, "accepted"},
        {"capabilities with a binding", capabilities(",\"generation\":7"), Role::android, "invalid"},
        {"the per-device switch", "{\"type\":\"camera-switch\",\"version\":1,\"on\":1}", Role::android, "invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.bytes, c.sender), c.result) << c.name;
}

TEST(CameraControlCodec, EveryMessageWrittenReadsBackEqualWithSortedKeys) {
    const crypto::SecretBytes key(Bytes(32, 0x5A));
    struct Case {
        Message message;
        Role sender;
        const char* bytes;  // the expected text, or null
    } cases[] = {
        {Message{Message::Capabilities{}}, Role::mac,
         R"({"codec":"h264","fps":30,"height":720,"mediaMode":5,"protocol":"QVCAM1","type":"camera-capabilities","version":1,"width":1280})"},
        {Message{Message::Capabilities{3}}, Role::android, nullptr},
        {Message{Message::Prepare{binding()}}, Role::mac,
         R"({"generation":7,"requestId":"6f1c2b3a-4d5e-4f60-8a9b-0c1d2e3f4a5b","sessionId":"00112233-4455-6677-8899-aabbccddeeff","type":"camera-prepare"})"},
        {Message{Message::Ready{binding()}}, Role::android, nullptr},
        {Message{Message::Start{binding(), 40000, key}}, Role::mac, nullptr},
        {Message{Message::Status{binding(), CameraControlState::error, 9}}, Role::android, nullptr},
        {Message{Message::Status{binding(), CameraControlState::framesSubmitted, 0}}, Role::mac, nullptr},
        {Message{Message::Cancel{binding(), 3}}, Role::mac,
         R"({"generation":7,"reason":3,"requestId":"6f1c2b3a-4d5e-4f60-8a9b-0c1d2e3f4a5b","sessionId":"00112233-4455-6677-8899-aabbccddeeff","type":"camera-cancel"})"},
        {Message{Message::SwitchCamera{binding()}}, Role::mac, nullptr},
    };
    for (const auto& c : cases) {
        const Bytes bytes = c.message.encoded(c.sender);
        if (c.bytes) {
            EXPECT_EQ(asString(bytes), c.bytes);
        }
        EXPECT_EQ(CameraControlCodec::decode(bytes, c.sender), c.message) << asString(bytes);
        EXPECT_EQ(c.message.binding().has_value(), c.message.body.index() != 0);
    }
    const Bytes start = Message{Message::Start{binding(), 40000, key}}.encoded(Role::mac);
    EXPECT_NE(asString(start).find("\"port\":40000,\"requestId\""), std::string::npos);
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "5a";
    EXPECT_NE(asString(start).find("\"secret\":\"" + hex + "\""), std::string::npos);

    // A side never writes what it may not send, nor what breaks a rule.
    auto refusal = [](const Message& message, Role sender) {
        try {
            (void)message.encoded(sender);
            return std::string("accepted");
        } catch (const CameraControlError& error) {
            return std::string(error.what());
        }
    };
    EXPECT_EQ(refusal(Message{Message::Ready{binding()}}, Role::mac), "invalid");
    EXPECT_EQ(refusal(Message{Message::Start{binding(), 80, key}}, Role::mac), "invalid");
    EXPECT_EQ(refusal(Message{Message::Start{binding(), 4000, crypto::SecretBytes(Bytes(31, 1))}}, Role::mac), "invalid");
    EXPECT_EQ(refusal(Message{Message::Status{binding(), CameraControlState::stopped, 2}}, Role::mac), "invalid");
    EXPECT_EQ(refusal(Message{Message::Capabilities{0}}, Role::mac), "invalid");
}

TEST(CameraControlCodec, AnObjectInMemoryIsJudgedByTheSameRules) {
    auto outcomeOf = [](const Json& object) {
        try {
            (void)CameraControlCodec::decodeObject(object, Role::android);
            return std::string("accepted");
        } catch (const CameraControlError& error) {
            return std::string(error.what());
        }
    };
    Json ready = Json::parse(bound("camera-ready"));
    EXPECT_EQ(outcomeOf(ready), "accepted");
    Json flag = ready;
    flag["generation"] = true;
    EXPECT_EQ(outcomeOf(flag), "invalid");
    Json negative = ready;
    negative["generation"] = -7;
    EXPECT_EQ(outcomeOf(negative), "invalid");
    Json fraction = ready;
    fraction["generation"] = 7.0;
    EXPECT_EQ(outcomeOf(fraction), "invalid");
    Json large = ready;
    large["padding"] = std::string(2048, 'x');
    EXPECT_EQ(outcomeOf(large), "invalid");
    EXPECT_EQ(outcomeOf(Json{{"type", 5}}), "notCamera");
    Json broken = ready;
    broken["requestId"] = std::string("\xFF");
    EXPECT_EQ(outcomeOf(broken), "invalid");
}

TEST(CameraControlVocabulary, StatesRolesAndBindings) {
    const std::pair<CameraControlState, const char*> states[] = {
        {CameraControlState::awaitingConsent, "awaiting-consent"}, {CameraControlState::connecting, "connecting"},
        {CameraControlState::readyToStart, "ready-to-start"},     {CameraControlState::capturing, "capturing"},
        {CameraControlState::framesSubmitted, "frames-submitted"}, {CameraControlState::stopped, "stopped"},
        {CameraControlState::error, "error"}};
    for (const auto& [state, text] : states) {
        EXPECT_EQ(rawValue(state), text);
        EXPECT_EQ(cameraControlStateFromRaw(text), state);
        EXPECT_EQ(terminal(state), state == CameraControlState::stopped || state == CameraControlState::error);
    }
    EXPECT_FALSE(cameraControlStateFromRaw("Stopped"));
    EXPECT_EQ(cameraControlRoleFromRaw("android"), Role::android);
    EXPECT_FALSE(cameraControlRoleFromRaw("ios"));
    EXPECT_THROW(CameraControlBinding(Uuid{}, *Uuid::parse(session), 1), CameraControlError);
    EXPECT_THROW(CameraControlBinding(*Uuid::parse(request), *Uuid::parse(session), 0), CameraControlError);
    EXPECT_EQ(binding().sessionBytes(), (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                               0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_THROW((void)CameraControlCodec::canonicalUUID("{" + request + "}"), CameraControlError);
    EXPECT_THROW((void)CameraControlCodec::canonicalUUID("6f1c2b3a4d5e4f608a9b0c1d2e3f4a5b"), CameraControlError);
}

}  // namespace camera_control_codec_test
}  // namespace tandril
