#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "CenterFixture.h"
#include "app/updates/SoftwareUpdater.h"
#include "app/updates/UpdateFeed.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Ed25519.h"
#include "platform/http/HttpTransport.h"
#include "support/FailingFolderFlush.h"
#include "support/Facility.h"
#include "support/FullDiskDefaults.h"
#include "support/AppTrees.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"
#include "support/https/HttpsServer.h"

namespace tandril {
namespace software_updater_test {

namespace fs = std::filesystem;
using S = UpdateState;

// The real transport, looking after every chunk for an archive under its final name in `folder`.
class ArchiveWatchingTransport final : public http::HttpTransport {
public:
    explicit ArchiveWatchingTransport(fs::path folder) : folder_(std::move(folder)) {}
    http::Result perform(const http::Request& request, const http::Limits& limits, const http::Sink* sink,
                         const http::Abort* abort) override {
        if (!sink) return inner_->perform(request, limits, sink, abort);
        http::Sink watched = *sink;
        watched.onData = [this, sink](ByteView chunk) {
            const bool more = sink->onData(chunk);
            for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
                if (!entry.is_regular_file()) continue;
                ++filesWhileDownloading;
                if (entry.path().filename() == "update.tar.gz") ++finalNamesWhileDownloading;
            }
            return more;
        };
        return inner_->perform(request, limits, &watched, abort);
    }
    void use(std::shared_ptr<http::HttpTransport> inner) { inner_ = std::move(inner); }
    std::atomic<int> filesWhileDownloading{0};
    std::atomic<int> finalNamesWhileDownloading{0};

private:
    fs::path folder_;
    std::shared_ptr<http::HttpTransport> inner_;
};

class SoftwareUpdaterTest : public ::testing::Test {
public:
    test::TempHome home;
    test::ScopedEnvironment environment;
    fs::path work = test::makeTempFolder("tandril-updates");
    fs::path apps = work / "apps";
    fs::path installed = apps / "Tandril.app";
    fs::path mark = work / "relaunched";
    test::TestAuthority authority;
    test::HttpsServer server{authority};
    crypto::Ed25519SigningKey key = crypto::Ed25519SigningKey::generate();
    MainQueue main;
    std::shared_ptr<notify::MemoryNotificationCenter> notifications = std::make_shared<notify::MemoryNotificationCenter>();
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("dev.tandril.app", std::make_shared<MemoryDefaultsStore>());
    std::vector<std::pair<std::string, std::string>> log;
    bool terminated = false;
    std::optional<std::string> blocking;
    std::shared_ptr<UpdateCenter> center;
    std::string archive;
    // Stands in for the plain transport when set.
    std::shared_ptr<ArchiveWatchingTransport> watching;
    bool withFeed = true;  // false: a build without an update feed
    // Changes the build's settings before the engine is made, when set.
    std::function<void(SoftwareUpdater::Configuration&)> configure;

    SoftwareUpdaterTest() {
        environment.set("TANDRIL_RELAUNCH_MARK", mark.string());
        notifications->settings.authorizationStatus = notify::AuthorizationStatus::authorized;
        test::makeAppTree(installed, "100");
        test::makeAppTree(work / "new", "105");
        archive = test::archiveOf(work / "new", work / "new.tar.gz");
    }
    ~SoftwareUpdaterTest() override {
        center.reset();
        server.stop();
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    nlohmann::json item(const std::string& body, const std::string& build = "105") {
        const auto digest = toHex(crypto::sha256(asBytes(body)));
        return {{"version", build},
                {"displayVersion", "2.1"},
                {"url", server.url("/Tandril-105.tar.gz")},
                {"length", body.size()},
                {"sha256", digest},
                {"signature", toBase64(key.signature(asBytes(UpdateFeed::signedMessage(build, digest))))},
                {"notes", "<p>Faster</p>"}};
    }
    void serveFeed(const std::vector<nlohmann::json>& list) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& entry : list) items.push_back(entry);
        test::Reply reply;
        reply.contentType = "application/json";
        reply.body = nlohmann::json{{"items", items}}.dump();
        server.route("GET", "/feed.json", reply);
    }
    void serveArchive(const std::string& body) {
        test::Reply reply;
        reply.body = body;
        server.route("GET", "/Tandril-105.tar.gz", reply);
    }

    void startCenter(double stall = 20, double firstCheck = 3600) {
        UpdateCenter::Services services{main, notifications, {}, {}, {}, {}};
        services.record = [this](const std::string& c, const std::string& m) { log.emplace_back(c, m); };
        services.makeUpdater = [this, stall, firstCheck](UpdaterUserDriver& driver, UpdaterDelegate& delegate) {
            auto configuration = SoftwareUpdater::Configuration::fromInfo(
                {{"TandrilUpdateFeedURL", withFeed ? server.url("/feed.json") : std::string()},
                 {"TandrilUpdatePublicKey", toBase64(key.publicKey().raw())},
                 {"CFBundleVersion", "100"}},
                installed);
            configuration.firstCheckDelay = firstCheck;
            configuration.stallTimeout = stall;
            if (configure) configure(configuration);
            std::shared_ptr<http::HttpTransport> transport = http::makeCurlTransport({.caBundle = authority.caFile()});
            if (watching) {
                watching->use(transport);
                transport = watching;
            }
            SoftwareUpdater::Services engine{main, transport, defaults, [this] { terminated = true; }};
            return std::unique_ptr<UpdaterFramework>(
                std::make_unique<SoftwareUpdater>(configuration, engine, driver, delegate));
        };
        UpdateCenter::Sessions sessions;
        sessions.blocker = [this] { return blocking; };
        sessions.watch = [](std::function<void()>) { return Connection(); };
        center = UpdateCenter::make(defaults, {{"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "100"}}, services,
                                    std::move(sessions));
        center->start();
    }

    bool settled() const {
        return terminated || center->state->is<S::Failed>() || center->state->is<S::UpToDate>();
    }
    void checkAndWait() {
        center->perform(UpdatePresentation::Action::checkForUpdates);
        ASSERT_TRUE(main.runUntil([&] { return settled(); }, 60));
        main.runFor(0.1);
    }
    bool treeIsOld() const {
        return test::readFile(AppTree::infoFile(installed)).find("\"100\"") != std::string::npos &&
               test::readFile(installed / "Contents/MacOS/Tandril").find("started 100") != std::string::npos;
    }
    // Nothing but the app tree beside it: no staging folder left behind.
    bool aloneInItsFolder() const { return std::distance(fs::directory_iterator(apps), fs::directory_iterator()) == 1; }
};

// The updater's settings come from the bundle's information: text values only; an app whose bundle
// names no build of its own counts as build 0, so that any build the feed offers is newer.
TEST(SoftwareUpdaterConfiguration, TheBundlesInformationGivesTheSettings) {
    const auto made = SoftwareUpdater::Configuration::fromInfo(
        {{"TandrilUpdateFeedURL", "https://updates.example/feed.json"}, {"TandrilUpdatePublicKey", "a2V5"},
         {"CFBundleVersion", "104"}, {"TandrilUpdateCAFile", "/etc/tandril/ca.pem"}},
        "/opt/Tandril.app");
    EXPECT_EQ(made.feedUrl, "https://updates.example/feed.json");
    EXPECT_EQ(made.publicKeyBase64, "a2V5");
    EXPECT_EQ(made.currentBuild, "104");
    EXPECT_EQ(made.feedAuthorities, std::optional<std::filesystem::path>("/etc/tandril/ca.pem"));
    EXPECT_EQ(made.appTree, std::filesystem::path("/opt/Tandril.app"));
    for (const nlohmann::json& info : {nlohmann::json::object(), nlohmann::json{{"CFBundleVersion", 104}},
                                       nlohmann::json{{"CFBundleVersion", ""}}, nlohmann::json::array()}) {
        const auto bare = SoftwareUpdater::Configuration::fromInfo(info, "/opt/Tandril.app");
        EXPECT_EQ(bare.currentBuild, "0") << info.dump();
        EXPECT_TRUE(bare.feedUrl.empty()) << info.dump();
        EXPECT_FALSE(bare.feedAuthorities) << info.dump();
    }
}

TEST_F(SoftwareUpdaterTest, AVerifiedUpdateReplacesTheTreeAndRelaunches) {
    serveFeed({item(archive)});
    serveArchive(archive);
    startCenter();
    EXPECT_TRUE(*center->automatic);
    std::vector<std::optional<double>> progress;
    auto watch = center->state.observe([&](const UpdateState& s) {
        if (auto d = s.get<S::Downloading>(); d && d->progress) progress.push_back(d->progress);
    });
    checkAndWait();
    ASSERT_TRUE(terminated) << (log.empty() ? "" : log.back().second);
    EXPECT_EQ(*center->state, UpdateState(S::Installing{"2.1"}));
    EXPECT_NE(test::readFile(AppTree::infoFile(installed)).find("\"105\""), std::string::npos);
    EXPECT_TRUE(aloneInItsFolder());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_NE(std::find(log.begin(), log.end(), std::pair<std::string, std::string>{"update", "install idle"}), log.end());
    const auto record = UpdatePolicy::PendingInstall::fromJson(asString(*defaults->data(UpdateCenter::pendingKey)));
    EXPECT_EQ(record, (UpdatePolicy::PendingInstall{"2.0", "100", "2.1", "105", "Faster"}));
    // The new app was started.
    for (int i = 0; i < 500 && test::readFile(mark).empty(); ++i) main.runFor(0.02);
    EXPECT_EQ(test::readFile(mark), "started 105\n");
}

TEST_F(SoftwareUpdaterTest, TheArchiveTakesItsNameOnlyOnceWholeAndOnTheDisk) {
    // Written under a temporary name and published only after it verified, so a crash mid-way or a
    // power loss before the unpack never leaves a part of it under the name that is unpacked.
    watching = std::make_shared<ArchiveWatchingTransport>(apps);
    serveFeed({item(archive)});
    serveArchive(archive);
    startCenter();
    checkAndWait();
    ASSERT_TRUE(terminated) << (log.empty() ? "" : log.back().second);
    EXPECT_GT(watching->filesWhileDownloading, 0);
    EXPECT_EQ(watching->finalNamesWhileDownloading, 0);
    EXPECT_TRUE(aloneInItsFolder());
}

TEST_F(SoftwareUpdaterTest, TheAutomaticSwitchShowsWhatIsStoredWhenTheDiskRefusesIt) {
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    defaults = full.defaults;
    serveFeed({});
    startCenter();
    ASSERT_TRUE(*center->automatic);
    ASSERT_TRUE(full.fill());
    center->setAutomatic(false);
    EXPECT_TRUE(*center->automatic) << "the switch shows a change the disk refused";
    EXPECT_FALSE(full.told.empty());
    full.disk.free();
    center->setAutomatic(false);
    EXPECT_FALSE(*center->automatic);
    EXPECT_EQ(full.defaults->boolValue(SoftwareUpdater::automaticChecksKey), false);
}

// The defaults in memory, with a count of the writes that reach them.
class CountedDefaults final : public DefaultsStore {
public:
    nlohmann::json load(const std::string& domain) override { return memory_.load(domain); }
    using DefaultsStore::write;
    SaveResult write(const std::string& domain, const DefaultsEdit& edit) override {
        ++writes;
        return memory_.write(domain, edit);
    }
    int writes = 0;

private:
    MemoryDefaultsStore memory_;
};

// The switch's two settings go in one write, so no refusal or crash between them can leave
// automatic checks and automatic downloads apart.
TEST_F(SoftwareUpdaterTest, TheAutomaticSwitchStoresBothOfItsSettingsInOneWrite) {
    auto counted = std::make_shared<CountedDefaults>();
    defaults = std::make_shared<UserDefaults>("app.tandril.settings", counted);
    serveFeed({});
    startCenter();
    for (const bool on : {false, true}) {
        const int before = counted->writes;
        center->setAutomatic(on);
        EXPECT_EQ(counted->writes - before, 1) << (on ? "turned on" : "turned off");
        EXPECT_EQ(defaults->boolValue(SoftwareUpdater::automaticChecksKey), on);
        EXPECT_EQ(defaults->boolValue(SoftwareUpdater::automaticDownloadsKey), on);
        EXPECT_EQ(*center->automatic, on);
    }
}

// The switch shows what the next launch reads; a build without an update feed shows it off and
// unavailable at every launch, whatever is stored.
TEST_F(SoftwareUpdaterTest, TheAutomaticSwitchShowsWhatTheNextLaunchReadsAndIsOffWithoutAFeed) {
    {
        SCOPED_TRACE("a build with an update feed");
        test::FullDiskDefaults full;
        TANDRIL_NEEDS_SMALL_DISK(full);
        defaults = full.defaults;
        serveFeed({});
        const auto relaunched = [&] {
            center.reset();
            startCenter();
            return *center->automatic;
        };
        for (const bool on : {false, true}) {
            SCOPED_TRACE(on ? "turned on" : "turned off");
            center.reset();
            startCenter();
            center->setAutomatic(!on);
            ASSERT_EQ(*center->automatic, !on);
            // Refused: the switch shows what is stored, the person is told, the next launch agrees.
            ASSERT_TRUE(full.fill());
            full.told.clear();
            center->setAutomatic(on);
            EXPECT_EQ(*center->automatic, !on);
            EXPECT_FALSE(full.told.empty());
            EXPECT_EQ(relaunched(), !on);
            // Stored: shown, and read so at the next launch.
            full.disk.free();
            center->setAutomatic(on);
            EXPECT_EQ(*center->automatic, on);
            EXPECT_EQ(relaunched(), on);
        }
        EXPECT_TRUE(center->updatesAvailable());
        center.reset();
    }
    SCOPED_TRACE("a build without one");
    withFeed = false;
    defaults = std::make_shared<UserDefaults>("dev.tandril.app", std::make_shared<MemoryDefaultsStore>());
    ASSERT_TRUE(defaults->set(SoftwareUpdater::automaticChecksKey, true));
    ASSERT_TRUE(defaults->set(SoftwareUpdater::automaticDownloadsKey, true));
    startCenter();
    EXPECT_FALSE(*center->automatic);
    EXPECT_FALSE(center->updatesAvailable());
    center.reset();
}

TEST_F(SoftwareUpdaterTest, AnUpdateWaitsWhileASessionRuns) {
    serveFeed({item(archive)});
    serveArchive(archive);
    startCenter();
    blocking = "Mirror";
    center->perform(UpdatePresentation::Action::checkForUpdates);
    ASSERT_TRUE(main.runUntil([&] { return center->state->is<S::ReadyToInstall>(); }, 60));
    EXPECT_EQ(*center->state, UpdateState(S::ReadyToInstall{"2.1", "Mirror"}));
    main.runFor(0.2);
    EXPECT_FALSE(terminated);
    EXPECT_TRUE(treeIsOld());
    blocking.reset();
    center->sessionsChanged();
    ASSERT_TRUE(main.runUntil([&] { return terminated; }, 30));
    EXPECT_NE(test::readFile(AppTree::infoFile(installed)).find("\"105\""), std::string::npos);
}

TEST_F(SoftwareUpdaterTest, ABackgroundCheckDownloadsAndInstallsOnItsOwn) {
    serveFeed({item(archive)});
    serveArchive(archive);
    startCenter(20, 0.05);
    ASSERT_TRUE(main.runUntil([&] { return terminated || center->state->is<S::Failed>(); }, 60));
    EXPECT_TRUE(terminated);
    EXPECT_NE(test::readFile(AppTree::infoFile(installed)).find("\"105\""), std::string::npos);
    EXPECT_NE(std::find(log.begin(), log.end(), std::pair<std::string, std::string>{"update", "install idle"}), log.end());
}

// Settings stored apart (an earlier build stored each in a write of its own, and the second was
// refused): checks on and downloads off. A background check runs and offers what it found, which
// waits for the person; the switch shows off, and turning it on stores both.
TEST_F(SoftwareUpdaterTest, StoredApartChecksRunAndTheDownloadWaitsForThePerson) {
    ASSERT_TRUE(defaults->set(SoftwareUpdater::automaticChecksKey, true));
    ASSERT_TRUE(defaults->set(SoftwareUpdater::automaticDownloadsKey, false));
    serveFeed({item(archive)});
    serveArchive(archive);
    startCenter(20, 0.05);
    ASSERT_TRUE(main.runUntil([&] { return terminated || center->state->is<S::Available>() || center->state->is<S::Failed>(); }, 60))
        << "no background check ran with checks on";
    EXPECT_TRUE(center->state->is<S::Available>()) << "the update was not offered: downloaded on its own with downloads off";
    for (const auto& request : server.received())
        EXPECT_EQ(request.path.find(".tar.gz"), std::string::npos) << "downloaded with downloads off: " << request.path;
    EXPECT_FALSE(*center->automatic) << "the switch shows on with downloads off";
    center->setAutomatic(true);
    EXPECT_EQ(defaults->boolValue(SoftwareUpdater::automaticDownloadsKey), true);
    EXPECT_TRUE(*center->automatic);
}

TEST_F(SoftwareUpdaterTest, AWaitingUpdateLeavesNothingBehindWhenTheAppEnds) {
    serveFeed({item(archive)});
    serveArchive(archive);
    startCenter();
    blocking = "Camera";
    center->perform(UpdatePresentation::Action::checkForUpdates);
    ASSERT_TRUE(main.runUntil([&] { return center->state->is<S::ReadyToInstall>(); }, 60));
    EXPECT_FALSE(aloneInItsFolder());  // the unpacked tree waits beside the app
    center.reset();
    EXPECT_TRUE(aloneInItsFolder());
    EXPECT_TRUE(treeIsOld());
}

// A downloaded, verified update that waits for a session installs when the app quits, through the
// same swap, and the app is not started again; the next launch of the new build says it was
// updated. When the install at quit fails, the installed app stays whole and the next launch says
// the update was not installed.
TEST_F(SoftwareUpdaterTest, AWaitingUpdateInstallsAtQuitAndAFailureIsSaidAtTheNextLaunch) {
    serveFeed({item(archive)});
    serveArchive(archive);
    for (const bool diskFails : {false, true}) {
        SCOPED_TRACE(diskFails ? "the disk cannot flush" : "the disk takes it");
        if (diskFails) {
            test::makeAppTree(installed, "100");
            defaults->remove(UpdateCenter::pendingKey);
        }
        startCenter();
        blocking = "Camera";
        center->perform(UpdatePresentation::Action::checkForUpdates);
        ASSERT_TRUE(main.runUntil([&] { return center->state->is<S::ReadyToInstall>(); }, 60));
        EXPECT_TRUE(treeIsOld());
        {
            std::optional<test::FailingFolderFlush> failing;
            if (diskFails) failing.emplace();
            center->quitting();
        }
        EXPECT_FALSE(terminated);
        EXPECT_TRUE(aloneInItsFolder());
        EXPECT_EQ(treeIsOld(), diskFails);
        main.runFor(0.3);
        EXPECT_TRUE(test::readFile(mark).empty()) << "the app was started again after the person quit";
        center.reset();

        // The next launch, of whichever build is now installed.
        const std::string build = diskFails ? "100" : "105";
        UpdateCenter::Services services{main, notifications, {}, {}, {}, {}};
        services.record = [this](const std::string& c, const std::string& m) { log.emplace_back(c, m); };
        auto next = UpdateCenter::make(defaults, {{"CFBundleShortVersionString", diskFails ? "2.0" : "2.1"}, {"CFBundleVersion", build}},
                                       services, {[] { return std::optional<std::string>(); }, {}});
        next->start();
        if (diskFails) {
            EXPECT_EQ(*next->state, UpdateState(S::Failed{"Couldn\u2019t install the update"}));
            EXPECT_NE(std::find(log.begin(), log.end(), std::pair<std::string, std::string>{"update", "install failed 100->105"}),
                      log.end());
        } else {
            EXPECT_EQ(*next->state, UpdateState(S::Installed{"2.0", "2.1"}));
        }
        EXPECT_FALSE(defaults->data(UpdateCenter::pendingKey));
    }
}

// Quitting while the feed or the archive is on its way ends the request at once, whatever the
// server does (nothing at all, or a byte at a time), and the engine leaves no staging folder.
TEST_F(SoftwareUpdaterTest, QuittingMidRequestEndsItAtOnceAndLeavesNothingBehind) {
    test::Reply silent;
    silent.stallBeforeHeaders = true;
    test::Reply trickling;
    trickling.body = std::string(4096, ' ');
    trickling.tricklePause = 0.2;
    struct Case {
        const char* name;
        bool download;
        test::Reply reply;
    };
    for (const auto& c : {Case{"silent feed", false, silent}, Case{"trickling feed", false, trickling},
                          Case{"silent archive", true, silent}, Case{"trickling archive", true, trickling}}) {
        SCOPED_TRACE(c.name);
        const char* path = c.download ? "/Tandril-105.tar.gz" : "/feed.json";
        const auto asked = server.count(path);
        if (c.download) {
            serveFeed({item(archive)});
            test::Reply reply = c.reply;
            reply.announcedLength = archive.size();
            server.route("GET", path, reply);
            startCenter(20, 0.05);  // the background check downloads on its own
        } else {
            server.route("GET", path, c.reply);
            startCenter();
            center->perform(UpdatePresentation::Action::checkForUpdates);
        }
        ASSERT_TRUE(main.runUntil([&] { return server.count(path) > asked; }, 30));
        if (c.download) {
            ASSERT_TRUE(main.runUntil([&] { return !aloneInItsFolder(); }, 30));
        }
        main.runFor(0.3);  // well into the request
        const auto before = std::chrono::steady_clock::now();
        center.reset();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - before;
        std::printf("quit during a %s: %.3f s\n", c.name, took.count());
        EXPECT_LT(took.count(), 1.0);
        EXPECT_TRUE(aloneInItsFolder());
        EXPECT_TRUE(treeIsOld());
    }
}

TEST_F(SoftwareUpdaterTest, NoNewerBuildIsUpToDate) {
    serveFeed({item(archive, "100"), item(archive, "99")});
    startCenter();
    checkAndWait();
    EXPECT_TRUE(center->state->is<S::UpToDate>());
    EXPECT_TRUE(center->lastChecked->has_value());
    EXPECT_EQ(server.count("/Tandril-105.tar.gz"), 0u);
}

// A build whose settings the engine cannot use (a feed that is not https, a key that is not an
// Ed25519 key, an app tree that is not there) asks the feed nothing, logs why, and the person who
// asks for a check is told updates are not available.
TEST_F(SoftwareUpdaterTest, ABuildTheEngineCannotUseSaysSoAtACheckAndAsksTheFeedNothing) {
    struct Case {
        const char* name;
        std::function<void(SoftwareUpdaterTest&, SoftwareUpdater::Configuration&)> change;
    };
    const std::vector<Case> cases = {
        {"a feed over plain http",
         [](SoftwareUpdaterTest& t, SoftwareUpdater::Configuration& c) {
             c.feedUrl = "http://127.0.0.1:" + std::to_string(t.server.port()) + "/feed.json";
         }},
        {"a key that is not base64", [](SoftwareUpdaterTest&, SoftwareUpdater::Configuration& c) { c.publicKeyBase64 = "not a key!"; }},
        {"a key one byte short",
         [](SoftwareUpdaterTest& t, SoftwareUpdater::Configuration& c) {
             const auto raw = t.key.publicKey().raw();
             c.publicKeyBase64 = toBase64(Bytes(raw.begin(), raw.end() - 1));
         }},
        {"no app tree", [](SoftwareUpdaterTest& t, SoftwareUpdater::Configuration& c) { c.appTree = t.work / "gone/Tandril.app"; }},
        {"an app tree that is a file",
         [](SoftwareUpdaterTest& t, SoftwareUpdater::Configuration& c) { c.appTree = AppTree::infoFile(t.installed); }},
    };
    serveFeed({item(archive)});
    serveArchive(archive);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        center.reset();
        log.clear();
        configure = [this, &c](SoftwareUpdater::Configuration& configuration) { c.change(*this, configuration); };
        startCenter(20, 0.05);
        EXPECT_NE(std::find(log.begin(), log.end(),
                            std::pair<std::string, std::string>{"update", "updater did not start dev.tandril.updater 5000"}),
                  log.end())
            << "the engine started; last line logged: " << (log.empty() ? "none" : log.back().second);
        center->perform(UpdatePresentation::Action::checkForUpdates);
        EXPECT_EQ(center->presentation().line, "Updates aren\u2019t available in this build.");
        // A mark queued for when the first background check falls due runs after that check would.
        bool due = false;
        const auto mark = main.after(0.05, [&] { due = true; });
        ASSERT_TRUE(main.runUntil([&] { return due; }, 10));
        EXPECT_EQ(server.count("/feed.json"), 0u);
    }
    // The same build with its own settings checks.
    center.reset();
    configure = nullptr;
    startCenter();
    checkAndWait();
    EXPECT_TRUE(terminated) << (log.empty() ? "" : log.back().second);
}

// Notes at an address of their own take the place of the feed's once they come, read as the
// type they are served as; notes that cannot be fetched leave the feed's.
TEST_F(SoftwareUpdaterTest, ReleaseNotesAtTheirOwnAddressAreReadAsTheTypeTheyAreServedAs) {
    const auto served = [](int status, const std::string& type, const std::string& body) {
        test::Reply reply;
        reply.status = status;
        reply.contentType = type;
        reply.body = body;
        return reply;
    };
    struct Case {
        const char* name;
        test::Reply reply;
        std::string notes;
    };
    const std::vector<Case> cases = {
        {"plain text with a parameter", served(200, "text/plain; charset=utf-8", "Fixes <b> & &amp;"), "Fixes <b> & &amp;"},
        {"plain text, a space before its parameter", served(200, "text/plain ;charset=utf-8", "x <b> y"), "x <b> y"},
        {"html", served(200, "text/html; charset=utf-8", "<p>Fixes <b>bold</b> &amp; more</p>"), "Fixes bold & more"},
        {"not found", served(404, "text/plain", "Gone"), "Faster"},
        {"a server error", served(500, "text/plain", "Oops"), "Faster"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        center.reset();
        terminated = false;
        test::makeAppTree(installed, "100");
        auto entry = item(archive);
        entry["releaseNotesURL"] = server.url("/notes");
        serveFeed({entry});
        serveArchive(archive);
        server.route("GET", "/notes", c.reply);
        startCenter();
        center->setAutomatic(false);  // the update waits for the person
        center->perform(UpdatePresentation::Action::checkForUpdates);
        ASSERT_TRUE(main.runUntil([&] { return center->state->is<S::Available>() || settled(); }, 60));
        ASSERT_TRUE(center->state->is<S::Available>()) << (log.empty() ? "" : log.back().second);
        // The download is queued behind the notes, so they have been read once it is installed.
        center->perform(UpdatePresentation::Action::updateNow);
        ASSERT_TRUE(main.runUntil([&] { return settled(); }, 60));
        ASSERT_TRUE(terminated) << (log.empty() ? "" : log.back().second);
        EXPECT_EQ(*center->notes, c.notes);
    }
}

// An update that only informs has nothing to download: the page says up to date, and the engine
// is free to check again.
TEST_F(SoftwareUpdaterTest, AnUpdateThatOnlyInformsDownloadsNothingAndTheNextCheckRuns) {
    serveFeed({{{"version", "105"}, {"displayVersion", "2.1"}, {"informationOnly", true}}});
    startCenter();
    checkAndWait();
    EXPECT_TRUE(center->state->is<S::UpToDate>());
    EXPECT_EQ(server.count("/Tandril-105.tar.gz"), 0u);
    center->perform(UpdatePresentation::Action::checkForUpdates);
    EXPECT_TRUE(main.runUntil([&] { return server.count("/feed.json") == 2; }, 10)) << "the second check never asked the feed";
    EXPECT_TRUE(main.runUntil([&] { return center->state->is<S::UpToDate>(); }, 30));
    EXPECT_FALSE(terminated);
    EXPECT_TRUE(treeIsOld());
}

struct Refusal {
    const char* name;
    std::function<void(SoftwareUpdaterTest&)> arrange;
    std::string message;
    long long code;
};

class SoftwareUpdaterRefusalTest : public SoftwareUpdaterTest, public ::testing::WithParamInterface<int> {};

const std::string verify = "Couldn\u2019t verify the update";
const std::string download = "Couldn\u2019t download the update";
const std::string check = "Couldn\u2019t check for updates";

std::vector<Refusal> refusals() {
    return {
        {"bad hash",
         [](SoftwareUpdaterTest& t) {
             auto entry = t.item(t.archive);
             entry["sha256"] = std::string(64, 'a');
             t.serveFeed({entry});
             t.serveArchive(t.archive);
         },
         verify, 3000},
        {"bad signature",
         [](SoftwareUpdaterTest& t) {
             auto entry = t.item(t.archive);
             const auto other = crypto::Ed25519SigningKey::generate();
             entry["signature"] = toBase64(other.signature(
                 asBytes(UpdateFeed::signedMessage("105", toHex(crypto::sha256(asBytes(t.archive)))))));
             t.serveFeed({entry});
             t.serveArchive(t.archive);
         },
         verify, 3001},
        {"downgrade inside a newer label",
         [](SoftwareUpdaterTest& t) {
             test::makeAppTree(t.work / "old", "90");
             const auto old = test::archiveOf(t.work / "old", t.work / "old.tar.gz");
             t.serveFeed({t.item(old)});  // signed, but the archive holds build 90
             t.serveArchive(old);
         },
         verify, 3002},
        {"truncated download",
         [](SoftwareUpdaterTest& t) {
             t.serveFeed({t.item(t.archive)});
             test::Reply reply;
             reply.body = t.archive.substr(0, t.archive.size() / 2);
             reply.announcedLength = t.archive.size();
             t.server.route("GET", "/Tandril-105.tar.gz", reply);
         },
         download, 2000},
        {"archive larger than announced",
         [](SoftwareUpdaterTest& t) {
             auto entry = t.item(t.archive);
             entry["length"] = t.archive.size() - 10;
             t.serveFeed({entry});
             t.serveArchive(t.archive);
         },
         download, 2001},
        {"stalled download",
         [](SoftwareUpdaterTest& t) {
             t.serveFeed({t.item(t.archive)});
             test::Reply reply;
             reply.body = t.archive.substr(0, 10);
             reply.announcedLength = t.archive.size();
             reply.stallAfterBody = true;
             t.server.route("GET", "/Tandril-105.tar.gz", reply);
         },
         download, 2000},
        {"malformed feed",
         [](SoftwareUpdaterTest& t) {
             test::Reply reply;
             reply.body = R"({"items":[{"version":"105","displayVersion":"2.1","url":"https://x/y"}]})";
             t.server.route("GET", "/feed.json", reply);
         },
         check, 1004},
        {"enormous feed",
         [](SoftwareUpdaterTest& t) {
             test::Reply reply;
             reply.body = std::string(2 * 1024 * 1024, ' ');
             t.server.route("GET", "/feed.json", reply);
         },
         check, 1004},
        {"feed redirected to plain http",
         [](SoftwareUpdaterTest& t) {
             t.server.route("GET", "/feed.json",
                            test::Reply::redirect("http://127.0.0.1:" + std::to_string(t.server.port()) + "/f"));
         },
         check, 1002},
        {"feed answered 500",
         [](SoftwareUpdaterTest& t) { t.server.route("GET", "/feed.json", test::Reply::withStatus(500)); }, check, 1000},
        {"archive not found",
         [](SoftwareUpdaterTest& t) { t.serveFeed({t.item(t.archive)}); },  // no route: 404
         download, 2000},
        {"archive smaller than the feed says",
         [](SoftwareUpdaterTest& t) {
             auto entry = t.item(t.archive);
             entry["length"] = t.archive.size() + 10;
             t.serveFeed({entry});
             t.serveArchive(t.archive);
         },
         download, 2001},
        {"archive over plain http",
         [](SoftwareUpdaterTest& t) {
             auto entry = t.item(t.archive);
             entry["url"] = "http://127.0.0.1/Tandril-105.tar.gz";
             t.serveFeed({entry});
         },
         check, 1004},
    };
}

TEST_P(SoftwareUpdaterRefusalTest, IsRefusedWithTheInstalledTreeUntouched) {
    const auto refusal = refusals()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(refusal.name);
    refusal.arrange(*this);
    startCenter(1.5);
    checkAndWait();
    ASSERT_TRUE(center->state->is<S::Failed>());
    EXPECT_EQ(center->state->get<S::Failed>()->message, refusal.message);
    EXPECT_FALSE(terminated);
    EXPECT_TRUE(treeIsOld());
    EXPECT_TRUE(aloneInItsFolder());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::pair<std::string, std::string>{"update", "error dev.tandril.updater " +
                                                                          std::to_string(refusal.code)}),
              log.end())
        << "no error " << refusal.code << " logged; last line: " << (log.empty() ? "none" : log.back().second);
    EXPECT_FALSE(defaults->contains(UpdateCenter::pendingKey));
    EXPECT_TRUE(test::readFile(mark).empty());
}

INSTANTIATE_TEST_SUITE_P(Refusals, SoftwareUpdaterRefusalTest, ::testing::Range(0, static_cast<int>(refusals().size())));

// A disk that fills under the download is a failure to install, not to download: nothing is wrong
// with the update, and the installed tree stays as it was.
TEST_F(SoftwareUpdaterTest, ADownloadTheDiskCannotHoldIsAnInstallFailure) {
    test::SmallDisk disk(apps, 1 << 20);
    if (!disk.mounted()) TANDRIL_NEEDS_FACILITY(disk.whyNot());
    test::makeAppTree(installed, "100");
    serveFeed({item(archive)});
    serveArchive(archive);
    ASSERT_TRUE(disk.fill());
    startCenter(1.5);
    checkAndWait();
    ASSERT_TRUE(center->state->is<S::Failed>());
    EXPECT_EQ(center->state->get<S::Failed>()->message, "Couldn\u2019t install the update");
    EXPECT_NE(std::find(log.begin(), log.end(), std::pair<std::string, std::string>{"update", "error dev.tandril.updater 4000"}),
              log.end())
        << "last line: " << (log.empty() ? "none" : log.back().second);
    EXPECT_FALSE(terminated);
    EXPECT_TRUE(treeIsOld());
    disk.free();
    EXPECT_TRUE(aloneInItsFolder());
}

// A feed may list as many items as the reader allows, not one more.
TEST_F(SoftwareUpdaterTest, AFeedListsAtMostItsAllowedItems) {
    for (const std::size_t count : {UpdateFeed::maxItems, UpdateFeed::maxItems + 1}) {
        SCOPED_TRACE(count);
        nlohmann::json items = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) items.push_back(item(archive, std::to_string(101 + i)));
        std::string why;
        const auto feed = UpdateFeed::parse(nlohmann::json{{"items", items}}.dump(), &why);
        if (count == UpdateFeed::maxItems) {
            ASSERT_TRUE(feed) << why;
            EXPECT_EQ(feed->items.size(), count);
        } else {
            EXPECT_FALSE(feed);
            EXPECT_EQ(why, "feed has too many items");
        }
    }
}

TEST(UpdateFeedTest, BuildsCompareAsNumbers) {
    EXPECT_EQ(compareBuilds("105", "99"), 1);
    EXPECT_EQ(compareBuilds("2.10", "2.9"), 1);
    EXPECT_EQ(compareBuilds("2.0", "2"), 0);
    EXPECT_EQ(compareBuilds("1.2", "1.2.1"), -1);
    for (const char* bad : {"", "1..2", "1.", "v2", "-1", "1 2"}) EXPECT_EQ(compareBuilds(bad, "1"), std::nullopt) << bad;
}

TEST(Ed25519Test, VerifiesTheStandardVectorAndRejectsChanges) {
    // RFC 8032, test 2: one message byte.
    Bytes seed, publicKey, signature;
    ASSERT_TRUE(fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb", seed));
    ASSERT_TRUE(fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", publicKey));
    ASSERT_TRUE(fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
                        "387b2eaeb4302aeeb00d291612bb0c00",
                        signature));
    const Bytes message{0x72};
    const auto key = crypto::Ed25519SigningKey::fromSeed(seed);
    ASSERT_TRUE(key);
    const auto derived = key->publicKey().raw();
    EXPECT_EQ(Bytes(derived.begin(), derived.end()), publicKey);
    EXPECT_EQ(key->signature(message), signature);
    const auto verifier = crypto::Ed25519PublicKey::fromRaw(publicKey);
    ASSERT_TRUE(verifier);
    EXPECT_TRUE(verifier->isValidSignature(signature, message));
    EXPECT_FALSE(verifier->isValidSignature(signature, Bytes{0x73}));
    auto flipped = signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(verifier->isValidSignature(flipped, message));
    EXPECT_FALSE(verifier->isValidSignature(Bytes(63), message));
    EXPECT_FALSE(crypto::Ed25519PublicKey::fromRaw(Bytes(31)));
}

}  // namespace software_updater_test
}  // namespace tandril
