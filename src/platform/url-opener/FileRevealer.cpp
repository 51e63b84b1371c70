#include "platform/url-opener/FileRevealer.h"

#include <stdlib.h>

#include <QUrl>

#include <memory>
#include <mutex>

#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/log/Log.h"
#include "platform/url-opener/GuiThread.h"
#include "platform/url-opener/UrlOpener.h"

namespace tandril {

namespace {
const Logger& revealLog() {
    static const Logger log("platform", "reveal");
    return log;
}

using url_opener_detail::onGuiThread;

// The session bus the reveals go over, opened off the GUI thread (opening waits on the bus) and
// kept: opened again only when the bus moved (another address) or was lost.
class RevealBus {
public:
    static RevealBus& shared() {
        static auto* bus = new RevealBus;  // never destroyed: a connection must not end during exit
        return *bus;
    }
    // `use` runs on the opener's thread with the connection, or null when there is no bus.
    void with(std::string address, std::function<void(const std::shared_ptr<dbus::Connection>&)> use) {
        queue_.async([this, address = std::move(address), use = std::move(use)] {
            if (!connection_ || address_ != address || !connection_->connected()) {
                connection_.reset();
                address_ = address;
                connection_ = address.empty() ? dbus::Connection::open(dbus::Bus::session) : dbus::Connection::open(address);
            }
            use(connection_->connected() ? connection_ : nullptr);
        });
    }

private:
    SerialQueue queue_{"dev.tandril.reveal"};
    std::shared_ptr<dbus::Connection> connection_;  // on the queue only
    std::string address_;
};

std::string folderUrl(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    return FileRevealer::fileUrl(folder.empty() ? std::filesystem::path("/") : folder);
}

void openFolder(const std::filesystem::path& file, std::function<void(FileRevealer::Outcome)> done) {
    UrlOpener::shared().openWatched(folderUrl(file), [done = std::move(done)](bool opened) {
        done(opened ? FileRevealer::Outcome::folderOpened : FileRevealer::Outcome::failed);
    });
}
}  // namespace

std::string FileRevealer::fileUrl(const std::filesystem::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded).toStdString();
}

void FileRevealer::reveal(const std::filesystem::path& file, std::function<void(Outcome)> done) {
    if (!done) done = [](Outcome) {};
    // Read here, on the GUI thread, which is where the environment may change.
    const char* address = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    RevealBus::shared().with(address ? address : "", [file, done = std::move(done)](const std::shared_ptr<dbus::Connection>& bus) {
        if (!bus) return onGuiThread([file, done] { openFolder(file, done); });
        dbus::MethodCall call;
        call.destination = "org.freedesktop.FileManager1";
        call.path = "/org/freedesktop/FileManager1";
        call.interface = "org.freedesktop.FileManager1";
        call.member = "ShowItems";
        call.arguments = {dbus::Value::array("s", {dbus::Value::string(fileUrl(file))}), dbus::Value::string("")};
        // The answer, a refusal or the time-out decides; the GUI thread never waits for it.
        bus->call(std::move(call), [file, done](dbus::Reply reply) {
            if (reply.ok()) return onGuiThread([done] { done(Outcome::shownByFileManager); });
            revealLog().info("no file manager showed the file (" + reply.error->name + "); opening its folder");
            onGuiThread([file, done] { openFolder(file, done); });
        }, answerSeconds);
    });
}

}  // namespace tandril
