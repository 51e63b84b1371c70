#include "pairing/PairingInvitation.h"

#include <cmath>

#include <gtest/gtest.h>

#include "control-link/ConnectionError.h"
#include "control-link/IdentityWire.h"
#include "reachability/MacNetworks.h"
#include "support/Facility.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/pairing/PairingDevice.h"

namespace tandril {
namespace {

// A version-2 hello from a fresh device key, and the pairing context the Mac computes for it.
struct Request {
    Bytes hello;
    Bytes context;
};
Request requestFor(const std::string& macFingerprint, std::uint8_t version = 2) {
    Request r;
    r.hello = Bytes{'Q', 'V', 'C', '1', 2, 1};
    r.hello.resize(200, 7);
    r.context = IdentityWire::pairingContext(r.hello, macFingerprint);
    r.context[IdentityWire::pairingDomain().size() + 32 + 4] = version;
    return r;
}

const std::string mac = std::string(64, 'c');

TEST(PairingInvitation, ConsumesTheFirstValidProofOnceBeforeExpiry) {
    PairingInvitation invitation(mac, 100.0);
    EXPECT_EQ(invitation.token().size(), 32u);
    const auto request = requestFor(mac);
    const auto proof = IdentityWire::pairingProof(invitation.token(), request.context);
    const Bytes wrong(32, 0);
    EXPECT_FALSE(invitation.consume(wrong, request.context, 101.0));
    EXPECT_FALSE(invitation.consume(proof, request.context, 220.0));       // at expiry
    EXPECT_FALSE(invitation.consume(proof, request.context, std::nan(""))); // not a time
    EXPECT_TRUE(invitation.consume(proof, request.context, 219.999));
    EXPECT_FALSE(invitation.consume(proof, request.context, 150.0));       // used up
}

TEST(PairingInvitation, RefusesProofsAimedElsewhereAndAfterCancel) {
    PairingInvitation invitation(mac, 0.0);
    const auto versionOne = requestFor(mac, 1);
    EXPECT_FALSE(invitation.consume(IdentityWire::pairingProof(invitation.token(), versionOne.context), versionOne.context, 1.0));
    const auto otherMac = requestFor(std::string(64, 'd'));
    EXPECT_FALSE(invitation.consume(IdentityWire::pairingProof(invitation.token(), otherMac.context), otherMac.context, 1.0));
    auto shortContext = requestFor(mac).context;
    shortContext.pop_back();
    EXPECT_FALSE(invitation.consume(IdentityWire::pairingProof(invitation.token(), shortContext), shortContext, 1.0));
    const auto good = requestFor(mac);
    invitation.cancel();
    EXPECT_FALSE(invitation.consume(IdentityWire::pairingProof(invitation.token(), good.context), good.context, 1.0));
}

TEST(PairingInvitation, QrPayload) {
    EXPECT_THROW(PairingInvitation(std::string(64, 'C')), ConnectionError);
    PairingInvitation invitation(mac);
    const auto plain = invitation.qrPayload();
    EXPECT_EQ(plain, "corvane://pair?v=2&fp=" + mac + "&token=" + toHex(invitation.token()));
    const auto withNet = invitation.qrPayload({"10.0.0.5/8", "bad", "192.168.1.2/24", "172.16.0.1/12", "100.64.0.1/10", "10.1.1.1/16"});
    EXPECT_EQ(withNet, plain + "&net=10.0.0.5/8,192.168.1.2/24,172.16.0.1/12,100.64.0.1/10");
    EXPECT_EQ(invitation.qrPayload({"bad"}), plain);
    const auto parsed = support::parsePairingCode(withNet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->fingerprint, mac);
    EXPECT_EQ(parsed->token, Bytes(invitation.token().begin(), invitation.token().end()));
    EXPECT_NE(PairingInvitation(mac).qrPayload(), plain);  // a fresh token each time
}

TEST(MacNetworks, IsValidWantsCanonicalAddressAndPrefix) {
    for (const char* good : {"192.168.1.20/24", "0.0.0.0/0", "255.255.255.255/32"}) EXPECT_TRUE(MacNetworks::isValid(good)) << good;
    for (const char* bad : {"192.168.01.20/24", "192.168.1.20/33", "192.168.1.20", "192.168.1.20/24/1", "1.2.3/8", "256.1.1.1/8",
                            "1..2.3/8", "1.2.3.4/+8", "1.2.3.4/08", "", "/"}) {
        EXPECT_FALSE(MacNetworks::isValid(bad)) << bad;
    }
}

// What the kernel lists of this computer's interfaces: each address with its own netmask's prefix,
// read in a namespace of the test's own where no address's bits could pass for its mask's.
TEST(MacNetworks, TheSystemsAddressesComeWithTheirOwnPrefixes) {
    if (const auto reason = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*reason);
    support::NetworkNamespace space;
    ASSERT_TRUE(space.addVethPair("tmn0", "tmn1", "10.200.7.1/24", "172.30.129.3/17"));
    std::vector<std::string> offered;
    {
        support::NetworkNamespace::Entered inside(space);
        ASSERT_TRUE(inside.ok());
        offered = MacNetworks::select(MacNetworks::systemEntries());
    }
    EXPECT_EQ(offered, (std::vector<std::string>{"10.200.7.1/24", "172.30.129.3/17"}));
}

TEST(MacNetworks, SelectOffersUsableIPv4AddressesOnce) {
    using E = MacNetworks::Entry;
    auto entry = [](std::string name, std::string address, unsigned prefix, bool p2p = false, bool loopback = false) {
        return E{std::move(name), true, true, loopback, p2p, true, std::move(address), prefix};
    };
    std::vector<E> entries{
        entry("wlan0", "192.168.1.20", 24),
        entry("lo", "127.0.0.1", 8, false, true),
        entry("eth1", "169.254.3.4", 16),
        entry("tun0", "100.64.0.2", 10, true),
        entry("eth0", "10.0.0.5", 8),
        entry("eth0", "10.0.0.6", 8),
        entry("br0", "192.168.1.20", 24),
        E{"down0", false, true, false, false, true, "10.9.9.9", 8u},
        E{"nomask", true, true, false, false, true, "10.8.8.8", std::nullopt},
        E{"v6", true, true, false, false, false, "fe80::1", 64u},
        entry("zz0", "10.7.7.7", 8),
    };
    EXPECT_EQ(MacNetworks::select(entries),
              (std::vector<std::string>{"192.168.1.20/24", "10.0.0.5/8", "10.0.0.6/8", "10.7.7.7/8"}));
    for (const auto& text : MacNetworks::current()) {
        EXPECT_TRUE(MacNetworks::isValid(text));
        EXPECT_NE(text.rfind("127.", 0), 0u);
    }
    EXPECT_LE(MacNetworks::current().size(), MacNetworks::maximum);
}

}  // namespace
}  // namespace tandril
