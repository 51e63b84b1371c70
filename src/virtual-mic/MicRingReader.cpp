#include "MicRingReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

namespace tandril {

namespace {

constexpr std::size_t headerBytes = 256;
constexpr std::uint64_t reopenEveryNs = 250'000'000;

std::uint64_t load64(const std::uint8_t* base, std::size_t offset) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(const_cast<std::uint8_t*>(base) + offset))
        .load(std::memory_order_acquire);
}

std::uint32_t load32(const std::uint8_t* base, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(base) + offset))
        .load(std::memory_order_acquire);
}

std::uint32_t plain32(const std::uint8_t* base, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

}  // namespace

std::uint64_t uptimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

MicRingReader::MicRingReader(std::string name) : name_(std::move(name)) {}

MicRingReader::~MicRingReader() { unmap(); }

void MicRingReader::unmap() {
    if (base_) ::munmap(base_, length_);
    base_ = nullptr;
    length_ = 0;
    primed_ = false;
}

bool MicRingReader::open() {
    unmap();
    const int fd = ::shm_open(name_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat info {};
    // Only a ring of our own user: another user's object under the name is not our phone's.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || info.st_size < static_cast<off_t>(headerBytes)) {
        ::close(fd);
        return false;
    }
    void* mapping = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(mapping);
    length_ = static_cast<std::size_t>(info.st_size);
    return true;
}

bool MicRingReader::read(std::span<float> out, std::uint64_t nowNs) {
    std::fill(out.begin(), out.end(), 0.0f);
    bool live = false;
    if (base_) {
        std::uint32_t magic = 0;
        std::memcpy(&magic, "PLMC", 4);
        const std::uint64_t heartbeat = load64(base_, 192);
        live = load32(base_, 0) == magic && heartbeat != 0 && nowNs >= heartbeat && nowNs - heartbeat < staleNs;
        if (live) {
            const std::uint64_t capacity = plain32(base_, 16);
            const bool fits = capacity >= 1024 && (capacity & (capacity - 1)) == 0 &&
                              headerBytes + 4 * capacity <= length_ && plain32(base_, 20) == headerBytes;
            std::uint64_t session = 0;
            std::memcpy(&session, base_ + 24, sizeof session);
            if (!fits) {
                live = false;
            } else if (session != session_ || capacity != capacity_) {
                session_ = session;
                capacity_ = capacity;
                primed_ = false;
                // Start just behind the writer, so what it wrote last plays at once.
                const std::uint64_t written = load64(base_, 64);
                position_ = written - std::min(written, primeSamples);
            }
        }
    }
    if (!live) {
        // The ring may have been made anew under the name: look again now and then.
        if (!triedOpen_ || nowNs - lastOpenNs_ >= reopenEveryNs) {
            triedOpen_ = true;
            lastOpenNs_ = nowNs;
            open();
        }
        return false;
    }

    const std::uint64_t written = load64(base_, 64);
    if (written < position_ || written - position_ > capacity_) {
        // Lost track (more than a whole ring behind): start again just behind the writer.
        position_ = written - std::min(written, primeSamples);
    }
    std::uint64_t available = written - position_;
    if (!primed_) {
        if (available < primeSamples) return false;
        primed_ = true;
    }
    const std::uint64_t count = std::min<std::uint64_t>(available, out.size());
    const float* slots = reinterpret_cast<const float*>(base_ + headerBytes);
    for (std::uint64_t i = 0; i < count; ++i) out[i] = slots[(position_ + i) & (capacity_ - 1)];
    // A copy the writer overtook meanwhile is dropped as silence.
    if (load64(base_, 64) - position_ > capacity_) {
        std::fill(out.begin(), out.end(), 0.0f);
        position_ = load64(base_, 64);
        primed_ = false;
        return false;
    }
    position_ += count;
    if (count < out.size()) primed_ = false;  // ran dry: build up again before playing on
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(base_ + 128))
        .store(position_, std::memory_order_release);
    return count > 0;
}

}  // namespace tandril
