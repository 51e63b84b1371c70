// A 4 MiB picture copied on the desktop, taken by the clipboard link's poll, split into item
// messages, written as JSON and sealed packet by packet as the control channel does, beside
// encoding the same picture once as base64 and sealing it raw in one go.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/clipboard/ClipboardLink.h"
#include "control-link/ControlCipher.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/pasteboard/MemoryPasteboard.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Bytes picture(std::size_t size) {
    Bytes out(size);
    std::uint32_t x = 2463534242u;
    for (auto& b : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), out.begin());
    return out;
}

}  // namespace

int main() {
    constexpr std::size_t size = 4 * 1048576;
    constexpr int rounds = 15;
    const Bytes secret(32, 0x5C);

    ManualClock clock;
    MainQueue main(clock);
    auto board = std::make_shared<MemoryPasteboard>();
    ClipboardLink link(board, main, [&] { return clock.now(); });
    link.setTimers(false);

    ControlCipher cipher(secret, 1);
    std::size_t packets = 0, sealedBytes = 0;
    auto send = [&](const nlohmann::json& message) {
        const std::string text = message.dump();
        const Bytes packet = cipher.seal(asBytes(text));
        ++packets;
        sealedBytes += packet.size();
    };
    link.receive("phone", Uuid::random(),
                 {{"type", "clipboard-capabilities"}, {"v", 1}, {"on", true}, {"reads", "always"}}, send,
                 [] { return true; });

    Bytes image = picture(size);
    std::vector<double> ours, limit;
    for (int round = 0; round < rounds; ++round) {
        image[size / 2] = static_cast<std::uint8_t>(round);  // a fresh copy each round, not an echo
        packets = 0;
        board->place({{{std::string(PasteboardMarkers::png), image}}});
        const auto start = Steady::now();
        link.tick();
        ours.push_back(std::chrono::duration<double>(Steady::now() - start).count());
        if (packets != 114) {
            std::fprintf(stderr, "expected 114 packets, sealed %zu\n", packets);
            return 1;
        }

        crypto::AesGcm raw(secret);
        crypto::AesGcm::Nonce nonce{};
        nonce[0] = static_cast<std::uint8_t>(round);
        const auto rawStart = Steady::now();
        const std::string text = toBase64(image);
        const Bytes sealed = raw.seal(nonce, {}, image);
        limit.push_back(std::chrono::duration<double>(Steady::now() - rawStart).count());
        if (text.size() < size || sealed.size() != size + 16) return 1;
    }
    const double o = median(ours), l = median(limit);
    std::printf("4 MiB picture to one device: %zu packets, %.1f MB sealed; link %.2f ms (%.0f MB/s), once-encoded and raw-sealed %.2f ms\n",
                static_cast<std::size_t>(114), static_cast<double>(sealedBytes) / 1e6 / rounds, o * 1e3,
                static_cast<double>(size) / o / 1e6, l * 1e3);
    std::printf("clipboard: ours=%.2f ms limit=%.2f ms ratio=%.2f\n", o * 1e3, l * 1e3, l / o);
    return 0;
}
