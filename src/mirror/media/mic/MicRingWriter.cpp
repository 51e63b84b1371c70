#include "mirror/media/mic/MicRingWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/common/MicRingName.h"
#include "platform/paths/MicRingPlace.h"

namespace tandril {

namespace {

constexpr std::size_t magicOffset = 0;
constexpr std::size_t versionOffset = 4;
constexpr std::size_t rateOffset = 8;
constexpr std::size_t channelsOffset = 12;
constexpr std::size_t capacityOffset = 16;
constexpr std::size_t headerBytesOffset = 20;
constexpr std::size_t sessionOffset = 24;
constexpr std::size_t writeIndexOffset = 64;
constexpr std::size_t heartbeatOffset = 192;

void put32(std::uint8_t* header, std::size_t offset, std::uint32_t value) {
    std::memcpy(header + offset, &value, sizeof value);
}

void put64(std::uint8_t* header, std::size_t offset, std::uint64_t value) {
    std::memcpy(header + offset, &value, sizeof value);
}

void store(std::uint8_t* header, std::size_t offset, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(header + offset))
        .store(value, std::memory_order_release);
}

void publish(std::uint8_t* header, std::uint64_t writeIndex, std::uint64_t heartbeat) {
    store(header, writeIndexOffset, writeIndex);
    store(header, heartbeatOffset, heartbeat);
}

void publishMagic(std::uint8_t* header) {
    std::uint32_t magic = 0;
    std::memcpy(&magic, "PLMC", 4);
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(header + magicOffset))
        .store(magic, std::memory_order_release);
}

std::uint64_t randomSession() {
    std::uint64_t value = 0;
    while (value == 0) {
        if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) value = 0;
    }
    return value;
}

// Creates the ring's file exclusively, 0600, without following a link. Something of ours already
// under the path is removed first; anything else is refused (EEXIST, or the error that kept us
// from looking at it). The folder is this user's own, so only a leftover of ours is ever there.
int createExclusive(const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST || attempt == 1) return fd;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile: create again
            return -1;
        }
        if (info.st_uid != ::geteuid()) {
            errno = EEXIST;
            return -1;
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    }
    return -1;
}

}  // namespace

std::uint64_t micRing::nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

std::string MicRingWriter::defaultName() { return micRingName(); }

std::variant<MicRingWriter, MicRingWriter::Failure> MicRingWriter::create(const std::string& name,
                                                                         std::int64_t capacityFrames) {
    if (!validMicRingName(name)) return Failure{Failure::Kind::name};
    if (capacityFrames < 1024 || capacityFrames >= (std::int64_t{1} << 32) ||
        (capacityFrames & (capacityFrames - 1)) != 0)
        return Failure{Failure::Kind::size, EINVAL};

    std::string path;
    try {
        path = paths::micRingPath(name).string();
    } catch (const std::filesystem::filesystem_error& error) {
        return Failure{Failure::Kind::create, error.code().value()};
    }
    const int fd = createExclusive(path);
    if (fd < 0) return Failure{Failure::Kind::create, errno};
    const std::size_t length = micRing::bytes(static_cast<std::uint32_t>(capacityFrames));
    if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return Failure{Failure::Kind::size, error};
    }
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int mapError = errno;
    ::close(fd);
    if (mapping == MAP_FAILED) {
        ::unlink(path.c_str());
        return Failure{Failure::Kind::map, mapError};
    }

    auto* header = static_cast<std::uint8_t*>(mapping);
    put32(header, versionOffset, 1);
    put32(header, rateOffset, 48000);
    put32(header, channelsOffset, 1);
    put32(header, capacityOffset, static_cast<std::uint32_t>(capacityFrames));
    put32(header, headerBytesOffset, static_cast<std::uint32_t>(headerBytes));
    put64(header, sessionOffset, randomSession());
    publish(header, 0, 0);
    publishMagic(header);

    MicRingWriter writer;
    writer.name_ = name;
    writer.path_ = std::move(path);
    writer.capacity_ = capacityFrames;
    writer.header_ = header;
    writer.samples_ = reinterpret_cast<float*>(header + headerBytes);
    writer.length_ = length;
    return writer;
}

MicRingWriter::MicRingWriter(MicRingWriter&& other) noexcept
    : name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      capacity_(other.capacity_),
      framesWritten_(other.framesWritten_),
      header_(std::exchange(other.header_, nullptr)),
      samples_(std::exchange(other.samples_, nullptr)),
      length_(std::exchange(other.length_, 0)) {}

MicRingWriter& MicRingWriter::operator=(MicRingWriter&& other) noexcept {
    if (this != &other) {
        close(true);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        capacity_ = other.capacity_;
        framesWritten_ = other.framesWritten_;
        header_ = std::exchange(other.header_, nullptr);
        samples_ = std::exchange(other.samples_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

MicRingWriter::~MicRingWriter() { close(true); }

void MicRingWriter::write(std::span<const float> samples) {
    if (!header_ || samples.data() == nullptr) return;
    const auto capacity = static_cast<std::uint64_t>(capacity_);
    std::uint64_t start = framesWritten_;
    const float* source = samples.data();
    std::uint64_t count = samples.size();
    if (count > capacity) {
        const std::uint64_t skip = count - capacity;
        start += skip;
        source += skip;
        count = capacity;
    }
    const std::uint64_t offset = start & (capacity - 1);
    const std::uint64_t first = std::min(count, capacity - offset);
    std::memcpy(samples_ + offset, source, first * sizeof(float));
    if (count > first) std::memcpy(samples_, source + first, (count - first) * sizeof(float));
    framesWritten_ = start + count;
    publish(header_, framesWritten_, micRing::nowNs());
}

void MicRingWriter::heartbeat() {
    if (header_) store(header_, heartbeatOffset, micRing::nowNs());
}

void MicRingWriter::close(bool unlink) {
    if (!header_) return;
    store(header_, heartbeatOffset, 0);
    ::munmap(header_, length_);
    header_ = nullptr;
    samples_ = nullptr;
    if (unlink) ::unlink(path_.c_str());
}

}  // namespace tandril
