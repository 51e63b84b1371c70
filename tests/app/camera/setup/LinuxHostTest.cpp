#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "app/camera/setup/CameraExtensionHost.h"
#include "app/camera/setup/CameraInstallationPolicy.h"
#include "platform/common/LoginSessions.h"
#include "platform/process/ChildProcess.h"
#include "support/Interrupts.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;

// An app tree in a temporary folder: the app executable, and the real camera program copied to
// its place with its version and producer setting beside it.
struct AppTree {
    test::TempFolder folder{"camera-host"};
    test::ScopedEnvironment environment;
    fs::path root = folder / "Tandril.app";
    fs::path app = root / "Contents/MacOS/Tandril";
    LinuxCameraExtensionHost host{root};

    AppTree() {
        environment.set("XDG_CONFIG_HOME", (folder / "config").string());
        // No PipeWire for the program: it waits for one until it is told to end.
        environment.set("XDG_RUNTIME_DIR", (folder / "no-runtime").string());
        fs::create_directories(app.parent_path());
        fs::copy_file("/bin/true", app);
        fs::create_directories(host.executable().parent_path());
        fs::copy_file(TANDRIL_CAMERA_PROGRAM, host.executable());
        write(host.executable().parent_path() / "version", "9\n");
        write(host.executable().parent_path() / "producer", app.string() + "\n");
    }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
};

std::optional<int> runningCopy(const fs::path& executable) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) == executable) return std::stoi(entry.path().filename());
    }
    return std::nullopt;
}

TEST(LinuxCameraExtensionHost, AutostartEntryNamesTheProgramAndItsVersion) {
    AppTree tree;
    EXPECT_TRUE(tree.host.bundled());
    EXPECT_EQ(tree.host.bundledVersion(), 9);
    EXPECT_EQ(tree.host.entryVersion(), std::nullopt);
    // An empty temporary a kill left under the fixed name of earlier versions blocks nothing.
    fs::create_directories(LinuxCameraExtensionHost::entryPath().parent_path());
    std::ofstream(LinuxCameraExtensionHost::entryPath().string() + ".new");
    ASSERT_EQ(tree.host.writeEntry(9), "");
    EXPECT_EQ(tree.host.entryVersion(), 9);
    EXPECT_TRUE(tree.host.installed());
    // The entry alone is no install: an app tree that no longer carries the program has none.
    fs::rename(tree.host.executable(), tree.folder / "aside");
    EXPECT_FALSE(tree.host.installed()) << "an entry whose program is gone counts as installed";
    fs::rename(tree.folder / "aside", tree.host.executable());
    const std::string entry = test::readFile(LinuxCameraExtensionHost::entryPath());
    EXPECT_NE(entry.find("Exec=\"" + tree.host.executable().string() + "\"\n"), std::string::npos) << entry;
    EXPECT_EQ(LinuxCameraExtensionHost::entryPath().parent_path(), tree.folder / "config/autostart");
    // An undone install puts an earlier entry back as it was, or removes the entry it made.
    EXPECT_EQ(tree.host.entryText(), entry);
    ASSERT_EQ(tree.host.restoreEntry(std::string("[Desktop Entry]\nX-Tandril-Version=8\n")), "");
    EXPECT_EQ(tree.host.entryVersion(), 8);
    EXPECT_FALSE(tree.host.installed()) << "an entry that starts no program counts as installed";
    // An entry another app tree wrote starts that tree's program, not this one's.
    const std::string elsewhere = "[Desktop Entry]\nExec=" + cameraHost::execValue(tree.folder / "Other.app/CameraExtension") +
                                  "\nX-Tandril-Version=9\n";
    ASSERT_EQ(tree.host.restoreEntry(elsewhere), "");
    EXPECT_FALSE(tree.host.installed()) << "another tree's entry counts as this one's";
    ASSERT_EQ(tree.host.restoreEntry(std::nullopt), "");
    EXPECT_FALSE(fs::exists(LinuxCameraExtensionHost::entryPath()));
    EXPECT_EQ(tree.host.entryText(), std::nullopt);

    // A tree whose path an entry's Exec line cannot hold writes nothing.
    LinuxCameraExtensionHost broken{tree.folder / "Tan\ndril.app"};
    EXPECT_EQ(broken.writeEntry(9), "the camera program's path cannot be named in an autostart entry");
    EXPECT_FALSE(fs::exists(LinuxCameraExtensionHost::entryPath()));

    AppTree::write(tree.host.executable().parent_path() / "version", "nine\n");
    EXPECT_EQ(tree.host.bundledVersion(), 0);
    EXPECT_EQ(cameraHost::execValue("/a b/x%y/$q\"\\z"), "\"/a b/x%%y/\\\\$q\\\\\"\\\\\\\\z\"");
}

// A pipe in the entry's place is read at once as no entry, and the next install replaces it. Should
// a read wait on the pipe, a writer that comes after a while lets it on, and the test fails
// rather than hangs.
TEST(LinuxCameraExtensionHost, APipeInPlaceOfTheEntryIsReadAtOnceAsNone) {
    AppTree tree;
    const fs::path entry = LinuxCameraExtensionHost::entryPath();
    fs::create_directories(entry.parent_path());
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    std::promise<void> finished;
    auto released = std::async(std::launch::async, [&entry, done = finished.get_future()] {
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return false;
        // Each read waits again: every one is let on until the reads are done.
        do {
            const int fd = ::open(entry.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        } while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
        return true;
    });
    EXPECT_EQ(tree.host.entryVersion(), std::nullopt);
    EXPECT_EQ(tree.host.entryText(), std::nullopt);
    EXPECT_FALSE(tree.host.installed());
    finished.set_value();
    EXPECT_FALSE(released.get()) << "a pipe held a read of the entry";
    ASSERT_EQ(tree.host.writeEntry(9), "");
    EXPECT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(tree.host.entryVersion(), 9);
}

TEST(LinuxCameraExtensionHost, StartsTheProgramDetachedAndStopsOnlyIt) {
    AppTree tree;
    ASSERT_EQ(tree.host.startDetached(), "");
    std::optional<int> pid;
    ASSERT_TRUE(test::waitUntil([&] { return (pid = runningCopy(tree.host.executable())).has_value(); }));
    EXPECT_EQ(tree.host.startedProcess(), pid);
    // Not our child: it runs in a session of its own and outlives us.
    std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto fields = line.substr(line.rfind(')') + 2);
    int parent = 0, group = 0, session = 0;
    char state = 0;
    std::sscanf(fields.c_str(), "%c %d %d %d", &state, &parent, &group, &session);
    EXPECT_NE(parent, ::getpid());
    EXPECT_NE(session, ::getsid(0));

    // The one it started is the running program, also once its file was replaced (an update).
    EXPECT_EQ(tree.host.runningProgram(), pid);
    const fs::path replacement = tree.host.executable().string() + ".new";
    fs::copy_file(tree.host.executable(), replacement);
    fs::rename(replacement, tree.host.executable());
    EXPECT_EQ(tree.host.runningProgram(), pid) << "a replaced program is taken for none running";

    EXPECT_FALSE(tree.host.stop(::getpid()));  // not a camera program: never signalled
    // Held stopped, it ends only once let go: the stop waits for that, and a signal the app handles
    // meanwhile is no failure to stop it.
    {
        const test::HandledSignal handled;
        ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
        ASSERT_TRUE(test::waitUntil([&] { return test::processStopped(*pid); }, 10));
        std::atomic<long> stopper = 0;
        bool stopped = false;
        std::thread stopping([&] {
            stopper = ::gettid();
            stopped = tree.host.stop(*pid);
        });
        EXPECT_TRUE(test::waitUntil([&] { return stopper != 0; }, 10) && test::awaitCall(stopper, {SYS_poll, SYS_ppoll}));
        test::interruptEveryThread();
        ::kill(*pid, SIGCONT);
        stopping.join();
        EXPECT_TRUE(stopped) << "the interrupted wait for its end was taken as a failure to stop it";
    }
    EXPECT_TRUE(test::waitUntil([&] { return !tree.host.runningProgram(); })) << "an ended program is still taken as running";
    // Ended: gone, or a zombie until its new parent reaps it.
    std::ifstream after("/proc/" + std::to_string(*pid) + "/stat");
    std::string afterLine;
    if (std::getline(after, afterLine)) {
        EXPECT_EQ(afterLine.at(afterLine.rfind(')') + 2), 'Z');
    }

    fs::remove(tree.host.executable());
    EXPECT_NE(tree.host.startDetached(), "");
}

// Each login of a user keeps a camera program of its own: one that another login runs is not taken
// for this login's running program, nor one whose login cannot be told while this app's can.
TEST(LinuxCameraExtensionHost, TheRunningProgramIsOneOfThisLogin) {
    AppTree tree;
    tree.environment.set("XDG_SESSION_ID", "c21");
    const auto start = [&](std::optional<std::string> session) {
        process::SpawnOptions options;
        options.executable = tree.host.executable().string();
        if (session)
            options.environment.set["XDG_SESSION_ID"] = *session;
        else
            options.environment.unset.insert("XDG_SESSION_ID");
        options.input = process::StandardInput::null;
        options.output = process::StandardOutput::null;
        auto child = process::ChildProcess::spawn(options);
        // Read once the child has become the program and laid out its environment.
        EXPECT_TRUE(test::waitUntil([&] {
            std::error_code error;
            return fs::read_symlink("/proc/" + std::to_string(child->pid()) + "/exe", error) == tree.host.executable() &&
                   processName(child->pid()) == "CameraExtension";
        }, 10));
        return child;
    };
    LinuxCameraExtensionHost fresh{tree.root};  // started nothing itself: it looks for one
    auto another = start("c22");
    EXPECT_EQ(fresh.runningProgram(), std::nullopt) << "another login's camera program is taken for this one's";
    // Started with no session of its own: its logind scope's, if the test runs in one, else none.
    auto untold = start(std::nullopt);
    EXPECT_EQ(fresh.runningProgram(), std::nullopt) << "a camera program of no known login is taken for this one's";
    untold->terminate();
    auto ours = start("c21");
    EXPECT_EQ(fresh.runningProgram(), ours->pid());
    ours->terminate();
    another->terminate();
}

TEST(LinuxCameraExtensionHost, InstallationIsVouchedForOnlyForOwnedUnwritableProgramsNamingThisApp) {
    struct Case {
        const char* name;
        std::function<void(AppTree&)> change;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"as built", [](AppTree&) {}, true},
        {"group-writable program", [](AppTree& t) { ::chmod(t.host.executable().c_str(), 0775); }, false},
        {"world-writable app", [](AppTree& t) { ::chmod(t.app.c_str(), 0757); }, false},
        {"producer names another app",
         [](AppTree& t) { AppTree::write(t.host.executable().parent_path() / "producer", "/bin/true\n"); }, false},
        {"no producer setting", [](AppTree& t) { fs::remove(t.host.executable().parent_path() / "producer"); },
         false},
        {"program is a link out of the tree",
         [](AppTree& t) {
             fs::remove(t.host.executable());
             fs::create_symlink(TANDRIL_CAMERA_PROGRAM, t.host.executable());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppTree tree;
        c.change(tree);
        EXPECT_EQ(tree.host.trusted(), c.trusted);
    }
    EXPECT_FALSE(CameraInstallationPolicy::trustedProgram("/bin/true", "/work", ::getuid()));
}

TEST(LinuxCameraExtensionHost, BootTimeIsTheKernelsBtime) {
    std::ifstream stat("/proc/stat");
    std::string word;
    long long btime = 0;
    while (stat >> word)
        if (word == "btime" && (stat >> btime)) break;
    EXPECT_GT(btime, 0);
    EXPECT_EQ(cameraHost::bootTime(), btime);
}

}  // namespace
}  // namespace tandril
