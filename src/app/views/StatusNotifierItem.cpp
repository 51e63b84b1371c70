#include "app/views/StatusNotifierItem.h"

#include <mutex>

#include "platform/dbus/DBusConnection.h"
#include "platform/log/Log.h"

namespace tandril {

namespace {

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

const Logger& itemLog() {
    static const Logger logger("app", "status-item");
    return logger;
}

dbus::Value noPictures() { return dbus::Value::array("(iiay)"); }

}  // namespace

// Where a click goes, apart from the connection: the bus's thread holds it while it answers, and
// must never hold the last reference to the connection it runs on.
struct Clicks {
    std::mutex lock;
    StatusNotifierItem::Activated activated;  // under lock; empty once the item is going

    void click(int x, int y) {
        std::lock_guard hold(lock);
        if (activated) activated(x, y);
    }
};

struct StatusNotifierItem::State {
    std::shared_ptr<dbus::Connection> bus;
    Look look;
    std::shared_ptr<Clicks> clicks = std::make_shared<Clicks>();
    dbus::Handle object;
    dbus::Handle watch;
};

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::start(Look look, Activated activated, double seconds) {
    auto state = std::make_shared<State>();
    state->bus = dbus::Connection::open(dbus::Bus::session);
    if (!state->bus->connected()) return nullptr;
    const auto owned = state->bus->callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", {dbus::Value::string(watcherName)}},
                                               seconds);
    const auto has = owned.ok() && !owned.values.empty() ? owned.values.front().asBool() : std::nullopt;
    if (!has || !*has) return nullptr;
    state->look = std::move(look);
    state->clicks->activated = std::move(activated);

    // The properties a tray reads, as the protocol names them; the handlers run on the bus's thread.
    const Look& shown = state->look;
    dbus::Interface item{itemInterface, {}, {}};
    const auto text = [](std::string value) { return dbus::Property{"s", [value] { return dbus::Value::string(value); }, {}}; };
    item.properties["Category"] = text("ApplicationStatus");
    item.properties["Id"] = text(shown.id);
    item.properties["Title"] = text(shown.title);
    item.properties["Status"] = text("Active");
    item.properties["IconName"] = text(shown.iconName);
    item.properties["IconThemePath"] = text(shown.iconThemePath);
    item.properties["OverlayIconName"] = text("");
    item.properties["AttentionIconName"] = text("");
    item.properties["AttentionMovieName"] = text("");
    item.properties["WindowId"] = {"i", [] { return dbus::Value::int32(0); }, {}};
    for (const char* pictures : {"IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"})
        item.properties[pictures] = {"a(iiay)", [] { return noPictures(); }, {}};
    // (icon name, icon pictures, title, text)
    item.properties["ToolTip"] = {"(sa(iiay)ss)", [title = shown.title] {
        return dbus::Value::structure({dbus::Value::string(""), noPictures(), dbus::Value::string(title), dbus::Value::string("")});
    }, {}};
    // A click is ours to answer, and there is no menu for the tray to show.
    item.properties["ItemIsMenu"] = {"b", [] { return dbus::Value::boolean(false); }, {}};
    item.properties["Menu"] = {"o", [] { return dbus::Value::objectPath("/NO_DBUSMENU"); }, {}};
    item.methods["Activate"] = {"ii", "", [clicks = state->clicks](const dbus::Incoming& call) {
        const auto x = call.arguments.size() == 2 ? call.arguments[0].asInt32() : std::nullopt;
        const auto y = call.arguments.size() == 2 ? call.arguments[1].asInt32() : std::nullopt;
        if (!x || !y) return dbus::Reply::failure("org.freedesktop.DBus.Error.InvalidArgs", "Activate takes a point");
        clicks->click(*x, *y);
        return dbus::Reply{};
    }};
    for (const char* ignored : {"SecondaryActivate", "ContextMenu"})
        item.methods[ignored] = {"ii", "", [](const dbus::Incoming&) { return dbus::Reply{}; }};
    item.methods["Scroll"] = {"is", "", [](const dbus::Incoming&) { return dbus::Reply{}; }};
    state->object = state->bus->exportObject(objectPath, {item});

    // Told to the tray now, and again whenever its watcher comes back.
    const std::string name = state->bus->uniqueName();
    dbus::Connection* bus = state->bus.get();
    state->watch = state->bus->watchName(watcherName, [bus, name](const std::string& owner) {
        if (owner.empty()) return;
        bus->call({owner, watcherPath, watcherName, "RegisterStatusNotifierItem", {dbus::Value::string(name)}},
                  [](dbus::Reply reply) {
                      if (!reply.ok()) itemLog().notice("the tray did not take the status item: " + logEscaped(reply.error->message));
                  });
    });
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

StatusNotifierItem::~StatusNotifierItem() {
    {
        std::lock_guard hold(state_->clicks->lock);
        state_->clicks->activated = nullptr;
    }
    state_->watch.reset();
    state_->object.reset();
}

}  // namespace tandril
