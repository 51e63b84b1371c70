// A device's "file-manager-response" to a listing, as the control channel hands it over after
// parsing: the session applies a page whole or not at all, never crashes, and every entry it keeps
// has a name that is one path component. Entry and thumbnail readers are exercised on the same input.
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "app/files/ManagedFileItem.h"
#include "app/files/ManagedFilesSession.h"
#include "app/files/ManagedThumbnailStore.h"
#include "control-link/ControlChannel.h"
#include "platform/dispatch/MainQueue.h"

namespace {

using nlohmann::json;

struct World {
    tandril::ManualClock clock;
    tandril::MainQueue main{clock};
    std::shared_ptr<tandril::ControlChannel> channel;
    int peer = -1;
    World() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
        peer = fds[1];
        channel = tandril::ControlChannel::create(fds[0], std::string(64, 'f'), tandril::Bytes(32, 0x11));
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

bool oneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json reply = json::parse(data, data + size, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return 0;
    if (reply.contains("entries") && reply["entries"].is_array())
        for (const auto& entry : reply["entries"])
            if (const auto item = tandril::ManagedFileItem::fromEntry(entry); item && !oneComponent(item->name)) __builtin_trap();
    (void)tandril::ManagedThumbnailPayload::fromReply(reply);

    World& w = world();
    auto session = tandril::ManagedFilesSession::create(w.main, "Phone", w.channel);
    session->refresh(true);
    if (!session->pending()) return 0;
    reply["type"] = "file-manager-response";
    reply["id"] = session->pending()->id;
    session->receive(reply, w.channel);
    w.main.drain();
    if (session->items->size() > tandril::ManagedFilesSession::maximumPageEntries) __builtin_trap();
    for (const auto& item : *session->items)
        if (!oneComponent(item.name)) __builtin_trap();
    session.reset();
    w.main.drain();
    // Keep the peer's buffer from filling: drop what the session wrote.
    char sink[65536];
    while (::recv(w.peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    return 0;
}
