#include <gtest/gtest.h>

#include "control-link/USBControlRouteBinding.h"
#include "control-link/USBFilesControlAdmission.h"
#include "platform/net/Socket.h"

namespace tandril {
namespace {

const std::string deviceID = "0123456789abcdef0123456789abcdef";
const std::string generation = "6F1C1D5A-0D0B-4B5E-9E0B-2A8C3C1E7F10";
const std::string alice(64, 'a');
const std::string bob(64, 'b');

Bytes token() {
    Bytes t(32);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i + 1);
    return t;
}

class USBControlRouteBindingTest : public ::testing::Test {
protected:
    std::shared_ptr<USBControlRouteBinding> binding =
        std::make_shared<USBControlRouteBinding>(deviceID, generation, std::set<std::string>{alice, bob}, token());
};

TEST_F(USBControlRouteBindingTest, Preamble) {
    EXPECT_TRUE(binding->acceptsPreamble(token()));
    Bytes last = token();
    last.back() ^= 1;
    EXPECT_FALSE(binding->acceptsPreamble(last));
    Bytes shorter = token();
    shorter.pop_back();
    EXPECT_FALSE(binding->acceptsPreamble(shorter));
    Bytes longer = token();
    longer.push_back(0);
    EXPECT_FALSE(binding->acceptsPreamble(longer));
    EXPECT_FALSE(binding->acceptsPreamble(Bytes(32, 0)));
    binding->invalidate();
    EXPECT_FALSE(binding->acceptsPreamble(token()));
    EXPECT_FALSE(binding->acceptsPreamble(Bytes(32, 0)));  // the wiped token never matches
}

TEST_F(USBControlRouteBindingTest, TheFirstAdmittedFingerprintOwnsTheRoute) {
    EXPECT_TRUE(binding->allowsCandidate(alice));
    EXPECT_TRUE(binding->admit(alice));
    EXPECT_FALSE(binding->admit(alice));
    EXPECT_TRUE(binding->permits(alice));
    EXPECT_FALSE(binding->admit(bob));
    EXPECT_FALSE(binding->allowsCandidate(alice));
    EXPECT_FALSE(binding->permits(bob));
    EXPECT_EQ(binding->authenticatedFingerprint(), alice);
    EXPECT_TRUE(binding->matches(deviceID, generation, alice));
    EXPECT_FALSE(binding->matches(deviceID, "another generation", alice));
    EXPECT_FALSE(binding->matches("fedcba9876543210fedcba9876543210", generation, alice));
}

TEST_F(USBControlRouteBindingTest, TrustReplacementRetiresARouteWithoutItsDevice) {
    ASSERT_TRUE(binding->admit(alice));
    binding->replaceTrustedFingerprints({alice});
    EXPECT_TRUE(binding->permits(alice));
    binding->replaceTrustedFingerprints({bob});
    EXPECT_FALSE(binding->authenticatedFingerprint());
    EXPECT_FALSE(binding->matches(deviceID, generation, alice));
    EXPECT_FALSE(binding->matches(deviceID, generation, bob));
    binding->replaceTrustedFingerprints({alice, bob});  // a retired route ignores every change
    EXPECT_FALSE(binding->admit(alice));
}

TEST_F(USBControlRouteBindingTest, AddTrusted) {
    const std::string carol(64, 'c');
    binding->addTrusted(std::string(63, 'c'));
    EXPECT_FALSE(binding->allowsCandidate(std::string(63, 'c')));
    binding->addTrusted(carol);
    EXPECT_TRUE(binding->allowsCandidate(carol));
    binding->invalidate();
    binding->addTrusted(std::string(64, 'd'));
    EXPECT_FALSE(binding->allowsCandidate(std::string(64, 'd')));
}

TEST(USBControlRouteBindingPreconditions, BadInputsStopTheProgram) {
    EXPECT_DEATH(USBControlRouteBinding("ABCDEF", generation, std::set<std::string>{alice}, token()), "device id");
    EXPECT_DEATH(USBControlRouteBinding(deviceID, generation, std::set<std::string>{alice}, Bytes(32, 0)), "route token");
    EXPECT_DEATH(USBControlRouteBinding(deviceID, generation, std::set<std::string>{"A"}, token()), "fingerprints");
}

class USBFilesControlAdmissionTest : public USBControlRouteBindingTest {
protected:
    std::pair<net::Fd, net::Fd> first = net::socketPair();
    std::pair<net::Fd, net::Fd> second = net::socketPair();
    std::shared_ptr<ControlChannel> channelA = ControlChannel::create(first.first.release(), alice, Bytes(32, 1));
    std::shared_ptr<ControlChannel> channelB = ControlChannel::create(second.first.release(), alice, Bytes(32, 1));
    USBFilesControlAdmission admission{binding};
    const nlohmann::json capabilities = {{"type", "file-manager-capabilities"}, {"version", 1}};

    void SetUp() override { ASSERT_TRUE(binding->admit(alice)); }
    void TearDown() override {
        channelA->finish();
        channelB->finish();
    }
};

TEST_F(USBFilesControlAdmissionTest, CapabilitiesMustBeExact) {
    const nlohmann::json refused[] = {
        {{"type", "file-manager-capabilities"}, {"version", 1}, {"extra", true}},
        {{"type", "file-manager-capabilities"}, {"version", 2}},
        {{"type", "file-manager-capabilities"}, {"version", true}},
        {{"type", "file-manager-response"}, {"version", 1}},
        {{"type", "file-manager-capabilities"}, {"version", "1"}},
    };
    for (const auto& c : refused) EXPECT_FALSE(admission.admit(*channelA, deviceID, generation, c)) << c.dump();
    EXPECT_TRUE(admission.admit(*channelA, deviceID, generation,
                                {{"type", "file-manager-capabilities"}, {"version", 1.0}}));
}

TEST_F(USBFilesControlAdmissionTest, OneChannelPerRouteUntilInvalidated) {
    EXPECT_FALSE(admission.admit(*channelA, deviceID, "old generation", capabilities));
    EXPECT_TRUE(admission.admit(*channelA, deviceID, generation, capabilities));
    EXPECT_FALSE(admission.admit(*channelB, deviceID, generation, capabilities));
    EXPECT_TRUE(admission.admit(*channelA, deviceID, generation, capabilities));
    EXPECT_TRUE(admission.permits(*channelA, deviceID, generation));
    EXPECT_FALSE(admission.permits(*channelB, deviceID, generation));

    channelA->close();
    EXPECT_FALSE(admission.permits(*channelA, deviceID, generation));
    EXPECT_FALSE(admission.admit(*channelA, deviceID, generation, capabilities)) << "a closed channel is admitted again";

    admission.invalidate();
    EXPECT_FALSE(binding->authenticatedFingerprint());
    EXPECT_FALSE(binding->acceptsPreamble(token()));
    EXPECT_FALSE(admission.admit(*channelB, deviceID, generation, capabilities));
}

}  // namespace
}  // namespace tandril
