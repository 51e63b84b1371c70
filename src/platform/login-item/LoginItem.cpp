#include "platform/login-item/LoginItem.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/common/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace tandril {

namespace fs = std::filesystem;

// Desktop entry values escape backslash, space and a few others; the Exec value is quoted.
std::string desktopEntryQuoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        // A backslash of the path is itself written doubled, as the entry's strings write one.
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out + "\"";
}

namespace {
std::string quoted(const std::string& path) { return desktopEntryQuoted(path); }
// The Exec path as earlier builds wrote it, a backslash of the path as three: an entry they wrote
// is still the app's, to report and to take away.
std::string earlierQuoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        out += c;
    }
    return out + "\"";
}
// An autostart entry is a few lines; anything larger is not ours.
constexpr std::size_t entryLimit = 1u << 20;
}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(fs::path executable, std::string appID)
    : executable_(std::move(executable)), appID_(std::move(appID)) {}

fs::path XdgAutostartLoginItem::entryPath() const { return paths::configHome() / "autostart" / (appID_ + ".desktop"); }

std::string XdgAutostartLoginItem::entryText(const fs::path& executable) {
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Tandril\n"
        << "Exec=" << quoted(executable.string()) << " " << loginArgument << "\n"
        << "Terminal=false\n"
        << "NoDisplay=true\n"
        << "X-GNOME-Autostart-enabled=true\n";
    return out.str();
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    // Read without waiting: a pipe in the entry's place is no entry, and never holds the caller.
    const auto text = files::readSmallFile(entryPath(), entryLimit);
    if (!text) return LoginItemStatus::notRegistered;
    std::istringstream in(*text);
    std::string line;
    bool ours = false;
    bool hidden = false;
    const std::string exec = "Exec=" + quoted(executable_.string()) + " ";
    const std::string earlier = "Exec=" + earlierQuoted(executable_.string()) + " ";
    while (std::getline(in, line)) {
        if (line.rfind(exec, 0) == 0 || line.rfind(earlier, 0) == 0) ours = true;
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") hidden = true;
    }
    if (!ours) return LoginItemStatus::notFound;
    return hidden ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
}

void XdgAutostartLoginItem::registerItem() {
    const fs::path path = entryPath();
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) throw LoginItemError(error.value(), "autostart folder cannot be created: " + error.message());
    // A random temporary, so one a kill left behind never blocks the switch; the fixed name
    // earlier versions used is cleared away.
    fs::path legacy = path;
    legacy += ".new";
    fs::remove(legacy, error);
    if (const int failed = files::replaceFile(path, entryText(executable_), {.mode = 0644}); failed != 0)
        throw LoginItemError(failed, std::string("autostart entry cannot be written: ") + std::strerror(failed));
}

void XdgAutostartLoginItem::unregisterItem() {
    // Another program's entry under our name is left alone.
    if (status() == LoginItemStatus::notFound) return;
    std::error_code error;
    fs::remove(entryPath(), error);
    if (error) throw LoginItemError(error.value(), "autostart entry cannot be removed: " + error.message());
}

void XdgAutostartLoginItem::openLoginItems() { ++openRequests_; }

}  // namespace tandril
