#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/net/Socket.h"

namespace tandril {

// The folder a transfer to this computer writes into. The file is staged under a hidden name in the
// folder itself, read back and hashed, then published under its final name with a hard link that
// never replaces an existing entry. Everything is addressed relative to the folder's descriptor.
// One worker thread drives it; a destination serves one file.
class LocalFileDestination {
public:
    // Code 4 "Destination unavailable" (not a folder, a symbolic link, missing, no permission).
    explicit LocalFileDestination(const std::filesystem::path& approvedDirectory);
    ~LocalFileDestination();
    LocalFileDestination(const LocalFileDestination&) = delete;
    LocalFileDestination& operator=(const LocalFileDestination&) = delete;

    void begin();
    void append(ByteView bytes);
    // Reads the staged file back; `checkCancellation` runs before every block and its error ends
    // verification unchanged. Code 5 "Digest mismatch" when the bytes differ.
    void verify(std::uint64_t size, ByteView digest, const std::function<void()>& checkCancellation);
    // Code 6 "Destination already exists" when the name is taken; nothing is replaced.
    void commit(const std::string& name);
    // Removes whatever is staged; a published file stays. Never throws.
    void abort() noexcept;

    const std::optional<std::string>& publishedName() const { return publishedName_; }
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    const std::optional<std::string>& stagingName() const { return stagingName_; }

private:
    net::Fd directory_;
    net::Fd staging_;
    std::optional<std::string> stagingName_;
    std::optional<std::string> publishedName_;
    std::uint64_t bytesWritten_ = 0;
};

}  // namespace tandril
