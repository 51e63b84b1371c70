#include "app/views/StatusNotifierItem.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/common/Identifiers.h"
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

std::string StatusNotifierItem::clickTakenError() { return identifiers::developer(".StatusItem.ClickTaken"); }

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

// What the item shows, apart from the connection: read by the bus's thread when a tray asks, and
// changed by the item's owner on its own thread.
struct Shown {
    std::mutex lock;
    std::string iconName;  // under lock, like the rest
    std::string title;
    std::string toolTip;
    std::shared_ptr<dbus::Connection> bus;  // once the item is on the bus, until it goes

    std::string read(std::string Shown::*field) {
        std::lock_guard hold(lock);
        return this->*field;
    }
};

// The one answer to whether a tray took the item: from the thread that reaches the bus, or from the
// deadline, whichever comes first; never after the item has gone.
struct Answer {
    std::mutex lock;
    std::condition_variable given;
    bool done = false;
    StatusNotifierItem::Answered to;  // under lock; empty once the item is going

    bool watched = false;  // under lock: a tray took the item

    // False when it had already been given.
    bool give(bool watching) {
        std::lock_guard hold(lock);
        if (done) return false;
        done = true;
        watched = watching;
        if (to) to(watching);
        given.notify_all();
        return true;
    }
    // A tray watches: the answer, or, after an answer of none, the news that one came later.
    void trayCame() {
        std::lock_guard hold(lock);
        if (done && watched) return;
        done = true;
        watched = true;
        if (to) to(true);
        given.notify_all();
    }
};

struct StatusNotifierItem::State {
    std::mutex lock;
    bool gone = false;                     // under lock
    std::shared_ptr<dbus::Connection> bus;  // set by the opening thread
    Look look;
    std::shared_ptr<Clicks> clicks = std::make_shared<Clicks>();
    std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    std::shared_ptr<Shown> shown = std::make_shared<Shown>();
    dbus::Handle object;  // under lock
    dbus::Handle watch;   // under lock

    void open();
};

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::start(Look look, Activated activated, Answered answered,
                                                              double seconds) {
    auto state = std::make_shared<State>();
    state->shown->iconName = look.iconName;
    state->shown->title = look.title;
    state->shown->toolTip = look.title;
    state->look = std::move(look);
    state->clicks->activated = std::move(activated);
    state->answer->to = std::move(answered);
    // Opening a connection waits for the bus's welcome, and a bus may never give one: neither the
    // caller (the GUI thread) nor the deadline waits for it.
    std::thread([state] { state->open(); }).detach();
    std::thread([answer = state->answer, seconds] {
        std::unique_lock hold(answer->lock);
        if (!answer->given.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return answer->done; })) {
            hold.unlock();
            if (answer->give(false)) itemLog().notice("the session bus did not say within " + std::to_string(seconds) +
                                                      " s whether a tray runs; the status item waits for one");
        }
    }).detach();
    return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

void StatusNotifierItem::State::open() {
    auto connection = dbus::Connection::open(dbus::Bus::session);
    if (!connection->connected()) {
        answer->give(false);
        return;
    }
    std::lock_guard hold(lock);
    if (gone) return;
    bus = connection;

    // The properties a tray reads, as the protocol names them; the handlers run on the bus's thread.
    dbus::Interface item{itemInterface, {}, {}};
    const auto text = [](std::string value) { return dbus::Property{"s", [value] { return dbus::Value::string(value); }, {}}; };
    item.properties["Category"] = text("ApplicationStatus");
    item.properties["Id"] = text(look.id);
    const auto current = [now = shown](std::string Shown::*field) {
        return dbus::Property{"s", [now, field] { return dbus::Value::string(now->read(field)); }, {}};
    };
    item.properties["Title"] = current(&Shown::title);
    item.properties["Status"] = text("Active");
    item.properties["IconName"] = current(&Shown::iconName);
    item.properties["IconThemePath"] = text(look.iconThemePath);
    item.properties["OverlayIconName"] = text("");
    item.properties["AttentionIconName"] = text("");
    item.properties["AttentionMovieName"] = text("");
    item.properties["WindowId"] = {"i", [] { return dbus::Value::int32(0); }, {}};
    for (const char* pictures : {"IconPixmap", "OverlayIconPixmap", "AttentionIconPixmap"})
        item.properties[pictures] = {"a(iiay)", [] { return noPictures(); }, {}};
    // (icon name, icon pictures, title, text)
    item.properties["ToolTip"] = {"(sa(iiay)ss)", [now = shown] {
        return dbus::Value::structure({dbus::Value::string(""), noPictures(), dbus::Value::string(now->read(&Shown::toolTip)),
                                       dbus::Value::string("")});
    }, {}};
    // A click is ours to answer, and there is no menu for the tray to show.
    item.properties["ItemIsMenu"] = {"b", [] { return dbus::Value::boolean(false); }, {}};
    item.properties["Menu"] = {"o", [] { return dbus::Value::objectPath("/NO_DBUSMENU"); }, {}};
    item.methods["Activate"] = {"ii", "", [clicks = clicks](const dbus::Incoming& call) {
        const auto x = call.arguments.size() == 2 ? call.arguments[0].asInt32() : std::nullopt;
        const auto y = call.arguments.size() == 2 ? call.arguments[1].asInt32() : std::nullopt;
        if (!x || !y) return dbus::Reply::failure("org.freedesktop.DBus.Error.InvalidArgs", "Activate takes a point");
        clicks->click(*x, *y);
        // Taken, and answered with an error all the same: GNOME's tray sends Activate on a single
        // click only to an item that has never answered it well (afterwards, to an item without a
        // menu, only on a double click), so a good answer would leave every later click unheard.
        return dbus::Reply::failure(clickTakenError(), "the click toggled the item's own panel");
    }};
    for (const char* ignored : {"SecondaryActivate", "ContextMenu"})
        item.methods[ignored] = {"ii", "", [](const dbus::Incoming&) { return dbus::Reply{}; }};
    item.methods["Scroll"] = {"is", "", [](const dbus::Incoming&) { return dbus::Reply{}; }};
    object = bus->exportObject(objectPath, {item});

    {
        std::lock_guard showing(shown->lock);
        shown->bus = bus;
    }
    // Told to the tray now if its watcher runs, else once it comes (a tray started after the app),
    // and again whenever it comes back (a restarted shell). No watcher at first is no tray, for now.
    const std::string name = bus->uniqueName();
    dbus::Connection* shownOn = bus.get();
    watch = bus->watchName(watcherName, [shownOn, name, told = answer](const std::string& owner) {
        if (owner.empty()) {
            told->give(false);
            return;
        }
        shownOn->call({owner, watcherPath, watcherName, "RegisterStatusNotifierItem", {dbus::Value::string(name)}},
                      [](dbus::Reply reply) {
                          if (!reply.ok()) itemLog().notice("the tray did not take the status item: " + logEscaped(reply.error->message));
                      });
        told->trayCame();
    });
}

void StatusNotifierItem::show(const std::string& iconName, const std::string& title, const std::string& toolTip) {
    Shown& shown = *state_->shown;
    std::vector<std::string> news;
    std::shared_ptr<dbus::Connection> bus;
    {
        std::lock_guard hold(shown.lock);
        if (shown.iconName != iconName) news.push_back("NewIcon");
        if (shown.title != title) news.push_back("NewTitle");
        if (shown.toolTip != toolTip) news.push_back("NewToolTip");
        shown.iconName = iconName;
        shown.title = title;
        shown.toolTip = toolTip;
        bus = shown.bus;
    }
    // Before the item is on the bus, the tray reads what it shows when it takes it.
    if (!bus) return;
    for (const std::string& signal : news) bus->emitSignal(objectPath, itemInterface, signal, {});
}

StatusNotifierItem::~StatusNotifierItem() {
    {
        std::lock_guard hold(state_->answer->lock);
        state_->answer->to = nullptr;
    }
    {
        std::lock_guard hold(state_->clicks->lock);
        state_->clicks->activated = nullptr;
    }
    dbus::Handle watch, object;
    {
        std::lock_guard hold(state_->lock);
        state_->gone = true;
        watch = std::move(state_->watch);
        object = std::move(state_->object);
    }
    watch.reset();
    object.reset();
    // Gone, so the opening thread hands the shown state no connection after this; held here, this
    // thread lets it go, never the bus's own.
    std::shared_ptr<dbus::Connection> bus;
    {
        std::lock_guard hold(state_->shown->lock);
        bus = std::move(state_->shown->bus);
    }
}

}  // namespace tandril
