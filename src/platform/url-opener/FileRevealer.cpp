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

FileRevealer::Outcome FileRevealer::reveal(const std::filesystem::path& file) {
    if (auto bus = dbus::Connection::open(dbus::Bus::session); bus && bus->connected()) {
        dbus::MethodCall call;
        call.destination = "org.freedesktop.FileManager1";
        call.path = "/org/freedesktop/FileManager1";
        call.interface = "org.freedesktop.FileManager1";
        call.member = "ShowItems";
        call.arguments = {dbus::Value::array("s", {dbus::Value::string(fileUrl(file))}), dbus::Value::string("")};
        const auto reply = bus->callAndWait(std::move(call), 5);
        if (!reply.error) return Outcome::shownByFileManager;
        logger().info("no file manager showed the file (" + reply.error->name + "); opening its folder");
    }
    const auto folder = file.parent_path();
    if (UrlOpener::shared().open(fileUrl(folder.empty() ? std::filesystem::path("/") : folder))) return Outcome::folderOpened;
    return Outcome::failed;
}

}  // namespace tandril
