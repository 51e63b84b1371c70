#include "app/messages/PartTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/messages/MessagesWire.h"
#include "platform/common/AtomicFile.h"

namespace tandril {

namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }
[[noreturn]] void throwWriteUnknown() {
    throw std::system_error(std::make_error_code(std::errc::io_error), "file write failed");
}

// A device-supplied name must stay one component of its folder.
bool singleComponent(const std::filesystem::path& name) {
    const std::string text = name.string();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
           text.find('\0') == std::string::npos;
}

}  // namespace

void MemoryPartSink::write(ByteView data, std::int64_t offset) {
    if (offset < 0) throwWriteUnknown();
    const std::size_t start = static_cast<std::size_t>(offset);
    const std::size_t end = start + data.size();
    if (bytes.size() < end) bytes.resize(end, 0);
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
}

AttachmentSinkResult MemoryPartSink::finish() { return {AttachmentSinkResult::Data{bytes}}; }

void MemoryPartSink::discard() noexcept { bytes.clear(); }

FilePartSink::FilePartSink(std::filesystem::path partial, std::filesystem::path final)
    : partial_(std::move(partial)), final_(std::move(final)) {
    const auto folder = partial_.parent_path();
    if (folder != final_.parent_path() || !singleComponent(partial_.filename()) || !singleComponent(final_.filename()))
        throwWriteUnknown();
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_ < 0) throwWriteUnknown();
    ::unlinkat(folder_, partial_.filename().c_str(), 0);
    handle_ = ::openat(folder_, partial_.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle_ < 0) {
        ::close(folder_);
        folder_ = -1;
        throwWriteUnknown();
    }
}

FilePartSink::~FilePartSink() {
    if (handle_ >= 0) ::close(handle_);
    if (folder_ >= 0) ::close(folder_);
}

void FilePartSink::write(ByteView data, std::int64_t offset) {
    if (handle_ < 0 || offset < 0) throwWriteUnknown();
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(handle_, data.data() + done, data.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("write");
        }
        done += static_cast<std::size_t>(n);
    }
}

AttachmentSinkResult FilePartSink::finish() {
    if (handle_ >= 0) {
        if (::close(handle_) != 0) {
            handle_ = -1;
            throwErrno("close");
        }
        handle_ = -1;
    }
    if (folder_ < 0) throwWriteUnknown();
    // The rename replaces a cached copy in one step: the old file or the whole new one, never neither.
    if (const int error = files::publishFileAt(folder_, partial_.filename().string(), final_.filename().string()); error != 0) {
        errno = error;
        throwErrno("rename");
    }
    return {AttachmentSinkResult::File{final_}};
}

void FilePartSink::discard() noexcept {
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
    if (folder_ >= 0) ::unlinkat(folder_, partial_.filename().c_str(), 0);
}

PartTransfer::PartTransfer(AttachmentKey key_, std::int64_t chunk_, std::int64_t window_, std::int64_t maximumBytes_)
    : key(std::move(key_)),
      chunk(std::max<std::int64_t>(1, std::min(chunk_, MessagesWire::maximumPartChunk))),
      window(std::max<std::int64_t>(1, window_)),
      maximumBytes(maximumBytes_) {}

std::optional<double> PartTransfer::fraction() const {
    if (!total) return std::nullopt;
    if (*total == 0) return 1.0;
    return static_cast<double>(received) / static_cast<double>(*total);
}

std::vector<PartTransfer::Request> PartTransfer::nextRequests(std::int64_t budget, const std::function<Uuid()>& make) {
    std::vector<Request> out;
    if (budget <= 0) return out;
    if (!total) {
        if (inFlight.empty()) {
            const auto id = make();
            inFlight[id] = 0;
            nextOffset = chunk;
            out.push_back({id, 0, chunk});
        }
        return out;
    }
    const auto room = [&] {
        return static_cast<std::int64_t>(inFlight.size()) < window && static_cast<std::int64_t>(out.size()) < budget;
    };
    while (room() && !again.empty()) {
        const std::int64_t offset = again.front();
        again.pop_front();
        const std::int64_t length = std::min(chunk, *total - offset);
        const auto id = make();
        inFlight[id] = offset;
        out.push_back({id, offset, length});
    }
    while (room() && nextOffset < *total) {
        const std::int64_t length = std::min(chunk, *total - nextOffset);
        const auto id = make();
        inFlight[id] = nextOffset;
        out.push_back({id, nextOffset, length});
        nextOffset += length;
    }
    return out;
}

PartTransfer::Step PartTransfer::accept(const Uuid& id, const PartChunk& piece, PartSink& sink) {
    const auto it = inFlight.find(id);
    if (it == inFlight.end()) return Step::invalid();
    const std::int64_t asked = it->second;
    inFlight.erase(it);
    if (piece.offset != asked) return Step::invalid();
    if (total && piece.total != *total) return Step::invalid();
    if (piece.total > maximumBytes) return Step::invalid();
    const std::int64_t expected = std::min(chunk, std::max<std::int64_t>(0, piece.total - piece.offset));
    if (static_cast<std::int64_t>(piece.data.size()) != expected) return Step::invalid();
    if (piece.offset == 0) {
        total = piece.total;
        first = piece;
    }
    sink.write(piece.data, piece.offset);
    received += static_cast<std::int64_t>(piece.data.size());
    if (total && received == *total && inFlight.empty() && again.empty() && nextOffset >= *total) return Step::complete();
    return Step::progress(fraction());
}

bool PartTransfer::askAgain(const Uuid& id) {
    const auto it = inFlight.find(id);
    if (it == inFlight.end()) return false;
    const std::int64_t offset = it->second;
    inFlight.erase(it);
    if (offset == 0 && !total) {
        nextOffset = 0;
    } else {
        again.push_back(offset);
    }
    return true;
}

}  // namespace tandril
