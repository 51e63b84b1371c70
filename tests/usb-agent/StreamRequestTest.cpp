#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "support/Interrupts.h"
#include "usb-agent/StreamRequest.h"

using namespace tandril;
using namespace tandril::usb_agent;

namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";

bool parses(const std::string& line, StreamRequest* out = nullptr) {
    std::vector<std::string> words = {"cable_agent"};
    std::istringstream stream(line);
    for (std::string word; stream >> word;) words.push_back(word);
    std::vector<const char*> argv;
    for (const auto& word : words) argv.push_back(word.c_str());
    StreamRequest request;
    bool ok = parse_stream_request(static_cast<int>(argv.size()), argv.data(), request);
    if (out != nullptr) *out = request;
    return ok;
}

// Standard input from a pipe holding `bytes` and then end of file.
bool reads(const StreamRequest& request, const Bytes& bytes, StreamMaterial& material) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_TRUE(device_double::write_all(fds[1], bytes) || bytes.empty());
    ::close(fds[1]);
    bool ok = read_stream_material(fds[0], request, material);
    ::close(fds[0]);
    return ok;
}

Bytes record(const std::string& body) {
    Bytes out(4 + body.size(), 0);
    out[2] = static_cast<std::uint8_t>(body.size() >> 8);
    out[3] = static_cast<std::uint8_t>(body.size());
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(StreamGrammar, AcceptsAndRefusesLines) {
    const std::string base = "stream --mode 6 --port 0 --device-id " + kId + " --pair-base-stdin";
    const struct {
        std::string line;
        bool valid;
    } cases[] = {
        {"stream --mode 1 --port 5000", true},
        {"stream --mode 2 --port 5000", true},
        {"stream --mode 1 --port 5000 --mux-v3", false},
        {"stream --mode 3 --port 5000", false},
        {"stream --mode 3 --port 5000 --pair-flow-stdin", true},
        {"stream --mode 2 --port 5000 --pair-mirror-stdin", false},
        {"stream --mode 1 --port 5000 --device-id " + kId + " --pair-mirror-stdin --control-port 1023 --mux-v3", false},
        {"stream --mode 1 --port 5000 --device-id " + kId + " --pair-mirror-stdin --control-port 1024 --mux-v3", true},
        {"stream --mode 1 --port 5000 --device-id " + kId.substr(1) + "g --pair-mirror-stdin --control-port 1024 --mux-v3",
         false},  // g is no hex digit
        {"stream --mode 1 --port 5000 --device-id " + kId +
             " --pair-mirror-stdin --control-port 1024 --control-port 1025 --mux-v3",
         false},
        {"stream --mode 1 --port 5000 --device-id " + kId +
             " --pair-mirror-stdin --control-port 1024 --full-control --full-control --mux-v3",
         false},
        {"stream --mode 1 --port 5000 --device-id " + kId + " --pair-mirror-stdin --mic-port 2000 --sound-port 2001 "
                                                              "--camera-port 2002 --control-port 2003 --full-control "
                                                              "--mux-v3",
         true},
        {"stream --mode 1 --port 5000 --pair-mirror-stdin --control-port 2000 --mux-v3", false},  // no device id
        {"stream --mode 1 --port 5000 --device-id " + kId + " --pair-mirror-stdin --control-port 2000", false},
        {"stream --mode 1 --port 5000 --device-id " + kId.substr(1) + "A --pair-mirror-stdin", false},
        {"stream --mode 1 --port 5000 --device-id " + kId + " --pair-mirror-stdin --full-control --mux-v3", false},
        {base + " --control-port 50000 --mux-v3", true},
        {base + " --camera-port 50001 --control-port 50000 --switch-accessory --base-invite --mux-v3", true},
        {base + " --control-port 50000", false},
        {base + " --sound-port 50001 --control-port 50000 --mux-v3", false},
        {base + " --mux-v3", false},
        {base + " --control-port 50000 --full-control --mux-v3", false},
        {"stream --mode 6 --port 00 --device-id " + kId + " --pair-base-stdin --control-port 50000 --mux-v3", false},
        {"stream --mode 6 --port 5000 --device-id " + kId + " --pair-base-stdin --control-port 50000 --mux-v3", false},
        {"stream --mode 1 --port 5000 --switch-accessory", false},
        {"stream --mode 4 --port 5000 --pair-files-stdin", true},
        {"stream --mode 4 --port 5000", false},
        {"stream --mode 5 --port 5000 --pair-camera-stdin", true},
        {"stream --mode 05 --port 5000 --pair-camera-stdin", false},
        {"stream --mode 5 --port +5000 --pair-camera-stdin", false},
        {"stream --mode 5 --port 1000 --pair-camera-stdin", false},
        {"stream --mode 5 --port 5000 --device-id " + kId + " --pair-camera-stdin --control-port 2000 --mux-v3", false},
        {"stream --mode 7 --port 5000", false},
        {"stream --mode 1 --port 0", false},
        {"stream --mode 1 --port 65536", false},
        {"stream --mode 1 --port 5000 extra", false},
        {"stream --port 5000 --mode 1", false},
        {"stream --mode 1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parses(c.line), c.valid) << c.line;
}

TEST(StreamGrammar, ReadsEveryField) {
    StreamRequest request;
    ASSERT_TRUE(parses("stream --mode 2 --port 40000 --device-id " + kId +
                           " --pair-extend-stdin --mic-port 2000 --camera-port 2002 --control-port 2003 --mux-v3",
                       &request));
    EXPECT_EQ(request.mode, 2);
    EXPECT_EQ(request.port, 40000);
    EXPECT_EQ(std::string(request.device_id), kId);
    EXPECT_EQ(request.pair, 2);
    EXPECT_EQ(request.mic_port, 2000);
    EXPECT_EQ(request.camera_port, 2002);
    EXPECT_EQ(request.control_port, 2003);
    EXPECT_EQ(request.sound_port, 0);
    EXPECT_TRUE(request.mux);
    EXPECT_FALSE(request.full_control);
}

TEST(StreamInput, SecretsTokensAndEndOfInput) {
    StreamRequest flow;
    ASSERT_TRUE(parses("stream --mode 3 --port 5000 --pair-flow-stdin", &flow));
    StreamMaterial material;
    EXPECT_FALSE(reads(flow, Bytes(32, 0), material));  // all-zero secret
    EXPECT_FALSE(reads(flow, device_double::token(1) + Bytes{7}, material));  // a byte after the secret
    EXPECT_FALSE(reads(flow, Bytes(31, 5), material));
    ASSERT_TRUE(reads(flow, device_double::token(1), material));
    EXPECT_EQ(Bytes(material.secret, material.secret + 32), device_double::token(1));

    StreamRequest mirror;
    ASSERT_TRUE(parses("stream --mode 1 --port 5000", &mirror));
    StreamMaterial none;
    EXPECT_TRUE(reads(mirror, {}, none));

    StreamRequest lanes;
    ASSERT_TRUE(parses("stream --mode 1 --port 5000 --device-id " + kId +
                           " --pair-mirror-stdin --mic-port 2000 --control-port 2003 --mux-v3",
                       &lanes));
    StreamMaterial both;
    ASSERT_TRUE(reads(lanes, device_double::token(1) + device_double::token(2) + device_double::token(3), both));
    EXPECT_EQ(Bytes(both.control_token, both.control_token + 32), device_double::token(2));
    EXPECT_EQ(Bytes(both.mic_token, both.mic_token + 32), device_double::token(3));
    StreamMaterial zero_token;
    EXPECT_FALSE(reads(lanes, device_double::token(1) + Bytes(32, 0) + device_double::token(3), zero_token));
    EXPECT_TRUE(all_zero(zero_token.secret, 32));  // wiped on refusal
}

// A signal the app handles interrupts the agent while it waits on standard input for the rest of
// the secret and then for the input's end: it reads on, and takes the secret whole.
TEST(StreamInput, ASignalWhileTheInputIsAwaitedLosesNothing) {
    const test::HandledSignal handled;
    StreamRequest flow;
    ASSERT_TRUE(parses("stream --mode 3 --port 5000 --pair-flow-stdin", &flow));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StreamMaterial material;
    std::atomic<long> reader = 0;
    bool ok = false;
    std::thread reading([&] {
        reader = ::gettid();
        ok = read_stream_material(fds[0], flow, material);
    });
    const auto interruptTheRead = [&] {
        EXPECT_TRUE(test::waitUntil([&] { return reader != 0; }, 10) && test::awaitCall(reader, {SYS_read}));
        test::interruptEveryThread();
    };
    const Bytes secret = device_double::token(1);
    interruptTheRead();
    EXPECT_TRUE(device_double::write_all(fds[1], ByteView(secret.data(), 16)));
    interruptTheRead();
    EXPECT_TRUE(device_double::write_all(fds[1], ByteView(secret.data() + 16, 16)));
    interruptTheRead();
    ::close(fds[1]);
    reading.join();
    ::close(fds[0]);
    EXPECT_TRUE(ok) << "the interrupted read was taken for short input";
    EXPECT_EQ(Bytes(material.secret, material.secret + 32), secret);
}

TEST(StreamInput, BootstrapRecords) {
    StreamRequest files;
    ASSERT_TRUE(parses("stream --mode 4 --port 5000 --pair-files-stdin", &files));
    StreamMaterial material;
    EXPECT_FALSE(reads(files, device_double::token(1) + Bytes{0, 0, 0, 0}, material));
    EXPECT_FALSE(reads(files, device_double::token(1) + Bytes{0, 0, 0x10, 0x01} + Bytes(4097, 1), material));
    EXPECT_TRUE(reads(files, device_double::token(1) + Bytes{0, 0, 0x10, 0x00} + Bytes(4096, 1), material));
    EXPECT_EQ(material.bootstrap_length, 4100);
    EXPECT_FALSE(reads(files, device_double::token(1) + Bytes{0, 0, 0, 8} + Bytes(7, 1), material));  // truncated

    const std::string base = "stream --mode 6 --port 0 --device-id " + kId +
                             " --pair-base-stdin --control-port 50000 --base-invite --mux-v3";
    StreamRequest invite;
    ASSERT_TRUE(parses(base, &invite));
    StreamMaterial accepted, refused;
    EXPECT_TRUE(reads(invite, device_double::token(2) + Bytes{0, 0, 2, 0} + Bytes(512, 3), accepted));
    EXPECT_FALSE(all_zero(accepted.secret, 32));  // drawn by the tool
    EXPECT_FALSE(reads(invite, device_double::token(2) + Bytes{0, 0, 2, 1} + Bytes(513, 3), refused));

    StreamRequest plain_base;
    ASSERT_TRUE(parses("stream --mode 6 --port 0 --device-id " + kId +
                           " --pair-base-stdin --control-port 50000 --mux-v3",
                       &plain_base));
    StreamMaterial extra;
    EXPECT_FALSE(reads(plain_base, device_double::token(2) + Bytes{1}, extra));
}

TEST(StreamInput, CameraBootstrapRules) {
    const std::string a = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    const std::string b = "00000000-0000-0000-0000-000000000001";
    const struct {
        std::string body;
        bool valid;
    } cases[] = {
        {"{\"version\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":1}", true},
        {" {\n\"generation\" : 4294967295 ,\t\"sessionId\":\"" + b + "\",\"requestId\":\"" + a +
             "\",\"version\":1}\r\n",
         true},
        {"{\"version\":1,\"requestId\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"sessionId\":\"" + b +
             "\",\"generation\":1}",
         false},
        {"{\"version\":2,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":1}", false},
        {"{\"version\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":0}", false},
        {"{\"version\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":4294967296}", false},
        {"{\"version\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":1,\"x\":1}", false},
        {"{\"version\":1,\"version\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\"}", false},
        {"{\"version\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":1} x", false},
        {"{\"version\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":1.5}", false},
        {"{\"version\":1,\"requestId\":\"00000000-0000-0000-0000-000000000000\",\"sessionId\":\"" + b +
             "\",\"generation\":1}",
         false},
        {"{\"vers\\u0069on\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":1}", true},
        // Escapes take hexadecimal digits of either case, to the last of them ('o' is 6f).
        {"{\"versi\\u006fn\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":1}", true},
        {"{\"versi\\u006Fn\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":1}", true},
        {"{\"versi\\u006gn\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":1}", false},
        {"{\"version\":1,\"requestId\":\"" + a + "\",\"sessionId\":\"" + b + "\",\"generation\":true}", false},
        {"{\"version\":1,\"requestId\":\"" + a + "\\n\",\"sessionId\":\"" + b + "\",\"generation\":1}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(camera_bootstrap_valid(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()), c.valid)
            << c.body;
    }
    StreamRequest camera;
    ASSERT_TRUE(parses("stream --mode 5 --port 5000 --pair-camera-stdin", &camera));
    StreamMaterial material;
    EXPECT_TRUE(reads(camera, device_double::token(1) + record(cases[0].body), material));
    EXPECT_FALSE(reads(camera, Bytes(32, 0) + record(cases[0].body), material));
}
