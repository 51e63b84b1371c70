#pragma once
#include <filesystem>
#include <string>

#include "platform/common/Bytes.h"

namespace tandril {

// The app in the desktop's list of applications, so a person can open it again (which shows its
// device menu) where no tray shows it: the desktop entry $XDG_DATA_HOME/applications/<app id>.desktop
// starting this executable, and its icon $XDG_DATA_HOME/icons/hicolor/256x256/apps/<app id>.png.
// The entry names the copy that runs now; an entry or icon already as wanted is left untouched.
class XdgLauncherEntry {
public:
    XdgLauncherEntry(std::filesystem::path executable, std::string appID);

    std::filesystem::path entryPath() const;
    std::filesystem::path iconPath() const;
    static std::string entryText(const std::filesystem::path& executable, const std::string& appID);

    // Writes the entry and the icon (PNG bytes) where missing or different; the reason when a
    // write failed, else empty.
    std::string install(ByteView iconPNG) const;

private:
    std::filesystem::path executable_;
    std::string appID_;
};

}  // namespace tandril
