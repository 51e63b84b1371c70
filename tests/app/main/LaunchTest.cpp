// What runs before the event loop: the instance lock, both migrations, the diagnostic log and
// open at login.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/main/launch/IdentityMigration.h"
#include "app/main/launch/LoginItemController.h"
#include "app/main/launch/MenuBarInstance.h"
#include "app/main/launch/MenuBarReopen.h"
#include "app/main/launch/SettingsMigration.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/login-item/LauncherEntry.h"
#include "platform/login-item/LoginItem.h"
#include "platform/net/Socket.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

MenuBarInstance::Failure failureOf(const fs::path& folder) {
    try {
        MenuBarInstance instance(folder);
    } catch (const MenuBarInstance::Error& error) {
        return error.failure();
    }
    ADD_FAILURE() << "the lock was taken";
    return MenuBarInstance::Failure::storage;
}

TEST(MenuBarInstance, OneHolderAtATimeAndTheFileIsReused) {
    TempHome home;
    const fs::path folder = MenuBarInstance::defaultDirectory();
    EXPECT_EQ(folder, home.data() / "dev.tandril.corvane");
    {
        MenuBarInstance first(folder);
        struct stat info {};
        ASSERT_EQ(::stat((folder / "menu-bar.lock").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(::fcntl(first.descriptor(), F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(failureOf(folder), MenuBarInstance::Failure::alreadyRunning);
        std::ofstream(folder / "menu-bar.lock") << "left by a crash";
    }
    MenuBarInstance again(folder);
    EXPECT_EQ(test::readFile(folder / "menu-bar.lock"), "left by a crash");  // neither truncated nor recreated
}

TEST(MenuBarInstance, ALinkOrAFolderInPlaceOfTheFileIsAStorageFailure) {
    TempHome home;
    const fs::path folder = home.root() / "lock";
    fs::create_directories(folder);
    fs::create_symlink(home.root() / "elsewhere", folder / "menu-bar.lock");
    EXPECT_EQ(failureOf(folder), MenuBarInstance::Failure::storage);
    EXPECT_FALSE(fs::exists(home.root() / "elsewhere"));
    fs::remove(folder / "menu-bar.lock");
    fs::create_directory(folder / "menu-bar.lock");
    EXPECT_EQ(failureOf(folder), MenuBarInstance::Failure::storage);
    EXPECT_TRUE(fs::is_directory(folder / "menu-bar.lock"));  // kept, not replaced
}

// The running instance waits for its socket to say a later launch connected, as the event loop does.
bool readable(const MenuBarReopenListener& listener) {
    pollfd watched{listener.descriptor(), POLLIN, 0};
    return ::poll(&watched, 1, 20'000) == 1;
}

TEST(MenuBarReopen, ALaterLaunchIsAnsweredAndOnlyItsExactRequestCounts) {
    TempHome home;
    const fs::path folder = MenuBarInstance::defaultDirectory();
    // A launch that finds nobody listening keeps trying for a moment: the running instance makes
    // its socket right after it takes the lock.
    const Seconds asked = uptimeNow();
    EXPECT_EQ(MenuBarReopen::ask(folder, 2), MenuBarReopen::Answer::none) << "nobody listens yet";
    EXPECT_GE(uptimeNow() - asked, 1.5) << "the launch gave up before the first instance could make its socket";
    fs::create_directories(folder);
    std::ofstream(folder / MenuBarReopen::socketName) << "left by a crash";
    // What a crash left in the socket's place refuses the connection until the new instance
    // replaces it: that is waited past as well.
    const Seconds refused = uptimeNow();
    EXPECT_EQ(MenuBarReopen::ask(folder, 2), MenuBarReopen::Answer::none) << "nobody listens yet";
    EXPECT_GE(uptimeNow() - refused, 1.5) << "the launch gave up at what a crash left in the socket's place";
    {
        MenuBarReopenListener listener(folder);
        struct stat info {};
        ASSERT_EQ(::stat((folder / MenuBarReopen::socketName).c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0077, 0u) << "others may connect";

        auto later = std::async(std::launch::async, [&] { return MenuBarReopen::ask(folder); });
        ASSERT_TRUE(readable(listener));
        EXPECT_EQ(listener.takeRequests(), 1);
        EXPECT_EQ(later.get(), MenuBarReopen::Answer::reopened);

        // Anything else is closed unanswered, and a peer that says nothing is not waited for long.
        net::Fd junk = net::connectLocal((folder / MenuBarReopen::socketName).string());
        const std::string text = "show everything\n";
        ASSERT_EQ(net::writeAll(junk, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), uptimeNow() + 5),
                  net::IoStatus::ok);
        net::Fd silent = net::connectLocal((folder / MenuBarReopen::socketName).string());
        ASSERT_TRUE(readable(listener));
        EXPECT_EQ(listener.takeRequests(), 0);
        std::uint8_t byte = 0;
        EXPECT_EQ(net::readExact(junk, MutableByteView(&byte, 1), uptimeNow() + 5), net::IoStatus::closed);
    }
    EXPECT_FALSE(fs::exists(folder / MenuBarReopen::socketName));
}

// A data folder so deep that the socket's path is longer than a socket name holds: the socket is
// still made beside the lock, and a later launch still reaches it there. So at the edge: a path of
// 107 bytes is the longest a socket name holds, one of 108 is one byte too long.
TEST(MenuBarReopen, AFolderTooDeepForASocketNameIsStillReached) {
    for (const std::size_t length : {std::size_t{107}, std::size_t{108}, std::size_t{130}}) {
        SCOPED_TRACE(length);
        TempHome home;
        // Folders of at most 100 bytes each, so that the socket's path is `length` bytes long.
        fs::path folder = home.root();
        const std::size_t fixed = (folder / MenuBarReopen::socketName).string().size();
        ASSERT_LT(fixed + 2, length) << "the temporary folder is too deep for this case";
        std::size_t left = length - fixed;
        for (; left > 101; left -= 51) folder /= std::string(50, 'd');
        folder /= std::string(left - 1, 'e');
        fs::create_directories(folder);
        ASSERT_EQ((folder / MenuBarReopen::socketName).string().size(), length);
        MenuBarReopenListener listener(folder);
        struct stat info {};
        ASSERT_EQ(::stat((folder / MenuBarReopen::socketName).c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        auto later = std::async(std::launch::async, [&] { return MenuBarReopen::ask(folder); });
        ASSERT_TRUE(readable(listener));
        EXPECT_EQ(listener.takeRequests(), 1);
        EXPECT_EQ(later.get(), MenuBarReopen::Answer::reopened);
    }
}

// A launch that finds the lock held by an instance that answers nothing (it is quitting) waits:
// it takes the lock once it is let go, asks an instance that listens meanwhile, and gives up
// only when the lock stays held past its patience.
TEST(MenuBarReopen, ALaunchWaitsForAnInstanceThatQuitsToLetGo) {
    TempHome home;
    const fs::path folder = MenuBarInstance::defaultDirectory();
    // How many launches have said they wait, and a wait for one more.
    const auto said = [] {
        AppDiagnostics::flush();
        const std::string log = test::readFile(AppDiagnostics::file());
        std::size_t count = 0;
        for (auto at = log.find("this launch waits for it to quit"); at != std::string::npos; at = log.find("this launch waits", at + 1))
            ++count;
        return count;
    };
    std::size_t seen = 0;
    const auto waiting = [&] {
        if (!test::waitUntil([&] { return said() > seen; }, 20)) return false;
        seen = said();
        return true;
    };
    {
        SCOPED_TRACE("let go");
        auto quitting = std::make_unique<MenuBarInstance>(folder);
        auto later = std::async(std::launch::async, [&] { return MenuBarReopen::claim(folder); });
        ASSERT_TRUE(waiting());
        quitting.reset();
        const auto claim = later.get();
        ASSERT_TRUE(claim.instance) << "the launch did not take the lock the quitting instance let go";
        EXPECT_EQ(failureOf(folder), MenuBarInstance::Failure::alreadyRunning);
    }
    {
        SCOPED_TRACE("an instance listens meanwhile");
        MenuBarInstance running(folder);
        auto later = std::async(std::launch::async, [&] { return MenuBarReopen::claim(folder); });
        ASSERT_TRUE(waiting());
        MenuBarReopenListener listener(folder);
        ASSERT_TRUE(readable(listener));
        EXPECT_EQ(listener.takeRequests(), 1);
        const auto claim = later.get();
        EXPECT_FALSE(claim.instance);
        EXPECT_EQ(claim.answer, MenuBarReopen::Answer::reopened);
    }
    {
        SCOPED_TRACE("never let go");
        const MenuBarInstance hung(folder);
        const Seconds began = uptimeNow();
        const auto claim = MenuBarReopen::claim(folder, 3);
        EXPECT_FALSE(claim.instance);
        EXPECT_EQ(claim.answer, MenuBarReopen::Answer::none);
        EXPECT_GE(uptimeNow() - began, 2.9);
        EXPECT_LT(uptimeNow() - began, 10) << "the launch waited past its patience";
    }
    {
        SCOPED_TRACE("a dangling link in place of the lock");
        fs::create_symlink(home.root() / "gone", folder / "menu-bar.lock.new");
        fs::rename(folder / "menu-bar.lock.new", folder / MenuBarInstance::fileName);
        try {
            (void)MenuBarReopen::claim(folder, 3);
            ADD_FAILURE() << "a lock file that cannot be used was claimed";
        } catch (const MenuBarInstance::Error& error) {
            EXPECT_EQ(error.failure(), MenuBarInstance::Failure::storage);
        }
    }
}

struct Defaults {
    std::shared_ptr<MemoryDefaultsStore> store = std::make_shared<MemoryDefaultsStore>();
    UserDefaults standard{"app.tandril.pellion", store};
};

SettingsMigration::Step step(std::int64_t version, std::vector<std::int64_t>& ran, bool fails = false) {
    return {version, "step " + std::to_string(version),
            [version, &ran, fails](UserDefaults&) {
                if (fails) throw std::runtime_error("disk full");
                ran.push_back(version);
            }};
}

TEST(SettingsMigration, BuiltInListOnFreshAndMigratedDomains) {
    Defaults d;
    auto report = SettingsMigration::run(d.standard, SettingsMigration::steps(), SettingsMigration::staleArtifacts(), 1e9);
    EXPECT_EQ(report, (SettingsMigration::Report{0, 1, {1}, {}, std::nullopt}));
    EXPECT_EQ(d.standard.integer("settings.schemaVersion"), 1);
    report = SettingsMigration::run(d.standard, SettingsMigration::steps(), SettingsMigration::staleArtifacts(), 1e9);
    EXPECT_EQ(report, (SettingsMigration::Report{1, 1, {}, {}, std::nullopt}));
    d.standard.set("settings.schemaVersion", 5);
    report = SettingsMigration::run(d.standard, SettingsMigration::steps(), SettingsMigration::staleArtifacts(), 1e9);
    EXPECT_EQ(report, (SettingsMigration::Report{5, 5, {}, {}, std::nullopt}));
    d.standard.set("settings.schemaVersion", "two");
    report = SettingsMigration::run(d.standard, SettingsMigration::steps(), SettingsMigration::staleArtifacts(), 1e9);
    EXPECT_EQ(report.from, 0);
    EXPECT_EQ(d.standard.integer("settings.schemaVersion"), 1);
}

TEST(SettingsMigration, AFailedStepStopsTheRestAndKeepsTheLastDoneVersion) {
    Defaults d;
    std::vector<std::int64_t> ran;
    const auto report =
        SettingsMigration::run(d.standard, {step(1, ran), step(2, ran, true), step(3, ran)}, {}, 0);
    EXPECT_EQ(ran, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(report.to, 1);
    EXPECT_EQ(report.failure, "step 2 (step 2): disk full");
    EXPECT_EQ(d.standard.integer("settings.schemaVersion"), 1);
}

TEST(SettingsMigration, StepsRunInVersionOrderUpToTheLastListed) {
    Defaults d;
    std::vector<std::int64_t> ran;
    auto report = SettingsMigration::run(d.standard, {step(1, ran), step(3, ran), step(2, ran)}, {}, 0);
    EXPECT_EQ(ran, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(report.to, 3);
    Defaults later;
    later.standard.set("settings.schemaVersion", 2);
    ran.clear();
    report = SettingsMigration::run(later.standard, {step(1, ran), step(3, ran), step(2, ran)}, {}, 0);
    EXPECT_TRUE(ran.empty());
}

TEST(SettingsMigration, UpdateStampGoesOnlyWhenProvablyStale) {
    const double now = 1'800'000'000;
    struct Case {
        nlohmann::json stamp;
        bool removed;
    };
    for (const auto& c : {Case{now - 601, true}, Case{now - 600, false}, Case{now - 10, false}, Case{now + 5000, false},
                          Case{"1700000000", false}}) {
        Defaults d;
        d.standard.setObject("quitForUpdateAt", c.stamp);
        const auto report =
            SettingsMigration::run(d.standard, SettingsMigration::steps(), SettingsMigration::staleArtifacts(), now);
        EXPECT_EQ(report.removed.size(), c.removed ? 1u : 0u) << c.stamp;
        EXPECT_EQ(d.standard.contains("quitForUpdateAt"), !c.removed) << c.stamp;
    }
}

TEST(IdentityMigration, CopiesOnceWithoutOverwritingAndOnlyForTheAppIdentifier) {
    auto store = std::make_shared<MemoryDefaultsStore>();
    const auto app = IdentityMigration::app();
    store->write(app.former, "A", nlohmann::json(1));
    store->write(app.former, "B", nlohmann::json("former"));
    store->write(app.current, "B", nlohmann::json("current"));

    IdentityMigration::run("some.other.build", store);
    EXPECT_FALSE(store->load(app.current).contains(IdentityMigration::marker));
    EXPECT_FALSE(store->load(IdentityMigration::extend().current).contains(IdentityMigration::marker));

    UserDefaults current(app.current, store);
    EXPECT_EQ(IdentityMigration::migrate(app, current, *store), 1);
    EXPECT_EQ(current.integer("A"), 1);
    EXPECT_EQ(current.string("B"), "current");
    EXPECT_EQ(current.boolValue(IdentityMigration::marker), true);
    store->write(app.former, "C", nlohmann::json(3));
    EXPECT_EQ(IdentityMigration::migrate(app, current, *store), 0);
    EXPECT_FALSE(current.contains("C"));

    // The extend suite has its own marker, also with no former domain at all.
    IdentityMigration::run("app.tandril.pellion", store);
    EXPECT_TRUE(store->load(IdentityMigration::extend().current).contains(IdentityMigration::marker));
}

// The log's writer held between two lines: a signal to its thread waits in its handler until
// release() (at the latest as this goes, so a failed check never leaves the writer held), and the
// lines recorded meanwhile are written once it is released.
class HeldLogWriter {
public:
    HeldLogWriter() {
        if (::pipe2(gate_, O_CLOEXEC) != 0) return;
        AppDiagnostics::record("app", "before the hold");  // the writer's thread exists from here
        AppDiagnostics::flush();
        const std::string label = identifiers::developer(".corvane.diagnostics");
        const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            if (comm == name) writer_ = std::stoi(task.path().filename().string());
        }
        if (writer_ == 0) return;
        gateIn = gate_[0];
        entered = false;
        struct sigaction hold {};
        hold.sa_handler = [](int) {
            entered = true;
            char byte = 0;
            while (::read(gateIn, &byte, 1) < 0 && errno == EINTR) {
            }
            left = true;
        };
        ::sigemptyset(&hold.sa_mask);
        installed_ = ::sigaction(SIGUSR2, &hold, &previous_) == 0;
        held_ = installed_ && ::syscall(SYS_tgkill, ::getpid(), writer_, SIGUSR2) == 0 && test::waitUntil([] { return entered.load(); }, 10);
    }
    ~HeldLogWriter() {
        release();
        for (const int end : gate_)
            if (end >= 0) ::close(end);
    }
    HeldLogWriter(const HeldLogWriter&) = delete;
    HeldLogWriter& operator=(const HeldLogWriter&) = delete;
    bool held() const { return held_; }
    void release() {
        if (held_) {
            held_ = false;
            left = false;
            (void)::write(gate_[1], "x", 1);
            (void)test::waitUntil([] { return left.load(); }, 10);
            AppDiagnostics::flush();
        }
        if (installed_) ::sigaction(SIGUSR2, &previous_, nullptr);
        installed_ = false;
    }

private:
    static inline std::atomic<bool> entered{false}, left{false};
    static inline int gateIn = -1;
    int gate_[2] = {-1, -1};
    int writer_ = 0;
    bool installed_ = false;
    bool held_ = false;
    struct sigaction previous_ {};
};

// A line is written to the logs of the folder of the moment it was recorded, though the writing
// comes later: once the environment names another (a test's HOME put back), the line, and the
// rotation it brings, stay in the folder it was recorded for, and nothing lands in the next one.
TEST(AppDiagnostics, ALineGoesToTheLogsOfTheHomeItWasRecordedIn) {
    TempHome home;
    const fs::path held = home.root() / "held", first = home.root() / "first", next = home.root() / "next";
    test::ScopedEnvironment environment;
    // The writer is held on the pipe, so the lines recorded meanwhile are written once the
    // environment has moved on.
    environment.set("XDG_STATE_HOME", held.string());
    HeldLogWriter writer;
    ASSERT_TRUE(writer.held()) << "the writer was not held";
    environment.set("XDG_STATE_HOME", first.string());
    const fs::path firstLog = AppDiagnostics::file(), firstRotated = AppDiagnostics::rotatedFile();
    fs::create_directories(AppDiagnostics::directory());
    std::ofstream(firstLog) << std::string(AppDiagnostics::rotateAbove + 1, 'x');
    AppDiagnostics::record("app", "past the limit");
    environment.set("XDG_STATE_HOME", next.string());
    fs::create_directories(AppDiagnostics::directory());
    writer.release();

    EXPECT_NE(test::readFile(firstLog).find("[app] past the limit\n"), std::string::npos)
        << "the line was not written to the log of the folder it was recorded for";
    EXPECT_TRUE(fs::exists(firstRotated) && fs::file_size(firstRotated) > AppDiagnostics::rotateAbove)
        << "the full log was not rotated in its own folder";
    EXPECT_TRUE(fs::is_empty(AppDiagnostics::directory())) << "lines recorded for another folder landed in this one";
}

TEST(AppDiagnostics, LinesAreVerbatimAndTheFileRotatesPastTwoMillionBytes) {
    TempHome home;
    EXPECT_EQ(AppDiagnostics::line(1772703667, "status-panel", "modelReady"),
              "2026-03-05T09:41:07Z [status-panel] modelReady\n");
    EXPECT_EQ(AppDiagnostics::line(0, "a]b", "x\ny"), "1970-01-01T00:00:00Z [a]b] x\ny\n");

    fs::create_directories(AppDiagnostics::directory());
    std::ofstream(AppDiagnostics::file()) << std::string(2'000'000, 'x');
    AppDiagnostics::record("app", "exactly at the limit");
    AppDiagnostics::flush();
    EXPECT_FALSE(fs::exists(AppDiagnostics::rotatedFile()));

    std::ofstream(AppDiagnostics::rotatedFile()) << "older generation";
    AppDiagnostics::record("app", "past the limit");
    AppDiagnostics::flush();
    EXPECT_GT(fs::file_size(AppDiagnostics::rotatedFile()), 2'000'000u);
    const std::string fresh = test::readFile(AppDiagnostics::file());
    EXPECT_NE(fresh.find("[app] past the limit\n"), std::string::npos);
    EXPECT_EQ(fresh.find('x'), std::string::npos);

    // A deleted folder comes back with the next record; the observer hears it first.
    fs::remove_all(AppDiagnostics::directory());
    std::vector<std::string> heard;
    AppDiagnostics::setObserver([&](const std::string& c, const std::string& m) { heard.push_back(c + ":" + m); });
    AppDiagnostics::record("link", "up");
    AppDiagnostics::setObserver({});
    AppDiagnostics::flush();
    EXPECT_EQ(heard, (std::vector<std::string>{"link:up"}));
    EXPECT_NE(test::readFile(AppDiagnostics::file()).find("[link] up"), std::string::npos);
}

TEST(LoginItemPolicy, InstalledCopiesRowsAndLoginLaunches) {
    using LoginItemPolicy::installed;
    EXPECT_TRUE(installed("/opt/Tandril.app/Contents/MacOS/Tandril", "/home/ann"));
    EXPECT_TRUE(installed("/home/ann/.local/opt/Tandril.app", "/home/ann"));
    EXPECT_FALSE(installed("/home/ann/src/tandril/build/Tandril.app", "/home/ann"));
    EXPECT_FALSE(installed("/opt/x/AppTranslocation/Tandril.app", "/home/ann"));
    EXPECT_FALSE(installed("/opt/../home/ann/Tandril.app", "/home/ann"));

    using Row = LoginItemPolicy::Row;
    EXPECT_EQ(LoginItemPolicy::row(LoginItemStatus::enabled, false), (Row{LoginItemPolicy::onDetail, Row::Trailing::toggle, true}));
    EXPECT_EQ(LoginItemPolicy::row(LoginItemStatus::enabled, true).detail, LoginItemPolicy::failedDetail);
    EXPECT_EQ(LoginItemPolicy::row(LoginItemStatus::requiresApproval, true).trailing, Row::Trailing::openLoginItems);
    EXPECT_EQ(LoginItemPolicy::row(LoginItemStatus::notFound, false), (Row{LoginItemPolicy::offDetail, Row::Trailing::toggle, false}));

    EXPECT_TRUE(LoginItemPolicy::isLoginLaunch(LoginItemPolicy::code("oapp"), LoginItemPolicy::code("lgit")));
    EXPECT_FALSE(LoginItemPolicy::isLoginLaunch(LoginItemPolicy::code("oapp"), LoginItemPolicy::code("xxxx")));
    EXPECT_FALSE(LoginItemPolicy::isLoginLaunch(std::nullopt, std::nullopt));
    EXPECT_TRUE(LoginItemPolicy::isLoginLaunch(std::vector<std::string>{"Tandril", "--launched-at-login"}));
    EXPECT_FALSE(LoginItemPolicy::isLoginLaunch(std::vector<std::string>{"Tandril"}));
}

// The Exec value of the entries the app writes: the path quoted, each character a desktop takes
// for its own inside quotes (quote, backtick, dollar, backslash) after a backslash, and every
// backslash written doubled as the entry's strings write it. Read back as the desktop's own library
// reads it (its key file reader, then its split of the command), the path comes back whole.
TEST(LoginItem, TheExecPathIsWrittenEscapedAndTheDesktopReadsItBackWhole) {
    const struct {
        const char* path;
        const char* written;
    } cases[] = {
        {"/opt/My Apps/Tandril", R"("/opt/My Apps/Tandril")"},
        {"/opt/\"q\"/Tandril", R"("/opt/\\"q\\"/Tandril")"},
        {"/opt/`b`/Tandril", R"("/opt/\\`b\\`/Tandril")"},
        {"/opt/$HOME/Tandril", R"("/opt/\\$HOME/Tandril")"},
        {"/opt/a\\b/Tandril", R"("/opt/a\\\\b/Tandril")"},
        {"/opt/a\\$b/Tandril", R"("/opt/a\\\\\\$b/Tandril")"},
        {"/opt/'%~;&|/Tandril", R"("/opt/'%~;&|/Tandril")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(desktopEntryQuoted(c.path), c.written);
        const std::string entry = "[Desktop Entry]\nExec=" + desktopEntryQuoted(c.path) + " --launched-at-login\n";
        GKeyFile* file = g_key_file_new();
        GError* error = nullptr;
        gchar* exec = nullptr;
        if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, &error))
            exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
        gint count = 0;
        gchar** argv = nullptr;
        if (exec && !error) g_shell_parse_argv(exec, &count, &argv, &error);
        EXPECT_EQ(error ? std::string(error->message) : std::string(), "") << entry;
        if (argv) {
            EXPECT_EQ(std::vector<std::string>(argv, argv + count), (std::vector<std::string>{c.path, "--launched-at-login"}))
                << entry;
        }
        g_strfreev(argv);
        g_free(exec);
        if (error) g_error_free(error);
        g_key_file_free(file);
    }
}

TEST(LoginItemController, DefaultAppliesOnceAsAnAutostartEntry) {
    TempHome home;
    auto defaults = std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>());
    const std::string installedPath = "/opt/Tandril.app/Contents/MacOS/Tandril";
    auto service = std::make_shared<XdgAutostartLoginItem>(installedPath, "app.tandril.pellion");
    LoginItemController controller(service, defaults);
    EXPECT_EQ(controller.status.get(), LoginItemStatus::notRegistered);

    controller.applyDefaultIfNeeded(installedPath, home.root().string());
    EXPECT_EQ(controller.status.get(), LoginItemStatus::enabled);
    const std::string entry = test::readFile(home.config() / "autostart" / "app.tandril.pellion.desktop");
    EXPECT_NE(entry.find("Exec=\"" + installedPath + "\" --launched-at-login\n"), std::string::npos);

    controller.set(false);
    EXPECT_EQ(controller.status.get(), LoginItemStatus::notRegistered);
    controller.applyDefaultIfNeeded(installedPath, home.root().string());  // the marker is set
    EXPECT_EQ(controller.status.get(), LoginItemStatus::notRegistered);

    // Another program's entry under our name is neither ours nor removed.
    std::ofstream(service->entryPath()) << "[Desktop Entry]\nExec=/usr/bin/other\n";
    EXPECT_EQ(service->status(), LoginItemStatus::notFound);
    controller.set(false);
    EXPECT_TRUE(fs::exists(service->entryPath()));
}

// A change the desktop refuses (its autostart entry cannot be written) says so in this desktop's
// words, and the next change that goes through returns to the on text.
TEST(LoginItemController, ARefusedChangeSaysWhatToCheckOnThisDesktop) {
    TempHome home;
    auto defaults = std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>());
    const std::string installedPath = "/opt/Tandril.app/Contents/MacOS/Tandril";
    auto service = std::make_shared<XdgAutostartLoginItem>(installedPath, "app.tandril.pellion");
    LoginItemController controller(service, defaults);
    // No entry can be written, whoever runs the test: a file where the autostart folder belongs,
    // or a folder where the entry belongs.
    const fs::path folder = service->entryPath().parent_path();
    for (const fs::path& blocker : {folder, service->entryPath()}) {
        SCOPED_TRACE(blocker == folder ? "a file for the folder" : "a folder for the entry");
        fs::create_directories(blocker.parent_path());
        if (blocker == folder) std::ofstream(blocker) << "";
        else fs::create_directory(blocker);
        controller.set(true);
        EXPECT_TRUE(controller.failed.get());
        EXPECT_EQ(controller.row().detail, "Couldn\u2019t change this. Try again, or check that this Mac\u2019s disk isn\u2019t full.");
        fs::remove(blocker);
        controller.set(true);
        EXPECT_FALSE(controller.failed.get());
        EXPECT_EQ(controller.row().detail, LoginItemPolicy::onDetail);
        controller.set(false);
    }
}

// The login item's autostart entry and the app list entry of a copy installed under /opt, in a
// fresh home.
struct InstalledEntries {
    TempHome home;
    XdgAutostartLoginItem service{"/opt/Tandril.app/Contents/MacOS/Tandril", "app.tandril.pellion"};
    XdgLauncherEntry launcher{"/opt/Tandril.app/Contents/MacOS/Tandril", "app.tandril.pellion"};

    std::vector<fs::path> paths() const { return {service.entryPath(), launcher.entryPath()}; }
};

// An autostart entry an earlier build wrote for a path with a backslash, its backslash as three, is
// still the app's: reported as on, and taken away when the person turns it off.
TEST(LoginItemController, AnEntryAnEarlierBuildWroteForABackslashPathIsStillTheApps) {
    TempHome home;
    XdgAutostartLoginItem service{"/opt/a\\b/Tandril", "app.tandril.pellion"};
    fs::create_directories(service.entryPath().parent_path());
    std::ofstream(service.entryPath()) << "[Desktop Entry]\nType=Application\nName=Tandril\n"
                                       << R"(Exec="/opt/a\\\b/Tandril" --launched-at-login)" << "\n";
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    service.unregisterItem();
    EXPECT_FALSE(fs::exists(service.entryPath()));
    // Another program's entry under the name is still left alone.
    std::ofstream(service.entryPath()) << "[Desktop Entry]\nExec=\"/opt/a/Tandril\" --launched-at-login\n";
    EXPECT_EQ(service.status(), LoginItemStatus::notFound);
    service.unregisterItem();
    EXPECT_TRUE(fs::exists(service.entryPath()));
}

TEST(LoginItemController, TemporariesAKillLeftNeverBlockTheEntries) {
    InstalledEntries installed;
    auto& service = installed.service;
    auto& launcher = installed.launcher;
    for (const auto& entry : installed.paths()) {
        fs::create_directories(entry.parent_path());
        std::ofstream(entry.string() + ".new");  // empty, as a kill or a power cut leaves it
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_NO_THROW(service.registerItem()) << attempt;
        EXPECT_EQ(service.status(), LoginItemStatus::enabled);
        service.unregisterItem();
    }
    const Bytes icon{0x89, 'P', 'N', 'G'};
    EXPECT_EQ(launcher.install(icon), "");
    EXPECT_NE(test::readFile(launcher.entryPath()).find("Exec="), std::string::npos);
    for (const auto& entry : installed.paths()) {
        for (const auto& file : fs::directory_iterator(entry.parent_path()))
            EXPECT_EQ(file.path().string().find(".new"), std::string::npos) << file.path();
    }
}

TEST(LoginItemController, APipeInPlaceOfAnEntryIsReadAtOnceAndReplaced) {
    InstalledEntries installed;
    auto& service = installed.service;
    auto& launcher = installed.launcher;
    for (const auto& entry : installed.paths()) {
        fs::create_directories(entry.parent_path());
        ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    }
    // Should a reader wait on a pipe, a writer that comes and goes after a while lets it on, and the
    // test fails rather than hangs.
    std::promise<void> finished;
    auto released = std::async(std::launch::async, [&, done = finished.get_future()] {
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return false;
        bool waited = false;
        for (const auto& entry : installed.paths()) {
            const int fd = ::open(entry.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) waited = true, ::close(fd);
        }
        return waited;
    });
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    const Bytes icon{0x89, 'P', 'N', 'G'};
    EXPECT_EQ(launcher.install(icon), "");
    finished.set_value();
    EXPECT_FALSE(released.get()) << "a pipe held a reader";
    EXPECT_TRUE(fs::is_regular_file(launcher.entryPath()));
    EXPECT_NE(test::readFile(launcher.entryPath()).find("Exec="), std::string::npos);
}

TEST(XdgLauncherEntry, TheAppListEntryNamesTheRunningCopyAndIsRewrittenOnlyWhenItChanges) {
    TempHome home;
    const std::string copy = "/opt/My \"Apps\"/Tandril.app/Contents/MacOS/Tandril";
    XdgLauncherEntry entry(copy, "app.tandril.pellion");
    EXPECT_EQ(entry.entryPath(), home.data() / "applications" / "app.tandril.pellion.desktop");
    EXPECT_EQ(entry.iconPath(), home.data() / "icons/hicolor/256x256/apps/app.tandril.pellion.png");
    const std::string icon = "\x89PNG picture";
    const ByteView iconBytes(reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size());
    ASSERT_EQ(entry.install(iconBytes), "");
    const std::string text = test::readFile(entry.entryPath());
    EXPECT_NE(text.find("Exec=\"/opt/My \\\\\"Apps\\\\\"/Tandril.app/Contents/MacOS/Tandril\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Icon=app.tandril.pellion\n"), std::string::npos);
    EXPECT_EQ(text.find("NoDisplay"), std::string::npos) << "the entry must show in the app list";
    EXPECT_EQ(test::readFile(entry.iconPath()), icon);

    struct stat before {};
    ASSERT_EQ(::stat(entry.entryPath().c_str(), &before), 0);
    ASSERT_EQ(entry.install(iconBytes), "");
    struct stat after {};
    ASSERT_EQ(::stat(entry.entryPath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an entry already as wanted was rewritten";

    // Another copy run later takes the entry over.
    ASSERT_EQ(XdgLauncherEntry("/usr/lib/tandril/Tandril", "app.tandril.pellion").install(iconBytes), "");
    EXPECT_NE(test::readFile(entry.entryPath()).find("Exec=\"/usr/lib/tandril/Tandril\"\n"), std::string::npos);
}

}  // namespace
}  // namespace tandril
