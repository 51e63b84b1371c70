#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/mic/PhoneMicListening.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace tandril {
namespace {

pipewire::GraphObject object(std::map<std::string, std::string> props) {
    pipewire::GraphObject made;
    made.props = std::move(props);
    return made;
}

// A thread of this process under pipewire-pulse's name, as the kernel tells it, until the end.
class PulseNamedThread {
public:
    PulseNamedThread() {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "pipewire-pulse");
            std::unique_lock lock(mutex_);
            tid_ = ::gettid();
            changed_.notify_all();
            changed_.wait(lock, [this] { return done_; });
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return tid_ != 0; });
    }
    ~PulseNamedThread() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    pid_t tid() const { return tid_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t tid_ = 0;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

// Whether a recorder's properties tell whose it is: its own process, or for a pulse client the
// session it gave. One whose client is not known yet (for a pulse client, the client object names
// the pipewire-pulse it is connected to), or whose only process is pipewire-pulse (its clients'
// properties may come later), is not named, and so keeps its link until they come.
TEST(PhoneMicListening, ARecorderIsNamedByItsOwnProcessOrTheSessionAPulseClientGave) {
    const PulseNamedThread pulse;
    const std::string self = std::to_string(::getpid());
    const std::string pulseProcess = std::to_string(pulse.tid());
    const auto native = object({{"client.api", "pipewire-native"}});
    const auto pulseNode = object({{"client.api", "pipewire-pulse"}});
    const auto pulseNodeWithProcess = object({{"client.api", "pipewire-pulse"}, {"application.process.id", self}});
    const auto pulseNodeWithSession = object({{"client.api", "pipewire-pulse"}, {"application.process.session-id", "21"}});
    const auto pulseNodeWithNoProcess = object({{"client.api", "pipewire-pulse"}, {"application.process.id", "0"}});
    const auto ownClient = object({{"pipewire.sec.pid", self}});
    const auto clientOfPulse = object({{"pipewire.sec.pid", pulseProcess}});
    const auto clientWithoutProcess = object({{"pipewire.sec.pid", "0"}});
    const auto pulseClientWithSession = object(
        {{"client.api", "pipewire-pulse"}, {"application.process.session-id", "21"}, {"pipewire.sec.pid", pulseProcess}});
    struct Case {
        const char* what;
        const pipewire::GraphObject* node;
        const pipewire::GraphObject* client;
        bool named;
    };
    const Case cases[] = {
        {"a native node whose client is not known yet", &native, nullptr, false},
        {"neither known", nullptr, nullptr, false},
        {"a native node of this process's client", &native, &ownClient, true},
        {"a native node whose client has no process", &native, &clientWithoutProcess, false},
        {"a native node of pipewire-pulse's own client", &native, &clientOfPulse, false},
        {"a pulse node that gave its process", &pulseNodeWithProcess, &clientOfPulse, true},
        {"a pulse node whose client is not known yet", &pulseNodeWithProcess, nullptr, false},
        {"a pulse node that gave its session", &pulseNodeWithSession, &clientOfPulse, true},
        {"a pulse node that gave neither", &pulseNode, &ownClient, false},
        {"a pulse node in no process", &pulseNodeWithNoProcess, &ownClient, false},
        {"a pulse node whose own properties have not come yet", &native, &pulseClientWithSession, false},
        {"a pulse node that gave its session, of a pulse client", &pulseNodeWithSession, &pulseClientWithSession, true},
    };
    for (const Case& c : cases) EXPECT_EQ(PhoneMicListening::recorderNamed(c.node, c.client), c.named) << c.what;
}

// A pulse recorder's session is the one its node tells, as the client gave it to pipewire-pulse.
// The client object pipewire-pulse makes for it comes first, and where the client named no session
// it holds pipewire-pulse's own: until the node's own properties come, the session is not known.
TEST(PhoneMicListening, APulseRecordersSessionIsTheOneItsNodeTells) {
    const PulseNamedThread pulse;
    const std::string pulseProcess = std::to_string(pulse.tid());
    // Only the registry's few properties, and then the node's own.
    const auto listed = object({{"node.name", "parecord"}, {"media.class", "Stream/Input/Audio"}});
    const auto toldNone = object({{"client.api", "pipewire-pulse"}, {"node.name", "parecord"}});
    const auto toldTheirs = object({{"client.api", "pipewire-pulse"}, {"application.process.session-id", "22"}});
    const auto clientListed = object({{"pipewire.sec.pid", pulseProcess}});
    const auto clientWithPulsesOwn = object(
        {{"client.api", "pipewire-pulse"}, {"application.process.session-id", "21"}, {"pipewire.sec.pid", pulseProcess}});
    struct Case {
        const char* what;
        const pipewire::GraphObject* node;
        const pipewire::GraphObject* client;
        std::string session;
    };
    const Case cases[] = {
        {"both only listed", &listed, &clientListed, ""},
        {"the client's properties before the node's", &listed, &clientWithPulsesOwn, ""},
        {"a node that told no session", &toldNone, &clientWithPulsesOwn, ""},
        {"a node that told its session", &toldTheirs, &clientWithPulsesOwn, "22"},
        {"a node that told its session, its client not known yet", &toldTheirs, nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PhoneMicListening::recorderSession(c.node, c.client), c.session) << c.what;
}

}  // namespace tandril
