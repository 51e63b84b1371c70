#include "platform/notify/DBusNotificationCenter.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/dbus/DBusConnection.h"
#include "platform/process/DesktopSettings.h"

namespace tandril::notify {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
constexpr Seconds callTimeout = 5;
constexpr const char* inlineReplyKey = "inline-reply";

using dbus::Value;

std::string fileURI(const std::filesystem::path& file) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const unsigned char c : file.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

struct DBusNotificationCenter::Impl {
    struct Shown {
        std::uint32_t serverID = 0;
        Request request;
        bool actedOn = false;
    };
    // One step of bus work; it calls `next` when it is done, so steps run one after another in the
    // order they were asked for (a close always finds the id its earlier post was given).
    using Step = std::function<void(std::function<void()> next)>;

    Options options;
    std::shared_ptr<dbus::Connection> owner;
    dbus::Connection* bus = nullptr;
    dbus::Handle signals;
    dbus::Handle serverWatch;

    // Bus-worker state.
    std::deque<Step> steps;
    bool stepping = false;
    std::string server;  // the unique name of the notification server; empty when none runs
    std::map<std::string, Shown> shown;
    std::map<std::uint32_t, std::string> byServerID;
    std::map<std::string, std::uint64_t> pendingCancelled;
    std::uint64_t cancelAllBefore = 0;

    // Shared state (under mutex).
    std::mutex mutex;
    std::condition_variable readied;
    std::uint64_t addSequence = 0;
    std::weak_ptr<Delegate> delegate;
    std::map<std::string, Category> categories;
    std::set<std::string> caps;
    std::string serverName;
    bool ready = false;
    bool reachable = false;
    bool active = false;
    // The activation observers, apart from the rest, as the desktop's switches tell them from a
    // thread of their own that may outlast this centre.
    struct Observers {
        std::mutex mutex;
        std::vector<std::function<void()>> list;
        void tell() {
            std::vector<std::function<void()>> copy;
            {
                std::lock_guard lock(mutex);
                copy = list;
            }
            for (auto& observer : copy) observer();
        }
    };
    std::shared_ptr<Observers> activation = std::make_shared<Observers>();

    explicit Impl(Options o) : options(std::move(o)) {
        if (options.switches)
            options.switches->onChanged([weak = std::weak_ptr(activation)] {
                if (const auto observers = weak.lock()) observers->tell();
            });
        owner = options.address ? dbus::Connection::open(*options.address) : dbus::Connection::open(dbus::Bus::session);
        bus = owner.get();
        if (bus->connected()) {
            signals = bus->subscribe({service, objectPath, interface, ""}, [this](const dbus::Incoming& s) { onSignal(s); });
            serverWatch = bus->watchName(service, [this](const std::string& unique) { serverChanged(unique); });
        }
        enqueue([this](std::function<void()> next) {
            readCapabilities([this, next] {
                {
                    std::lock_guard lock(mutex);
                    ready = true;
                }
                readied.notify_all();
                next();
            });
        });
    }

    ~Impl() {
        signals.reset();
        serverWatch.reset();
        // Ends the worker; calls still waiting complete with an error, so no completion is lost.
        owner.reset();
    }

    // Runs on the bus worker.
    void post(std::function<void()> task) { bus->post(std::move(task)); }
    void enqueue(Step step) {
        post([this, step = std::move(step)]() mutable {
            steps.push_back(std::move(step));
            if (!stepping) nextStep();
        });
    }
    void nextStep() {
        if (steps.empty()) {
            stepping = false;
            return;
        }
        stepping = true;
        Step step = std::move(steps.front());
        steps.pop_front();
        step([this] { post([this] { nextStep(); }); });
    }

    void readCapabilities(std::function<void()> done) {
        bus->call({service, objectPath, interface, "GetCapabilities", {}},
                  [this, done = std::move(done)](dbus::Reply reply) {
                      std::optional<std::vector<std::string>> names;
                      if (reply.ok() && !reply.values.empty()) names = reply.values[0].asStrings();
                      {
                          std::lock_guard lock(mutex);
                          caps = names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
                          reachable = names.has_value();
                      }
                      readServerName(std::move(done));
                  },
                  callTimeout);
    }

    void readServerName(std::function<void()> done) {
        bus->call({service, objectPath, interface, "GetServerInformation", {}},
                  [this, done = std::move(done)](dbus::Reply reply) {
                      const std::string* name = reply.ok() && !reply.values.empty() ? reply.values[0].asString() : nullptr;
                      {
                          std::lock_guard lock(mutex);
                          serverName = name ? *name : std::string();
                      }
                      done();
                  },
                  callTimeout);
    }

    // Servers known to show a low-urgency notification as a popup like any other, with no place
    // that only lists it. GNOME Shell keeps one out of its banners and in its list only.
    static bool popsUpQuiet(const std::string& name) { return name == "dunst"; }

    // The server's name changed hands (a restart, or a different server): the ids we kept belong
    // to the old one, and used as `replaces_id` or in a close they would hit unrelated
    // notifications of the new one.
    void serverChanged(const std::string& unique) {
        if (unique == server) return;
        server = unique;
        shown.clear();
        byServerID.clear();
        if (unique.empty()) {
            std::lock_guard lock(mutex);
            reachable = false;
            caps.clear();
            serverName.clear();
            return;
        }
        enqueue([this](std::function<void()> next) { readCapabilities(std::move(next)); });
    }

    // A notification server that starts after us is found at the next settings read.
    void probeIfUnreachable(std::function<void()> done) {
        bool known;
        {
            std::lock_guard lock(mutex);
            known = reachable;
        }
        if (known || !bus->connected()) {
            done();
            return;
        }
        readCapabilities(std::move(done));
    }

    void notify(const Request& request, std::function<void(std::optional<Error>)> completion) {
        if (!bus->connected()) {
            completion(Error{"org.freedesktop.DBus.Error.Disconnected", 1, "no session bus"});
            return;
        }
        std::set<std::string> capsNow;
        std::string serverNow;
        Category category;
        {
            std::lock_guard lock(mutex);
            capsNow = caps;
            serverNow = serverName;
            if (const auto it = categories.find(request.content.categoryIdentifier); it != categories.end())
                category = it->second;
        }
        // A record of a notification the app shows itself would pop up beside it here: a copy
        // posted before (another server's, or an earlier revision) goes, and none is posted.
        if (request.content.recordOnly && request.content.interruptionLevel == InterruptionLevel::passive &&
            popsUpQuiet(serverNow)) {
            close(request.identifier);
            completion(std::nullopt);
            return;
        }
        // Body markup covers the body only; the summary is always plain text.
        const bool markup = capsNow.contains("body-markup");
        const bool inlineReply = capsNow.contains("inline-reply");
        const auto bodyText = [&](const std::string& t) { return markup ? escapeMarkup(t) : t; };
        // The subtitle (the app, and the device) goes with the summary: servers that show the
        // body on one line would run it into the text.
        std::string summary = request.content.title;
        if (!request.content.subtitle.empty())
            summary += (summary.empty() ? "" : " \u2014 ") + request.content.subtitle;
        const std::string body = request.content.body.empty() ? std::string() : bodyText(request.content.body);

        std::uint32_t replaces = 0;
        if (const auto existing = shown.find(request.identifier); existing != shown.end())
            replaces = existing->second.serverID;

        // Servers that list the actions show the default one as an entry too: it needs a name.
        std::vector<std::string> actions = {std::string(defaultActionIdentifier), "Open"};
        const Action* replyAction = nullptr;
        for (const auto& action : category.actions) {
            if (action.textInput) {
                if (!inlineReply) continue;
                replyAction = &action;
                actions.push_back(inlineReplyKey);
            } else {
                actions.push_back(action.identifier);
            }
            actions.push_back(action.title);
        }

        const std::uint8_t urgency = request.content.interruptionLevel == InterruptionLevel::passive  ? 0
                                     : request.content.interruptionLevel == InterruptionLevel::active ? 1
                                                                                                      : 2;
        std::vector<std::pair<std::string, Value>> hints = {{"urgency", Value::byte(urgency)}};
        // The app's launcher entry: the server shows its icon and name for the source.
        if (!options.desktopEntry.empty()) hints.emplace_back("desktop-entry", Value::string(options.desktopEntry));
        if (request.content.sound) {
            hints.emplace_back("sound-name", Value::string("message-new-instant"));
        } else {
            hints.emplace_back("suppress-sound", Value::boolean(true));
        }
        if (!request.content.attachments.empty())
            hints.emplace_back("image-path", Value::string(fileURI(request.content.attachments.front().file)));
        if (replyAction) {
            hints.emplace_back("x-kde-reply-placeholder-text", Value::string(replyAction->placeholder));
            hints.emplace_back("x-kde-reply-submit-button-text", Value::string(replyAction->buttonTitle));
        }

        // The app's own icon, installed under its launcher entry's name: without one a server shows
        // a generic icon, or the picture in its place.
        dbus::MethodCall call{service, objectPath, interface, "Notify",
                              {Value::string(options.applicationName), Value::uint32(replaces), Value::string(options.desktopEntry),
                               Value::string(summary), Value::string(body), Value::strings(actions),
                               Value::stringVariantMap(hints), Value::int32(-1)}};
        bus->call(std::move(call),
                  [this, request, completion = std::move(completion)](dbus::Reply reply) {
                      if (!reply.ok()) {
                          completion(Error{reply.error->name, 2, reply.error->message});
                          return;
                      }
                      const auto serverID = reply.values.size() == 1 ? reply.values[0].asUint32() : std::nullopt;
                      if (!serverID || reply.values[0].type() != Value::Type::uint32) {
                          completion(Error{"org.freedesktop.DBus.Error.InvalidArgs", 3, "unexpected reply"});
                          return;
                      }
                      // An id from a server that has gone since means nothing to the one now running.
                      if (reply.sender == server) {
                          if (const auto existing = shown.find(request.identifier);
                              existing != shown.end() && existing->second.serverID != *serverID)
                              byServerID.erase(existing->second.serverID);
                          shown[request.identifier] = Shown{*serverID, request, false};
                          byServerID[*serverID] = request.identifier;
                      }
                      completion(std::nullopt);
                  },
                  callTimeout);
    }

    void close(const std::string& identifier) {
        const auto it = shown.find(identifier);
        if (it == shown.end()) return;
        const std::uint32_t serverID = it->second.serverID;
        byServerID.erase(serverID);
        shown.erase(it);
        bus->send({service, objectPath, interface, "CloseNotification", {Value::uint32(serverID)}});
    }

    void respond(Response response) {
        std::shared_ptr<Delegate> target;
        {
            std::lock_guard lock(mutex);
            target = delegate.lock();
        }
        if (target) target->didReceive(response, [] {});
    }

    // Only signals of the name's current owner arrive here (the binding checks the sender).
    void onSignal(const dbus::Incoming& signal) {
        const auto& args = signal.arguments;
        if (args.size() != 2 || args[0].type() != Value::Type::uint32) return;
        const auto id = byServerID.find(*args[0].asUint32());
        if (id == byServerID.end()) return;
        if (signal.member == "ActionInvoked") {
            const std::string* key = args[1].asString();
            if (!key || args[1].type() != Value::Type::string || *key == inlineReplyKey) return;
            auto& entry = shown.at(id->second);
            entry.actedOn = true;
            respond({*key, entry.request, std::nullopt});
        } else if (signal.member == "NotificationReplied") {
            const std::string* text = args[1].asString();
            if (!text || args[1].type() != Value::Type::string) return;
            auto& entry = shown.at(id->second);
            std::string action;
            {
                std::lock_guard lock(mutex);
                if (const auto c = categories.find(entry.request.content.categoryIdentifier); c != categories.end())
                    for (const auto& a : c->second.actions)
                        if (a.textInput) action = a.identifier;
            }
            if (action.empty()) return;
            entry.actedOn = true;
            respond({action, entry.request, *text});
        } else if (signal.member == "NotificationClosed") {
            const auto reason = args[1].type() == Value::Type::uint32 ? args[1].asUint32() : std::nullopt;
            if (!reason) return;
            const Shown entry = shown.at(id->second);
            shown.erase(id->second);
            byServerID.erase(id);
            // Reason 2 is the user dismissing it; a close that follows an action is not a dismissal.
            bool custom = false;
            {
                std::lock_guard lock(mutex);
                if (const auto c = categories.find(entry.request.content.categoryIdentifier); c != categories.end())
                    custom = c->second.customDismissAction;
            }
            if (*reason == 2 && !entry.actedOn && custom)
                respond({std::string(dismissActionIdentifier), entry.request, std::nullopt});
        }
    }
};

DBusNotificationCenter::DBusNotificationCenter() : DBusNotificationCenter(Options{}) {}

DBusNotificationCenter::DBusNotificationCenter(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

DBusNotificationCenter::~DBusNotificationCenter() = default;

bool DBusNotificationCenter::waitUntilReady() {
    std::unique_lock lock(impl_->mutex);
    impl_->readied.wait(lock, [&] { return impl_->ready; });
    return impl_->reachable;
}

std::set<std::string> DBusNotificationCenter::capabilities() {
    std::lock_guard lock(impl_->mutex);
    return impl_->caps;
}

void DBusNotificationCenter::setDelegate(std::weak_ptr<Delegate> delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

void DBusNotificationCenter::setCategories(std::vector<Category> categories) {
    std::lock_guard lock(impl_->mutex);
    impl_->categories.clear();
    for (auto& c : categories) impl_->categories[c.identifier] = std::move(c);
}

std::weak_ptr<Delegate> DBusNotificationCenter::delegate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->delegate;
}

std::vector<Category> DBusNotificationCenter::categories() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Category> out;
    for (const auto& [identifier, category] : impl_->categories) out.push_back(category);
    return out;
}

void DBusNotificationCenter::getSettings(std::function<void(Settings)> completion) {
    impl_->enqueue([impl = impl_.get(), completion = std::move(completion)](std::function<void()> next) mutable {
        impl->probeIfUnreachable([impl, completion = std::move(completion), next] {
            Settings settings;
            {
                std::lock_guard lock(impl->mutex);
                if (impl->reachable) {
                    // The server's "sound" capability says whether it plays sounds itself; the app's
                    // chime is its own (the server's copy then goes with "suppress-sound"). The
                    // desktop's switches for the app, where it has them, allow notifications and
                    // sounds; where it has none, both are allowed.
                    const auto switches =
                        impl->options.switches ? impl->options.switches->state() : DesktopAppSwitches::State{};
                    settings.authorizationStatus =
                        switches.enabled ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
                    settings.soundEnabled = switches.sounds;
                    settings.alertStyle = switches.banners ? 1 : 0;
                }
            }
            completion(settings);
            next();
        });
    });
}

void DBusNotificationCenter::requestAuthorization(bool, bool,
                                                  std::function<void(bool, std::optional<Error>)> completion) {
    impl_->enqueue([impl = impl_.get(), completion = std::move(completion)](std::function<void()> next) mutable {
        impl->probeIfUnreachable([impl, completion = std::move(completion), next] {
            bool reachable;
            {
                std::lock_guard lock(impl->mutex);
                reachable = impl->reachable;
            }
            // Nobody is asked: the desktop's own switch, where it has one, is the answer.
            const bool off = impl->options.switches && !impl->options.switches->state().enabled;
            completion(reachable && !off, std::nullopt);
            next();
        });
    });
}

void DBusNotificationCenter::add(Request request, std::function<void(std::optional<Error>)> completion) {
    auto* impl = impl_.get();
    auto show = [impl, request, completion](std::uint64_t sequence) mutable {
        impl->enqueue([impl, request = std::move(request), completion = std::move(completion),
                       sequence](std::function<void()> next) mutable {
            const auto cancelled = impl->pendingCancelled.find(request.identifier);
            const bool dropped = sequence <= impl->cancelAllBefore ||
                                 (cancelled != impl->pendingCancelled.end() && cancelled->second >= sequence);
            auto finish = [completion = std::move(completion), next](std::optional<Error> error) {
                if (completion) completion(std::move(error));
                next();
            };
            if (dropped) {
                finish(std::nullopt);
                return;
            }
            impl->notify(request, std::move(finish));
        });
    };
    std::shared_ptr<Delegate> delegate;
    std::uint64_t sequence;
    {
        std::lock_guard lock(impl->mutex);
        sequence = ++impl->addSequence;
        if (impl->active) delegate = impl->delegate.lock();
    }
    if (!delegate) {
        show(sequence);
        return;
    }
    // While the application is active its delegate decides whether the notification shows. The
    // answer may come after this centre is gone.
    std::weak_ptr<Impl> weak = impl_;
    delegate->willPresent(request, [weak, show = std::move(show), sequence, completion](PresentationOptions o) mutable {
        const auto alive = weak.lock();
        if (!alive) return;
        if (o.banner || o.list) {
            show(sequence);
            return;
        }
        alive->post([completion] {
            if (completion) completion(std::nullopt);
        });
    });
}

void DBusNotificationCenter::getDelivered(std::function<void(std::vector<Request>)> completion) {
    impl_->enqueue([impl = impl_.get(), completion = std::move(completion)](std::function<void()> next) {
        std::vector<Request> list;
        for (const auto& [id, entry] : impl->shown) list.push_back(entry.request);
        completion(list);
        next();
    });
}

void DBusNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers) {
    impl_->enqueue([impl = impl_.get(), identifiers](std::function<void()> next) {
        for (const auto& id : identifiers) impl->close(id);
        next();
    });
}

void DBusNotificationCenter::removePending(const std::vector<std::string>& identifiers) {
    std::uint64_t sequence;
    {
        std::lock_guard lock(impl_->mutex);
        sequence = impl_->addSequence;
    }
    impl_->enqueue([impl = impl_.get(), identifiers, sequence](std::function<void()> next) {
        for (const auto& id : identifiers) impl->pendingCancelled[id] = sequence;
        next();
    });
}

void DBusNotificationCenter::removeAllDelivered() {
    impl_->enqueue([impl = impl_.get()](std::function<void()> next) {
        std::vector<std::string> ids;
        for (const auto& [id, entry] : impl->shown) ids.push_back(id);
        for (const auto& id : ids) impl->close(id);
        next();
    });
}

void DBusNotificationCenter::removeAllPending() {
    std::uint64_t sequence;
    {
        std::lock_guard lock(impl_->mutex);
        sequence = impl_->addSequence;
    }
    impl_->enqueue([impl = impl_.get(), sequence](std::function<void()> next) {
        impl->cancelAllBefore = sequence;
        next();
    });
}

void DBusNotificationCenter::setApplicationActive(bool active) {
    bool becameActive = false;
    {
        std::lock_guard lock(impl_->mutex);
        becameActive = active && !impl_->active;
        impl_->active = active;
    }
    if (becameActive) impl_->activation->tell();
}

void DBusNotificationCenter::onActivated(std::function<void()> observer) {
    std::lock_guard lock(impl_->activation->mutex);
    impl_->activation->list.push_back(std::move(observer));
}

void DBusNotificationCenter::playAlertSound() {
    if (impl_->options.alertSound) impl_->options.alertSound();
}

bool DBusNotificationCenter::openSystemSettings() {
    // The freedesktop interface has no settings page of its own: GNOME Settings has a Notifications
    // panel; other desktops keep no notification settings for an app.
    const auto page = process::gnomeSettingsPanel(process::currentDesktops(), "notifications");
    return page && process::startSettingsProgram(*page);
}

}  // namespace tandril::notify
