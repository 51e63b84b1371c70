#include "app/mic/PhoneMicListening.h"

#include <algorithm>

#include "platform/common/Identifiers.h"
#include "platform/common/LoginSessions.h"
#include "platform/common/MicRingName.h"

namespace tandril {

std::string PhoneMicListening::deviceUID() { return identifiers::developer(".pellion.microphone"); }

std::shared_ptr<PhoneMicListening> PhoneMicListening::create(pipewire::PipeWireLink& link, Queue& main,
                                                             std::function<void()> onChange,
                                                             std::function<void(const std::string&)> log) {
    auto listening = std::shared_ptr<PhoneMicListening>(new PhoneMicListening(link, std::move(onChange)));
    listening->log_ = std::move(log);
    std::weak_ptr<PhoneMicListening> weak = listening;
    // Runs on the connection's loop thread or the link's own: only a hop to the main queue happens there.
    listening->listener_ = link.addListener([weak, &main] {
        main.async([weak] {
            const auto self = weak.lock();
            if (!self) return;
            self->turnAway();
            if (self->onChange_) self->onChange_();
        });
    });
    return listening;
}

PhoneMicListening::PhoneMicListening(pipewire::PipeWireLink& link, std::function<void()> onChange)
    : link_(link), onChange_(std::move(onChange)) {}

void PhoneMicListening::turnAway() {
    const std::string ours = loginSession();
    const auto connection = link_.current();
    if (ours.empty() || !connection) return;
    const auto device = lookup(*connection);
    const auto node = device ? connection->object(*device) : std::nullopt;
    const auto clientID = node ? node->idProp("client.id") : std::nullopt;
    const auto client = clientID ? connection->object(*clientID) : std::nullopt;
    // Only the node this session's program publishes reads this session's ring.
    if (!node || !client || recorderSession(nullptr, &*client) != ours) return;
    const auto links = connection->objects(pipewire::linkType);
    const auto key = [](const pipewire::GraphObject& link) { return std::pair(link.id, link.serial().value_or(0)); };
    std::erase_if(turnedAway_, [&links, &key](const auto& gone) {
        return std::none_of(links.begin(), links.end(), [&](const auto& link) { return key(link) == gone; });
    });
    for (const auto& link : links) {
        if (link.idProp("link.output.node") != *device) continue;
        const auto input = link.idProp("link.input.node");
        const auto recorder = input ? connection->object(*input) : std::nullopt;
        const auto recorderClientID = recorder ? recorder->idProp("client.id") : std::nullopt;
        const auto recorderClient = recorderClientID ? connection->object(*recorderClientID) : std::nullopt;
        const auto* recorderNode = recorder ? &*recorder : nullptr;
        const auto* recorderOwner = recorderClient ? &*recorderClient : nullptr;
        const std::string theirs = recorderSession(recorderNode, recorderOwner);
        // A recorder known to be of another login session hears nothing of this one's phone, nor
        // does one whose process is named and whose session still cannot be told. One whose
        // properties have not come yet (they may come after its link) keeps its link until they
        // do, though it never turns the phone's microphone on.
        if (theirs == ours || (theirs.empty() && !recorderNamed(recorderNode, recorderOwner))) continue;
        if (!turnedAway_.insert(key(link)).second) continue;
        connection->destroy(link.id);
        if (log_)
            log_(theirs.empty() ? "virtual microphone refused a recorder whose login session cannot be told"
                                : "virtual microphone refused a recorder of another login session");
    }
}

PhoneMicListening::~PhoneMicListening() { link_.removeListener(listener_); }

std::optional<std::uint32_t> PhoneMicListening::lookup(const pipewire::PipeWireConnection& connection) {
    const std::string uid = deviceUID();
    for (const auto& node : connection.objects(pipewire::nodeType))
        if (node.prop("node.name") == uid && node.prop("media.class") == "Audio/Source") return node.id;
    return std::nullopt;
}

bool PhoneMicListening::connected() const { return link_.current() != nullptr; }

bool PhoneMicListening::installed() const {
    const auto connection = link_.current();
    return connection && lookup(*connection).has_value();
}

namespace {

// The process that serves a pulse client's connection: pipewire-pulse, on the other end of the
// socket of the client object it makes for that client (pipewire.sec.pid, which the server sets).
pid_t pulseServer(const pipewire::GraphObject* client) {
    const auto pid = client ? client->idProp("pipewire.sec.pid") : std::nullopt;
    return pid ? static_cast<pid_t>(*pid) : 0;
}

// A pulse client's own process as the kernel knows it: of the processes connected to its
// pipewire-pulse, those that call themselves what the client told (application.process.id, its
// pid in its own pid namespace: a sandboxed app's is not its pid here). Their session when they
// are all of one; the session the client gave when it is one of theirs (sandboxes of two sessions
// whose apps call themselves alike), or where none of them can be seen (another user's process).
std::string pulseSession(const pipewire::GraphObject& object, pid_t server) {
    const std::string given = object.prop("application.process.session-id");
    const auto pid = object.idProp("application.process.id");
    if (!pid || *pid == 0 || *pid > 0x7fffffff) return given;
    std::set<std::string> sessions;
    for (const pid_t process : unixClientsCalled(server, static_cast<pid_t>(*pid)))
        sessions.insert(processLoginSession(process));
    if (sessions.empty() || sessions.contains(given)) return given;
    return sessions.size() == 1 ? *sessions.begin() : std::string();
}

bool pulseClient(const pipewire::GraphObject* node, const pipewire::GraphObject* client) {
    return (node && node->prop("client.api") == "pipewire-pulse") || (client && client->prop("client.api") == "pipewire-pulse");
}

// The node of a pulse recorder, once both its own properties and its client object are known:
// only the node holds what the client told of itself. The client object pipewire-pulse makes for
// it holds pipewire-pulse's own session and process where the client named none.
const pipewire::GraphObject* toldPulseNode(const pipewire::GraphObject* node, const pipewire::GraphObject* client) {
    if (!node || node->prop("client.api") != "pipewire-pulse" || !pulseServer(client)) return nullptr;
    return node;
}

}  // namespace

std::string PhoneMicListening::recorderSession(const pipewire::GraphObject* node, const pipewire::GraphObject* client) {
    if (pulseClient(node, client)) {
        const auto* told = toldPulseNode(node, client);
        return told ? pulseSession(*told, pulseServer(client)) : std::string();
    }
    if (!client) return {};
    const auto pid = client->idProp("pipewire.sec.pid");
    if (!pid || *pid == 0) return {};
    // pipewire-pulse's own process stands for none of its clients, whose properties may not be
    // known yet.
    if (processName(static_cast<pid_t>(*pid)) == "pipewire-pulse") return {};
    return processLoginSession(static_cast<pid_t>(*pid));
}

bool PhoneMicListening::recorderNamed(const pipewire::GraphObject* node, const pipewire::GraphObject* client) {
    const auto named = [](const pipewire::GraphObject& object) {
        const auto pid = object.idProp("application.process.id");
        return (pid && *pid > 0) || !object.prop("application.process.session-id").empty();
    };
    if (pulseClient(node, client)) {
        const auto* told = toldPulseNode(node, client);
        return told && named(*told);
    }
    if (!client) return false;
    const auto pid = client->idProp("pipewire.sec.pid");
    return pid && *pid != 0 && processName(static_cast<pid_t>(*pid)) != "pipewire-pulse";
}

bool PhoneMicListening::recordsForThisSession(const pipewire::PipeWireConnection& connection,
                                              const pipewire::GraphObject& link) {
    const auto input = link.idProp("link.input.node");
    const auto node = input ? connection.object(*input) : std::nullopt;
    const auto clientID = node ? node->idProp("client.id") : std::nullopt;
    const auto client = clientID ? connection.object(*clientID) : std::nullopt;
    // The sound server serves every session of the user: a recorder of another session sees the
    // node, but the phone's microphone is this session's.
    return isThisLoginSession(recorderSession(node ? &*node : nullptr, client ? &*client : nullptr),
                              UnknownSession::notOurs);
}

bool PhoneMicListening::listening() const {
    const auto connection = link_.current();
    if (!connection) return false;
    const auto device = lookup(*connection);
    if (!device) return false;
    for (const auto& link : connection->objects(pipewire::linkType))
        if (link.idProp("link.output.node") == *device && recordsForThisSession(*connection, link)) return true;
    return false;
}

}  // namespace tandril
