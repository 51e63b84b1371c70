#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/common/Fd.h"

namespace tandril::test {

// An ext4 file system of its own on a loop device, mounted on `folder` (made when missing), that a
// test can cut off as a power cut does and mount again to see what the disk kept. The mount is
// seen only by the thread that made the object and the processes it starts (a mount namespace of
// its own, made private), until the object goes; use it from that thread. Needs root, loop
// devices, losetup and mkfs.ext4; `mounted()` is false (and `whyNot()` says why) without them;
// after a `cut()` or `remount()` that failed, `whyNot()` says why.
class LoopDisk {
public:
    explicit LoopDisk(std::filesystem::path folder, std::size_t bytes = 64 << 20);
    ~LoopDisk();  // unmounts and lets the device and its image go
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& path() const { return folder_; }

    // The power goes: from now on nothing more reaches the disk, and every write there fails
    // (FS_IOC_SHUTDOWN without flushing the journal). False when the file system refused it or
    // what the disk held at that moment could not be kept.
    bool cut();
    // Unmounts, and mounts the disk again as the next start after the cut finds it: only what had
    // reached the disk before the cut, read afresh.
    bool remount();

private:
    Fd original_;  // the thread's mount namespace before the disk's own
    std::filesystem::path folder_;
    std::filesystem::path image_;
    std::filesystem::path spare_;  // the disk as the last cut left it, until the remount mounts it
    bool cutPending_ = false;
    std::string device_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace tandril::test
