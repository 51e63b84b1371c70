#include "control-link/LinkClosing.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

using nlohmann::json;

TEST(LinkClosing, StrictReaders) {
    for (const auto reason : LinkClosingWire::allCases()) {
        EXPECT_EQ(LinkClosingWire::decode(LinkClosingWire::message(reason)), reason);
        EXPECT_EQ(LinkClosingWire::cause(reason).rawValue(), LinkClosingWire::rawValue(reason));
    }
    const json quit = {{"type", "link-closing"}, {"version", 1}, {"reason", "link-mac-quit"}};
    EXPECT_EQ(LinkClosingWire::decode(quit), LinkClosing::macQuit);
    auto asDouble = quit;
    asDouble["version"] = 1.0;
    EXPECT_EQ(LinkClosingWire::decode(asDouble), LinkClosing::macQuit);
    const json refused[] = {
        {{"type", "link-closing"}, {"version", 1}, {"reason", "link-mac-quit"}, {"extra", 1}},
        {{"type", "link-closing"}, {"version", 2}, {"reason", "link-mac-quit"}},
        {{"type", "link-closing"}, {"version", true}, {"reason", "link-mac-quit"}},
        {{"type", "link-closing"}, {"version", 1}, {"reason", "link-gone"}},
        {{"type", "link-closing"}, {"version", 1}},
        json::array(),
    };
    for (const auto& message : refused) EXPECT_FALSE(LinkClosingWire::decode(message)) << message.dump();

    EXPECT_TRUE(LinkClosingWire::isCapabilities({{"type", "link-capabilities"}, {"version", 1}}));
    EXPECT_TRUE(LinkClosingWire::isCapabilities(LinkClosingWire::capabilitiesMessage()));
    EXPECT_FALSE(LinkClosingWire::isCapabilities({{"type", "link-capabilities"}, {"version", 1}, {"x", 0}}));
    EXPECT_FALSE(LinkClosingWire::isCapabilities({{"type", "link-capabilities"}, {"version", false}}));
}

}  // namespace
}  // namespace tandril
