#include "extend/helper/CursorHome.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/dbus/DBusConnection.h"

namespace tandril::extend {

std::string cursorHomeText(int pid, const CursorHome& home) {
    char text[256];
    std::snprintf(text, sizeof text, "%d %.1f %.1f %u %.1f %.1f %.1f %.1f %d", pid, home.x, home.y, home.display,
                  home.displayBounds.x, home.displayBounds.y, home.displayBounds.width, home.displayBounds.height,
                  home.valid ? 1 : 0);
    return text;
}

std::optional<std::pair<int, CursorHome>> parseCursorHome(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto space = text.find(' ', start);
        fields.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    if (fields.size() != 9) return std::nullopt;
    auto whole = [](const std::string& field, auto& out, auto convert) {
        if (field.empty()) return false;
        char* end = nullptr;
        errno = 0;
        out = convert(field.c_str(), &end);
        return errno == 0 && end && *end == '\0';
    };
    auto toLong = [](const char* s, char** e) { return std::strtol(s, e, 10); };
    auto toUnsigned = [](const char* s, char** e) { return std::strtoul(s, e, 10); };
    auto toDouble = [](const char* s, char** e) { return std::strtod(s, e); };
    long pid = 0, valid = 0;
    unsigned long display = 0;
    CursorHome home;
    if (!whole(fields[0], pid, toLong) || !whole(fields[1], home.x, toDouble) || !whole(fields[2], home.y, toDouble) ||
        !whole(fields[3], display, toUnsigned) || !whole(fields[4], home.displayBounds.x, toDouble) ||
        !whole(fields[5], home.displayBounds.y, toDouble) || !whole(fields[6], home.displayBounds.width, toDouble) ||
        !whole(fields[7], home.displayBounds.height, toDouble) || !whole(fields[8], valid, toLong))
        return std::nullopt;
    if (fields[3].front() == '-' || display > 0xFFFFFFFFul || pid <= 0 || pid > 0x7FFFFFFF) return std::nullopt;
    home.display = static_cast<std::uint32_t>(display);
    home.valid = valid != 0;
    return std::pair{static_cast<int>(pid), home};
}

struct CursorHomeBroadcast::State {
    std::shared_ptr<dbus::Connection> bus;
    std::function<void(const CursorHome&)> received;
    dbus::Handle subscription;
};

CursorHomeBroadcast::CursorHomeBroadcast(std::shared_ptr<dbus::Connection> bus,
                                         std::function<void(const CursorHome&)> received)
    : state_(std::make_shared<State>()) {
    state_->bus = std::move(bus);
    state_->received = std::move(received);
    if (!state_->bus || !state_->bus->connected()) return;
    std::weak_ptr<State> weak = state_;
    state_->subscription = state_->bus->subscribe({"", path, interface, member}, [weak](const dbus::Incoming& signal) {
        auto self = weak.lock();
        if (!self || signal.arguments.size() != 1 || !signal.arguments[0].asString()) return;
        auto parsed = parseCursorHome(*signal.arguments[0].asString());
        if (!parsed || parsed->first == ::getpid()) return;
        // The bus vouches for the sender's process: a home in another helper's name is dropped.
        self->bus->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                         {dbus::Value::string(signal.sender)}},
                        [weak, claimed = parsed->first, home = parsed->second](dbus::Reply reply) {
                            auto again = weak.lock();
                            if (!again || !reply.ok() || reply.values.empty()) return;
                            const auto pid = reply.values[0].asUint32();
                            if (!pid || static_cast<int>(*pid) != claimed) return;
                            if (again->received) again->received(home);
                        },
                        5);
    });
}

CursorHomeBroadcast::~CursorHomeBroadcast() { state_->subscription.reset(); }

void CursorHomeBroadcast::publish(const CursorHome& home) {
    if (!state_->bus || !state_->bus->connected()) return;
    state_->bus->emitSignal(path, interface, member, {dbus::Value::string(cursorHomeText(static_cast<int>(::getpid()), home))});
}

}  // namespace tandril::extend
