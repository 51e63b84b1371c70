#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/files/FileTransferCancellation.h"
#include "app/files/FileWire.h"
#include "platform/common/Bytes.h"

namespace tandril {

class FileTransferChannel;
class LocalFileDestination;

struct FileTransferConfiguration {
    Bytes sessionID;  // the 16 bytes of the files session's UUID
    std::uint32_t generation = 1;
    std::uint32_t chunk = FileWire::maxChunk;
    std::uint32_t credit = FileWire::maxCredit;
    std::uint64_t maxFile = FileWire::maxFile;
    bool operator==(const FileTransferConfiguration&) const = default;
};

struct FileTransferOffer {
    std::string name;
    std::string mime;
    std::optional<std::uint64_t> declaredSize;
    bool operator==(const FileTransferOffer&) const = default;
};

struct FileTransferReceipt {
    std::uint64_t bytes = 0;
    Bytes digest;
    std::uint8_t verification = 0;
    std::string name;
    bool receiptSent = false;
    bool operator==(const FileTransferReceipt&) const = default;
};

struct FileTransferProgress {
    enum class Phase { transferring, verifying, saving, saved };
    Phase phase = Phase::transferring;
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> total;
    bool operator==(const FileTransferProgress&) const = default;
    static const char* rawValue(Phase phase);
};

// Moves one file over one authenticated lane, from either end: hellos, offer and accept, data
// packets answered by acknowledgements that grant the next credit, then the finish, verified and
// committed receipts. Both operations block on the calling (worker) thread and throw
// FileTransferFailure; a failure of an identified transfer is also reported to the peer.
namespace FileTransferEngine {

using Progress = std::function<void(const FileTransferProgress&)>;
// Reads the source's next bytes into the start of `into`: how many (at most its size), 0 at the end.
using Read = std::function<std::size_t(MutableByteView into)>;

FileTransferReceipt send(FileTransferChannel& channel, const FileTransferConfiguration& configuration,
                         const Bytes& transferID, const std::string& name, const std::string& mime,
                         std::optional<std::uint64_t> declaredSize, FileTransferCancellation& cancellation,
                         const Progress& progress, const Read& read);

FileTransferReceipt receive(FileTransferChannel& channel, const FileTransferConfiguration& configuration,
                            LocalFileDestination& destination, const std::optional<FileTransferOffer>& expectedOffer,
                            FileTransferCancellation& cancellation, const Progress& progress);

}  // namespace FileTransferEngine

}  // namespace tandril
