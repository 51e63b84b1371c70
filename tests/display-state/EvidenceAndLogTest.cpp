#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Fixtures.h"
#include "display-state/DisplayStateLog.h"
#include "display-state/PhysicalDisplaySnapshot.h"
#include "display-state/PublicationEvidence.h"
#include "support/TempHome.h"

namespace tandril::displaystate {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

json plan() {
    return {{"version", 1},
            {"requestVersion", 5},
            {"zoomPercent", 100},
            {"scaleFactor", 2},
            {"hiDPI", true},
            {"maxPixelsWide", 2400},
            {"maxPixelsHigh", 1080},
            {"envelopePixels", 2592000},
            {"initialModes", {{{"logicalWidth", 1200}, {"logicalHeight", 540}, {"pixelWidth", 2400}, {"pixelHeight", 1080}, {"fps", 60}}}},
            {"futureGeometries", json::array()}};
}

json geometry() {
    return {{"screen", 0}, {"rotation", 0}, {"pixelWidth", 2400}, {"pixelHeight", 1080}, {"logicalWidth", 1200}, {"logicalHeight", 540}};
}

class Evidence : public ::testing::Test {
protected:
    fs::path folder = tandril::test::makeTempFolder("tandril-evidence");
    fs::path file = folder / "nested" / "evidence.json";
    ~Evidence() override { fs::remove_all(folder); }
    json read() const { return json::parse(tandril::test::readFile(file)); }
    std::size_t entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++n;
        return n;
    }
};

TEST_F(Evidence, RefusesInvalidPlans) {
    auto with = [](std::function<void(json&)> edit) {
        json p = plan();
        edit(p);
        return p;
    };
    json nine = json::array();
    for (int i = 0; i < 9; ++i) nine.push_back(geometry());
    const json cases[] = {
        with([](json& p) { p["extra"] = 1; }),
        with([](json& p) { p["hiDPI"] = 1; }),
        with([](json& p) { p["version"] = 2; }),
        with([](json& p) { p["scaleFactor"] = 1.5; }),
        with([](json& p) { p["maxPixelsWide"] = -1; }),
        with([](json& p) { p["maxPixelsWide"] = 16777217; }),
        with([](json& p) { p["requestVersion"] = true; }),
        with([](json& p) { p["initialModes"].push_back(p["initialModes"][0]); }),
        with([&](json& p) { p["futureGeometries"] = nine; }),
        with([](json& p) { p["initialModes"][0].erase("fps"); }),
        with([](json& p) { p["futureGeometries"] = {{{"screen", 0}}}; }),
    };
    for (const auto& bad : cases) {
        PublicationEvidence::Error error;
        EXPECT_FALSE(PublicationEvidence::create(file, bad, &error)) << bad.dump();
        EXPECT_EQ(error.code, PublicationEvidence::invalidInput) << bad.dump();
    }
    PublicationEvidence::Error error;
    EXPECT_FALSE(PublicationEvidence::create("relative/evidence.json", plan(), &error));
    EXPECT_EQ(error.code, PublicationEvidence::invalidInput);
    EXPECT_FALSE(fs::exists(file.parent_path()));
    json eight = plan();
    for (int i = 0; i < 8; ++i) eight["futureGeometries"].push_back(geometry());
    eight["scaleFactor"] = 2.0;
    EXPECT_TRUE(PublicationEvidence::create(file, eight));
}

TEST_F(Evidence, WritesPrivatelyAndAppendsUpToThirtyTwo) {
    auto recorder = PublicationEvidence::create(file, plan());
    ASSERT_TRUE(recorder);
    auto document = read();
    EXPECT_EQ(document["schema"], 1);
    EXPECT_EQ(document["publicationPlan"], plan());
    EXPECT_EQ(document["phases"], (json{{{"phase", "before-virtual-display-creation"}, {"sequence", 0}}}));
    struct stat fileStatus {}, folderStatus {};
    ASSERT_EQ(stat(file.c_str(), &fileStatus), 0);
    ASSERT_EQ(stat(file.parent_path().c_str(), &folderStatus), 0);
    EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);

    PublicationEvidence::Error error;
    EXPECT_FALSE(recorder->appendPhase("after-lunch", &error));
    EXPECT_EQ(error.code, PublicationEvidence::invalidPhase);
    EXPECT_EQ(read()["phases"].size(), 1u);
    for (int i = 1; i < 32; ++i) ASSERT_TRUE(recorder->appendPhase("after-capture-start", &error)) << i << " " << error.code;
    EXPECT_EQ(read()["phases"].size(), 32u);
    EXPECT_EQ(read()["phases"][31]["sequence"], 31);
    EXPECT_FALSE(recorder->appendPhase("before-session-release", &error));
    EXPECT_EQ(error.code, PublicationEvidence::invalidPhase);
    EXPECT_EQ(read()["phases"].size(), 32u);
    EXPECT_EQ(entries(), 1u);  // no temporary file is left behind
}

TEST_F(Evidence, NeverReplacesWhatIsThere) {
    fs::create_directories(file.parent_path());
    { std::ofstream(file) << "theirs"; }
    PublicationEvidence::Error error;
    EXPECT_FALSE(PublicationEvidence::create(file, plan(), &error));
    EXPECT_EQ(error.code, PublicationEvidence::destinationExists);
    EXPECT_EQ(tandril::test::readFile(file), "theirs");
    fs::remove(file);
    fs::create_symlink(folder / "elsewhere", file);
    EXPECT_FALSE(PublicationEvidence::create(file, plan(), &error));
    EXPECT_EQ(error.code, PublicationEvidence::destinationExists);
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));

    // A destination that cannot be examined counts as taken.
    fs::path blocked = folder / "plain";
    { std::ofstream(blocked) << "x"; }
    EXPECT_FALSE(PublicationEvidence::create(blocked / "evidence.json", plan(), &error));
    EXPECT_EQ(error.code, PublicationEvidence::destinationExists);
}

TEST_F(Evidence, StateLogLimitsLinesAndFeedsTheRecorder) {
    display::MemoryDisplaySystem system;
    test::twoDisplays(system);
    std::vector<std::string> lines;
    DisplayStateLog log([&](std::string_view line) { lines.emplace_back(line); });

    EXPECT_FALSE(log.recordPublicationPlan(plan(), nullptr));
    EXPECT_FALSE(log.recordPublicationPlan(plan(), ""));
    EXPECT_FALSE(log.recordPublicationPlan(plan(), "relative/evidence.json"));
    EXPECT_TRUE(lines.empty());
    ASSERT_TRUE(log.recordPublicationPlan(plan(), file.c_str()));
    EXPECT_FALSE(log.recordPublicationPlan(plan(), file.c_str()));  // it exists now
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "QVDISPLAYSTATE publication evidence unavailable code=3");
    lines.clear();

    const json baseline = physicalDisplaySnapshot(system, true);
    log.log(system, "before-virtual-display-creation", &baseline);
    EXPECT_EQ(read()["phases"].size(), 1u);  // written when the recorder was made
    log.log(system, "after-capture-start", nullptr);
    EXPECT_EQ(read()["phases"].size(), 2u);
    log.log(system, "not-a-phase", nullptr);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "QVDISPLAYSTATE publication phase evidence unavailable");
    EXPECT_EQ(lines[3].rfind("QVDISPLAYSTATE {", 0), 0u);

    const auto first = json::parse(lines[0].substr(15));
    EXPECT_EQ(first["phase"], "before-virtual-display-creation");
    EXPECT_EQ(first["comparisonToBaseline"]["status"], "unchanged");
    EXPECT_FALSE(json::parse(lines[1].substr(15)).contains("comparisonToBaseline"));
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);

    lines.clear();
    for (int i = 3; i < 32; ++i) log.log(system, "after-capture-start", nullptr);
    EXPECT_EQ(lines.size(), 29u);
    log.log(system, "after-capture-start", nullptr);
    log.log(system, "after-capture-start", nullptr);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines.back(), "QVDISPLAYSTATE diagnostic limit reached (32 snapshots); further stages omitted");
}

}  // namespace
}  // namespace tandril::displaystate
