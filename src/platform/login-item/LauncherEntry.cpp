#include "platform/login-item/LauncherEntry.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/common/AtomicFile.h"
#include "platform/login-item/LoginItem.h"
#include "platform/paths/Paths.h"

namespace tandril {

namespace fs = std::filesystem;

namespace {

// Read without waiting: a pipe or a device in the entry's place reads as nothing, never holds the
// caller, and is replaced by the entry.
std::string contents(const fs::path& path) { return files::readSmallFile(path, 1u << 20).value_or(std::string()); }

// The file as wanted: nothing when it already is, else replaced whole.
std::string ensure(const fs::path& path, const std::string& text) {
    if (fs::exists(path) && contents(path) == text) return {};
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return path.parent_path().string() + " cannot be created: " + error.message();
    fs::path legacy = path;  // the fixed temporary of earlier versions
    legacy += ".new";
    fs::remove(legacy, error);
    if (const int failed = files::replaceFile(path, text, {.mode = 0644}); failed != 0)
        return path.string() + " cannot be written: " + std::strerror(failed);
    return {};
}

}  // namespace

XdgLauncherEntry::XdgLauncherEntry(fs::path executable, std::string appID)
    : executable_(std::move(executable)), appID_(std::move(appID)) {}

fs::path XdgLauncherEntry::entryPath() const { return paths::applicationSupport() / "applications" / (appID_ + ".desktop"); }

fs::path XdgLauncherEntry::iconPath() const {
    return paths::applicationSupport() / "icons" / "hicolor" / "256x256" / "apps" / (appID_ + ".png");
}

std::string XdgLauncherEntry::entryText(const fs::path& executable, const std::string& appID) {
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Tandril\n"
        << "Comment=Join an Android phone or tablet to this computer\n"
        << "Exec=" << desktopEntryQuoted(executable.string()) << "\n"
        << "Icon=" << appID << "\n"
        << "Terminal=false\n"
        << "Categories=Utility;Network;\n"
        << "StartupWMClass=Tandril\n";
    return out.str();
}

std::string XdgLauncherEntry::install(ByteView iconPNG) const {
    // The icon first: the desktop looks it up as soon as the entry appears.
    if (auto failed = ensure(iconPath(), std::string(reinterpret_cast<const char*>(iconPNG.data()), iconPNG.size()));
        !failed.empty())
        return failed;
    return ensure(entryPath(), entryText(executable_, appID_));
}

}  // namespace tandril
