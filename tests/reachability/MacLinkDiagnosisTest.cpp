#include "reachability/MacLinkDiagnosis.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

TEST(MacLinkDiagnosis, CauseRules) {
    using M = MacLinkCause;
    EXPECT_EQ(MacLinkDiagnosis::cause(false, std::nullopt, 59.9), M::waiting());
    EXPECT_EQ(MacLinkDiagnosis::cause(false, std::nullopt, 60), M::cause(SessionCause::linkNotReconnecting));
    EXPECT_EQ(MacLinkDiagnosis::cause(false, LinkClosing::macQuit, 5), M::waiting());
    EXPECT_EQ(MacLinkDiagnosis::cause(false, LinkClosing::otherMac, 5), M::cause(SessionCause::linkOtherMac));
    EXPECT_EQ(MacLinkDiagnosis::cause(true, LinkClosing::otherMac, 5), M::cause(SessionCause::linkPausedOnMac));

    EXPECT_EQ(MacLinkDiagnosis::message(M::waiting(), "Pixel"), "Offline \u00B7 waiting for Pixel to reconnect");
    EXPECT_EQ(MacLinkDiagnosis::message(M::waiting(), ""), "Offline \u00B7 waiting for  to reconnect");
    const SessionCause c = SessionCause::linkNotAnswering;
    auto expected = c.macSentence("", "Pixel");
    if (const auto step = c.macStep("", "Pixel")) expected += " " + step->label + ".";
    EXPECT_EQ(MacLinkDiagnosis::unreachable("Pixel"), expected);
    EXPECT_EQ(MacLinkDiagnosis::message(M::cause(c), "Pixel"), expected);

    EXPECT_EQ(MacLinkDiagnosis::cabledWithoutWifi(true, true, false, false, M::waiting()), std::nullopt);
    EXPECT_EQ(MacLinkDiagnosis::cabledWithoutWifi(true, true, false, false, std::nullopt), SessionCause::linkNotReconnecting);
    EXPECT_EQ(MacLinkDiagnosis::cabledWithoutWifi(true, false, false, true, std::nullopt), SessionCause::notPaired);
    EXPECT_EQ(MacLinkDiagnosis::cabledWithoutWifi(true, true, false, true, std::nullopt), SessionCause::linkPausedOnMac);
    EXPECT_EQ(MacLinkDiagnosis::cabledWithoutWifi(false, false, false, false, std::nullopt), std::nullopt);
    EXPECT_EQ(MacLinkDiagnosis::cabledWithoutWifi(true, true, true, false, std::nullopt), std::nullopt);
    EXPECT_EQ(MacLinkDiagnosis::cabledWithoutWifi(true, true, false, false, M::cause(SessionCause::linkOtherMac)),
              SessionCause::linkOtherMac);

    EXPECT_EQ(MacLinkDiagnosis::pairedRoutes(true, true), "Paired \u00B7 USB and Wi\u2011Fi");
    EXPECT_EQ(MacLinkDiagnosis::pairedRoutes(true, false), "Paired \u00B7 USB");
    EXPECT_EQ(MacLinkDiagnosis::pairedRoutes(false, true), "Paired \u00B7 Wi\u2011Fi");
    EXPECT_EQ(MacLinkDiagnosis::pairedRoutes(false, false), "Paired");
}

}  // namespace
}  // namespace tandril
