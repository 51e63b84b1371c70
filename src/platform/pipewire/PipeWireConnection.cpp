#include "PipeWireConnection.h"

#include <pthread.h>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <sched.h>
#include <spa/support/thread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "PipeWireLoops.h"
#include "platform/realtime/RealtimeBroker.h"

namespace tandril::pipewire {

std::optional<std::uint32_t> GraphObject::idProp(const std::string& key) const {
    const std::string text = prop(key);
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint64_t> GraphObject::serial() const {
    const std::string text = prop("object.serial");
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(text);
}

struct PipeWireConnection::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    bool realTime = false;  // the context loaded the real-time client configuration
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};

    // The "default" metadata, bound once it is announced.
    pw_metadata* metadata = nullptr;
    std::uint32_t metadataID = SPA_ID_INVALID;
    spa_hook metadataListener{};
    // The server holds back this client's requests until the metadata's owner (the session
    // manager) has answered the bind, and a client that leaves before that answer makes the server
    // withhold every later change of that metadata from all the other clients until the owner
    // restarts. A sync sent right after the bind comes back only after the answer. Loop thread, or
    // under the loop's lock.
    int metadataAnswerSeq = 0;
    bool metadataUnanswered = false;

    // Every node and client is bound: the registry shows only a few of their properties, their
    // info all (a pulse client's own process, for one, is only there).
    struct BoundObject {
        Impl* impl = nullptr;
        std::uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        void take(const spa_dict* props);
    };
    std::map<std::uint32_t, std::unique_ptr<BoundObject>> bound;  // loop thread only

    mutable std::mutex mutex;  // guards what follows; never held while calling out
    std::optional<pthread_t> loopThread;  // learnt from the first roundtrip's answer
    std::map<std::uint32_t, GraphObject> objects;
    std::map<std::pair<std::uint32_t, std::string>, std::string> metadataValues;
    std::map<std::size_t, std::function<void()>> listeners;
    std::size_t nextListener = 1;
    bool broken = false;
    int pendingSeq = -1;
    bool syncDone = false;

    void changed() {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(mutex);
            for (const auto& [id, handler] : listeners) handlers.push_back(handler);
        }
        for (const auto& handler : handlers) handler();
    }

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* props) {
        auto* self = static_cast<Impl*>(data);
        GraphObject object{id, type ? type : "", {}};
        if (props) {
            const spa_dict_item* item;
            spa_dict_for_each(item, props) object.props[item->key] = item->value ? item->value : "";
        }
        if (object.type == PW_TYPE_INTERFACE_Metadata && object.prop("metadata.name") == "default" && !self->metadata) {
            self->metadata = static_cast<pw_metadata*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self->metadata) {
                self->metadataID = id;
                static const pw_metadata_events events = {PW_VERSION_METADATA_EVENTS, &Impl::onProperty};
                pw_metadata_add_listener(self->metadata, &self->metadataListener, &events, self);
                self->metadataAnswerSeq = pw_core_sync(self->core, PW_ID_CORE, 0);
                self->metadataUnanswered = self->metadataAnswerSeq >= 0;
            }
        }
        const bool node = object.type == PW_TYPE_INTERFACE_Node;
        const bool client = object.type == PW_TYPE_INTERFACE_Client;
        {
            std::lock_guard lock(self->mutex);
            self->objects[id] = std::move(object);
        }
        if (node || client) self->bindObject(id, node);
        self->changed();
    }

    void bindObject(std::uint32_t id, bool node) {
        auto object = std::make_unique<BoundObject>();
        object->impl = this;
        object->id = id;
        object->proxy = static_cast<pw_proxy*>(node ? pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0)
                                                    : pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
        if (!object->proxy) return;
        static const pw_node_events nodeEvents = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = [](void* data, const pw_node_info* info) {
                if (info) static_cast<BoundObject*>(data)->take(info->props);
            };
            return e;
        }();
        static const pw_client_events clientEvents = [] {
            pw_client_events e{};
            e.version = PW_VERSION_CLIENT_EVENTS;
            e.info = [](void* data, const pw_client_info* info) {
                if (info) static_cast<BoundObject*>(data)->take(info->props);
            };
            return e;
        }();
        if (node) pw_proxy_add_object_listener(object->proxy, &object->listener, &nodeEvents, object.get());
        else pw_proxy_add_object_listener(object->proxy, &object->listener, &clientEvents, object.get());
        bound[id] = std::move(object);
    }

    void unbindObject(std::uint32_t id) {
        const auto found = bound.find(id);
        if (found == bound.end()) return;
        spa_hook_remove(&found->second->listener);
        pw_proxy_destroy(found->second->proxy);
        bound.erase(found);
    }

    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<Impl*>(data);
        if (id == self->metadataID) {
            // With its owner gone the server waits for no answer.
            self->dropMetadata();
            pw_thread_loop_signal(self->loop, false);
        }
        self->unbindObject(id);
        {
            std::lock_guard lock(self->mutex);
            self->objects.erase(id);
        }
        self->changed();
    }

    void dropMetadata() {
        if (!metadata) return;
        spa_hook_remove(&metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
        metadata = nullptr;
        metadataID = SPA_ID_INVALID;
        metadataUnanswered = false;
        std::lock_guard lock(mutex);
        metadataValues.clear();
    }

    static int onProperty(void* data, std::uint32_t subject, const char* key, const char*, const char* value) {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->mutex);
            if (!key) {
                // Everything of the subject (or everything at all) was removed.
                for (auto it = self->metadataValues.begin(); it != self->metadataValues.end();) {
                    if (subject == PW_ID_ANY || it->first.first == subject) it = self->metadataValues.erase(it);
                    else ++it;
                }
            } else if (!value) {
                self->metadataValues.erase({subject, key});
            } else {
                self->metadataValues[{subject, key}] = value;
            }
        }
        self->changed();
        return 0;
    }

    static void onDone(void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<Impl*>(data);
        if (id != PW_ID_CORE) return;
        if (self->metadataUnanswered && seq == self->metadataAnswerSeq) self->metadataUnanswered = false;
        {
            std::lock_guard lock(self->mutex);
            if (!self->loopThread) self->loopThread = pthread_self();
            if (seq == self->pendingSeq) self->syncDone = true;
        }
        pw_thread_loop_signal(self->loop, false);
    }

    static void onError(void* data, std::uint32_t id, int, int res, const char*) {
        auto* self = static_cast<Impl*>(data);
        if (id != PW_ID_CORE || res != -EPIPE) return;
        {
            std::lock_guard lock(self->mutex);
            self->broken = true;
        }
        pw_thread_loop_signal(self->loop, false);
        self->changed();
    }

    static void release(std::unique_ptr<Impl> impl) {
        pw_thread_loop_lock(impl->loop);
        impl->dropMetadata();
        while (!impl->bound.empty()) impl->unbindObject(impl->bound.begin()->first);
        spa_hook_remove(&impl->registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(impl->registry));
        spa_hook_remove(&impl->coreListener);
        pw_core_disconnect(impl->core);
        pw_thread_loop_unlock(impl->loop);
        pw_thread_loop_stop(impl->loop);
        pw_context_destroy(impl->context);
        pw_thread_loop_destroy(impl->loop);
    }
};

void PipeWireConnection::Impl::BoundObject::take(const spa_dict* props) {
    if (!props) return;
    {
        std::lock_guard lock(impl->mutex);
        const auto found = impl->objects.find(id);
        if (found == impl->objects.end()) return;
        const spa_dict_item* item;
        spa_dict_for_each(item, props) found->second.props[item->key] = item->value ? item->value : "";
    }
    impl->changed();
}

namespace {
void initOnce() {
    static const bool done = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)done;
}
}  // namespace

std::unique_ptr<PipeWireConnection> PipeWireConnection::connect(const std::string& name, std::string* error,
                                                                double seconds, DataThread data) {
    initOnce();
    auto impl = std::make_unique<Impl>();
    impl->loop = pw_thread_loop_new(name.c_str(), nullptr);
    if (!impl->loop) {
        if (error) *error = "cannot make the PipeWire loop";
        return nullptr;
    }
    // Real-time data threads only in a build where a raised thread can survive its run-time bound.
    impl->realTime = data == DataThread::realTime && realtimeSchedulingSurvivable;
    impl->context = pw_context_new(
        pw_thread_loop_get_loop(impl->loop),
        impl->realTime ? pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr) : nullptr, 0);
    // The real-time module sets its own RLIMIT_RTTIME as it loads (none, by default): the data
    // threads it raises are bounded as every raised thread of the program is.
    if (impl->realTime) boundRealtimeRunTime(realtimeRunTimeMicroseconds);
    // Each loop's thread is in its loop before anything can stop it: an attempt that finds no
    // server tears both down at once.
    if (!impl->context || !awaitLoopThread(pw_data_loop_get_loop(pw_context_get_data_loop(impl->context))) ||
        pw_thread_loop_start(impl->loop) < 0 || !awaitLoopThread(pw_thread_loop_get_loop(impl->loop))) {
        if (error) *error = "cannot start the PipeWire loop";
        if (impl->context) pw_context_destroy(impl->context);
        pw_thread_loop_destroy(impl->loop);
        return nullptr;
    }
    pw_thread_loop_lock(impl->loop);
    impl->core = pw_context_connect(impl->context,
                                    pw_properties_new(PW_KEY_APP_NAME, name.c_str(), nullptr), 0);
    if (!impl->core) {
        const int code = errno;
        pw_thread_loop_unlock(impl->loop);
        pw_thread_loop_stop(impl->loop);
        pw_context_destroy(impl->context);
        pw_thread_loop_destroy(impl->loop);
        if (error) *error = std::string("no PipeWire server: ") + std::strerror(code);
        return nullptr;
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = &Impl::onDone;
        events.error = &Impl::onError;
        return events;
    }();
    pw_core_add_listener(impl->core, &impl->coreListener, &coreEvents, impl.get());
    impl->registry = pw_core_get_registry(impl->core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = &Impl::onGlobal;
        events.global_remove = &Impl::onGlobalRemove;
        return events;
    }();
    pw_registry_add_listener(impl->registry, &impl->registryListener, &registryEvents, impl.get());
    pw_thread_loop_unlock(impl->loop);
    std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection(std::move(impl)));
    // The first answer brings every object that exists now, and the metadata bind with them.
    if (!connection->roundtrip(seconds) || !connection->roundtrip(seconds)) {
        if (error) *error = "the PipeWire server did not answer";
        return nullptr;
    }
    return connection;
}

PipeWireConnection::PipeWireConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeWireConnection::~PipeWireConnection() {
    pw_thread_loop_lock(impl_->loop);
    {
        // Nothing of the owner is called once it let go, even while the connection stays below.
        std::lock_guard lock(impl_->mutex);
        impl_->listeners.clear();
    }
    const bool unanswered = impl_->metadataUnanswered && connected();
    pw_thread_loop_unlock(impl_->loop);
    if (!unanswered) {
        Impl::release(std::move(impl_));
        return;
    }
    // Leaving before the session manager answered the metadata bind would silence that metadata
    // for every other client, so the connection stays until the answer comes or the server goes,
    // without holding up the owner (a stalled session manager may answer much later).
    std::thread([impl = std::move(impl_)]() mutable {
        pthread_setname_np(pthread_self(), "pw-bind-answer");
        pw_thread_loop_lock(impl->loop);
        while (impl->metadataUnanswered) {
            {
                std::lock_guard lock(impl->mutex);
                if (impl->broken) break;
            }
            pw_thread_loop_wait(impl->loop);
        }
        pw_thread_loop_unlock(impl->loop);
        Impl::release(std::move(impl));
    }).detach();
}

PipeWireConnection::Lock::Lock(PipeWireConnection& connection) : loop_(connection.impl_->loop) {
    pw_thread_loop_lock(loop_);
}
PipeWireConnection::Lock::~Lock() { pw_thread_loop_unlock(loop_); }

pw_core* PipeWireConnection::core() const { return impl_->core; }
pw_thread_loop* PipeWireConnection::loop() const { return impl_->loop; }

bool PipeWireConnection::roundtrip(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    pw_thread_loop_lock(impl_->loop);
    const int seq = pw_core_sync(impl_->core, PW_ID_CORE, 0);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pendingSeq = seq;
        impl_->syncDone = false;
    }
    bool done = false;
    while (true) {
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->broken) break;
            if (impl_->syncDone) {
                done = true;
                break;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        pw_thread_loop_timed_wait(impl_->loop, 1);
    }
    pw_thread_loop_unlock(impl_->loop);
    return done;
}

bool PipeWireConnection::raiseCallingThread() {
    if (!impl_->realTime) return false;
    // Never raised without the bound on its run time.
    if (!boundRealtimeRunTime(realtimeRunTimeMicroseconds)) return false;
    spa_thread_utils* utils = nullptr;
    {
        Lock lock(*this);
        utils = static_cast<spa_thread_utils*>(pw_context_get_object(impl_->context, SPA_TYPE_INTERFACE_ThreadUtils));
    }
    if (!utils) return false;
    auto* self = reinterpret_cast<spa_thread*>(pthread_self());
    // The module's own level first, the one its data threads get (within what the system grants),
    // then a step below it.
    if (spa_thread_utils_acquire_rt(utils, self, -1) < 0) return false;
    constexpr int belowDataThreads = 10;
    int policy = 0, low = 0, high = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 ||
        spa_thread_utils_get_rt_range(utils, nullptr, &low, &high) < 0)
        return true;
    const int below = std::max(low, param.sched_priority - belowDataThreads);
    // Refused, the thread keeps the data threads' level, which still serves.
    if (below < param.sched_priority) spa_thread_utils_acquire_rt(utils, self, below);
    // Every call on the connection's streams takes the loop thread's lock, which the loop thread
    // holds while it handles the graph's events: at normal priority on a loaded machine it would
    // keep the raised thread waiting behind the machine's other work while it holds the lock.
    std::optional<pthread_t> loop;
    {
        std::lock_guard lock(impl_->mutex);
        loop = impl_->loopThread;
    }
    if (loop && !pthread_equal(*loop, pthread_self()))
        spa_thread_utils_acquire_rt(utils, reinterpret_cast<spa_thread*>(*loop), below);
    return true;
}

bool PipeWireConnection::connected() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->broken;
}

std::vector<GraphObject> PipeWireConnection::objects(const std::string& type) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<GraphObject> found;
    for (const auto& [id, object] : impl_->objects)
        if (object.type == type) found.push_back(object);
    return found;
}

std::optional<GraphObject> PipeWireConnection::object(std::uint32_t id) const {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->objects.find(id);
    if (found == impl_->objects.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> PipeWireConnection::metadata(std::uint32_t subject, const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->metadataValues.find({subject, key});
    if (found == impl_->metadataValues.end()) return std::nullopt;
    return found->second;
}

std::map<std::uint32_t, std::string> PipeWireConnection::metadataEntries(const std::string& key) const {
    std::lock_guard lock(impl_->mutex);
    std::map<std::uint32_t, std::string> found;
    for (const auto& [where, value] : impl_->metadataValues)
        if (where.second == key) found[where.first] = value;
    return found;
}

bool PipeWireConnection::hasMetadata() const {
    Lock lock(const_cast<PipeWireConnection&>(*this));
    return impl_->metadata != nullptr;
}

bool PipeWireConnection::setMetadata(std::uint32_t subject, const std::string& key, const std::string& type,
                                     const std::string& value) {
    Lock lock(*this);
    if (!impl_->metadata) return false;
    pw_metadata_set_property(impl_->metadata, subject, key.c_str(), value.empty() ? nullptr : type.c_str(),
                             value.empty() ? nullptr : value.c_str());
    return true;
}

void PipeWireConnection::destroy(std::uint32_t id) {
    Lock lock(*this);
    pw_registry_destroy(impl_->registry, id);
}

std::size_t PipeWireConnection::addListener(std::function<void()> handler) {
    std::lock_guard lock(impl_->mutex);
    const std::size_t id = impl_->nextListener++;
    impl_->listeners[id] = std::move(handler);
    return id;
}

void PipeWireConnection::removeListener(std::size_t id) {
    std::lock_guard lock(impl_->mutex);
    impl_->listeners.erase(id);
}

}  // namespace tandril::pipewire
