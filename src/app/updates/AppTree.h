#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandril {

// The installed app tree ("…/Tandril.app") and the steps that replace it: unpack a verified archive
// beside it, check what was unpacked, swap the two folders in one rename, and start the new app.
class AppTree {
public:
    explicit AppTree(std::filesystem::path root) : root_(std::move(root)) {}
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path executable() const { return root_ / "Contents/MacOS/Tandril"; }
    // The build settings file of a tree (written by the build).
    static std::filesystem::path infoFile(const std::filesystem::path& tree) { return tree / "Contents/Info.json"; }

    // A new, empty, owner-only folder beside the tree for one update's files, after sweeping the
    // staging folders no running process owns (a kill or a power cut leaves them).
    std::optional<std::filesystem::path> makeStaging(std::string* why) const;
    // Removes those leftovers; returns how many.
    std::size_t sweepStaging() const;
    // Unpacks a gzip'd tar archive (whose root holds "Contents/") into `staging / "Tandril.app"`.
    std::optional<std::filesystem::path> unpack(const std::filesystem::path& archive,
                                                const std::filesystem::path& staging, std::string* why) const;
    // The unpacked tree's build must be `expectedBuild`, and it must hold an executable app.
    static bool validate(const std::filesystem::path& tree, const std::string& expectedBuild, std::string* why);
    // Puts `replacement` in place of the tree in one step (the old tree ends up at `replacement`'s
    // path and is then removed). True only once the new tree is in place and that is on the disk;
    // on failure the installed tree is the old one, whole, and `replacement` is left to the caller.
    bool swap(const std::filesystem::path& replacement, std::string* why) const;
    // Starts the tree's executable in its own session, not waiting for it.
    bool relaunch(const std::vector<std::string>& arguments, std::string* why) const;

private:
    std::string stagingPrefix() const;
    std::string makingPrefix() const;

    std::filesystem::path root_;
};

}  // namespace tandril
