// The Permissions page: the badge and button of each permission row, the card for this computer's
// first required permission, the camera repair on its row, the device rows, and the scope switch.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include "app/settings/PermissionsPane.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace permissions_pane_test {

using P = PermissionID;
using S = PermissionState;

TEST(PermissionTexts, BadgesButtonsAndCounts) {
    const struct {
        P permission;
        S state;
        bool reachable;
        std::string badge;
    } cases[] = {
        {P::macLocalNetwork, S::allowed, true, "Allowed"},
        {P::androidScreenSharing, S::needed, true, "Asks Once"},
        {P::macLocalNetwork, S::needed, true, "Needed"},
        {P::macScreenRecording, S::needed, true, "Optional"},
        {P::androidInput, S::unknown, true, "Unknown"},
        {P::androidInput, S::unknown, false, "Not reported"},
    };
    for (const auto& c : cases) EXPECT_EQ(PermissionTexts::badge(c.permission, c.state, c.reachable), c.badge);
    EXPECT_EQ(PermissionTexts::macButton(P::macCameraExtension), "Install…");
    EXPECT_EQ(PermissionTexts::macButton(P::macAccessibility), "Continue");
    EXPECT_EQ(PermissionTexts::toAllowText(1), "1 to allow");
    EXPECT_EQ(PermissionTexts::toAllowText(3), "3 to allow");
    EXPECT_EQ(PermissionTexts::deviceLabel("Pixel", "Connected by USB", 2), "Pixel, Connected by USB, 2 to allow, Device Settings");
    EXPECT_EQ(PermissionTexts::deviceLabel("Pixel", "Connected by USB", 0), "Pixel, Connected by USB, Device Settings");
}

class PermissionsPaneTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }

    // This computer and the devices as the fixture's fields say, and what the page asks of them.
    struct Facts final : MacPermissionSetup, PermissionDeviceFacts {
        explicit Facts(PermissionsPaneTest& t) : t(t) {}
        PermissionsPaneTest& t;
        PermissionStates states() const override { return t.states; }
        void perform(P p) override { t.performed.push_back(p); }
        PermissionRepairPhase cameraPhase() const override { return t.phase; }
        std::vector<PermissionDevice> devices() const override { return t.devices; }
        int outstanding(const PermissionDevice& d) const override { return t.counts[d.id]; }
        std::string status(const PermissionDevice&) const override { return "Connected by USB"; }
        bool canOpen(const PermissionDevice& d) const override { return d.id != "unreachable"; }
        PermissionStates states(const PermissionDevice&) const override { return {}; }
        void openOnAndroid(P, const PermissionDevice&) override {}
    };

    PermissionsPageSource source() {
        PermissionsPageSource s;
        s.mac = facts;
        s.devices = facts;
        s.showPairing = [this] { ++pairings; };
        s.openDevice = [this](const std::string& id) { opened.push_back(id); };
        return s;
    }
    static PermissionRow* rowOf(PermissionsPane& page, P p) {
        for (auto* row : page.rows())
            if (row->permission() == p) return row;
        return nullptr;
    }

    PermissionStates states;
    PermissionRepairPhase phase;
    std::vector<PermissionDevice> devices;
    std::map<std::string, int> counts;
    std::vector<P> performed;
    std::vector<std::string> opened;
    int pairings = 0;
    PermissionFocus focus;
    std::shared_ptr<Facts> facts = std::make_shared<Facts>(*this);
};

TEST_F(PermissionsPaneTest, ThisComputersRowsAndTheCardForTheFirstRequiredOne) {
    states = {{P::macLocalNetwork, S::needed}, {P::macScreenRecording, S::needed}, {P::macAccessibility, S::allowed},
              {P::macCameraExtension, S::needed}};
    {
        PermissionsPane page(source(), focus, P::macScreenRecording);
        ASSERT_TRUE(page.card());
        EXPECT_EQ(page.rows().size(), macPermissions().size());
        EXPECT_EQ(rowOf(page, P::macLocalNetwork)->trailingText(), "Needed");
        EXPECT_EQ(rowOf(page, P::macLocalNetwork)->button()->text(), "Continue");
        EXPECT_EQ(rowOf(page, P::macScreenRecording)->trailingText(), "");  // optional: no chip, only its button
        EXPECT_TRUE(rowOf(page, P::macScreenRecording)->row()->highlighted());
        EXPECT_FALSE(rowOf(page, P::macLocalNetwork)->row()->highlighted());
        EXPECT_EQ(rowOf(page, P::macCameraExtension)->button()->text(), "Install…");
        EXPECT_EQ(rowOf(page, P::macAccessibility)->trailingText(), "Allowed");
        EXPECT_EQ(rowOf(page, P::macNotifications)->trailingText(), "Unknown");  // not in the map
        rowOf(page, P::macCameraExtension)->button()->click();
        EXPECT_EQ(performed, std::vector<P>{P::macCameraExtension});
        // Each permission's row fills its place in the column edge to edge, as the page's other rows do.
        page.resize(560, 700);
        page.show();
        QApplication::processEvents();
        for (auto* r : page.rows()) EXPECT_EQ(r->row()->geometry(), r->rect()) << r->objectName().toStdString();
        // The focused row's highlight stays 4 points in from its left and right edges.
        const auto* focused = rowOf(page, P::macScreenRecording)->row();
        EXPECT_EQ(focused->highlightRect(), std::optional(QRectF(focused->rect()).adjusted(4, 0, -4, 0)));
    }
    // Only an optional permission missing: no card. The camera repair's busy phase speaks on its row
    // and disables it.
    states[P::macLocalNetwork] = S::allowed;
    phase = {"Reopening the camera…", "Reopen", true};
    PermissionsPane page(source(), focus, std::nullopt);
    EXPECT_FALSE(page.card());
    EXPECT_EQ(rowOf(page, P::macCameraExtension)->button()->text(), "Reopen");
    EXPECT_FALSE(rowOf(page, P::macCameraExtension)->isEnabled());
    EXPECT_TRUE(rowOf(page, P::macScreenRecording)->isEnabled());
    PermissionsPane locked(source(), focus, std::nullopt, false);
    EXPECT_FALSE(rowOf(locked, P::macScreenRecording)->isEnabled());
}

TEST_F(PermissionsPaneTest, TheDevicesScopeListsCountsAndOpensADevicesPage) {
    focus.destination = PermissionDestination(PermissionDestination::Scope::devices);
    {
        PermissionsPane page(source(), focus, std::nullopt);
        ASSERT_TRUE(page.pairButton());
        EXPECT_TRUE(page.deviceRows().empty());
        page.pairButton()->click();
        EXPECT_EQ(pairings, 1);
    }
    devices = {{"one", "Pixel", "net-1", std::nullopt, AndroidDeviceKind::phone},
               {"three", "Tab", std::nullopt, "usb-1", AndroidDeviceKind::tablet},
               {"done", "Fold", "net-2", std::nullopt, AndroidDeviceKind::foldable},
               {"unreachable", "Old", "net-3", std::nullopt, AndroidDeviceKind::phone}};
    counts = {{"one", 1}, {"three", 3}};
    PermissionsPane page(source(), focus, std::nullopt, false);
    ASSERT_EQ(page.deviceRows().size(), 4u);
    EXPECT_FALSE(page.pairButton());
    const std::vector<std::string> labels = {"Pixel, Connected by USB, 1 to allow, Device Settings",
                                             "Tab, Connected by USB, 3 to allow, Device Settings",
                                             "Fold, Connected by USB, Device Settings", "Old, Connected by USB, Device Settings"};
    for (std::size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ(page.deviceRows()[i]->accessibleName().toStdString(), labels[i]);
    auto* done = static_cast<lumo::LumoListRow*>(page.deviceRows()[2]);
    auto* old = static_cast<lumo::LumoListRow*>(page.deviceRows()[3]);
    EXPECT_TRUE(done->accessory());   // "All allowed"
    EXPECT_FALSE(old->accessory());   // nothing to say about a device that cannot be asked
    // Device rows open their page even when actions are off.
    static_cast<QAbstractButton*>(page.deviceRows()[1])->click();
    EXPECT_EQ(opened, std::vector<std::string>{"three"});

    // Choosing a scope drops the device and permission the page was opened for.
    focus.destination = PermissionDestination(PermissionDestination::Scope::devices, std::string("one"), P::androidInput);
    auto* scopes = static_cast<lumo::LumoSegmented*>(page.scopeSwitch());
    scopes->activate(0);
    QApplication::processEvents();
    EXPECT_EQ(focus.destination.get(), PermissionDestination(PermissionDestination::Scope::mac));
    EXPECT_EQ(page.rows().size(), macPermissions().size());
}

}  // namespace permissions_pane_test
}  // namespace tandril
