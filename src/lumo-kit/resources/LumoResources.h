#pragma once
// The library's resource bundle "LumoUI_LumoUI.bundle" (a folder holding fonts/ and the files other
// parts of the library load), found among the app's resources or beside the running executable.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tandril::lumo {

struct LumoResources {
    static constexpr std::string_view bundleName = "LumoUI_LumoUI.bundle";

    // The bundle in the app's resource folder, else the one beside the app's own folder; always a
    // path (every build carries the bundle). Computed once.
    static const std::filesystem::path& bundle();
    // The first candidate folder holding the bundle, or none. Computed once.
    static const std::optional<std::filesystem::path>& foundBundle();

    // The folders searched for an executable, in order: the app's resource folder, the app's own
    // folder, the executable's folder, that folder's parent with "Resources", and the folder of the
    // bundle that holds the library's code (the app again, as the library is linked in statically).
    // An executable at X.app/Contents/MacOS/name lies in the app X.app whose resources are
    // X.app/Contents/Resources; any other executable's app folder and resources are its own folder.
    static std::vector<std::filesystem::path> candidateFolders(const std::filesystem::path& executable);
    static std::optional<std::filesystem::path> search(const std::vector<std::filesystem::path>& folders);
    static std::filesystem::path resolveBundle(const std::filesystem::path& executable);
    static std::filesystem::path executablePath();
};

}  // namespace tandril::lumo
