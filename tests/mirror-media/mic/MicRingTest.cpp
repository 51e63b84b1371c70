#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>

#include "mirror/media/mic/MicRingWriter.h"
#include "platform/common/MicRingName.h"
#include "platform/paths/MicRingPlace.h"
#include "platform/paths/Paths.h"
#include "support/TempHome.h"
#include "support/Facility.h"

namespace tandril {
namespace {

using Kind = MicRingWriter::Failure::Kind;

std::string uniqueName(const char* tag) { return "/tandril-" + std::string(tag) + "-" + std::to_string(::getpid()); }

bool exists(const std::string& name) {
    struct stat info {};
    return ::lstat(paths::micRingPath(name).c_str(), &info) == 0;
}

// The reader's view of a ring: the object mapped read-only, as another process maps it.
struct RingView {
    int fd = -1;
    const std::uint8_t* base = nullptr;
    std::size_t length = 0;
    explicit RingView(const std::string& name) {
        fd = ::open(paths::micRingPath(name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat info {};
        ::fstat(fd, &info);
        length = static_cast<std::size_t>(info.st_size);
        base = static_cast<const std::uint8_t*>(::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0));
    }
    ~RingView() {
        if (base) ::munmap(const_cast<std::uint8_t*>(base), length);
        if (fd >= 0) ::close(fd);
    }
    template <typename T>
    T at(std::size_t offset) const {
        T value;
        std::memcpy(&value, base + offset, sizeof value);
        return value;
    }
    float slot(std::size_t index) const { return at<float>(256 + 4 * index); }
};

// Runs `body` in a child process as nobody (the tests run as root) and gives its exit status:
// 2 when the child could not become nobody, 128 and more for a signal.
int asNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

MicRingWriter make(const std::string& name, std::int64_t capacity = 16384) {
    auto made = MicRingWriter::create(name, capacity);
    if (auto* failure = std::get_if<MicRingWriter::Failure>(&made))
        ADD_FAILURE() << "ring not made: " << static_cast<int>(failure->kind) << " " << failure->code;
    return std::move(std::get<MicRingWriter>(made));
}

TEST(MicRingWriter, HeaderIsCompleteAndPrivateBeforeAnyWrite) {
    const std::string name = uniqueName("hdr");
    auto writer = make(name);
    RingView view(name);
    ASSERT_NE(view.base, nullptr);
    EXPECT_EQ(view.length, 65'792u);
    EXPECT_EQ(std::memcmp(view.base, "PLMC", 4), 0);
    EXPECT_EQ(view.at<std::uint32_t>(4), 1u);
    EXPECT_EQ(view.at<std::uint32_t>(8), 48000u);
    EXPECT_EQ(view.at<std::uint32_t>(12), 1u);
    EXPECT_EQ(view.at<std::uint32_t>(16), 16384u);
    EXPECT_EQ(view.at<std::uint32_t>(20), 256u);
    EXPECT_NE(view.at<std::uint64_t>(24), 0u);
    EXPECT_EQ(view.at<std::uint64_t>(64), 0u);
    EXPECT_EQ(view.at<std::uint64_t>(128), 0u);
    EXPECT_EQ(view.at<std::uint64_t>(192), 0u);
    struct stat info {};
    ASSERT_EQ(::fstat(view.fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second writer under the same name replaces our own object with a new session.
    const auto session = view.at<std::uint64_t>(24);
    auto second = make(name);
    RingView fresh(name);
    EXPECT_NE(fresh.at<std::uint64_t>(24), session);
    writer.close(false);
}

TEST(MicRingWriter, NamesAndCapacitiesAreChecked) {
    struct Case {
        std::string name;
        std::int64_t capacity;
        std::optional<MicRingWriter::Failure> failure;
    };
    const std::string thirtyOne = "/" + std::string(30, 'a');
    const std::vector<Case> cases = {
        {thirtyOne, 1024, std::nullopt},
        {"/" + std::string(31, 'a'), 1024, MicRingWriter::Failure{Kind::name}},
        {"mic", 1024, MicRingWriter::Failure{Kind::name}},
        {"/../../escape", 1024, MicRingWriter::Failure{Kind::name}},
        {"/a/b", 1024, MicRingWriter::Failure{Kind::name}},
        {"/..", 1024, MicRingWriter::Failure{Kind::name}},
        {"/.", 1024, MicRingWriter::Failure{Kind::name}},
        {"/", 1024, MicRingWriter::Failure{Kind::name}},
        {uniqueName("cap"), 1023, MicRingWriter::Failure{Kind::size, EINVAL}},
        {uniqueName("cap"), 1536, MicRingWriter::Failure{Kind::size, EINVAL}},
        {uniqueName("cap"), 0, MicRingWriter::Failure{Kind::size, EINVAL}},
        {uniqueName("cap"), std::int64_t{1} << 32, MicRingWriter::Failure{Kind::size, EINVAL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.capacity));
        auto made = MicRingWriter::create(c.name, c.capacity);
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<MicRingWriter::Failure>(made));
            EXPECT_EQ(std::get<MicRingWriter::Failure>(made), *c.failure);
            if (c.failure->kind == Kind::size) {
                EXPECT_FALSE(exists(c.name));
            }
        } else {
            ASSERT_TRUE(std::holds_alternative<MicRingWriter>(made));
            EXPECT_EQ(RingView(c.name).length, 4352u);
        }
    }
    EXPECT_FALSE(exists(thirtyOne));  // the writer went, and took its name with it

    test::ScopedEnvironment environment;
    environment.set("XDG_SESSION_ID", "7");
    const std::string fallback = "/dev.tandril.pellion.mic.7";
    for (const std::string& value : {std::string("no-slash"), "/" + std::string(39, 'x'), std::string("/../../escape"),
                                     std::string("/a/b"), std::string("/..")}) {
        environment.set("PELLION_MIC_SHM", value);
        EXPECT_EQ(MicRingWriter::defaultName(), fallback);
    }
    environment.set("PELLION_MIC_SHM", "/custom-ring");
    EXPECT_EQ(MicRingWriter::defaultName(), "/custom-ring");
}

// The default name is the login session's: a session id too long for the usual name takes the
// shorter prefix, one too long for that its hash; an id that is not plain letters and digits is
// not taken from the environment.
TEST(MicRingWriter, TheDefaultNameBelongsToTheLoginSession) {
    test::ScopedEnvironment environment;
    environment.unset("PELLION_MIC_SHM");
    environment.unset("XDG_SESSION_ID");
    const std::string withoutVariable = MicRingWriter::defaultName();
    struct Case {
        std::string session, name;
    };
    for (const Case& c : {Case{"2", "/dev.tandril.pellion.mic.2"}, Case{"c12345", "/dev.tandril.pellion.mic.c12345"},
                          Case{"c123456", "/dev.tandril.mic.c123456"}, Case{"../1", withoutVariable},
                          Case{"a/b", withoutVariable}, Case{std::string(65, '1'), withoutVariable},
                          Case{"", withoutVariable}}) {
        SCOPED_TRACE(c.session);
        environment.set("XDG_SESSION_ID", c.session);
        EXPECT_EQ(MicRingWriter::defaultName(), c.name);
    }
    environment.set("XDG_SESSION_ID", std::string(20, '9'));
    const std::string hashed = MicRingWriter::defaultName();
    EXPECT_EQ(hashed.rfind("/dev.tandril.mic.", 0), 0u) << hashed;
    EXPECT_EQ(hashed.size(), 29u) << hashed;
    environment.set("XDG_SESSION_ID", std::string(19, '9') + "8");
    EXPECT_NE(MicRingWriter::defaultName(), hashed);
}

// Without a usable XDG_SESSION_ID the session is the one logind put the process in, read from
// its cgroup; without that either, the plain default name, which a process and its child compute
// alike.
TEST(MicRingWriter, WithoutASessionIdTheCgroupsSessionOrTheProcessNamesTheRing) {
    struct Case {
        const char* name;
        std::string cgroup, session;
    };
    const Case cases[] = {
        {"unified", "0::/user.slice/user-1000.slice/session-3.scope\n", "3"},
        {"separate hierarchies", "12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/session-c2.scope\n0::/\n",
         "c2"},
        {"a scope below the session's", "0::/user.slice/user-1000.slice/session-41.scope/app.slice\n", "41"},
        {"the user's manager, no session", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/x.scope\n", ""},
        {"a session that is not plain", "0::/user.slice/session-../x.scope\n0::/session-.scope\n", ""},
        {"no newline at the end", "0::/session-9.scope", "9"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(micRingDetail::cgroupSession(c.cgroup), c.session) << c.name;

    test::ScopedEnvironment environment;
    environment.unset("PELLION_MIC_SHM");
    environment.set("XDG_SESSION_ID", "../1");
    std::string cgroup;
    {
        std::ifstream file("/proc/self/cgroup");
        cgroup.assign(std::istreambuf_iterator<char>(file), {});
    }
    const std::string session = micRingDetail::cgroupSession(cgroup);
    const std::string ours = MicRingWriter::defaultName();
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string name = MicRingWriter::defaultName();
        ::_exit(::write(report[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string theirs(64, '\0');
    const ssize_t got = ::read(report[0], theirs.data(), theirs.size());
    ::close(report[0]);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    theirs.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_LT(ours.size(), 32u);
    if (!session.empty()) {
        EXPECT_EQ(ours, "/dev.tandril.pellion.mic." + session);
        EXPECT_EQ(theirs, ours);
    } else {
        EXPECT_EQ(ours, "/dev.tandril.pellion.mic");
        EXPECT_EQ(theirs, ours) << "a parent and its child would look for different rings";
    }
}

// The ring is a file in the user's private folder, whoever the user is: a place computed wrongly
// (the root folder, say) would go unseen as root, who may make files anywhere.
TEST(MicRingWriter, TheRingLiesInTheUsersPrivateFolder) {
    const auto liesInPrivateFolder = [](const std::string& name) {
        auto made = MicRingWriter::create(name, 1024);
        if (!std::holds_alternative<MicRingWriter>(made)) return 3;
        struct stat info {};
        const auto folder = paths::temporaryDirectory();
        if (paths::micRingPath(name).parent_path() != folder) return 4;
        if (::lstat((folder / name.substr(1)).c_str(), &info) != 0 || info.st_uid != ::geteuid()) return 5;
        return 0;
    };
    const std::string name = uniqueName("place");
    EXPECT_EQ(liesInPrivateFolder(name), 0);
    EXPECT_FALSE(exists(name));  // the writer took it along

    // With no runtime folder, in a temporary folder of the user's own: as nobody when the tests run
    // as root, else as this user.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    test::TempFolder base("mic-user");
    ASSERT_EQ(::chown(base.path().c_str(), user, group), 0);
    test::ScopedEnvironment environment;
    environment.unset("XDG_RUNTIME_DIR");
    environment.set("TMPDIR", base.path().string());
    const auto asTheUser = [&](const std::function<int()>& body) { return ::geteuid() == 0 ? asNobody(body) : body(); };
    EXPECT_EQ(asTheUser([&] { return liesInPrivateFolder(name); }), 0)
        << "as uid " << user << ": 3 the ring was not made, 4 or 5 it lies elsewhere than "
        << (base / ("tandril-" + std::to_string(user)));
}

// Another user of this computer knows the ring's name (it is no secret) and tries to make it
// first, as it could in a folder every user writes to: in this user's private folder it cannot,
// and the phone's microphone still gets its ring.
TEST(MicRingWriter, AnotherUserCannotTakeTheRingsNameFirst) {
    if (::geteuid() != 0) TANDRIL_NEEDS_FACILITY("needs root to act as another user");
    test::TempHome home("mic-squat");
    test::ScopedEnvironment environment;
    environment.unset("PELLION_MIC_SHM");
    environment.set("XDG_SESSION_ID", "4");
    const std::string name = MicRingWriter::defaultName();
    const std::string place = paths::micRingPath(name).string();
    const int status = asNobody([&] {
        return ::open(place.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644) >= 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 1) << "the other user made " << place;
    if (status == 0) ::unlink(place.c_str());  // so the next run starts clean
    auto made = MicRingWriter::create(name, 1024);
    ASSERT_TRUE(std::holds_alternative<MicRingWriter>(made)) << static_cast<int>(std::get<MicRingWriter::Failure>(made).kind)
                                                             << " " << std::get<MicRingWriter::Failure>(made).code;
    struct stat info {};
    ASSERT_EQ(::lstat(place.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(MicRingWriter, WritesWrapAndKeepOnlyTheNewestSamples) {
    const std::string name = uniqueName("wrap");
    auto writer = make(name, 1024);
    RingView view(name);
    std::vector<float> run(3000);
    std::iota(run.begin(), run.end(), 0.0f);

    writer.write(std::span(run).first(1000));
    const auto firstBeat = view.at<std::uint64_t>(192);
    EXPECT_GT(firstBeat, 0u);
    writer.write(std::span(run).subspan(1000, 100));
    EXPECT_EQ(view.at<std::uint64_t>(64), 1100u);
    EXPECT_EQ(view.slot(1023), 1023.0f);
    EXPECT_EQ(view.slot(0), 1024.0f);
    EXPECT_EQ(view.slot(75), 1099.0f);
    EXPECT_EQ(view.slot(76), 76.0f);
    EXPECT_GE(view.at<std::uint64_t>(192), firstBeat);
    writer.write({});
    EXPECT_EQ(view.at<std::uint64_t>(64), 1100u);

    // One run longer than the ring: its newest 1024 samples, and the index grows by all of it.
    auto big = make(uniqueName("big"), 1024);
    RingView bigView(big.name());
    big.write(run);
    EXPECT_EQ(bigView.at<std::uint64_t>(64), 3000u);
    EXPECT_EQ(bigView.slot(2999 & 1023), 2999.0f);
    EXPECT_EQ(bigView.slot(2999 & 1023), bigView.slot(951));
    EXPECT_EQ(bigView.slot(952), 1976.0f);

    writer.close();
    EXPECT_EQ(view.at<std::uint64_t>(192), 0u);  // a reader still mapping it sees the end
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(exists(name));
    writer.write(run);
    writer.close();
    EXPECT_EQ(writer.framesWritten(), 1100u);

    auto kept = make(uniqueName("keep"), 1024);
    kept.close(false);
    EXPECT_TRUE(exists(kept.name()));
    ::unlink(paths::micRingPath(kept.name()).c_str());
}

// Defence in depth: should anything of another user ever lie under the name, it is refused and
// left in place, never removed or written.
TEST(MicRingWriter, AnotherUsersObjectIsRefusedAndNeverRemoved) {
    if (::geteuid() != 0) TANDRIL_NEEDS_FACILITY("needs root to make a file another user owns");
    const std::string name = uniqueName("other");
    const std::string place = paths::micRingPath(name).string();
    const int fd = ::open(place.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    auto made = MicRingWriter::create(name, 1024);
    ASSERT_TRUE(std::holds_alternative<MicRingWriter::Failure>(made));
    EXPECT_EQ(std::get<MicRingWriter::Failure>(made).kind, Kind::create);
    EXPECT_TRUE(exists(name));
    ::unlink(place.c_str());
}

// A link of ours under the name (a leftover, or a mistake) is replaced by the ring, not followed.
TEST(MicRingWriter, ALinkUnderTheNameIsReplacedNotFollowed) {
    test::TempFolder folder("mic-link");
    const std::string name = uniqueName("link");
    const std::string place = paths::micRingPath(name).string();
    const auto target = folder / "target";
    { std::ofstream(target) << "keep"; }
    std::filesystem::create_symlink(target, place);
    auto writer = make(name, 1024);
    struct stat info {};
    ASSERT_EQ(::lstat(place.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(test::readFile(target), "keep");
}

}  // namespace
}  // namespace tandril
