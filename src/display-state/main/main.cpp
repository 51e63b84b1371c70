// display-keeper: prints one JSON snapshot of the physical displays and exits 0 when it is
// complete ("available"), 3 otherwise, 2 on a bad command line or when no JSON could be written.
#include <cstdio>
#include <cstring>
#include <string>

#include "display-state/DisplayStateWords.h"
#include "display-state/PhysicalDisplaySnapshot.h"
#include "platform/display/X11DisplaySystem.h"

namespace {

// Stands in when no X server can be reached: every list call fails, so the snapshot says so.
class NoDisplaySystem final : public tandril::display::DisplaySystem {
public:
    using DisplayID = tandril::display::DisplayID;
    tandril::display::DisplayList onlineDisplays(std::size_t) override { return {1, {}}; }
    tandril::display::DisplayList activeDisplays(std::size_t) override { return {1, {}}; }
    DisplayID mainDisplay() override { return 0; }
    std::uint32_t vendorNumber(DisplayID) override { return 0; }
    std::uint32_t modelNumber(DisplayID) override { return 0; }
    std::uint32_t serialNumber(DisplayID) override { return 0; }
    std::optional<std::string> uuid(DisplayID) override { return std::nullopt; }
    std::optional<tandril::display::Mode> currentMode(DisplayID) override { return std::nullopt; }
    std::vector<tandril::display::Mode> modes(DisplayID) override { return {}; }
    tandril::display::Rect bounds(DisplayID) override { return {}; }
    DisplayID mirrorsDisplay(DisplayID) override { return 0; }
    bool inMirrorSet(DisplayID) override { return false; }
    bool builtin(DisplayID) override { return false; }
    bool active(DisplayID) override { return false; }
    std::optional<tandril::display::ColorProfile> profile(DisplayID) override { return std::nullopt; }
    std::uint32_t gammaCapacity(DisplayID) override { return 0; }
    tandril::display::GammaTable gamma(DisplayID, std::uint32_t) override { return {}; }
    std::optional<double> edrHeadroom(DisplayID) override { return std::nullopt; }
    bool hasHdrFunction(tandril::display::HdrFunction) override { return false; }
    bool hdrSupported(DisplayID) override { return false; }
    bool hdrEnabled(DisplayID) override { return false; }
    int setHdr(DisplayID, bool) override { return 1; }
    std::unique_ptr<tandril::display::Configuration> beginConfiguration() override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tandril;
    const bool edr = argc == 2 && displaystate::edrArgument == argv[1];
    if (argc > 2 || (argc == 2 && !edr)) {
        std::fprintf(stderr, "%s\n", std::string(displaystate::usage).c_str());
        return displaystate::exitUsageOrNoJSON;
    }
    std::unique_ptr<display::DisplaySystem> system = display::X11DisplaySystem::open();
    if (!system) system = std::make_unique<NoDisplaySystem>();
    const auto snapshot = displaystate::physicalDisplaySnapshot(*system, edr);
    std::string text;
    try {
        text = snapshot.dump(2);
    } catch (const nlohmann::json::exception&) {
        return displaystate::exitUsageOrNoJSON;
    }
    text += '\n';
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        return displaystate::exitUsageOrNoJSON;
    return snapshot["status"] == "available" ? displaystate::exitAvailable : displaystate::exitNotAvailable;
}
