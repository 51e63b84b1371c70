#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "app/reports/DiagnosticReportCenter.h"
#include "app/reports/MachineFacts.h"
#include "app/reports/ReportText.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/http/HttpTransport.h"
#include "platform/paths/Paths.h"
#include "support/FailingFolderFlush.h"
#include "support/Facility.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"
#include "support/https/HttpsServer.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Phase = DiagnosticReportCenter::Phase;

constexpr Date start = 1'740'821'400;

class DiagnosticReportCenterTest : public ::testing::Test {
protected:
    test::TempHome home;
    test::TestAuthority authority;
    test::HttpsServer server{authority};
    fs::path crashFolder = home.root() / "crashes";
    ManualClock queueClock;
    MainQueue main;
    std::atomic<double> wall{start};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> lines;
    DiagnosticReportCenter::Record hook;
    std::shared_ptr<DiagnosticReportCenter> center;
    json info = {{"TandrilReportsURL", server.url("/")}, {"TandrilReportsKey", "client-id-1"},
                 {"TandrilReportsChannel", "qa"}, {"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "105"}};
    double overall = 120;

    DiagnosticReportCenterTest() { fs::create_directories(crashFolder); }
    ~DiagnosticReportCenterTest() override {
        center.reset();
        server.stop();
    }

    void answer(int status) {
        test::Reply reply;
        reply.status = status;
        server.route("POST", "/v1/report", reply);
    }

    std::shared_ptr<DiagnosticReportCenter> make() {
        DiagnosticReportCenter::Services services{main, http::makeCurlTransport({.caBundle = authority.caFile()}),
                                                  {}, {}, {}, {}, {}, {}, {}};
        services.record = [this](const std::string& c, const std::string& m) {
            std::lock_guard lock(mutex);
            lines.emplace_back(c, m);
        };
        services.setObserver = [this](DiagnosticReportCenter::Record observer) { hook = std::move(observer); };
        services.collectCrashes = [folder = crashFolder](Date since) { return MacCrashReports::collect({folder}, since); };
        services.machine = [] {
            MachineFacts facts;
            facts.model = "Laptop 7";
            facts.osName = "Debian GNU/Linux";
            facts.osVersion = "12";
            facts.arch = "x86_64";
            facts.hostName = "alice-laptop";
            facts.fullName = "Alice Example";
            facts.loginName = "alice";
            return facts;
        };
        services.now = [this] { return wall.load(); };
        services.queueClock = &queueClock;
        services.overallDeadline = overall;
        center = DiagnosticReportCenter::make(info, services);
        return center;
    }

    void writeLog() {
        const fs::path folder = paths::logs() / "Tandril";
        fs::create_directories(folder);
        const std::string t = "2025-03-01T09:30:00Z ";
        std::ofstream(folder / "Tandril.1.log") << t << "[link] up Blue Phone route=wifi\n"
                                                << t << "[app] launched by alice on alice-laptop\n";
        std::ofstream(folder / "Tandril.log")
            << t << "[session] exit Mirror route=wifi outcome=wifi-lost reason=x\n"
            << t << "[pairing] Alice Example paired Kitchen Tab, code 48213377\n"
            << t << "[usb] wrote /home/alice/Documents/secret.pdf\n"
            << t << "[mirror] token https://relay.example/t?k=abc123 for bob@example.com\n"
            << t << "[notification] text from Mum: \"meet at 5\"\n"
            << "\n";
    }

    void writeCrash(const std::string& name, Date at) {
        std::time_t seconds = static_cast<std::time_t>(at);
        std::tm parts{};
        gmtime_r(&seconds, &parts);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S +0000", &parts);
        const json header{{"app_name", "Tandril"}, {"build_version", "105"}};
        const json body{{"procName", "Tandril"},
                        {"procPath", "/opt/Tandril.app/Contents/MacOS/Tandril"},
                        {"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}}},
                        {"captureTime", stamp}};
        const auto path = crashFolder / name;
        std::ofstream(path) << header.dump() << "\n" << body.dump();
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    std::vector<json> uploads() const {
        std::vector<json> bodies;
        for (const auto& request : server.received())
            if (request.path == "/v1/report") bodies.push_back(json::parse(request.body));
        return bodies;
    }
    std::vector<std::string> reportLines() {
        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const auto& [category, message] : lines)
            if (category == "report") found.push_back(message);
        return found;
    }
    DiagnosticReportCenter::State state() const {
        return *DiagnosticReportCenter::decodeState(test::readFile(center->stateFile()));
    }
    bool wait(const std::function<bool()>& done) { return main.runUntil(done, 60); }
};

// The system's name and version come from its os-release text: a comment or another key changes
// neither, quotes and escapes are undone, and a key the text lacks leaves its value as it was.
// The hardware model is the firmware's product name where the machine has one, else its device
// tree's, each up to the line's end; a machine with neither names none.
TEST(MachineFactsRead, TheModelIsTheProductNameElseTheDeviceTreesModel) {
    struct Case {
        const char* what;
        std::optional<std::string> productName, deviceTree;
        const char* model;
    };
    const Case cases[] = {
        {"both", "Studio 9 \nsecond line", std::string("Board\0", 6), "Studio 9"},
        {"only a device tree", std::nullopt, std::string("Board Rev 2\0", 12), "Board Rev 2"},
        {"an empty product name", "", "Board", "Board"},
        {"neither", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        test::TempFolder root("machine-root");
        const auto put = [&](const std::filesystem::path& path, const std::optional<std::string>& text) {
            if (!text) return;
            std::filesystem::create_directories((root / path).parent_path());
            std::ofstream(root / path, std::ios::binary) << *text;
        };
        put("sys/class/dmi/id/product_name", c.productName);
        put("proc/device-tree/model", c.deviceTree);
        EXPECT_EQ(MachineFacts::readModel(root.path()), c.model) << c.what;
    }
}

TEST(MachineFactsRead, TheSystemsNameAndVersionComeFromItsReleaseText) {
    struct Case {
        const char* text;
        const char* name;
        const char* version;
    };
    for (const Case& c : {Case{"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "Debian GNU/Linux", "12"},
                          Case{"# NAME=Commented\nPRETTY_NAME=\"Not this\"\nNAME=Fedora\nVERSION_ID=40", "Fedora", "40"},
                          Case{"NAME='Arch Linux'\nBUILD_ID=rolling\n", "Arch Linux", ""},
                          Case{"NAME=\"A \\\"quoted\\\" name\"\nVERSION_ID=1.0=beta\n", "A \"quoted\" name", "1.0=beta"},
                          Case{"no equals here\n\n", "", ""}}) {
        std::string name, version;
        MachineFacts::readOsRelease(c.text, name, version);
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(version, c.version) << c.text;
    }
}

TEST_F(DiagnosticReportCenterTest, FirstLaunchMakesTheStateAndFollowsTheChannel) {
    make()->start({});
    const auto file = json::parse(test::readFile(paths::applicationSupport() / "Tandril/diagnostics.json"));
    ASSERT_TRUE(file.is_object());
    const auto install = file["install"].get<std::string>();
    EXPECT_EQ(install.size(), 32u);
    EXPECT_EQ(install.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(file.contains("auto"));
    EXPECT_DOUBLE_EQ(file["crashesThrough"].get<double>(), start - referenceDate2001);
    EXPECT_EQ(file["autoSent"], json::array());
    EXPECT_TRUE(*center->automatic);

    center->setAuto(false);
    EXPECT_FALSE(*center->automatic);
    ASSERT_TRUE(wait([&] { return state().automatic == false; }));
    center.reset();
    make()->start({});
    EXPECT_FALSE(*center->automatic);  // the stored choice wins over the channel
    EXPECT_EQ(state().install, install);

    // A state with a value of the wrong type is replaced as a whole.
    std::ofstream(paths::applicationSupport() / "Tandril/diagnostics.json")
        << R"({"install":"x","crashesThrough":"soon","autoSent":[]})";
    center.reset();
    make()->start({});
    EXPECT_NE(state().install, "x");
    EXPECT_EQ(state().install.size(), 32u);
}

TEST_F(DiagnosticReportCenterTest, TheSwitchGoesBackToWhatIsStoredWhenTheDiskRefusesIt) {
    test::SmallDisk disk(paths::applicationSupport() / "Tandril", 256 << 10);
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    bool told = false;
    SettingSaves::setTeller([&](const std::string&) { told = true; });
    make()->start({});
    ASSERT_TRUE(*center->automatic);
    ASSERT_TRUE(disk.fill());
    center->setAuto(false);
    EXPECT_TRUE(wait([&] { return told && *center->automatic; })) << "the switch shows a change the disk refused";
    SettingSaves::setTeller(nullptr);
    EXPECT_NE(state().automatic, false);
}

TEST_F(DiagnosticReportCenterTest, AnUnreadableStateIsKeptAsideAndNeverReadAsSend) {
    // On this channel a choice never made means send; the person had said no.
    make()->start({});
    center->setAuto(false);
    ASSERT_TRUE(wait([&] { return state().automatic == false; }));
    center.reset();
    const fs::path file = paths::applicationSupport() / "Tandril/diagnostics.json";
    const std::string whole = test::readFile(file);
    const std::string cut = whole.substr(0, std::min<std::size_t>(50, whole.size() - 1));
    std::ofstream(file, std::ios::trunc) << cut;

    make()->start({});
    EXPECT_FALSE(*center->automatic);
    EXPECT_EQ(state().automatic, false);  // and so on the next launch
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("diagnostics.json.corrupt-")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside[0]), cut);
    const auto noted = reportLines();
    ASSERT_FALSE(noted.empty());
    EXPECT_NE(noted.back().find(aside[0].string()), std::string::npos) << noted.back();
}

TEST_F(DiagnosticReportCenterTest, APipeInPlaceOfTheStateIsReadAtOnceAsUnreadable) {
    const fs::path file = paths::applicationSupport() / "Tandril/diagnostics.json";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Should the launch wait on the pipe, a writer that comes and goes after a while lets it on,
    // and the test fails rather than hangs.
    std::promise<void> finished;
    auto released = std::async(std::launch::async, [&, done = finished.get_future()] {
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return false;
        const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    });
    make()->start({});
    finished.set_value();
    EXPECT_FALSE(released.get()) << "the pipe held the launch";
    EXPECT_FALSE(*center->automatic);
    EXPECT_EQ(state().automatic, false);
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(DiagnosticReportCenterTest, AnUnreadableStateOnAFullDiskIsStillReadAsDontSendAtTheNextLaunch) {
    test::SmallDisk disk(paths::applicationSupport() / "Tandril", 256 << 10);
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    const fs::path file = paths::applicationSupport() / "Tandril/diagnostics.json";
    std::ofstream(file) << "{\"install\": \"cut";
    ASSERT_TRUE(disk.fill());
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        center.reset();
        make()->start({});
        EXPECT_FALSE(*center->automatic);
        EXPECT_EQ(test::readFile(file), "{\"install\": \"cut");  // nothing else stands for it
    }
    // Room again: a fresh state holds the choice, and the unreadable one is kept for the person.
    disk.free();
    center.reset();
    make()->start({});
    EXPECT_FALSE(*center->automatic);
    EXPECT_EQ(state().automatic, false);
}

// A folder in the state's place goes aside only once a fresh state stands for it: when none can be
// written it is put back, so the next launch reads it as no again rather than finding no state,
// which on this channel means send.
TEST_F(DiagnosticReportCenterTest, AFolderInPlaceOfTheStateIsPutBackWhenNoFreshOneCanBeWritten) {
    const fs::path file = paths::applicationSupport() / "Tandril/diagnostics.json";
    fs::create_directories(file / "inside");
    {
        // The move aside is flushed; the fresh state's flush fails, so it is never there.
        const test::FailingFolderFlush failing(1);
        make()->start({});
        EXPECT_GE(failing.failed(), 1);
    }
    EXPECT_FALSE(*center->automatic);
    EXPECT_TRUE(fs::is_directory(file / "inside")) << "the folder was not put back";
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("diagnostics.json.corrupt-")) << entry.path();

    center.reset();
    make()->start({});
    EXPECT_FALSE(*center->automatic) << "the next launch followed the channel's send";
    EXPECT_EQ(state().automatic, false);
}

TEST_F(DiagnosticReportCenterTest, OnlyTheNewestCopiesOfUnreadableStatesAreKept) {
    const fs::path file = paths::applicationSupport() / "Tandril/diagnostics.json";
    fs::create_directories(file.parent_path());
    // A person's files whose names come close to the kept copies' but are not of their form: older
    // than every copy, so they would be the first to go if they were counted.
    const std::vector<std::string> others{"notes",
                                          "20250301T093000Z.bak",
                                          "20250301T09300xZ",   // the last digit of the time
                                          "x0250301T093000Z",   // the first digit of the date
                                          "20250301-093000Z",   // no T between date and time
                                          "20250301T093000z",   // no Z at the end
                                          "20250301T093000Z-",  // a dash with no number
                                          "20250301T093000Z-1000",
                                          "20250301T093000Z-1a",
                                          "20250301T093000Z+1"};
    std::set<std::string> expected{"damaged 3", "damaged 4", "damaged 5"};
    for (const auto& name : others) {
        std::ofstream(file.string() + ".corrupt-" + name) << "a person's file " << name;
        expected.insert("a person's file " + name);
    }
    for (int launch = 1; launch <= 5; ++launch) {
        std::ofstream(file, std::ios::trunc) << "damaged " << launch;
        center.reset();
        make()->start({});
    }
    std::set<std::string> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("diagnostics.json.corrupt-")) kept.insert(test::readFile(entry.path()));
    EXPECT_EQ(kept, expected);
}

TEST_F(DiagnosticReportCenterTest, FeedbackIsRedactedUploadedAndMarksCrashesReported) {
    answer(201);
    writeLog();
    make()->start([] { return std::vector<std::string>{"Blue Phone", "Kitchen Tab"}; });
    writeCrash("Tandril-1.ips", start + 5);
    wall = start + 60;
    center->sendFeedback("  It froze.  ");
    EXPECT_EQ(*center->phase, Phase::sending);
    center->sendFeedback("again");  // ignored while sending
    ASSERT_TRUE(wait([&] { return *center->phase != Phase::sending; }));
    EXPECT_EQ(*center->phase, Phase::sent);

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/v1/report");
    EXPECT_EQ(received[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(received[0].headers.at("x-tandril-key"), "client-id-1");
    auto body = json::parse(received[0].body);
    EXPECT_EQ(body["kind"], "feedback");
    EXPECT_EQ(body["note"], "It froze.");
    EXPECT_EQ(body["app"]["version"], "2.1");
    EXPECT_EQ(body["app"]["build"], 105);
    EXPECT_EQ(body["device"]["os"], "Debian GNU/Linux 12");
    ASSERT_EQ(body["crashes"].size(), 1u);
    EXPECT_EQ(body["crashes"][0]["exception"], "EXC_BAD_ACCESS (SIGSEGV)");
    const auto log = body["log"];
    ASSERT_EQ(log.size(), 6u);  // the unlisted category stays out
    const std::string text = log.dump();
    for (const char* secret : {"Blue Phone", "Kitchen Tab", "alice", "Alice Example", "48213377", "/home",
                               "secret.pdf", "relay.example", "abc123", "bob@example.com", "meet at 5", "Mum"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log[0], "2025-03-01T09:30:00Z [link] up <device> route=wifi");
    EXPECT_EQ(log[2], "2025-03-01T09:30:00Z [session] exit Mirror route=wifi outcome=wifi-lost reason=x");

    EXPECT_EQ(reportLines(), std::vector<std::string>{"kind=feedback outcome=sent code=201"});
    EXPECT_DOUBLE_EQ(state().crashesThrough, start + 60);
    ASSERT_TRUE(wait([&] { return *center->pendingCrashes == 0; }));
    center->refresh();
    EXPECT_EQ(*center->phase, Phase::idle);
}

TEST_F(DiagnosticReportCenterTest, AFailedUploadKeepsItsCrashesForTheNextReport) {
    server.routeSequence("POST", "/v1/report", {test::Reply::withStatus(200), test::Reply::withStatus(201)});
    make()->start({});
    writeCrash("Tandril-1.ips", start + 5);
    wall = start + 60;
    center->sendFeedback("first");
    ASSERT_TRUE(wait([&] { return *center->phase == Phase::failed; }));
    EXPECT_EQ(reportLines(), std::vector<std::string>{"kind=feedback outcome=failed code=200"});
    EXPECT_DOUBLE_EQ(state().crashesThrough, start);

    center->refresh();
    ASSERT_TRUE(wait([&] { return *center->pendingCrashes == 1; }));
    center->sendFeedback("second");
    ASSERT_TRUE(wait([&] { return *center->phase == Phase::sent; }));
    const auto bodies = uploads();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["crashes"].size(), 1u);
    EXPECT_DOUBLE_EQ(state().crashesThrough, start + 60);
}

TEST_F(DiagnosticReportCenterTest, NoAnswerAndAStalledServerEndAsFailuresWithCodeZero) {
    test::Reply stall;
    stall.stallBeforeHeaders = true;
    server.route("POST", "/v1/report", stall);
    overall = 2;
    make()->start({});
    const auto began = std::chrono::steady_clock::now();
    center->sendFeedback("x");
    ASSERT_TRUE(wait([&] { return *center->phase == Phase::failed; }));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(reportLines(), std::vector<std::string>{"kind=feedback outcome=failed code=0"});

    server.stop();
    center->refresh();
    center->sendFeedback("y");
    ASSERT_TRUE(wait([&] { return *center->phase == Phase::failed && reportLines().size() == 2; }));
    EXPECT_EQ(reportLines()[1], "kind=feedback outcome=failed code=0");
}

TEST_F(DiagnosticReportCenterTest, AutomaticReportsFollowTheHooksAndTheLimits) {
    answer(201);
    make()->start({});
    writeCrash("Tandril-1.ips", start + 5);
    wall = start + 30;
    queueClock.advance(10);  // the crash check
    ASSERT_TRUE(wait([&] { return uploads().size() == 1; }));
    EXPECT_EQ(uploads()[0]["kind"], "crash");
    ASSERT_TRUE(wait([&] { return !reportLines().empty(); }));
    EXPECT_EQ(state().autoSent, std::vector<Date>{start + 30});

    // Another unexplained end a minute later: dropped by the 600 s gap, nothing recorded.
    ASSERT_TRUE(hook);
    wall = start + 90;
    hook("session", "exit Mirror route=usb outcome=wifi-lost reason=x");
    hook("session", "exit Mirror route=usb outcome=stopped-on-mac reason=x");
    hook("link", "exit Mirror route=usb outcome=wifi-lost reason=x");
    queueClock.advance(3);
    main.runFor(0.5);
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(state().autoSent, std::vector<Date>{start + 30});

    wall = start + 700;
    hook("session", "exit Mirror route=usb outcome=wifi-lost reason=x");
    queueClock.advance(2.9);
    main.runFor(0.2);
    EXPECT_EQ(uploads().size(), 1u);
    queueClock.advance(0.1);
    ASSERT_TRUE(wait([&] { return uploads().size() == 2; }));
    EXPECT_EQ(uploads()[1]["kind"], "session-end");
    EXPECT_EQ(uploads()[1]["trigger"], (json{{"cause", "wifi-lost"}, {"mode", "mirror"}, {"route", "usb"}}));

    // With the choice off nothing goes automatically; feedback still does.
    center->setAuto(false);
    wall = start + 5000;
    hook("session", "exit Duzu route=wifi outcome=unknown reason=x");
    queueClock.advance(3);
    main.runFor(0.5);
    EXPECT_EQ(uploads().size(), 2u);
    center->sendFeedback("still works");
    ASSERT_TRUE(wait([&] { return *center->phase == Phase::sent; }));
}

TEST_F(DiagnosticReportCenterTest, SixAutomaticReportsADayIsTheLimit) {
    answer(201);
    make()->start({});
    ASSERT_TRUE(wait([&] { return fs::exists(center->stateFile()); }));
    auto current = state();
    for (int i = 6; i >= 1; --i) current.autoSent.push_back(start - i * 1000.0);
    std::ofstream(center->stateFile()) << DiagnosticReportCenter::encodeState(current);
    hook("session", "exit Mirror route=wifi outcome=wifi-lost reason=x");
    queueClock.advance(3);
    main.runFor(0.5);
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(reportLines().empty());
    EXPECT_EQ(state().autoSent.size(), 6u);
}

TEST_F(DiagnosticReportCenterTest, ABuildWithoutTheServiceSendsNothing) {
    info.erase("TandrilReportsKey");
    make()->start({});
    EXPECT_FALSE(center->available());
    EXPECT_TRUE(*center->automatic);
    ASSERT_TRUE(hook);
    writeCrash("Tandril-1.ips", start + 5);
    center->sendFeedback("x");
    EXPECT_EQ(*center->phase, Phase::idle);
    wall = start + 30;
    queueClock.advance(10);
    ASSERT_TRUE(wait([&] { return *center->pendingCrashes == 1; }));
    main.runFor(0.3);
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace tandril
