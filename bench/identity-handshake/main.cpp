// Whole identity handshakes (the Mac's socket driver against the device's signed link hello, a
// fresh socket pair each, the device trusted) beside the public-key work of one handshake on both
// sides done directly: two ephemeral key agreements, two signatures, two verifications.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "control-link/IdentitySocket.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"
#include "support/link/DeviceIdentity.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int handshakesPerRound = 400;
constexpr int rounds = 3;  // alternated, best of each: the machine is shared
// About what each side signs: the labelled hello and response fields.
constexpr std::size_t transcriptBytes = 400;

// The Mac's side on its own thread, one socket at a time, as a control server's worker runs it.
class MacSide {
public:
    MacSide(const crypto::P256SigningKey& identity, std::string trusted) : identity_(identity) {
        hooks_.authorize = [trusted = std::move(trusted)](const std::string& fingerprint, std::uint8_t, ByteView) {
            return fingerprint == trusted;
        };
        worker_ = std::thread([this] { loop(); });
    }
    ~MacSide() {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    void start(int fd) {
        {
            std::lock_guard lock(mutex_);
            fd_ = fd;
            result_.reset();
            done_ = false;
        }
        changed_.notify_all();
    }
    // The secret the Mac derived; nullopt when its handshake failed.
    std::optional<crypto::SecretBytes> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        return std::move(result_);
    }

private:
    void loop() {
        for (;;) {
            int fd = -1;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return quitting_ || fd_ >= 0; });
                if (quitting_) return;
                fd = std::exchange(fd_, -1);
            }
            std::optional<crypto::SecretBytes> secret;
            try {
                secret = IdentitySocket::authenticate(fd, identity_, false, hooks_).secret;
            } catch (const std::exception&) {
            }
            {
                std::lock_guard lock(mutex_);
                result_ = std::move(secret);
                done_ = true;
            }
            changed_.notify_all();
        }
    }

    const crypto::P256SigningKey& identity_;
    IdentitySocket::Hooks hooks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
    bool done_ = false;
    bool quitting_ = false;
    std::optional<crypto::SecretBytes> result_;
    std::thread worker_;
};

double perSecond(Steady::time_point start) {
    return handshakesPerRound / std::chrono::duration<double>(Steady::now() - start).count();
}

double ours(MacSide& mac, const test::DeviceIdentity& device) {
    const auto start = Steady::now();
    for (int i = 0; i < handshakesPerRound; ++i) {
        auto [macEnd, phone] = net::socketPair();
        mac.start(macEnd.get());
        auto handshake = test::DeviceIdentityHandshake::link(device);
        auto outcome = handshake.run(phone, uptimeNow() + 5);
        auto secret = mac.wait();
        if (outcome.verdict != test::DeviceIdentityHandshake::Verdict::accepted || !secret ||
            !(*secret == handshake.secret())) {
            std::fprintf(stderr, "identity handshake %d was not admitted\n", i);
            std::exit(1);
        }
    }
    return perSecond(start);
}

double publicKeyOnly(const crypto::P256SigningKey& macKey, const crypto::P256SigningKey& deviceKey) {
    const crypto::P256PublicKey macPublic = macKey.publicKey();
    const crypto::P256PublicKey devicePublic = deviceKey.publicKey();
    const Bytes transcript(transcriptBytes, 0x5c);
    const auto start = Steady::now();
    for (int i = 0; i < handshakesPerRound; ++i) {
        auto deviceEphemeral = crypto::P256KeyAgreementKey::generate();
        auto macEphemeral = crypto::P256KeyAgreementKey::generate();
        crypto::SecretBytes macShared = macEphemeral.sharedSecret(deviceEphemeral.publicKey());
        Bytes macSignature = macKey.signature(transcript);
        const bool macValid = macPublic.isValidSignature(macSignature, transcript);
        crypto::SecretBytes deviceShared = deviceEphemeral.sharedSecret(macEphemeral.publicKey());
        Bytes deviceSignature = deviceKey.signature(transcript);
        const bool deviceValid = devicePublic.isValidSignature(deviceSignature, transcript);
        if (!macValid || !deviceValid || !(macShared == deviceShared)) {
            std::fprintf(stderr, "public-key round %d did not agree\n", i);
            std::exit(1);
        }
    }
    return perSecond(start);
}

}  // namespace

int main() {
    const crypto::P256SigningKey macKey = crypto::P256SigningKey::generate();
    const test::DeviceIdentity device;
    MacSide mac(macKey, device.fingerprint());
    std::printf("%d link handshakes per round over socket pairs, the device trusted; the public-key figure is "
                "2 P-256 key agreements (ephemeral keys made fresh), 2 signatures and 2 verifications each\n",
                handshakesPerRound);
    double limit = 0, figure = 0;
    for (int round = 0; round < rounds; ++round) {
        const double l = publicKeyOnly(macKey, device.key());
        const double o = ours(mac, device);
        std::printf("round %d: handshakes %.0f hs/s, public-key only %.0f hs/s\n", round + 1, o, l);
        limit = std::max(limit, l);
        figure = std::max(figure, o);
    }
    std::printf("identity-handshake: ours=%.0f hs/s limit=%.0f hs/s ratio=%.3f\n", figure, limit, figure / limit);
    return 0;
}
