#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/common/Fd.h"

// Whole-file replacement and cross-process locking for the small stores that keep state in files.
namespace tandril::files {

// The owned descriptor of the common layer, under the name the file stores use.
using Fd = tandril::Fd;

// Writes all of `bytes`, retrying interrupted writes; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes);

// Flushes a folder's entries, so a rename or unlink inside it survives a crash. 0 or an errno value.
int syncFolder(const std::filesystem::path& folder);

struct ReplaceOptions {
    mode_t mode = 0600;
    // Sets `mode` again once the file is made, so the umask cannot narrow it.
    bool exactMode = false;
    // Flushes the target's folder after the rename, so the new name survives a crash as well.
    bool syncFolder = true;
};

// Replaces `target` as one step: a reader (or a crash) sees the old file or the new one, never a
// mixture. `bytes` go to `temporary`, a new name in the target's folder (made exclusively, never
// followed through a link), which is flushed and renamed over `target`; on failure it is removed.
// Returns 0, or the errno value of the first step that failed.
int replaceFile(const std::filesystem::path& target, const std::filesystem::path& temporary, std::string_view bytes,
                const ReplaceOptions& options = {});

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
