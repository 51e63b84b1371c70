#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <future>
#include <optional>
#include <thread>

#include "app/mic/PhoneMicArea.h"
#include "app/mic/PhoneMicListening.h"
#include "app/mic/PhoneMicReceiver.h"
#include "app/mic/VirtualMicrophoneStarter.h"
#include "mirror/media/mic/MicRingWriter.h"
#include "platform/common/AtomicFile.h"
#include "platform/common/LoginSessions.h"
#include "platform/common/MicRingName.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/process/ChildProcess.h"
#include "platform/sleep/LoginSessionLookup.h"
#include "support/Facility.h"
#include "support/OwnCgroupView.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeHostState.h"
#include "support/dbus/PrivateBus.h"
#include "support/mirror/FakeLogind.h"
#include "support/link/DeviceLane.h"
#include "support/pipewire/PipeWireSession.h"
#include "support/pipewire/Recording.h"
#include "platform/net/Socket.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;

const std::string program = std::string(TANDRIL_HELPERS_DIR) + "/TandrilMicrophone";

using test::wavSamples;

// Power of one frequency in the samples (Goertzel).
double power(const std::vector<float>& s, double frequency) {
    const double w = 2 * M_PI * frequency / 48000.0, c = 2 * std::cos(w);
    double a = 0, b = 0;
    for (const float x : s) {
        const double next = x + c * a - b;
        b = a;
        a = next;
    }
    return a * a + b * b - c * a * b;
}

// The machine's folder in memory, when it has one (the ring lives in the runtime folder, which a
// desktop session has in memory, /run/user).
std::optional<std::string> memoryFolder() {
    struct statfs info {};
    if (::statfs("/dev/shm", &info) != 0 || info.f_type != TMPFS_MAGIC || ::access("/dev/shm", W_OK) != 0)
        return std::nullopt;
    return "/dev/shm";
}

class VirtualMicrophone : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests tell recorders in no login session from those of one: where the tests were
        // started in a session's scope, they and their children see themselves in none.
        if (test::inLoginSessionScope()) {
            view_.emplace();
            if (!view_->entered())
                TANDRIL_NEEDS_FACILITY("a cgroup namespace (root) for a test started in a login session's scope");
        }
        environment_.set("PELLION_MIC_SHM", ring_);
        {
            // The server's runtime folder, and the ring with it, in memory as in a desktop session:
            // on a disk the ring's pages are written out, and a store into a page written out waits
            // for the file system to make it writable again, as long as a busy disk keeps it.
            test::ScopedEnvironment memory;
            if (const auto folder = memoryFolder()) memory.set("TMPDIR", *folder);
            pipewire_ = std::make_unique<test::PipeWireSession>();
        }
        connection_ = pipewire::PipeWireConnection::connect("tandril-mic-test");
        ASSERT_TRUE(connection_);
        link_ = std::make_unique<pipewire::PipeWireLink>("tandril-mic-test-link");
        ASSERT_TRUE(link_->waitConnected(20));
    }
    void TearDown() override {
        area_.reset();
        stopPhone();
        listening_.reset();
        if (microphone_) microphone_->terminate();
        connection_.reset();
        link_.reset();
        pipewire_.reset();
    }
    // A phone that streams a 440 Hz tone at amplitude 0.5 in 480-sample frames over the Wi-Fi
    // microphone link, paced as it would arrive; the app's receiver feeds the ring. As in the app,
    // the feed's lines are written on the main queue: the receiving thread never waits for a log
    // (a write to a file can wait a tenth of a second and more for a busy disk).
    void startPhone(double skew = 0) {
        skew_ = skew;
        stop_ = false;
        receiver_ = std::make_unique<PhoneMicReceiver>([this] {
            return std::make_unique<MirrorMicFeed>(MirrorMicFeed::MakeWriter{}, std::function<double()>{},
                                                   [this](const std::string& line) {
                                                       main_.async([line] { std::cout << line << std::endl; });
                                                   });
        });
        auto published = std::make_shared<std::promise<std::pair<std::uint16_t, Bytes>>>();
        PhoneMicReceiver::Callbacks callbacks;
        callbacks.publish = [published](std::uint16_t port, ByteView secret) {
            published->set_value({port, Bytes(secret.begin(), secret.end())});
        };
        receiver_->start(callbacks);
        phone_ = std::thread([this, published] {
            auto [port, secret] = published->get_future().get();
            streamTone(port, secret);
        });
    }
    // The phone's side of the link: the lane handshake, then the tone until the test stops it.
    void streamTone(std::uint16_t port, const Bytes& secret) {
        net::Fd socket = net::connectTcp("127.0.0.1", port);
        test::DeviceLaneClient client(secret, 6);
        ASSERT_TRUE(client.run(socket, uptimeNow() + 10));
        auto sender = client.sender();
        long long n = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            Bytes frame{0x7D, 1, 0, 0, 0, 0, 0, 0, 0, 0};
            for (int i = 0; i < 480; ++i) {
                const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(
                    std::lround(16384 * std::sin(2 * M_PI * 440 * static_cast<double>(n++) / 48000.0))));
                frame.push_back(static_cast<std::uint8_t>(v & 0xFF));
                frame.push_back(static_cast<std::uint8_t>(v >> 8));
            }
            if (net::writeAll(socket, sender.seal(frame), uptimeNow() + 5) != net::IoStatus::ok) return;
            // 480 samples of the phone's clock, which runs `skew_` off ours.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(0.01 / (1 + skew_)));
            std::this_thread::sleep_until(next);
        }
    }
    void stopPhone() {
        stop_ = true;
        if (phone_.joinable()) phone_.join();
        receiver_.reset();  // the link ends and takes its ring with it
    }

    std::optional<test::OwnCgroupView> view_;  // first made, last gone
    test::ScopedEnvironment environment_;
    std::string ring_ = "/tandril-vm-" + std::to_string(::getpid());
    std::unique_ptr<test::PipeWireSession> pipewire_;
    std::unique_ptr<pipewire::PipeWireConnection> connection_;
    std::unique_ptr<pipewire::PipeWireLink> link_;
    MainQueue main_;
    std::shared_ptr<PhoneMicArea> area_;
    std::shared_ptr<PhoneMicListening> listening_;
    std::unique_ptr<process::ChildProcess> microphone_;
    std::unique_ptr<PhoneMicReceiver> receiver_;
    std::thread phone_;
    std::atomic<bool> stop_{false};
    double skew_ = 0;
};

TEST_F(VirtualMicrophone, RecordersHearThePhonesToneAndAreSeenListening) {
    // The connection lists the new node before the keeper's change comes through the main queue:
    // the wait holds until a change was told with the node there.
    int toldInstalled = 0;
    listening_ = PhoneMicListening::create(*link_, main_, [&] { toldInstalled += listening_->installed(); });
    EXPECT_FALSE(listening_->installed());
    microphone_ = pipewire_->spawn(program, {}, true);
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed() && toldInstalled > 0; }, 20));
    // The test's own connection hears of the new node on its own time.
    std::optional<std::uint32_t> node;
    ASSERT_TRUE(main_.runUntil([&] { return (node = PhoneMicListening::lookup(*connection_)).has_value(); }, 10));
    EXPECT_EQ(connection_->object(*node)->prop("node.description"), "Tandril Microphone");
    EXPECT_FALSE(listening_->listening());

    startPhone();
    test::TempFolder folder;
    const fs::path out = folder / "heard.wav";
    auto recorder = pipewire_->spawn("/usr/bin/pw-record", {"--target", PhoneMicListening::deviceUID(), "--rate",
                                                            "48000", "--channels", "1", "--format", "f32",
                                                            out.string()});
    ASSERT_TRUE(main_.runUntil([&] { return listening_->listening(); }, 20));
    // 1.5 s of sound, then the recorder stops.
    ASSERT_TRUE(test::waitUntil([&] {
        std::error_code error;
        return fs::file_size(out, error) > 48000 * 4 * 3 / 2 && !error;
    }));
    recorder->sendSignal(SIGINT);
    ASSERT_TRUE(recorder->wait(uptimeNow() + 10));
    ASSERT_TRUE(main_.runUntil([&] { return !listening_->listening(); }, 20));

    auto samples = wavSamples(out);
    ASSERT_GT(samples.size(), 48000u);
    samples.erase(samples.begin(), samples.end() - 24000);  // the last half second
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_GT(power(samples, 440), 50 * power(samples, 880));
    EXPECT_GT(power(samples, 440), 50 * power(samples, 300));

    // The phone's link ends: silence.
    stopPhone();
    const fs::path quiet = folder / "quiet.wav";
    auto second = pipewire_->spawn("/usr/bin/pw-record", {"--target", PhoneMicListening::deviceUID(), "--rate",
                                                          "48000", "--channels", "1", "--format", "f32",
                                                          quiet.string()});
    ASSERT_TRUE(test::waitUntil([&] {
        std::error_code error;
        return fs::file_size(quiet, error) > 48000 * 4 && !error;
    }));
    second->sendSignal(SIGINT);
    second->wait(uptimeNow() + 10);
    auto silent = wavSamples(quiet);
    ASSERT_GT(silent.size(), 24000u);
    silent.erase(silent.begin(), silent.end() - 12000);
    for (const float s : silent) ASSERT_EQ(s, 0.0f);
}

// What the app does at its start where it runs in no session: the user's graphical session, as
// the session manager on `address` names it, taken as this login's.
bool adoptGraphicalSessionAsTheAppDoes(const std::string& address) {
    const auto bus = dbus::Connection::open(address);
    const auto display = LoginSessionLookup::userDisplay(*bus, 5);
    if (!display) return false;
    adoptUserDisplaySession(display->id);
    return !loginSession().empty();
}

// A recorder in a pid namespace of its own, as a sandboxed app records: started as `uid` (a user
// other than root in a user namespace of its own too, as an unprivileged sandbox is made), and
// calling itself `pid` there when one is given, else 2, the pid a sandboxed app has.
struct Sandbox {
    uid_t uid = 0;
    pid_t pid = 0;
};

// A recorder on the node through either API, in a login session given by XDG_SESSION_ID (none:
// unset), writing a 48 kHz mono float WAV.
enum class Api { native, pulse };
std::unique_ptr<process::ChildProcess> record(const test::PipeWireSession& server, Api api,
                                              const std::optional<std::string>& session, const fs::path& out,
                                              const std::optional<Sandbox>& sandbox = std::nullopt) {
    std::vector<std::string> arguments;
    if (session) arguments.push_back("XDG_SESSION_ID=" + *session);
    else arguments.insert(arguments.end(), {"-u", "XDG_SESSION_ID"});
    if (sandbox) {
        // The sandbox's first process takes the pid before the one it should call itself, then
        // starts the recorder; it ends, and the whole namespace with it, when the test's child does.
        const fs::path socket = fs::path(server.environment().at("XDG_RUNTIME_DIR")) / "pulse" / "native";
        arguments.push_back("PULSE_SERVER=unix:" + socket.string());
        if (sandbox->uid != 0)
            arguments.insert(arguments.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(sandbox->uid),
                                               "--regid=" + std::to_string(sandbox->uid), "--clear-groups",
                                               "/usr/bin/unshare", "--user", "--map-root-user"});
        else
            arguments.push_back("/usr/bin/unshare");
        arguments.insert(arguments.end(),
                         {"--pid", "--fork", "--mount-proc", "--kill-child", "/bin/sh", "-c",
                          "echo \"$1\" > /proc/sys/kernel/ns_last_pid || exit 9; shift; \"$@\"; :", "sh",
                          std::to_string(sandbox->pid ? sandbox->pid - 1 : 1)});
    }
    const std::string uid = PhoneMicListening::deviceUID();
    const std::vector<std::string> tool =
        api == Api::native
            ? std::vector<std::string>{"/usr/bin/pw-record", "--target", uid, "--rate", "48000", "--channels", "1",
                                       "--format", "f32", out.string()}
            : std::vector<std::string>{"/usr/bin/parecord", "--device=" + uid, "--rate=48000", "--channels=1",
                                       "--format=float32le", "--file-format=wav", out.string()};
    arguments.insert(arguments.end(), tool.begin(), tool.end());
    return server.spawn("/usr/bin/env", arguments, true);
}

// A process of another user (nobody), whose pid a sandboxed recorder of this user may call itself.
std::unique_ptr<process::ChildProcess> anotherUsersProcess() {
    process::SpawnOptions options;
    options.executable = "/usr/bin/setpriv";
    options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sleep", "120"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    auto child = process::ChildProcess::spawn(options);
    struct stat owner {};
    const std::string folder = "/proc/" + std::to_string(child->pid());
    EXPECT_TRUE(test::waitUntil([&] {
        return processName(child->pid()) == "sleep" && ::stat(folder.c_str(), &owner) == 0 && owner.st_uid == 65534;
    }, 10));
    return child;
}

// A folder in the test's sound server's own, where a recorder of another user reaches the
// server's pulse socket and writes what it hears. A pulse client of root makes the socket's
// folder private again, so this comes right before such a recorder starts.
fs::path openToOtherUsers(const test::PipeWireSession& server) {
    const fs::path runtime = server.environment().at("XDG_RUNTIME_DIR");
    for (const fs::path& path : {runtime.parent_path(), runtime, runtime / "pulse"})
        fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);
    const fs::path shared = runtime.parent_path() / "heard";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    return shared;
}

// The sound server serves every login session of the user, so a recorder of another session sees
// the node; it does not count as this session listening, and so never turns the phone's microphone
// on. A pulse recorder reaches the server through pipewire-pulse, whose socket is the server's peer,
// so its session is its own process's. A recorder whose session cannot be told is not ours.
TEST_F(VirtualMicrophone, OnlyARecorderOfThisLoginSessionCountsAsListening) {
    test::ScopedEnvironment session;
    session.set("XDG_SESSION_ID", "21");
    pipewire_->startPulseServer();
    microphone_ = pipewire_->spawn(program, {}, true);
    listening_ = PhoneMicListening::create(*link_, main_, [] {});
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed(); }, 20));
    // Recorders' streams, linked or not: a stranger's link goes as soon as the app sees it.
    const auto recorders = [&] {
        int count = 0;
        for (const auto& node : connection_->objects(pipewire::nodeType)) count += node.prop("media.class") == "Stream/Input/Audio";
        return count;
    };
    struct Case {
        Api api;
        std::optional<std::string> session;
        bool listens;
    };
    const Case cases[] = {{Api::native, "21", true},  {Api::native, "22", false}, {Api::native, std::nullopt, false},
                          {Api::pulse, "21", true},   {Api::pulse, "22", false},  {Api::pulse, std::nullopt, false}};
    test::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.api == Api::native ? "pw-record" : "parecord") + " in session " + c.session.value_or("none"));
        auto recorder = record(*pipewire_, c.api, c.session, folder / "heard.wav");
        ASSERT_TRUE(main_.runUntil([&] { return recorders() >= 1; }, 20));
        ASSERT_TRUE(connection_->roundtrip());
        // The recorder's properties may come a little after its link: a stranger stays one.
        if (c.listens) {
            EXPECT_TRUE(main_.runUntil([&] { return listening_->listening(); }, 20));
        } else {
            EXPECT_FALSE(main_.runUntil([&] { return listening_->listening(); }, 1));
        }
        recorder->terminate();
        ASSERT_TRUE(main_.runUntil([&] { return recorders() == 0; }, 20));
    }
}

// While this session records the phone, a recorder of another session on the same node, through
// either API, hears nothing of it: its link is removed as soon as the app sees it. So does one
// whose session cannot be told. The session manager may link the recorder again; each new link is
// removed and refused in the log too. This session is a console's (its XDG_SESSION_ID), or, as a
// systemd-managed GNOME login runs its programs, in no session at all: then the user's graphical
// session, as the session manager names it, is this login's and its recorders' in no session too.
// Sandboxed pulse recorders, each in a pid namespace of its own, are told apart by their processes
// as the kernel sees them, not by the pid they call themselves: the second process of its sandbox,
// or the pid of another user's process here.
TEST_F(VirtualMicrophone, ARecorderOfAnotherLoginSessionHearsNothingOfThePhone) {
    enum class Login { console, gnome };
    enum class Calls { two, anotherUsersPid };
    struct Box {
        uid_t uid;
        Calls calls;
    };
    struct Case {
        Login login;
        Api api;
        std::optional<std::string> ours, theirs;  // the recorders' XDG_SESSION_ID; none: unset
        const char* refused;
        std::optional<Box> oursBox = std::nullopt, theirsBox = std::nullopt;  // none: on the host
    };
    const char* another = "virtual microphone refused a recorder of another login session";
    const char* untold = "virtual microphone refused a recorder whose login session cannot be told";
    constexpr uid_t nobody = 65534;
    const Case cases[] = {
        {Login::console, Api::native, "21", "22", another},        {Login::console, Api::pulse, "21", "22", another},
        {Login::console, Api::native, "21", std::nullopt, untold}, {Login::console, Api::pulse, "21", std::nullopt, untold},
        {Login::gnome, Api::native, std::nullopt, "22", another},  {Login::gnome, Api::pulse, std::nullopt, "22", another},
        {Login::gnome, Api::pulse, std::nullopt, "22", another, Box{0, Calls::anotherUsersPid}, Box{0, Calls::two}},
        {Login::console, Api::pulse, "21", "22", another, Box{nobody, Calls::two}, Box{nobody, Calls::two}},
    };
    pipewire_->startPulseServer();
    const fs::path folder = openToOtherUsers(*pipewire_);
    const auto otherUser = anotherUsersProcess();
    const auto sandbox = [&](const std::optional<Box>& box) -> std::optional<Sandbox> {
        if (!box) return std::nullopt;
        if (box->uid != 0) openToOtherUsers(*pipewire_);
        return Sandbox{box->uid, box->calls == Calls::two ? 2 : static_cast<pid_t>(otherUser->pid())};
    };
    const auto rms = [](std::vector<float> samples) {
        samples.erase(samples.begin(), samples.end() - std::min<std::size_t>(samples.size(), 24000));
        double sum = 0;
        for (const float v : samples) sum += static_cast<double>(v) * v;
        return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login == Login::console ? "console login, " : "GNOME login, ") +
                     (c.api == Api::native ? "pw-record" : "parecord") + " of session " + c.theirs.value_or("none") +
                     (c.oursBox ? ", sandboxed as uid " + std::to_string(c.oursBox->uid) : ""));
        struct Adopted {
            ~Adopted() { adoptUserDisplaySession(""); }
        } adopted;
        test::ScopedEnvironment session;
        std::optional<test::PrivateBus> system;
        std::optional<test::FakeLogind> logind;
        if (c.login == Login::console) {
            session.set("XDG_SESSION_ID", "21");
        } else {
            session.unset("XDG_SESSION_ID");
            system.emplace();
            logind.emplace(system->address(), test::FakeLogind::Callers::inTheUserManager);
            ASSERT_TRUE(adoptGraphicalSessionAsTheAppDoes(system->address()));
        }
        std::vector<std::string> lines;
        microphone_ = pipewire_->spawn(program, {}, true);
        listening_ = PhoneMicListening::create(*link_, main_, [] {}, [&lines](const std::string& line) { lines.push_back(line); });
        ASSERT_TRUE(main_.runUntil([&] { return listening_->installed(); }, 20));
        startPhone();
        const fs::path ours = folder / "ours.wav", theirs = folder / "theirs.wav";
        auto stranger = record(*pipewire_, c.api, c.theirs, theirs, sandbox(c.theirsBox));
        auto recorder = record(*pipewire_, c.api, c.ours, ours, sandbox(c.oursBox));
        ASSERT_TRUE(main_.runUntil([&] { return listening_->listening(); }, 20));
        ASSERT_TRUE(main_.runUntil([&] {
            std::error_code error;
            return fs::file_size(ours, error) > 48000 * 4 * 3 / 2 && !error;
        }, 30));
        // A sandbox ends with its first process, which goes with the test's child.
        stranger->terminate(c.theirsBox ? 0 : 2);
        recorder->terminate(c.oursBox ? 0 : 2);
        EXPECT_NEAR(rms(wavSamples(ours)), 0.5 / std::sqrt(2.0), 0.05);
        // At most what passes before the app has seen the new link: well under a tenth of a second.
        const auto heard = fs::exists(theirs) ? wavSamples(theirs) : std::vector<float>{};
        EXPECT_LT(std::count_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f; }), 4800)
            << "the other recorder heard the phone, RMS " << rms(heard);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.refused), lines.end()) << "the other recorder was not refused in the log";
        EXPECT_EQ(std::find(lines.begin(), lines.end(), c.refused == another ? untold : another), lines.end());
        stopPhone();
        listening_.reset();
        microphone_->terminate();
        microphone_.reset();
        ASSERT_TRUE(main_.runUntil([&] { return !PhoneMicListening::lookup(*connection_); }, 20));
        fs::remove(ours);
        fs::remove(theirs);
    }
}

// The server hands a removed link's id to the next object it makes: a stranger's link made again
// before the app looked at the graph, under the id of the one it just removed, is removed too.
TEST_F(VirtualMicrophone, AStrangersLinkMadeAgainUnderTheSameIdIsRemovedToo) {
    test::ScopedEnvironment session;
    session.set("XDG_SESSION_ID", "21");
    microphone_ = pipewire_->spawn(program, {}, true);
    std::vector<std::string> lines;
    listening_ = PhoneMicListening::create(*link_, main_, [] {}, [&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed() && PhoneMicListening::lookup(*connection_); }, 20));
    const std::uint32_t device = *PhoneMicListening::lookup(*connection_);
    // A recorder of another session that the session manager leaves alone: the test links it.
    test::TempFolder folder;
    auto stranger = pipewire_->spawn("/usr/bin/env", {"XDG_SESSION_ID=22", "/usr/bin/pw-record", "-P", "{ node.autoconnect = false }",
                                                      "--rate", "48000", "--channels", "1", "--format", "f32",
                                                      (folder / "theirs.wav").string()}, true);
    std::optional<std::uint32_t> recorder;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& node : link_->current()->objects(pipewire::nodeType))
            if (node.prop("media.class") == "Stream/Input/Audio" && node.prop("client.id") != "") recorder = node.id;
        return recorder.has_value();
    }, 20));
    // A link needs the recorder's input port.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto ports = link_->current()->objects(PW_TYPE_INTERFACE_Port);
        return std::any_of(ports.begin(), ports.end(), [&](const auto& port) {
            return port.idProp("node.id") == recorder && port.prop("port.direction") == "in";
        });
    }, 20));
    const auto linked = [&]() -> std::optional<pipewire::GraphObject> {
        for (const auto& link : link_->current()->objects(pipewire::linkType))
            if (link.idProp("link.output.node") == device && link.idProp("link.input.node") == recorder) return link;
        return std::nullopt;
    };
    // Links the two through the test's own connection, so no new client takes the freed id first.
    const auto makeLink = [&] {
        pipewire::PipeWireConnection::Lock lock(*connection_);
        const std::string output = std::to_string(device), input = std::to_string(*recorder);
        const spa_dict_item items[] = {{"link.output.node", output.c_str()}, {"link.input.node", input.c_str()},
                                       {"object.linger", "true"}};
        const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
        auto* proxy = static_cast<pw_proxy*>(
            pw_core_create_object(connection_->core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &dict, 0));
        ASSERT_NE(proxy, nullptr);
        pw_proxy_destroy(proxy);
    };
    makeLink();
    std::optional<pipewire::GraphObject> first;
    ASSERT_TRUE(test::waitUntil([&] { return (first = linked()).has_value(); }, 20));
    const char* refused = "virtual microphone refused a recorder of another login session";
    ASSERT_TRUE(main_.runUntil([&] { return std::count(lines.begin(), lines.end(), refused) == 1; }, 20));
    // Until the main queue runs again the app looks at nothing: the link goes and is made again.
    ASSERT_TRUE(test::waitUntil([&] { return !linked(); }, 20));
    makeLink();
    std::optional<pipewire::GraphObject> again;
    ASSERT_TRUE(test::waitUntil([&] { return (again = linked()).has_value(); }, 20));
    ASSERT_EQ(again->id, first->id) << "the server gave the new link another id";
    EXPECT_NE(again->serial(), first->serial());
    EXPECT_TRUE(main_.runUntil([&] { return !linked(); }, 10)) << "the stranger's second link stayed";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), 2);
}

TEST_F(VirtualMicrophone, RecordingFromTheNodeStartsThePhonesMicrophoneUntilThreeSecondsAfterItStops) {
    microphone_ = pipewire_->spawn(program, {}, true);
    std::vector<std::string> sent, lines;
    const auto channel = std::make_shared<int>(0);
    test::FakeCableFacts cables;
    test::FakeHostState host;
    PhoneMicArea::Services services{main_, cables, host};
    services.log = [&lines](const std::string& line) { lines.push_back(line); };
    services.channel = services.wifiChannel = [channel](const std::string& device) -> std::shared_ptr<void> {
        return device == "A" ? channel : nullptr;
    };
    services.send = [this, &sent](const std::shared_ptr<void>&, const nlohmann::json& message) {
        const std::string type = message["type"];
        sent.push_back(type);
        if (type == "mic-start" && !phone_.joinable()) {
            Bytes secret;
            ASSERT_TRUE(fromBase64(message["secret"].get<std::string>(), secret));
            const std::uint16_t port = message["port"];
            phone_ = std::thread([this, port, secret] { streamTone(port, secret); });
        }
        if (type == "mic-stop") stop_ = true;
    };
    services.listening = [this] { return listening_ && listening_->listening(); };
    services.installed = [this] { return listening_ && listening_->installed(); };
    area_ = PhoneMicArea::create(std::move(services));
    listening_ = PhoneMicListening::create(*link_, main_, [this] { area_->demandChanged(); });
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed(); }, 20));
    area_->receive(channel, "A", "mic-capabilities",
                   {{"type", "mic-capabilities"}, {"version", 1}, {"codecs", {"pcm16"}}, {"switch", true},
                    {"permission", "granted"}, {"ready", true}});
    EXPECT_FALSE(area_->link());  // nobody records yet

    test::TempFolder folder;
    const fs::path out = folder / "heard.wav";
    auto recorder = pipewire_->spawn("/usr/bin/pw-record", {"--target", PhoneMicListening::deviceUID(), "--rate",
                                                            "48000", "--channels", "1", "--format", "f32",
                                                            out.string()});
    const auto live = [&] {
        const auto found = area_->linkStatus()->find("A");
        return found != area_->linkStatus()->end() &&
               found->second.phase == PhoneMicLinkStatus::Phase(PhoneMicLinkStatus::Simple::live);
    };
    ASSERT_TRUE(main_.runUntil(live, 20));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "mic-start"), 1);
    // 1.5 s of sound after the link went live.
    const auto heard = std::filesystem::exists(out) ? std::filesystem::file_size(out) : 0;
    ASSERT_TRUE(main_.runUntil([&] {
        std::error_code error;
        return fs::file_size(out, error) > heard + 48000 * 4 * 3 / 2 && !error;
    }, 30));
    recorder->sendSignal(SIGINT);
    ASSERT_TRUE(recorder->wait(uptimeNow() + 10));
    const double stopped = uptimeNow();
    ASSERT_TRUE(main_.runUntil([&] { return !area_->link().has_value(); }, 20));
    EXPECT_GE(uptimeNow() - stopped, 2.5);
    EXPECT_EQ(sent.back(), "mic-stop");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "wifi microphone stop"), lines.end());

    auto samples = wavSamples(out);
    ASSERT_GT(samples.size(), 48000u);
    samples.erase(samples.begin(), samples.end() - 24000);  // the last half second
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(samples.size())), 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_GT(power(samples, 440), 50 * power(samples, 880));
    EXPECT_GT(power(samples, 440), 50 * power(samples, 300));
}

// Silences in a recording of the tone: runs of 32 or more samples of exact silence between the
// first sound after the recording's first second (its start, the node's own) and the last sound.
int silences(const std::vector<float>& samples) {
    const auto found = test::silences(samples, 32, 48000);
    for (const auto& silence : found)
        std::cerr << "silence of " << std::lround(silence.seconds * 48000) << " samples ending at "
                  << silence.at + silence.seconds << " s\n";
    return static_cast<int>(found.size());
}

// A recorder asks the node for one whole quantum at a time, in real time, while the phone's clock
// runs a little fast or slow: the reader keeps enough in hand after each quantum is taken that the
// phone's uneven deliveries never leave the recorder a silence. TANDRIL_MIC_SOAK_SECONDS makes each
// recording longer (the goal is none in ten minutes); TANDRIL_MIC_SOAK_CASE ("1024:0.002") records
// only the case of that quantum and skew.
TEST_F(VirtualMicrophone, RecordingInRealTimeHearsNoSilenceAtEitherQuantumWhateverThePhonesClock) {
    double seconds = 25;
    if (const char* soak = std::getenv("TANDRIL_MIC_SOAK_SECONDS")) seconds = std::max(1.0, std::atof(soak));
    std::optional<std::pair<int, double>> only;
    if (const char* one = std::getenv("TANDRIL_MIC_SOAK_CASE"); one && std::strchr(one, ':'))
        only = std::pair{std::atoi(one), std::atof(std::strchr(one, ':') + 1)};
    microphone_ = pipewire_->spawn(program, {}, true);
    listening_ = PhoneMicListening::create(*link_, main_, [] {});
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed(); }, 20));
    test::TempFolder folder;
    struct Case {
        int quantum;
        double skew;
    };
    for (const Case c : {Case{2048, 0.002}, Case{2048, -0.002}, Case{1024, 0.002}, Case{1024, -0.002}}) {
        if (only && (only->first != c.quantum || std::abs(only->second - c.skew) > 1e-9)) continue;
        const std::string name = std::to_string(c.quantum) + " samples, skew " + std::to_string(c.skew);
        SCOPED_TRACE(name);
        auto force = pipewire_->spawn("/usr/bin/pw-metadata",
                                      {"-n", "settings", "0", "clock.force-quantum", std::to_string(c.quantum)});
        ASSERT_TRUE(force->wait(uptimeNow() + 10));
        stop_ = false;
        startPhone(c.skew);
        const fs::path out = folder / ("heard-" + std::to_string(c.quantum) + ".wav");
        auto recorder = pipewire_->spawn("/usr/bin/pw-record", {"--target", PhoneMicListening::deviceUID(), "--rate",
                                                                "48000", "--channels", "1", "--format", "f32",
                                                                out.string()});
        const auto bytes = static_cast<std::uintmax_t>(48000 * 4 * seconds);
        ASSERT_TRUE(main_.runUntil([&] {
            std::error_code error;
            return fs::file_size(out, error) > bytes && !error;
        }, seconds + 30));
        recorder->sendSignal(SIGINT);
        ASSERT_TRUE(recorder->wait(uptimeNow() + 10));
        stopPhone();
        const auto samples = wavSamples(out);
        ASSERT_GE(samples.size(), static_cast<std::size_t>(48000 * (seconds - 1)));
        const int heard = silences(samples);
        std::cerr << name << ": " << heard << " silences in " << static_cast<double>(samples.size()) / 48000 << " s\n";
        EXPECT_EQ(heard, 0);
        fs::remove(out);
    }
}

// The tone's frequency over each window of `window` samples, from its rising zero crossings.
std::vector<double> pitches(const std::vector<float>& samples, std::size_t window) {
    std::vector<double> out;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double first = -1, last = -1;
        int crossings = 0;
        for (std::size_t i = start + 1; i < start + window; ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0) {
                const double at = double(i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]);
                if (first < 0) first = at;
                last = at;
                ++crossings;
            }
        }
        out.push_back(crossings > 1 ? (crossings - 1) * 48000.0 / (last - first) : 0);
    }
    return out;
}

// The graph changes its rate (and with it the quantum the recorder takes) while a recorder hears
// the phone: the pitch stays the phone's, not a percent high for seconds while the rate control
// takes up a level that only moved with the size of the reads.
TEST_F(VirtualMicrophone, AGraphRateChangeKeepsThePitch) {
    microphone_ = pipewire_->spawn(program, {}, true);
    listening_ = PhoneMicListening::create(*link_, main_, [] {});
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed(); }, 20));
    test::TempFolder folder;
    startPhone();
    const fs::path out = folder / "heard.wav";
    auto recorder = pipewire_->spawn("/usr/bin/pw-record", {"--target", PhoneMicListening::deviceUID(), "--rate",
                                                            "48000", "--channels", "1", "--format", "f32", out.string()});
    const auto recorded = [&](double seconds) {
        return main_.runUntil([&] {
            std::error_code error;
            return fs::file_size(out, error) > static_cast<std::uintmax_t>(48000 * 4 * seconds) && !error;
        }, seconds + 30);
    };
    ASSERT_TRUE(recorded(3));
    auto force = pipewire_->spawn("/usr/bin/pw-metadata", {"-n", "settings", "0", "clock.force-rate", "44100"});
    ASSERT_TRUE(force->wait(uptimeNow() + 10));
    ASSERT_TRUE(recorded(9));
    recorder->sendSignal(SIGINT);
    ASSERT_TRUE(recorder->wait(uptimeNow() + 10));
    stopPhone();
    // From the change on, every quarter second keeps the tone's pitch within 0.2 %, but the one or
    // two that hold the change itself (the graph's own break, the excess the reader skips). The
    // seconds before it are the rate control's start, which is not what this looks at.
    const auto found = pitches(wavSamples(out), 12000);
    ASSERT_GE(found.size(), 32u);
    int off = 0;
    std::string heard;
    std::vector<double> furthest;
    for (std::size_t i = 12; i < found.size(); ++i) {
        heard += std::to_string(found[i]) + " ";
        off += std::abs(found[i] / 440 - 1) > 0.002;
        furthest.push_back(std::abs(found[i] / 440 - 1) * 100);
    }
    std::sort(furthest.rbegin(), furthest.rend());
    furthest.resize(std::min<std::size_t>(furthest.size(), 4));
    std::cerr << "the pitch from the change on, its furthest quarters off:";
    for (const double percent : furthest) std::cerr << " " << percent << " %";
    std::cerr << "\n";
    EXPECT_LE(off, 2) << heard;
}

TEST_F(VirtualMicrophone, EndsWithItsPipeWire) {
    microphone_ = pipewire_->spawn(program, {}, true);
    listening_ = PhoneMicListening::create(*link_, main_, [] {});
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed(); }, 20));
    listening_.reset();
    connection_.reset();
    link_.reset();
    pipewire_.reset();
    EXPECT_TRUE(microphone_->wait(uptimeNow() + 20));
}

// The phone's microphone is chosen by name ("Choose Tandril Microphone in any app"): a real
// microphone is the default source whichever came first, so a recorder that takes the default
// never turns the phone on. Where nothing else records, it may be the default.
TEST_F(VirtualMicrophone, ARealMicrophoneStaysTheDefaultSource) {
    const auto defaultSource = [&]() -> std::string {
        const auto value = connection_->metadata(0, "default.audio.source");
        return value ? *value : std::string();
    };
    const std::string ours = PhoneMicListening::deviceUID();
    const auto listed = [&](const std::string& name) {
        for (const auto& node : connection_->objects(pipewire::nodeType))
            if (node.prop("node.name") == name) return true;
        return false;
    };
    for (const bool deskFirst : {true, false}) {
        // A microphone that names no priority, and one named as a sound card's capture node is.
        for (const std::string priority : {"", "priority.session=2009,"}) {
            SCOPED_TRACE((deskFirst ? "desk first " : "ours first ") + priority);
            std::unique_ptr<process::ChildProcess> desk;
            const auto startDesk = [&] {
                desk = pipewire_->spawn("/usr/bin/gst-launch-1.0",
                                        {"-q", "audiotestsrc", "is-live=true", "!", "audio/x-raw,rate=48000,channels=1", "!",
                                         "pipewiresink", "mode=provide",
                                         "stream-properties=props," + priority + "media.class=Audio/Source,node.name=desk-mic"},
                                        true);
                ASSERT_TRUE(main_.runUntil([&] { return listed("desk-mic"); }, 20));
            };
            const auto startOurs = [&] {
                microphone_ = pipewire_->spawn(program, {}, true);
                ASSERT_TRUE(main_.runUntil([&] { return listed(ours); }, 20));
            };
            if (deskFirst) {
                startDesk();
                startOurs();
            } else {
                startOurs();
                startDesk();
            }
            // A recorder that takes the default: the session manager links it once it has seen
            // both microphones, and with the default it has chosen by then.
            test::TempFolder folder;
            auto recorder = pipewire_->spawn("/usr/bin/pw-record", {"--rate", "48000", "--channels", "1", "--format",
                                                                    "f32", (folder / "heard.wav").string()});
            std::string source;
            ASSERT_TRUE(main_.runUntil([&] {
                for (const auto& link : connection_->objects(pipewire::linkType)) {
                    const auto input = link.idProp("link.input.node");
                    const auto output = link.idProp("link.output.node");
                    const auto recording = input ? connection_->object(*input) : std::nullopt;
                    const auto recorded = output ? connection_->object(*output) : std::nullopt;
                    if (recording && recorded && recording->prop("media.class") == "Stream/Input/Audio")
                        source = recorded->prop("node.name");
                }
                return !source.empty();
            }, 20));
            EXPECT_EQ(source, "desk-mic");
            EXPECT_NE(defaultSource().find("desk-mic"), std::string::npos) << defaultSource();
            recorder->terminate();
            microphone_->terminate();
            microphone_.reset();
            desk->terminate();
            desk.reset();
            ASSERT_TRUE(main_.runUntil([&] { return !listed("desk-mic") && !listed(ours); }, 20));
            // The next round starts once the session manager has let go of both as the default.
            ASSERT_TRUE(main_.runUntil([&] {
                const std::string now = defaultSource();
                return now.find("desk-mic") == std::string::npos && now.find(ours) == std::string::npos;
            }, 20)) << defaultSource();
        }
    }
}

// The virtual microphone lives with the app: started when its node is missing, never at login,
// and gone when the app quits, along with an autostart entry an earlier version left.
TEST_F(VirtualMicrophone, TheAppStartsItWhenItsNodeIsMissingAndItEndsWithTheApp) {
    test::TempFolder config;
    environment_.set("XDG_CONFIG_HOME", config.path().string());
    environment_.unset("PELLION_MIC_SHM");
    environment_.unset("XDG_SESSION_ID");
    fs::create_directories(VirtualMicrophoneStarter::entryPath().parent_path());
    { std::ofstream(VirtualMicrophoneStarter::entryPath()) << "[Desktop Entry]\nExec=\"" << program << "\"\n"; }
    listening_ = PhoneMicListening::create(*link_, main_, [] {});
    auto starter = std::make_unique<VirtualMicrophoneStarter>(main_, program);
    EXPECT_EQ(starter->ensureRunning(true), "");
    EXPECT_FALSE(starter->runningProcess());
    EXPECT_FALSE(fs::exists(VirtualMicrophoneStarter::entryPath()));
    ASSERT_EQ(starter->ensureRunning(listening_->installed()), "");
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed(); }, 20));
    const auto pid = starter->runningProcess();
    ASSERT_TRUE(pid);
    // It reads the ring this app writes, also where no login session names it.
    const std::string environ = files::readSmallFile("/proc/" + std::to_string(*pid) + "/environ", 1 << 20).value_or("");
    EXPECT_NE(environ.find(std::string("PELLION_MIC_SHM=") + micRingName() + '\0'), std::string::npos)
        << "the program would look for another ring than the app writes";
    EXPECT_EQ(starter->ensureRunning(false), "");  // still running: not started twice
    EXPECT_EQ(starter->runningProcess(), pid);
    EXPECT_FALSE(fs::exists(VirtualMicrophoneStarter::entryPath()));

    starter.reset();  // the app quits
    EXPECT_NE(::kill(*pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(main_.runUntil([&] { return !listening_->installed(); }, 20));
}

// A restarted sound server (pipewire, its session manager and pipewire-pulse) drops every client:
// the program ends with its server, the app's link connects again, the program is reaped and
// started again, and a recorder through either API hears the phone on the node that came back.
TEST_F(VirtualMicrophone, ComesBackAfterTheSoundServerRestartsAndLeavesNoZombie) {
    test::TempFolder config;
    environment_.set("XDG_CONFIG_HOME", config.path().string());
    pipewire_->startPulseServer();
    std::vector<std::string> lines;
    VirtualMicrophoneStarter starter(main_, program, [&lines](const std::string& line) { lines.push_back(line); });
    const auto follow = [&] {
        EXPECT_EQ(starter.ensureRunning(listening_->installed(), listening_->connected(), listening_->connections()), "");
    };
    listening_ = PhoneMicListening::create(*link_, main_, follow);
    follow();
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed(); }, 20));
    const auto first = starter.runningProcess();
    ASSERT_TRUE(first);

    pipewire_->restartServer();
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed() && starter.runningProcess() != first; }, 60));
    EXPECT_EQ(link_->connections(), 2);
    EXPECT_EQ(starter.starts(), 2);
    EXPECT_NE(::kill(*first, 0), 0) << "the program that ended with its server was not reaped";
    EXPECT_EQ(errno, ESRCH);
    for (const std::string& line : std::vector<std::string>{"sound server back", "virtual microphone started pid=" + std::to_string(*first)})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("virtual microphone ended ");
    }));

    startPhone();
    test::TempFolder folder;
    for (const Api api : {Api::native, Api::pulse}) {
        SCOPED_TRACE(api == Api::native ? "pw-record" : "parecord");
        const fs::path out = folder / "heard.wav";
        auto recorder = record(*pipewire_, api, std::nullopt, out);
        ASSERT_TRUE(main_.runUntil([&] { return listening_->listening(); }, 20));
        ASSERT_TRUE(test::waitUntil([&] {
            std::error_code error;
            return fs::file_size(out, error) > 48000 * 4 * 3 / 2 && !error;
        }));
        recorder->terminate();
        auto samples = wavSamples(out);
        ASSERT_GT(samples.size(), 48000u);
        samples.erase(samples.begin(), samples.end() - 24000);
        double sum = 0;
        for (const float v : samples) sum += static_cast<double>(v) * v;
        EXPECT_NEAR(std::sqrt(sum / static_cast<double>(samples.size())), 0.5 / std::sqrt(2.0), 0.05);
        fs::remove(out);
    }
}

// An app that ends without ending it (a crash, SIGKILL) closes the pipe on its standard input,
// and the program ends by itself.
TEST_F(VirtualMicrophone, EndsWhenTheAppThatStartedItIsGone) {
    process::SpawnOptions options;
    options.executable = program;
    options.input = process::StandardInput::pipe;
    options.output = process::StandardOutput::null;
    microphone_ = process::ChildProcess::spawn(options);
    listening_ = PhoneMicListening::create(*link_, main_, [] {});
    ASSERT_TRUE(main_.runUntil([&] { return listening_->installed(); }, 20));
    microphone_->writeInput(Bytes{'x'});  // what comes down the pipe is no reason to end
    EXPECT_FALSE(main_.runUntil([&] { return !microphone_->running(); }, 0.5));
    microphone_->closeInput();
    const auto ended = microphone_->wait(uptimeNow() + 10);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success());
    EXPECT_TRUE(main_.runUntil([&] { return !listening_->installed(); }, 20));
}

}  // namespace
}  // namespace tandril
