#pragma once
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/Fd.h"

// Whole-file replacement and cross-process locking for the small stores that keep state in files.
namespace tandril::files {

// The owned descriptor of the common layer, under the name the file stores use.
using Fd = tandril::Fd;

// Every step that puts new content under a name returns 0 only once the new content is in place and
// flushed, so it survives a power loss. Any other result leaves the old state in place for readers
// (the old file, or no file): when only the final folder flush fails, the rename is undone, since a
// name that may vanish at the next power cut is neither a success to report nor a failure to show
// while it is live. After a power cut that follows such a failure the disk holds either state whole.

// Writes all of `bytes`, retrying interrupted writes; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes);

// Flushes a folder's entries, so a rename or unlink inside it survives a crash. 0 or an errno value.
int syncFolder(const std::filesystem::path& folder);

struct ReplaceOptions {
    mode_t mode = 0600;
    // Sets `mode` again once the file is made, so the umask cannot narrow it.
    bool exactMode = false;
    // Flushes the target's folder after the rename, so the new name survives a crash as well. Off,
    // the new name may be lost at a power cut and 0 says only that it was renamed.
    bool syncFolder = true;
};

// Replaces `target` as one step: a reader (or a crash) sees the old file or the new one, never a
// mixture. `bytes` go to `temporary`, a new name in the target's folder (made exclusively, never
// followed through a link), which is flushed and renamed over `target`; on failure it is removed.
// Returns 0, or the errno value of the first step that failed.
int replaceFile(const std::filesystem::path& target, const std::filesystem::path& temporary, std::string_view bytes,
                const ReplaceOptions& options = {});

// `count` lowercase hex digits from the kernel's random source, for a fresh temporary name. Should the
// source fail, the digits are not random: make the file exclusively, so a name in use is refused.
std::string randomHexDigits(std::size_t count);

// A fresh random name beside `target` for its next version, "<name>.tmp-<16 hex digits>", so a
// temporary left by a killed writer never blocks the next write.
std::filesystem::path temporaryBeside(const std::filesystem::path& target);

// replaceFile through a temporaryBeside() name.
int replaceFile(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options = {});

// Whether `name` (a file name, no folder) is a temporaryBeside() name of `target`'s name, or of any
// name when `target` is empty.
bool isTemporaryName(std::string_view name, std::string_view target = {});

// Removes the temporaries a writer that is gone left in `folder` (those of `target`, or all when
// empty). Call it only where no writer of this folder can be busy, under the writers' lock.
// Returns how many were removed.
std::size_t sweepTemporaries(const std::filesystem::path& folder, std::string_view target = {});

// Publishes a file written in full at `temporary` (in `target`'s folder, else EXDEV): flushes its
// data, renames it to `target` (with `replace` false never over an existing file: EEXIST) and
// flushes the folder, so after a power loss `target` is absent, the old file or the whole new one.
// 0 or an errno value; on failure `temporary` stays for the caller and `target` is as it was.
int publishFile(const std::filesystem::path& temporary, const std::filesystem::path& target, bool replace = true);
// The same inside an open folder, `temporary` and `target` being names in it; `flushData` false
// when the caller has flushed the file's data already.
int publishFileAt(int folder, const std::string& temporary, const std::string& target, bool replace = true,
                  bool flushData = true);

// Removes `file` and flushes its folder; 0 also when it was not there. On failure it is still there.
int removeFile(const std::filesystem::path& file);

// Flushes every file and folder under `root` (and `root` itself), so a tree unpacked there is on
// disk before it is renamed into use. 0 or the first errno value.
int syncTree(const std::filesystem::path& root);

// Moves a file that cannot be used out of the way as "<file>.corrupt-<UTC time>" (a number added
// when that is taken), never over another file, so its contents stay for the person. The new
// path, or nullopt with errno set.
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& file);
// The same name for the file kept aside, given as a second link while the file stays in place, so
// whatever replaces the file later finds nothing missing if it never comes.
std::optional<std::filesystem::path> keepCopyAside(const std::filesystem::path& file);

// The whole of a small file, or nullopt when it is missing, unreadable, longer than `limit` bytes
// or not a regular file (a pipe in its place is refused at once, never waited on).
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit);

// Opens `path` with `flags` (O_WRONLY or O_RDWR, with O_CREAT, O_APPEND or O_NOFOLLOW as the caller
// needs) without ever waiting: a pipe, a device or a folder in the file's place is refused at once
// (errno ENXIO for a pipe nobody reads, EISDIR for a folder, EINVAL for any other kind that is not a
// regular file), never written or waited on. Close-on-exec, and blocking again once it is known to be
// a regular file. An invalid Fd with errno set on failure.
Fd openRegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// An exclusive flock on `path` (made 0600 when missing) for the object's life; it serialises
// read-modify-write cycles of processes sharing a file.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return locked_; }
    // The errno value of the open or flock that failed; 0 when locked.
    int error() const { return error_; }

private:
    Fd fd_;
    bool locked_ = false;
    int error_ = 0;
};

}  // namespace tandril::files
