// Seal plus open throughput of the secure frame codec beside raw AES-256-GCM (one OpenSSL context
// per direction keyed once, a fresh IV per frame, buffers allocated up front) on the same sizes in
// the same run. The last line is the 64 KiB figure.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "secure-frame/Handshake.h"
#include "secure-frame/SecureFrameCodec.h"
#include "secure-frame/SecureWire.h"

using namespace tandril;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double secondsPerRun = 0.25;
constexpr int rounds = 3;  // alternated, best of each: the machine is shared

struct Figure {
    double megabytesPerSecond;
};

template <typename Step>
Figure measure(std::size_t frameSize, Step&& step) {
    for (int i = 0; i < 3; ++i) step();  // warm up
    std::size_t frames = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 8; ++i) step();
        frames += 8;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < secondsPerRun);
    return {static_cast<double>(frames) * static_cast<double>(frameSize) / elapsed / 1e6};
}

Figure ours(std::size_t size) {
    const Handshake handshake(PairingSecret(Bytes(32, 0x42)), CorvaneMode::files, Bytes(32, 1), Bytes(32, 2));
    auto sender = std::make_unique<SecureFrameCodec>(handshake, FrameDirection::macToAndroid);
    auto receiver = std::make_unique<SecureFrameCodec>(handshake, FrameDirection::macToAndroid);
    const Bytes plaintext(size, 0x5a);
    std::size_t checksum = 0;
    Bytes frame;
    Figure figure = measure(size, [&] {
        // A long run rehandshakes like a lane would, before the per-session limits.
        if (sender->nextSequence() + 16 >= SecureWire::maxPacketsPerSession ||
            sender->processedBytes() + 16 * size >= SecureWire::maxPlaintextBytesPerSession) {
            sender = std::make_unique<SecureFrameCodec>(handshake, FrameDirection::macToAndroid);
            receiver = std::make_unique<SecureFrameCodec>(handshake, FrameDirection::macToAndroid);
        }
        // A lane keeps one frame buffer and opens each frame where it was read: no allocation.
        sender->sealInto(frame, plaintext);
        MutableByteView opened = receiver->openInPlace(frame);
        checksum += opened[size / 2];
    });
    if (checksum == 0) std::abort();
    return figure;
}

Figure raw(std::size_t size) {
    unsigned char key[32];
    std::memset(key, 0x42, sizeof key);
    unsigned char iv[12] = {};
    unsigned char aad[11] = {1, 4, 1};
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(enc, EVP_aes_256_gcm(), key, nullptr, nullptr);
    EVP_DecryptInit_ex2(dec, EVP_aes_256_gcm(), key, nullptr, nullptr);
    std::vector<unsigned char> plaintext(size, 0x5a), sealed(size), opened(size);
    unsigned char tag[16];
    std::uint64_t counter = 0;
    std::size_t checksum = 0;
    Figure figure = measure(size, [&] {
        ++counter;
        std::memcpy(iv + 4, &counter, 8);
        int n = 0;
        EVP_EncryptInit_ex2(enc, nullptr, nullptr, iv, nullptr);
        EVP_EncryptUpdate(enc, nullptr, &n, aad, sizeof aad);
        EVP_EncryptUpdate(enc, sealed.data(), &n, plaintext.data(), static_cast<int>(size));
        EVP_EncryptFinal_ex(enc, sealed.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag);
        EVP_DecryptInit_ex2(dec, nullptr, nullptr, iv, nullptr);
        EVP_DecryptUpdate(dec, nullptr, &n, aad, sizeof aad);
        EVP_DecryptUpdate(dec, opened.data(), &n, sealed.data(), static_cast<int>(size));
        EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, tag);
        if (EVP_DecryptFinal_ex(dec, opened.data() + n, &n) != 1) std::abort();
        checksum += opened[size / 2];
    });
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
    if (checksum == 0) std::abort();
    return figure;
}

}  // namespace

int main() {
    // Goals: ratio at least 0.6 at 1 KiB and 0.85 at 64 KiB and 1 MiB. 64 KiB comes last, as the
    // bench convention reads the last line.
    const std::pair<const char*, std::size_t> sizes[] = {{"1KiB", 1024}, {"1MiB", 1 << 20}, {"64KiB", 64 << 10}};
    for (const auto& [name, bytes] : sizes) {
        Figure limit{0}, figure{0};
        for (int round = 0; round < rounds; ++round) {
            limit.megabytesPerSecond = std::max(limit.megabytesPerSecond, raw(bytes).megabytesPerSecond);
            figure.megabytesPerSecond = std::max(figure.megabytesPerSecond, ours(bytes).megabytesPerSecond);
        }
        std::printf("secure-lanes-%s: ours=%.1f MB/s limit=%.1f MB/s ratio=%.3f\n", name, figure.megabytesPerSecond,
                    limit.megabytesPerSecond, figure.megabytesPerSecond / limit.megabytesPerSecond);
    }
    return 0;
}
