#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace tandril::test {

// A small tmpfs mounted on `folder` (made when missing) for the object's life, so a test can fill
// the disk a store writes to and free it again, as a person's full disk fills and empties. Needs
// root; `mounted()` is false (and `whyNot()` says why) when the mount failed.
class SmallDisk {
public:
    explicit SmallDisk(std::filesystem::path folder, std::size_t bytes = 1 << 20);
    ~SmallDisk();  // unmounts; what was written there goes with it
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& path() const { return folder_; }

    // Takes every byte still free with one file; true once a write met ENOSPC.
    bool fill();
    // Takes every byte but room for one more copy of `file` as it is now: a rewrite that keeps its
    // size (within its last page) fits, one that grows it past that page does not. True once so.
    bool fillLeavingRoomFor(const std::filesystem::path& file);
    // Removes what fill() wrote.
    void free();

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace tandril::test
