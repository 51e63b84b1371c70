#include "platform/url-opener/FileRevealer.h"

#include <QUrl>

#include "platform/dbus/DBusConnection.h"
#include "platform/log/Log.h"
#include "platform/url-opener/UrlOpener.h"

namespace tandril {

namespace {
const Logger& logger() {
    static const Logger log("platform", "reveal");
    return log;
}
}  // namespace

std::string FileRevealer::fileUrl(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded).toStdString();
}

namespace {
// Asks the file manager to select the file; true when it answered that it did.
bool showItems(const std::filesystem::path& file) {
    if (auto bus = dbus::Connection::open(dbus::Bus::session); bus && bus->connected()) {
        dbus::MethodCall call;
        call.destination = "org.freedesktop.FileManager1";
        call.path = "/org/freedesktop/FileManager1";
        call.interface = "org.freedesktop.FileManager1";
        call.member = "ShowItems";
        call.arguments = {dbus::Value::array("s", {dbus::Value::string(FileRevealer::fileUrl(file))}), dbus::Value::string("")};
        const auto reply = bus->callAndWait(std::move(call), 5);
        if (!reply.error) return true;
        logger().info("no file manager showed the file (" + reply.error->name + "); opening its folder");
    }
    return false;
}

std::string folderUrl(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    return FileRevealer::fileUrl(folder.empty() ? std::filesystem::path("/") : folder);
}
}  // namespace

FileRevealer::Outcome FileRevealer::reveal(const std::filesystem::path& file) {
    if (showItems(file)) return Outcome::shownByFileManager;
    if (UrlOpener::shared().open(folderUrl(file))) return Outcome::folderOpened;
    return Outcome::failed;
}

void FileRevealer::reveal(const std::filesystem::path& file, std::function<void(Outcome)> done) {
    if (!done) done = [](Outcome) {};
    if (showItems(file)) return done(Outcome::shownByFileManager);
    UrlOpener::shared().openWatched(folderUrl(file), [done = std::move(done)](bool opened) {
        done(opened ? Outcome::folderOpened : Outcome::failed);
    });
}

}  // namespace tandril
