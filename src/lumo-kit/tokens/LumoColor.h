#pragma once
// The palette: 264 colour tokens, each with a light and a dark value in sRGB. A token does not
// follow appearance changes by itself: it gives the value for the scheme it is resolved against.

#include <QColor>

#include <algorithm>

#include <string_view>
#include <vector>

namespace tandril::lumo {

enum class LumoColorScheme { light, dark };

// One sRGB colour with each channel from 0 to 1.
struct LumoRGBA {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const LumoRGBA&) const = default;
    QColor qcolor() const { return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha)); }
};

struct LumoColorToken {
    LumoRGBA light;
    LumoRGBA dark;

    const LumoRGBA& value(LumoColorScheme scheme) const { return scheme == LumoColorScheme::dark ? dark : light; }
    QColor resolve(LumoColorScheme scheme) const { return value(scheme).qcolor(); }
    // `lumo(light:dark:)`: every token is made through this, light first.
    static LumoColorToken lumo(LumoRGBA light, LumoRGBA dark) { return {light, dark}; }
};

// `c` with its alpha multiplied by `amount`, held to 0…1 (hover and press ramps, faded marks).
inline QColor scaledAlpha(QColor c, double amount) {
    c.setAlphaF(float(c.alphaF() * std::clamp(amount, 0.0, 1.0)));
    return c;
}

// Each token is made once, on its first read from any thread, and lives for the process.
struct LumoColor {
    // Key colour.
    static const LumoColorToken& key();
    static const LumoColorToken& onKey();
    static const LumoColorToken& onFill();
    static const LumoColorToken& keyTint();
    static const LumoColorToken& keyGlass();
    static const LumoColorToken& keyInk();
    static const LumoColorToken& keyIndicator();
    // Ink.
    static const LumoColorToken& ink();
    static const LumoColorToken& ink2();
    static const LumoColorToken& ink3();
    static const LumoColorToken& ink3Page();
    // Surfaces.
    static const LumoColorToken& tone();
    static const LumoColorToken& haze();
    static const LumoColorToken& page();
    static const LumoColorToken& float_();
    static const LumoColorToken& floatSheet();
    static const LumoColorToken& floatToast();
    static const LumoColorToken& pane();
    static const LumoColorToken& paneRim();
    static const LumoColorToken& control();
    static const LumoColorToken& controlRim();
    static const LumoColorToken& barRim();
    static const LumoColorToken& bar();
    static const LumoColorToken& raised();
    static const LumoColorToken& raisedRim();
    static const LumoColorToken& onRaised();
    static const LumoColorToken& specular();
    // Rows, switches and scroll indicators.
    static const LumoColorToken& separator();
    static const LumoColorToken& rowPressed();
    static const LumoColorToken& rowSelected();
    static const LumoColorToken& toggleTrack();
    static const LumoColorToken& switchOn();
    static const LumoColorToken& switchOff();
    static const LumoColorToken& toggleTrackRim();
    static const LumoColorToken& toggleKnob();
    static const LumoColorToken& toggleKnobRim();
    static const LumoColorToken& toggleKnobGlass();
    static const LumoColorToken& scrollIndicator();
    static const LumoColorToken& scrollIndicatorActive();
    static const LumoColorToken& scrollIndicatorRim();
    // Window buttons.
    static const LumoColorToken& windowClose();
    static const LumoColorToken& windowMinimize();
    static const LumoColorToken& windowZoom();
    static const LumoColorToken& mirrorScreen();
    // Slots.
    static const LumoColorToken& slot1Fill();
    static const LumoColorToken& slot1Ink();
    static const LumoColorToken& slot1Indicator();
    static const LumoColorToken& slot1Tint();
    static const LumoColorToken& slot2Fill();
    static const LumoColorToken& slot2Ink();
    static const LumoColorToken& slot2Indicator();
    static const LumoColorToken& slot2Tint();
    static const LumoColorToken& slot3Fill();
    static const LumoColorToken& slot3Ink();
    static const LumoColorToken& slot3Indicator();
    static const LumoColorToken& slot3Tint();
    static const LumoColorToken& slot4Fill();
    static const LumoColorToken& slot4Ink();
    static const LumoColorToken& slot4Indicator();
    static const LumoColorToken& slot4Tint();
    static const LumoColorToken& slot5Fill();
    static const LumoColorToken& slot5Ink();
    static const LumoColorToken& slot5Indicator();
    static const LumoColorToken& slot5Tint();
    static const LumoColorToken& slot6Fill();
    static const LumoColorToken& slot6Ink();
    static const LumoColorToken& slot6Indicator();
    static const LumoColorToken& slot6Tint();
    static const LumoColorToken& slot7Fill();
    static const LumoColorToken& slot7Ink();
    static const LumoColorToken& slot7Indicator();
    static const LumoColorToken& slot7Tint();
    static const LumoColorToken& slot8Fill();
    static const LumoColorToken& slot8Ink();
    static const LumoColorToken& slot8Indicator();
    static const LumoColorToken& slot8Tint();
    static const LumoColorToken& slot9Fill();
    static const LumoColorToken& slot9Ink();
    static const LumoColorToken& slot9Indicator();
    static const LumoColorToken& slot9Tint();
    static const LumoColorToken& slot10Fill();
    static const LumoColorToken& slot10Ink();
    static const LumoColorToken& slot10Indicator();
    static const LumoColorToken& slot10Tint();
    static const LumoColorToken& slot11Fill();
    static const LumoColorToken& slot11Ink();
    static const LumoColorToken& slot11Indicator();
    static const LumoColorToken& slot11Tint();
    static const LumoColorToken& slot12Fill();
    static const LumoColorToken& slot12Ink();
    static const LumoColorToken& slot12Indicator();
    static const LumoColorToken& slot12Tint();
    // Neutrals.
    static const LumoColorToken& ground();
    static const LumoColorToken& card();
    static const LumoColorToken& elevated();
    static const LumoColorToken& line();
    static const LumoColorToken& lineSoft();
    static const LumoColorToken& surfaceSubtle();
    static const LumoColorToken& text();
    static const LumoColorToken& textSecondary();
    static const LumoColorToken& textTertiary();
    static const LumoColorToken& textTag();
    static const LumoColorToken& decorMuted();
    static const LumoColorToken& checkLine();
    static const LumoColorToken& outlineStrong();
    static const LumoColorToken& inkPressed();
    static const LumoColorToken& onInk();
    static const LumoColorToken& selected();
    static const LumoColorToken& onSelected();
    static const LumoColorToken& selectedAccent();
    static const LumoColorToken& selectedHighlight();
    // Surface set.
    static const LumoColorToken& surfaceBase();
    static const LumoColorToken& surfaceCard();
    static const LumoColorToken& surfaceRaised();
    // Status.
    static const LumoColorToken& success();
    static const LumoColorToken& successFill();
    static const LumoColorToken& successInk();
    static const LumoColorToken& successIndicator();
    static const LumoColorToken& successTint();
    static const LumoColorToken& successText();
    static const LumoColorToken& warningFill();
    static const LumoColorToken& warningInk();
    static const LumoColorToken& warningIndicator();
    static const LumoColorToken& warningTint();
    static const LumoColorToken& warningText();
    static const LumoColorToken& destructive();
    static const LumoColorToken& destructiveFill();
    static const LumoColorToken& destructiveInk();
    static const LumoColorToken& destructiveIndicator();
    static const LumoColorToken& destructiveTint();
    static const LumoColorToken& destructiveSoft();
    static const LumoColorToken& destructiveBorder();
    static const LumoColorToken& destructiveText();
    static const LumoColorToken& destructiveTintText();
    static const LumoColorToken& infoFill();
    static const LumoColorToken& infoInk();
    static const LumoColorToken& infoIndicator();
    static const LumoColorToken& infoTint();
    static const LumoColorToken& recordFill();
    static const LumoColorToken& recordInk();
    static const LumoColorToken& recordIndicator();
    static const LumoColorToken& recordTint();
    static const LumoColorToken& live();
    static const LumoColorToken& onLive();
    static const LumoColorToken& liveTint();
    static const LumoColorToken& liveText();
    static const LumoColorToken& badge();
    static const LumoColorToken& onBadge();
    static const LumoColorToken& next();
    static const LumoColorToken& onNext();
    // Hues.
    static const LumoColorToken& hueBlue();
    static const LumoColorToken& hueBlueDeep();
    static const LumoColorToken& hueBlueBar();
    static const LumoColorToken& hueBlueTint();
    static const LumoColorToken& hueBlueTrack();
    static const LumoColorToken& hueBlueOnArt();
    static const LumoColorToken& hueOrange();
    static const LumoColorToken& hueOrangeDeep();
    static const LumoColorToken& hueOrangeBar();
    static const LumoColorToken& hueOrangeTint();
    static const LumoColorToken& hueOrangeTrack();
    static const LumoColorToken& hueOrangeOnArt();
    static const LumoColorToken& hueTeal();
    static const LumoColorToken& hueTealDeep();
    static const LumoColorToken& hueTealBar();
    static const LumoColorToken& hueTealTint();
    static const LumoColorToken& hueTealTrack();
    static const LumoColorToken& hueTealOnArt();
    static const LumoColorToken& huePink();
    static const LumoColorToken& huePinkDeep();
    static const LumoColorToken& huePinkBar();
    static const LumoColorToken& huePinkTint();
    static const LumoColorToken& huePinkTrack();
    static const LumoColorToken& huePinkOnArt();
    static const LumoColorToken& huePurple();
    static const LumoColorToken& huePurpleDeep();
    static const LumoColorToken& huePurpleBar();
    static const LumoColorToken& huePurpleTint();
    static const LumoColorToken& huePurpleTrack();
    static const LumoColorToken& huePurpleOnArt();
    static const LumoColorToken& hueGreen();
    static const LumoColorToken& hueGreenDeep();
    static const LumoColorToken& hueGreenBar();
    static const LumoColorToken& hueGreenTint();
    static const LumoColorToken& hueGreenTrack();
    static const LumoColorToken& hueGreenOnArt();
    static const LumoColorToken& hueGold();
    static const LumoColorToken& hueGoldDeep();
    static const LumoColorToken& hueGoldBar();
    static const LumoColorToken& hueGoldTint();
    static const LumoColorToken& hueGoldTrack();
    static const LumoColorToken& hueGoldOnArt();
    static const LumoColorToken& hueViolet();
    static const LumoColorToken& hueVioletDeep();
    static const LumoColorToken& hueVioletBar();
    static const LumoColorToken& hueVioletTint();
    static const LumoColorToken& hueVioletTrack();
    static const LumoColorToken& hueVioletOnArt();
    // Art.
    static const LumoColorToken& artInk();
    static const LumoColorToken& artInkTrack();
    static const LumoColorToken& onArtTrack();
    static const LumoColorToken& onArtTag();
    static const LumoColorToken& onArtButton();
    static const LumoColorToken& white();
    static const LumoColorToken& scanline();
    static const LumoColorToken& sheen();
    // Inverse and washes.
    static const LumoColorToken& inverse();
    static const LumoColorToken& inversePressed();
    static const LumoColorToken& onInverse();
    static const LumoColorToken& onInverseMuted();
    static const LumoColorToken& onInverseSub();
    static const LumoColorToken& onInverseFill();
    static const LumoColorToken& onInkMuted();
    static const LumoColorToken& onInkSub();
    static const LumoColorToken& onInkFill();
    static const LumoColorToken& inkTint();
    static const LumoColorToken& inkHover();
    static const LumoColorToken& inkTrack();
    static const LumoColorToken& platter();
    static const LumoColorToken& frost();
    static const LumoColorToken& frostStrong();
    static const LumoColorToken& scrim();
    // Interaction states.
    static const LumoColorToken& stateHover();
    static const LumoColorToken& stateFocus();
    static const LumoColorToken& statePressed();
    static const LumoColorToken& stateDragged();
    static const LumoColorToken& pageDotUpcoming();
    // Dimming.
    static const LumoColorToken& dimSheet();
    static const LumoColorToken& dimModal();
    static const LumoColorToken& dimMenu();
    // Glass and gloss.
    static const LumoColorToken& glassFill();
    static const LumoColorToken& glassFallback();
    static const LumoColorToken& glassHighlight();
    static const LumoColorToken& glassBorder();
    static const LumoColorToken& glassTint();
    static const LumoColorToken& glassTintLarge();
    static const LumoColorToken& glassTintPrimary();
    static const LumoColorToken& glassSpecular();
    static const LumoColorToken& glassGlow();
    static const LumoColorToken& glassRimTop();
    static const LumoColorToken& glassRimSide();
    static const LumoColorToken& glassHairline();
    static const LumoColorToken& glassTopHighlight();
    static const LumoColorToken& glassInkOnLight();
    static const LumoColorToken& glassInkOnDark();
    static const LumoColorToken& glassDimClear();
    static const LumoColorToken& glossTop();
    static const LumoColorToken& glossBottom();
    static const LumoColorToken& glossHighlight();
    static const LumoColorToken& sheenHighlight();
    static const LumoColorToken& sheenLight();
    static const LumoColorToken& glow();
    // Segmented control.
    static const LumoColorToken& segmentTrack();
    static const LumoColorToken& segmentThumb();
    static const LumoColorToken& onSegmentThumb();
    // Sign-in buttons.
    static const LumoColorToken& signinAppleFill();
    static const LumoColorToken& signinAppleInk();
    static const LumoColorToken& signinGoogleFill();
    static const LumoColorToken& signinGoogleInk();
    static const LumoColorToken& signinGoogleRim();
    static const LumoColorToken& signinGoogleBlue();
    static const LumoColorToken& signinGoogleGreen();
    static const LumoColorToken& signinGoogleYellow();
    static const LumoColorToken& signinGoogleRed();

    struct Entry {
        std::string_view name;
        const LumoColorToken& (*token)();
    };
    // Every token with its name, in palette order.
    static const std::vector<Entry>& all();
};

}  // namespace tandril::lumo
