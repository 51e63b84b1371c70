// The design system's controls in the states a person meets them: a list row the keyboard stands
// on, segmented controls of titles and of symbols, the button kinds, switches and text fields.
#include "Pictures.h"

#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/glyphs/LumoSymbol.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>

namespace tandril::pictures::controls {

using lumo::LumoColorScheme;
using lumo::LumoDesktopButton;

const char* suffix(LumoColorScheme scheme) { return scheme == LumoColorScheme::dark ? "-dark" : ""; }

QVBoxLayout* column(QWidget& page) {
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    return layout;
}

std::vector<lumo::LumoSegmentOption> segments() {
    return {{"system", "System", lumo::LumoSymbolName::objectDesktop, true, std::nullopt},
            {"light", "Light", lumo::LumoSymbolName::objectIdea, true, std::nullopt},
            {"dark", "Dark", lumo::LumoSymbolName::objectPhone, false, std::nullopt}};
}

// Two rows of a list, the keyboard on the first: its ring drawn whole round the row's pill.
TEST(ControlPictures, AListRowWithTheKeyboardOnIt) {
    ensureApp();
    Page page(LumoColorScheme::light);
    auto* layout = column(page);
    auto* first = new lumo::LumoListRow("Clipboard", {.icon = lumo::LumoSymbolName::objectPhone, .value = "On",
                                                      .chevron = true, .action = [] {}});
    auto* second = new lumo::LumoListRow("Files", {.subtitle = "Browse the phone's storage", .action = [] {}});
    layout->addWidget(first);
    layout->addWidget(second);
    page.resize(320, page.sizeHint().height());
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    first->clearFocus();
    first->setFocus(Qt::TabFocusReason);
    const QImage shot = picture(page);
    ASSERT_TRUE(first->showsFocusRing());
    EXPECT_TRUE(matchesReference(shot, "controls-list-row-keyboard"));
}

// A segmented control of titles and one of symbols alone, the first segment chosen.
TEST(ControlPictures, SegmentedControlsOfTitlesAndOfSymbols) {
    for (const auto scheme : {LumoColorScheme::light, LumoColorScheme::dark}) {
        SCOPED_TRACE(suffix(scheme));
        Scheme shown(scheme);
        Page page(scheme);
        auto* layout = column(page);
        layout->addWidget(new lumo::LumoSegmented("Appearance", segments(), QString("system"), lumo::LumoSegmentedDensity::desktop,
                                                  lumo::LumoSegmentedTrack::fill, lumo::LumoSegmentedLabels::titles, {}),
                          0, Qt::AlignLeft);
        layout->addWidget(new lumo::LumoSegmented("View", segments(), QString("light"), lumo::LumoSegmentedDensity::desktop,
                                                  lumo::LumoSegmentedTrack::solid, lumo::LumoSegmentedLabels::symbols, {}),
                          0, Qt::AlignLeft);
        layout->addWidget(new lumo::LumoSegmented("Size", segments(), QString("dark"), lumo::LumoSegmentedDensity::pointer,
                                                  lumo::LumoSegmentedTrack::fill, lumo::LumoSegmentedLabels::titles, {}),
                          0, Qt::AlignLeft);
        page.resize(300, page.sizeHint().height());
        EXPECT_TRUE(matchesReference(picture(page), std::string("controls-segmented") + suffix(scheme)));
    }
}

// Each kind of button, one turned off, switches on and off, and a text field with a text and one
// showing its placeholder.
TEST(ControlPictures, ButtonsSwitchesAndTextFields) {
    for (const auto scheme : {LumoColorScheme::light, LumoColorScheme::dark}) {
        SCOPED_TRACE(suffix(scheme));
        Scheme shown(scheme);
        Page page(scheme);
        auto* layout = column(page);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addWidget(new LumoDesktopButton("Continue", LumoDesktopButton::Kind::primary));
        buttons->addWidget(new LumoDesktopButton("Not Now", LumoDesktopButton::Kind::glass));
        buttons->addWidget(new LumoDesktopButton("Details", LumoDesktopButton::Kind::ghost));
        buttons->addWidget(new LumoDesktopButton("Forget", LumoDesktopButton::Kind::danger));
        auto* off = new LumoDesktopButton("Off", LumoDesktopButton::Kind::glass);
        off->setEnabled(false);
        buttons->addWidget(off);
        buttons->addStretch();
        layout->addLayout(buttons);
        auto* large = new QHBoxLayout;
        large->addWidget(new LumoDesktopButton("Get Started", LumoDesktopButton::Kind::primary, LumoDesktopButton::Size::large));
        large->addWidget(new LumoDesktopButton("Cancel", LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::dialog));
        large->addStretch();
        layout->addLayout(large);
        auto* switches = new QHBoxLayout;
        switches->addWidget(new lumo::LumoDesktopSwitch("Notify", true));
        switches->addWidget(new lumo::LumoDesktopSwitch("Sound", false));
        switches->addStretch();
        layout->addLayout(switches);
        auto* named = new lumo::LumoTextField("Name", "Device name", "Pixel 8", {});
        auto* empty = new lumo::LumoTextField("Note", "What went wrong?", QString(), {});
        named->setFixedWidth(240);
        empty->setFixedWidth(240);
        layout->addWidget(named);
        layout->addWidget(empty);
        page.resize(440, page.sizeHint().height());
        EXPECT_TRUE(matchesReference(picture(page), std::string("controls-buttons-switches-fields") + suffix(scheme)));
    }
}

}  // namespace tandril::pictures::controls
