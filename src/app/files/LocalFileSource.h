#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "platform/common/Bytes.h"
#include "platform/net/Socket.h"

namespace tandril {

// The one file a transfer from this computer reads: opened once, without following a link as the
// last component, and read only through its descriptor.
class LocalFileSource {
public:
    // Code 4 "Selected source unavailable" (missing, unreadable, a symbolic link) or "Source must be
    // a regular file" (folders, FIFOs, devices, sockets).
    explicit LocalFileSource(const std::filesystem::path& approvedFile);
    // At most maxBytes (1...65,536) from the current position; empty at the end. Thread-safe.
    Bytes read(std::size_t maxBytes);
    // The same into `into` (1...65,536 bytes), straight from the file: how many, 0 at the end.
    std::size_t read(MutableByteView into);
    std::uint64_t size() const { return size_; }

private:
    net::Fd fd_;
    std::mutex readLock_;
    std::uint64_t size_ = 0;
};

}  // namespace tandril
