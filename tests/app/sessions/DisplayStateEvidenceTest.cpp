#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/sessions/DisplayStateEvidence.h"
#include "platform/dispatch/Clock.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace tandril {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSession = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427";
const std::string kDisplay = "37D8832A-2D66-02CA-B9F7-8F30A301B230";

using test::readFile;

json keeperSnapshot() {
    return json::parse(readFile(fs::path(TANDRIL_SOURCE_DIR) / "tests/app/sessions/fixtures/keeper-available.json"));
}

std::string stateLine(const std::string& phase, const json& snapshot = keeperSnapshot()) {
    return "QVDISPLAYSTATE " + json{{"phase", phase}, {"snapshot", snapshot}, {"comparisonToBaseline", {{"x", 1}}}}.dump();
}

class DisplayStateEvidenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test::makeTempFolder("tandril-evidence");
        folder_ = root_ / "Diagnostics";
        helpers_ = root_ / "Helpers";
        fs::create_directories(helpers_);
    }
    void TearDown() override {
        // A recorder's worker may still be replacing its record as the test ends, so a file can go
        // between being listed and being removed: try again until the folder is gone.
        std::error_code failed;
        EXPECT_TRUE(test::waitUntil([&] {
            fs::remove_all(root_, failed);
            return !failed;
        }, 5)) << failed.message();
    }

    std::shared_ptr<DisplayStateEvidence> recorder(DisplayStateEvidence::SampleRunner run = nullptr,
                                                   const std::string& id = kSession) {
        return DisplayStateEvidence::create(id, helpers_, folder_, std::move(run));
    }
    json document(const DisplayStateEvidence& r) { return json::parse(readFile(r.file())); }
    json waitForComplete(const DisplayStateEvidence& r) {
        std::string text;
        if (test::waitUntil([&] {
                text = readFile(r.file());
                return text.find("\"postExitSample\":\"complete\"") != std::string::npos;
            }))
            return json::parse(text);
        ADD_FAILURE() << "no post-exit record";
        return json();
    }
    void writeSampler(const std::string& script) {
        const auto path = helpers_ / "display-keeper";
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        ::chmod(path.c_str(), 0755);
    }

    fs::path root_, folder_, helpers_;
};

TEST_F(DisplayStateEvidenceTest, LinesSplitAnywhereMakeTheSameRecords) {
    const auto line = stateLine("before-virtual-display-creation") + "\n";
    auto whole = recorder(nullptr, "00000000-0000-4000-8000-000000000001");
    whole->receiveOutput(line);
    const auto expected = document(*whole)["records"];
    ASSERT_EQ(expected.size(), 1u);
    for (std::size_t cut : {std::size_t(1), std::size_t(7), std::size_t(14), std::size_t(15), std::size_t(16), line.size() - 1}) {
        auto split = recorder();
        split->receiveOutput(line.substr(0, cut));
        split->receiveOutput(line.substr(cut));
        EXPECT_EQ(document(*split)["records"], expected) << cut;
        fs::remove(split->file());
    }
    const auto& record = expected[0];
    EXPECT_EQ(record["source"], "extend-helper");
    EXPECT_EQ(record["comparisonToBaseline"]["status"], "partially-observed");  // the baseline against itself
    EXPECT_EQ(record["snapshot"]["scope"], "Online displays excluding Tandril vendor; other virtual displays may be included");
}

TEST_F(DisplayStateEvidenceTest, ForeignMalformedAndOversizedLinesAreDropped) {
    auto r = recorder();
    std::string junk = "QVDISPLAYSTATE" + stateLine("after-capture-start").substr(14) + "\n";  // missing blank
    junk[14] = 'X';
    r->receiveOutput(junk);
    r->receiveOutput("QVEXTEND alive " + stateLine("after-capture-start") + "\n");
    r->receiveOutput("QVDISPLAYSTATE {not json\nQVDISPLAYSTATE [1]\nQVDISPLAYSTATE {\"phase\":\"before-capture-start\"}\n");
    r->receiveOutput(stateLine("capture-start-failed-retained") + "\n");
    r->receiveOutput("QVDISPLAYSTATE \xff\xfe\n");
    r->receiveOutput(stateLine("after-capture-start"));  // unfinished when the output closes
    r->helperOutputDidClose();
    EXPECT_FALSE(fs::exists(r->file()));

    // 131072 bytes before the newline are parsed; one more byte drops the line.
    auto base = stateLine("before-capture-start");
    const auto exact = base.substr(0, base.size() - 1) + std::string(131072 - base.size(), ' ') + "}";
    ASSERT_EQ(exact.size(), 131072u);
    auto sized = recorder();
    sized->receiveOutput(exact + " \n" + exact + "\n");
    const auto records = document(*sized)["records"];
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].contains("comparisonToBaseline"));  // no baseline yet
    EXPECT_EQ(document(*sized)["omittedRecords"], 0);
}

TEST_F(DisplayStateEvidenceTest, BaselineAndTheRecordLimit) {
    auto r = recorder();
    r->receive(stateLine("after-virtual-display-creation"));
    r->receive(stateLine("before-virtual-display-creation"));
    auto moved = keeperSnapshot();
    moved["displays"][kDisplay]["origin"]["value"]["x"] = 100;
    r->receive(stateLine("before-virtual-display-creation", moved));  // does not replace the baseline
    auto doc = document(*r);
    EXPECT_FALSE(doc["records"][0].contains("comparisonToBaseline"));
    EXPECT_TRUE(doc["records"][1].contains("comparisonToBaseline"));
    EXPECT_EQ(doc["records"][2]["comparisonToBaseline"]["displays"][kDisplay]["origin"], "changed");
    EXPECT_EQ(doc["postExitSample"], "not-requested");

    for (int i = 3; i < 32; ++i) r->receive(stateLine("after-capture-start"));
    EXPECT_EQ(document(*r)["records"].size(), 32u);
    r->receive(stateLine("after-capture-start"));
    doc = document(*r);
    EXPECT_EQ(doc["omittedRecords"], 0);  // not written until the next write
    r->helperDidExit();
    doc = document(*r);
    EXPECT_EQ(doc["omittedRecords"], 1);
    EXPECT_EQ(doc["helperExitObserved"], true);
    EXPECT_EQ(doc["postExitSample"], "pending");
    doc = waitForComplete(*r);
    EXPECT_EQ(doc["records"].size(), 33u);
    const auto& last = doc["records"][32];
    EXPECT_EQ(last["phase"], "after-helper-process-exit");
    EXPECT_EQ(last["snapshot"], (json{{"schema", 1}, {"status", "unavailable"}, {"displays", json::object()},
                                      {"reasonCode", "sampler-missing"}}));
    EXPECT_EQ(last["comparisonToBaseline"]["status"], "unobserved");
    EXPECT_FALSE(last["comparisonToBaseline"].contains("reasonCode"));

    struct stat info {};
    ASSERT_EQ(::stat(r->file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(r->writeFailed());
}

TEST_F(DisplayStateEvidenceTest, FileFormat) {
    auto r = recorder();
    auto snapshot = keeperSnapshot();
    r->receive(stateLine("before-virtual-display-creation", snapshot));
    const auto text = readFile(r->file());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.rfind("{\"helperExitObserved\":false,\"omittedRecords\":0,\"postExitSample\":\"not-requested\",\"records\":[", 0), 0u);
    EXPECT_NE(text.find("\"logicalWidth\":1440,"), std::string::npos);  // integers without a fraction
    EXPECT_EQ(r->publicationEvidenceFile(), folder_ / ("physical-display-" + kSession + ".publication.json"));
}

TEST_F(DisplayStateEvidenceTest, SessionIdentifiersNameTheFile) {
    EXPECT_EQ(recorder(nullptr, "1b4e28ba-2fa1-41d2-883f-0016d3cca427")->file().filename(),
              "physical-display-" + kSession + ".json");
    const auto fresh = recorder(nullptr, "session-7")->file().filename().string();
    EXPECT_TRUE(fresh.starts_with("physical-display-"));
    EXPECT_NE(fresh, "physical-display-session-7.json");
    EXPECT_EQ(fresh.size(), std::string("physical-display-").size() + 36 + 5);

    // The standard folder lives in the user's data folder.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    auto standard = DisplayStateEvidence::create(kSession, helpers_, std::nullopt, nullptr);
    EXPECT_EQ(standard->file(), root_ / "data" / "Corvane" / "Diagnostics" / ("physical-display-" + kSession + ".json"));
}

TEST_F(DisplayStateEvidenceTest, PostExitSamplerOutcomes) {
    const auto snapshot = readFile(fs::path(TANDRIL_SOURCE_DIR) / "tests/app/sessions/fixtures/keeper-available.json");
    const auto partial = readFile(fs::path(TANDRIL_SOURCE_DIR) / "tests/app/sessions/fixtures/keeper-partial.json");
    struct Case {
        DisplayStateEvidence::Sample sample;
        std::string status, reasonCode;
    };
    const Case cases[] = {
        {{snapshot, 0, std::nullopt}, "available", ""},
        {{snapshot, 3, std::nullopt}, "unavailable", "sampler-unavailable"},
        {{partial, 3, std::nullopt}, "partial", ""},
        {{snapshot, 1, std::nullopt}, "unavailable", "invalid-sampler-output"},
        {{snapshot, 2, std::nullopt}, "unavailable", "invalid-sampler-output"},
        {{snapshot, std::nullopt, std::nullopt}, "unavailable", "invalid-sampler-output"},
        {{"[1,2]", 0, std::nullopt}, "unavailable", "invalid-sampler-output"},
        {{"", std::nullopt, "sampler-timeout"}, "unavailable", "sampler-timeout"},
    };
    int n = 0;
    for (const auto& c : cases) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
        auto r = recorder([sample = c.sample](const fs::path&) { return sample; }, id);
        r->receive(stateLine("before-virtual-display-creation"));
        r->helperOutputDidClose();
        r->helperDidExit();
        const auto doc = waitForComplete(*r);
        const auto& last = doc["records"].back();
        EXPECT_EQ(last["snapshot"]["status"], c.status) << n;
        EXPECT_EQ(last["snapshot"].value("reasonCode", ""), c.reasonCode) << n;
        EXPECT_EQ(last["observation"], "Sampled after process exit; OS display removal may still be pending");
        EXPECT_TRUE(last["comparisonToBaseline"].contains("status"));
    }

    auto noBaseline = recorder([&](const fs::path&) { return DisplayStateEvidence::Sample{snapshot, 0, std::nullopt}; },
                               "00000000-0000-4000-8000-0000000000FF");
    noBaseline->helperDidExit();
    noBaseline->helperDidExit();  // one post-exit task only
    const auto doc = waitForComplete(*noBaseline);
    EXPECT_EQ(doc["records"].size(), 1u);
    EXPECT_EQ(doc["records"][0]["comparisonToBaseline"], (json{{"status", "unobserved"}, {"reasonCode", "baseline-unavailable"}}));
}

// What a process at its exit knows of a post-exit sample still running. The handlers are plain
// functions, so their state is too.
struct ExitWatch {
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool exiting = false;
    static inline fs::path record;
    static inline fs::path root;

    // Runs first: the sample goes on only once the process is on its way out.
    static void exitBegins() {
        std::lock_guard guard(lock);
        exiting = true;
        changed.notify_all();
    }
    // Runs after every handler registered later (the exit wait among them): the sample's record
    // must be written by then.
    static void exitEnds() {
        const bool complete = readFile(record).find("\"postExitSample\":\"complete\"") != std::string::npos;
        std::error_code ec;
        fs::remove_all(root, ec);
        std::_Exit(complete ? 0 : 1);
    }
};

// The app quitting while a session's post-exit sample runs: the sample finishes and writes its
// record before the exit handlers tear down what it uses (the random generator of the temporary
// file's name among them), instead of running on into them or being cut off.
TEST_F(DisplayStateEvidenceTest, ExitWaitsForARunningPostExitSample) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto r = recorder([](const fs::path&) {
                std::unique_lock guard(ExitWatch::lock);
                ExitWatch::changed.wait(guard, [] { return ExitWatch::exiting; });
                return DisplayStateEvidence::Sample{"", std::nullopt, "sampler-missing"};
            });
            ExitWatch::record = r->file();
            ExitWatch::root = root_;
            std::atexit(ExitWatch::exitEnds);
            r->helperOutputDidClose();
            r->helperDidExit();
            r.reset();  // its session is gone: the sample alone holds the recorder
            std::atexit(ExitWatch::exitBegins);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DisplayStateEvidenceTest, RunningTheSampler) {
    const auto sampler = helpers_ / "display-keeper";
    EXPECT_EQ(DisplayStateEvidence::sample(sampler).failure, "sampler-missing");

    writeSampler("[ \"$1\" = --edr ] || exit 9; echo '{\"schema\":1}'; echo noise >&2; exit 3");
    auto ok = DisplayStateEvidence::sample(sampler);
    EXPECT_EQ(ok.failure, std::nullopt);
    EXPECT_EQ(ok.exitCode, 3);
    EXPECT_EQ(ok.output, "{\"schema\":1}\n");

    writeSampler("head -c 131072 /dev/zero | tr '\\0' x");
    auto exact = DisplayStateEvidence::sample(sampler);
    EXPECT_EQ(exact.failure, std::nullopt);
    EXPECT_EQ(exact.output.size(), 131072u);

    writeSampler("head -c 131073 /dev/zero | tr '\\0' x; sleep 5");
    auto over = DisplayStateEvidence::sample(sampler);
    EXPECT_EQ(over.failure, "sampler-output-limit");
    EXPECT_TRUE(over.output.empty());

    // A signal is a signal, never an exit code (SIGQUIT is 3, the "unavailable" exit).
    writeSampler("echo '{\"schema\":1}'; kill -QUIT $$");
    auto quit = DisplayStateEvidence::sample(sampler);
    EXPECT_EQ(quit.exitCode, std::nullopt);
    EXPECT_EQ(quit.signal, SIGQUIT);

    // The sampler starts with no blocked or ignored signals, whatever this thread has.
    {
        sigset_t blocked, saved;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGUSR2, &ignore, &previous);
        writeSampler("exec grep -E '^Sig(Blk|Ign):' /proc/self/status");
        auto masks = DisplayStateEvidence::sample(sampler);
        ::sigaction(SIGUSR2, &previous, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        // Each line is a hex mask, bit n-1 for signal n; the C library keeps its own signals past 31.
        std::istringstream lines(masks.output);
        for (const char* name : {"SigBlk:", "SigIgn:"}) {
            std::string label, hex;
            lines >> label >> hex;
            EXPECT_EQ(label, name);
            EXPECT_EQ(std::stoull(hex, nullptr, 16) & 0x7FFFFFFFull, 0u) << name << " " << hex;
        }
    }

    writeSampler("exec sleep 5");
    const double began = uptimeNow();
    auto slow = DisplayStateEvidence::sample(sampler, 0);
    EXPECT_EQ(slow.failure, "sampler-timeout");
    EXPECT_LT(uptimeNow() - began, 1.0);
    EXPECT_EQ(DisplayStateEvidence::clampedTimeout(0), 0.05);
    EXPECT_EQ(DisplayStateEvidence::clampedTimeout(10), 5.0);
    EXPECT_EQ(DisplayStateEvidence::clampedTimeout(2), 2.0);

    // The real sampler run feeds the post-exit record.
    writeSampler("cat '" + (fs::path(TANDRIL_SOURCE_DIR) / "tests/app/sessions/fixtures/keeper-available.json").string() + "'");
    auto r = recorder();
    r->receive(stateLine("before-virtual-display-creation"));
    r->helperOutputDidClose();
    r->helperDidExit();
    const auto doc = waitForComplete(*r);
    EXPECT_EQ(doc["records"][1]["snapshot"]["status"], "available");
    EXPECT_EQ(doc["records"][1]["comparisonToBaseline"]["status"], "partially-observed");
}

TEST_F(DisplayStateEvidenceTest, PruningKeepsTheNewestEight) {
    fs::create_directories(folder_);
    auto touch = [&](const std::string& name, int age) {
        const auto path = folder_ / name;
        std::ofstream(path) << "{}";
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(age));
    };
    std::vector<std::string> ids;
    for (int i = 1; i <= 8; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        ids.push_back(id);
        touch("physical-display-" + ids.back() + ".json", i);
        touch("physical-display-" + ids.back() + ".publication.json", i);
    }
    touch("physical-display-not-a-uuid.json", 100);
    touch(".publication-00000001-00000002.tmp", 100);
    touch("physical-display-AAAAAAAA-0000-4000-8000-000000000000.publication.json", 50);  // no evidence file
    auto r = recorder();
    r->receive(stateLine("after-capture-start"));
    EXPECT_FALSE(r->writeFailed());
    EXPECT_TRUE(fs::exists(r->file()));
    EXPECT_FALSE(fs::exists(folder_ / ("physical-display-" + ids[7] + ".json")));  // the oldest
    EXPECT_FALSE(fs::exists(folder_ / ("physical-display-" + ids[7] + ".publication.json")));
    EXPECT_TRUE(fs::exists(folder_ / ("physical-display-" + ids[6] + ".json")));
    // Publication files: 7 left with evidence plus the orphan make 8, all kept.
    EXPECT_TRUE(fs::exists(folder_ / "physical-display-AAAAAAAA-0000-4000-8000-000000000000.publication.json"));
    touch("physical-display-BBBBBBBB-0000-4000-8000-000000000000.publication.json", 60);
    r->receive(stateLine("after-capture-start"));
    EXPECT_FALSE(fs::exists(folder_ / "physical-display-BBBBBBBB-0000-4000-8000-000000000000.publication.json"));
    EXPECT_TRUE(fs::exists(folder_ / "physical-display-not-a-uuid.json"));
    EXPECT_TRUE(fs::exists(folder_ / ".publication-00000001-00000002.tmp"));
}

// 32 fully observed displays make records of about 35 KB: 33 of them pass 1 MiB.
json largeSnapshot(int variant) {
    auto snapshot = keeperSnapshot();
    const auto display = snapshot["displays"].begin().value();
    snapshot["displays"] = json::object();
    char key[37];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(key, sizeof key, "00000000-0000-4000-8000-%012d", i);
        auto d = display;
        d["edrHeadroom"] = {{"status", "available"}, {"value", 1 + variant}};
        d["mirror"]["value"]["targetUUID"] = key;
        snapshot["displays"][key] = d;
    }
    return snapshot;
}

TEST_F(DisplayStateEvidenceTest, OversizedDocumentsLoseTheSecondOldestRecords) {
    auto r = recorder([](const fs::path&) { return DisplayStateEvidence::Sample{"", std::nullopt, "sampler-missing"}; });
    r->receive(stateLine("before-virtual-display-creation", largeSnapshot(0)));
    const auto middle = stateLine("after-capture-start", largeSnapshot(1));
    for (int i = 1; i < 31; ++i) r->receive(middle);
    r->receive(stateLine("after-capture-start", largeSnapshot(31)));
    r->helperOutputDidClose();
    r->helperDidExit();
    const auto doc = waitForComplete(*r);
    EXPECT_FALSE(r->writeFailed());
    EXPECT_LE(fs::file_size(r->file()), DisplayStateEvidence::maximumReceiptBytes);
    const int omitted = doc["omittedRecords"];
    EXPECT_GT(omitted, 0);
    EXPECT_EQ(doc["records"].size() + static_cast<std::size_t>(omitted), 33u);
    EXPECT_EQ(doc["records"].front()["phase"], "before-virtual-display-creation");
    EXPECT_EQ(doc["records"].back()["source"], "post-exit-sampler");
    // The survivors after the baseline are the newest helper records.
    EXPECT_EQ(doc["records"][doc["records"].size() - 2]["snapshot"]["displays"].begin().value()["edrHeadroom"]["value"], 32);
}

TEST_F(DisplayStateEvidenceTest, AnUnwritableFolderSetsWriteFailed) {
    std::ofstream(root_ / "blocker") << "x";
    auto r = DisplayStateEvidence::create(kSession, helpers_, root_ / "blocker" / "Diagnostics", nullptr);
    r->receive(stateLine("after-capture-start"));
    EXPECT_TRUE(r->writeFailed());
}

}  // namespace
}  // namespace tandril
