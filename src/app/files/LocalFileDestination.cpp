#include "app/files/LocalFileDestination.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/files/FileWire.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

namespace {

constexpr std::string_view stagingPrefix = ".corvane-";
constexpr std::string_view stagingSuffix = ".partial";

// Staging files are made and swept under one lock of the process, so a sweep never sees a file
// between its creation and its writer's flock.
std::mutex& stagingMutex() {
    static std::mutex mutex;
    return mutex;
}

// Removes the staging files no writer holds: those a killed or cut-off transfer left. Each
// folder once per process, the first time a transfer writes there.
void sweepLeftovers(const std::string& path, int directory) {
    static std::set<std::pair<std::string, ino_t>> swept;
    struct stat info {};
    if (::fstat(directory, &info) != 0 || !swept.insert({path, info.st_ino}).second) return;
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* folder = ::fdopendir(listing);
    if (!folder) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(stagingPrefix) || !name.ends_with(stagingSuffix)) continue;
        net::Fd file(::openat(directory, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat fileInfo {};
        if (!file.valid() || ::fstat(file.get(), &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode)) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a transfer is writing it
        (void)::unlinkat(directory, entry->d_name, 0);
    }
    ::closedir(folder);
}

}  // namespace

LocalFileDestination::LocalFileDestination(const std::filesystem::path& approvedDirectory) {
    const int fd = ::open(approvedDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw FileTransferFailure(4, "Destination unavailable");
    directory_ = net::Fd(fd);
    std::lock_guard lock(stagingMutex());
    sweepLeftovers(approvedDirectory.string(), directory_.get());
}

LocalFileDestination::~LocalFileDestination() { abort(); }

void LocalFileDestination::begin() {
    if (staging_.valid() || stagingName_ || publishedName_) throw FileTransferFailure();
    std::lock_guard lock(stagingMutex());
    // Another process's sweep can take a file between its creation and its lock. The lock, held
    // while the file is open, makes every later sweep leave it to its writer; a name that no longer
    // holds the locked file after that was swept, and a fresh one is made.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = std::string(stagingPrefix) + Uuid::random().upper() + std::string(stagingSuffix);
        net::Fd fd(::openat(directory_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) throw FileTransferFailure(4, "Cannot create staging file");
        int locked;
        do {
            locked = ::flock(fd.get(), LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat opened {};
        struct stat named {};
        if (locked != 0 || ::fstat(fd.get(), &opened) != 0) throw FileTransferFailure(4, "Cannot create staging file");
        if (::fstatat(directory_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino)
            continue;
        staging_ = std::move(fd);
        stagingName_ = name;
        return;
    }
    throw FileTransferFailure(4, "Cannot create staging file");
}

void LocalFileDestination::append(ByteView bytes) {
    if (!staging_.valid() || publishedName_ || bytes.size() > FileWire::maxChunk) throw FileTransferFailure();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(staging_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw FileTransferFailure(4, "Staging write failed");
        done += static_cast<std::size_t>(n);
    }
    bytesWritten_ += bytes.size();
}

void LocalFileDestination::verify(std::uint64_t size, ByteView digest, const std::function<void()>& checkCancellation) {
    if (!staging_.valid() || bytesWritten_ != size || ::fsync(staging_.get()) != 0 ||
        ::lseek(staging_.get(), 0, SEEK_SET) != 0)
        throw FileTransferFailure(4, "Staging verification unavailable");
    crypto::Sha256 hash;
    std::uint64_t count = 0;
    Bytes block(FileWire::maxChunk);
    for (;;) {
        checkCancellation();
        ssize_t n;
        do {
            n = ::read(staging_.get(), block.data(), block.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw FileTransferFailure(4, "Staging readback failed");
        if (n == 0) break;
        hash.update(ByteView(block.data(), static_cast<std::size_t>(n)));
        count += static_cast<std::uint64_t>(n);
    }
    const auto actual = hash.finish();
    if (count != size || digest.size() != actual.size() || !std::equal(actual.begin(), actual.end(), digest.begin()))
        throw FileTransferFailure(5, "Digest mismatch");
}

void LocalFileDestination::commit(const std::string& name) {
    FileWire::name(name);
    if (!staging_.valid() || !stagingName_ || publishedName_) throw FileTransferFailure();
    // Without AT_SYMLINK_FOLLOW; linkat never replaces an existing entry.
    if (::linkat(directory_.get(), stagingName_->c_str(), directory_.get(), name.c_str(), 0) != 0) {
        if (errno == EEXIST) throw FileTransferFailure(6, "Destination already exists");
        throw FileTransferFailure(4, "Destination publication failed");
    }
    // Received only once the name is on the disk: a name a power cut could take back is removed
    // again, and the transfer fails with the file still staged.
    if (::fsync(directory_.get()) != 0) {
        (void)::unlinkat(directory_.get(), name.c_str(), 0);
        throw FileTransferFailure(4, "Destination publication failed");
    }
    publishedName_ = name;
    (void)::unlinkat(directory_.get(), stagingName_->c_str(), 0);
}

void LocalFileDestination::abort() noexcept {
    staging_.reset();
    if (stagingName_) {
        (void)::unlinkat(directory_.get(), stagingName_->c_str(), 0);
        stagingName_.reset();
    }
}

}  // namespace tandril
