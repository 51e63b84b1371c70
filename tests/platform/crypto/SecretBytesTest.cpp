#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/crypto/Crypto.h"

// Every heap block this program frees is looked at first: while a test watches, a freed block that
// still holds the secret's bytes counts as a leaked copy.
namespace {

constexpr std::array<std::uint8_t, 16> secret = {0x5e, 0xc7, 0x37, 0xb1, 0x7e, 0x50, 0xa9, 0x13,
                                                 0xc4, 0x0f, 0xfe, 0xe2, 0x8d, 0x61, 0x9a, 0x3b};
std::atomic<bool> watching{false};
std::atomic<int> copiesFreed{0};

void inspect(void* block) {
    if (!block || !watching.load()) return;
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    const std::size_t size = malloc_usable_size(block);
    if (std::search(bytes, bytes + size, secret.begin(), secret.end()) != bytes + size) ++copiesFreed;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    inspect(block);
    std::free(block);
}

namespace tandril::crypto {
namespace {

struct Watch {
    Watch() {
        copiesFreed = 0;
        watching = true;
    }
    ~Watch() { watching = false; }
};

TEST(SecretBytes, ResizingLeavesNoCopyBehind) {
    {
        // The check itself: a plain vector that grows frees its old buffer with the bytes in it.
        Watch watch;
        Bytes plain(secret.begin(), secret.end());
        plain.resize(plain.capacity() * 4 + 64);
        std::fill(plain.begin(), plain.end(), 0);
        EXPECT_GT(copiesFreed.load(), 0);
    }
    Watch watch;
    {
        SecretBytes key{ByteView(secret)};
        key.resize(key.size() * 4 + 64);  // past the capacity: a new buffer
        EXPECT_TRUE(std::equal(secret.begin(), secret.end(), key.data()));
        key.resize(8);  // the dropped tail is wiped at once
        key.resize(secret.size());
        EXPECT_TRUE(std::all_of(key.data() + 8, key.data() + secret.size(), [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(copiesFreed.load(), 0);
}

}  // namespace
}  // namespace tandril::crypto
