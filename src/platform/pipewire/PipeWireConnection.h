#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pw_core;
struct pw_thread_loop;

namespace tandril::pipewire {

// One object the server lists: its id, interface type ("PipeWire:Interface:Node", …) and properties.
struct GraphObject {
    std::uint32_t id = 0;
    std::string type;
    std::map<std::string, std::string> props;

    std::string prop(const std::string& key) const {
        const auto found = props.find(key);
        return found == props.end() ? std::string() : found->second;
    }
    std::optional<std::uint32_t> idProp(const std::string& key) const;
    // The server's serial of the object: unlike its id, never handed to a later object.
    std::optional<std::uint64_t> serial() const;
};

inline constexpr const char* nodeType = "PipeWire:Interface:Node";
inline constexpr const char* linkType = "PipeWire:Interface:Link";
inline constexpr const char* clientType = "PipeWire:Interface:Client";
inline constexpr const char* metadataType = "PipeWire:Interface:Metadata";

// A connection on its own loop thread. Everything it learns (objects, the "default" metadata) is
// kept under its own lock and read as snapshots from any thread; `onChanged` runs on the loop
// thread after each change, outside that lock. Streams are made on `core()` while holding `Lock`.
class PipeWireConnection {
public:
    // How the connection's data thread, where graph cycles run, is scheduled: `realTime` asks for
    // the real-time client configuration, as recorders and players have it, so a busy machine does
    // not hold a stream's cycle behind its other work (given where the system allows it, else the
    // thread runs as a normal one).
    enum class DataThread { normal, realTime };
    // Nothing (with the reason in `error`) when no server answers within `seconds` per roundtrip.
    static std::unique_ptr<PipeWireConnection> connect(const std::string& name, std::string* error = nullptr,
                                                       double seconds = 10, DataThread data = DataThread::normal);
    // Returns at once; a connection whose bind of the "default" metadata the session manager has
    // not answered yet stays open in the background until it does or the server goes away.
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Holds the loop thread's lock; needed for every pw_* call on this connection's objects.
    class Lock {
    public:
        explicit Lock(PipeWireConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    pw_core* core() const;
    pw_thread_loop* loop() const;

    // Waits until the server has handled every request sent so far and sent every event before
    // them; false on time-out or when the connection broke. Not from the loop thread.
    bool roundtrip(double seconds = 10);
    // False once the server has gone away.
    bool connected() const;

    std::vector<GraphObject> objects(const std::string& type) const;
    std::optional<GraphObject> object(std::uint32_t id) const;
    // The "default" metadata's value for (subject, key), as last announced.
    std::optional<std::string> metadata(std::uint32_t subject, const std::string& key) const;
    // Every subject that holds `key` in the "default" metadata, with its value.
    std::map<std::uint32_t, std::string> metadataEntries(const std::string& key) const;
    bool hasMetadata() const;
    // Writes (subject, key) of the "default" metadata; an empty value removes it. False when no
    // "default" metadata is known.
    bool setMetadata(std::uint32_t subject, const std::string& key, const std::string& type, const std::string& value);
    // Asks the server to destroy an object (a link, for instance); the answer is not awaited.
    void destroy(std::uint32_t id);

    // Puts the calling thread on real-time scheduling through the connection's real-time module
    // (directly within RLIMIT_RTPRIO, else through the desktop's real-time broker), a step below the
    // priority the module gives data threads, so that work feeding a stream is not held behind the
    // machine's other work while the cycles it feeds still come first; the connection's loop
    // thread, whose lock each call on a stream takes, goes to the same level. False, and the thread
    // stays as it was, when the connection is not `DataThread::realTime` or the system refuses.
    bool raiseCallingThread();

    // Handlers run on the loop thread after every change; the id removes one again.
    std::size_t addListener(std::function<void()> handler);
    void removeListener(std::size_t id);

    struct Impl;

private:
    explicit PipeWireConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::pipewire
