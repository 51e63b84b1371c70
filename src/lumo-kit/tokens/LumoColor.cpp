#include "lumo-kit/tokens/LumoColor.h"

namespace tandril::lumo {

// Channels are byte values divided by 255, rounded to four decimals; alpha as designed.
const LumoColorToken& LumoColor::key() { static const LumoColorToken t{{0.702, 0.6706, 1.0, 1.0}, {0.6784, 0.6392, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::onKey() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 1.0}, {0.1137, 0.1059, 0.1255, 1.0}}; return t; }
const LumoColorToken& LumoColor::onFill() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 1.0}, {0.1137, 0.1059, 0.1255, 1.0}}; return t; }
const LumoColorToken& LumoColor::keyTint() { static const LumoColorToken t{{0.8863, 0.8824, 1.0, 1.0}, {0.2039, 0.1882, 0.3216, 1.0}}; return t; }
const LumoColorToken& LumoColor::keyGlass() { static const LumoColorToken t{{0.702, 0.6706, 1.0, 0.8}, {0.6784, 0.6392, 1.0, 0.8}}; return t; }
const LumoColorToken& LumoColor::keyInk() { static const LumoColorToken t{{0.3451, 0.302, 0.6, 1.0}, {0.7529, 0.7333, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::keyIndicator() { static const LumoColorToken t{{0.4431, 0.4078, 0.7137, 1.0}, {0.6784, 0.6392, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::ink() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 1.0}, {0.9608, 0.9373, 0.9686, 1.0}}; return t; }
const LumoColorToken& LumoColor::ink2() { static const LumoColorToken t{{0.1961, 0.1843, 0.2157, 1.0}, {0.8941, 0.8667, 0.9098, 1.0}}; return t; }
const LumoColorToken& LumoColor::ink3() { static const LumoColorToken t{{0.2941, 0.2784, 0.3137, 1.0}, {0.7176, 0.6941, 0.7373, 1.0}}; return t; }
const LumoColorToken& LumoColor::ink3Page() { static const LumoColorToken t{{0.1961, 0.1843, 0.2157, 1.0}, {0.8941, 0.8667, 0.9098, 1.0}}; return t; }
const LumoColorToken& LumoColor::tone() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.26}, {0.0, 0.0, 0.0, 0.58}}; return t; }
const LumoColorToken& LumoColor::haze() { static const LumoColorToken t{{0.9961, 0.9686, 1.0, 0.52}, {0.098, 0.0902, 0.1098, 0.62}}; return t; }
const LumoColorToken& LumoColor::page() { static const LumoColorToken t{{0.8314, 0.7922, 0.902, 1.0}, {0.3255, 0.302, 0.3647, 1.0}}; return t; }
const LumoColorToken& LumoColor::float_() { static const LumoColorToken t{{0.8706, 0.8471, 0.8784, 1.0}, {0.2118, 0.2039, 0.2275, 1.0}}; return t; }
const LumoColorToken& LumoColor::floatSheet() { static const LumoColorToken t{{0.8706, 0.8471, 0.8784, 1.0}, {0.251, 0.2392, 0.2627, 1.0}}; return t; }
const LumoColorToken& LumoColor::floatToast() { static const LumoColorToken t{{0.8706, 0.8471, 0.8784, 1.0}, {0.2863, 0.2745, 0.298, 1.0}}; return t; }
const LumoColorToken& LumoColor::pane() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.56}, {0.1373, 0.1294, 0.1529, 0.47}}; return t; }
const LumoColorToken& LumoColor::paneRim() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.5}, {1.0, 1.0, 1.0, 0.1}}; return t; }
const LumoColorToken& LumoColor::control() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.85}, {1.0, 1.0, 1.0, 0.22}}; return t; }
const LumoColorToken& LumoColor::controlRim() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.95}, {1.0, 1.0, 1.0, 0.32}}; return t; }
const LumoColorToken& LumoColor::barRim() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.6}, {1.0, 1.0, 1.0, 0.16}}; return t; }
const LumoColorToken& LumoColor::bar() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.29}, {0.098, 0.0902, 0.1098, 0.32}}; return t; }
const LumoColorToken& LumoColor::raised() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.85}, {1.0, 1.0, 1.0, 0.88}}; return t; }
const LumoColorToken& LumoColor::raisedRim() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.95}, {1.0, 1.0, 1.0, 0.32}}; return t; }
const LumoColorToken& LumoColor::onRaised() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 1.0}, {0.1137, 0.1059, 0.1255, 1.0}}; return t; }
const LumoColorToken& LumoColor::specular() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.0}, {1.0, 1.0, 1.0, 0.0}}; return t; }
const LumoColorToken& LumoColor::separator() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 0.14}, {0.9608, 0.9373, 0.9686, 0.16}}; return t; }
const LumoColorToken& LumoColor::rowPressed() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 0.08}, {0.9608, 0.9373, 0.9686, 0.1}}; return t; }
const LumoColorToken& LumoColor::rowSelected() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 0.12}, {0.9608, 0.9373, 0.9686, 0.14}}; return t; }
const LumoColorToken& LumoColor::toggleTrack() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 0.14}, {0.9608, 0.9373, 0.9686, 0.2}}; return t; }
const LumoColorToken& LumoColor::switchOn() { static const LumoColorToken t{{0.4431, 0.4078, 0.7137, 1.0}, {0.5529, 0.5098, 0.8588, 1.0}}; return t; }
const LumoColorToken& LumoColor::switchOff() { static const LumoColorToken t{{0.5725, 0.5647, 0.5882, 1.0}, {0.4039, 0.3843, 0.4078, 1.0}}; return t; }
const LumoColorToken& LumoColor::toggleTrackRim() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.5}, {1.0, 1.0, 1.0, 0.12}}; return t; }
const LumoColorToken& LumoColor::toggleKnob() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.96}, {1.0, 1.0, 1.0, 0.92}}; return t; }
const LumoColorToken& LumoColor::toggleKnobRim() { static const LumoColorToken t{{0.0, 0.0, 0.0, 0.06}, {0.0, 0.0, 0.0, 0.16}}; return t; }
const LumoColorToken& LumoColor::toggleKnobGlass() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.7}, {1.0, 1.0, 1.0, 0.58}}; return t; }
const LumoColorToken& LumoColor::scrollIndicator() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 0.42}, {0.9608, 0.9373, 0.9686, 0.48}}; return t; }
const LumoColorToken& LumoColor::scrollIndicatorActive() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 0.6}, {0.9608, 0.9373, 0.9686, 0.66}}; return t; }
const LumoColorToken& LumoColor::scrollIndicatorRim() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.5}, {0.0, 0.0, 0.0, 0.24}}; return t; }
const LumoColorToken& LumoColor::windowClose() { static const LumoColorToken t{{1.0, 0.3725, 0.3412, 1.0}, {1.0, 0.3725, 0.3412, 1.0}}; return t; }
const LumoColorToken& LumoColor::windowMinimize() { static const LumoColorToken t{{0.9961, 0.7373, 0.1804, 1.0}, {0.9961, 0.7373, 0.1804, 1.0}}; return t; }
const LumoColorToken& LumoColor::windowZoom() { static const LumoColorToken t{{0.1569, 0.7843, 0.251, 1.0}, {0.1569, 0.7843, 0.251, 1.0}}; return t; }
const LumoColorToken& LumoColor::mirrorScreen() { static const LumoColorToken t{{0.0, 0.0, 0.0, 1.0}, {0.0, 0.0, 0.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot1Fill() { static const LumoColorToken t{{0.702, 0.6706, 1.0, 1.0}, {0.6784, 0.6392, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot1Ink() { static const LumoColorToken t{{0.3451, 0.302, 0.6, 1.0}, {0.7529, 0.7333, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot1Indicator() { static const LumoColorToken t{{0.4431, 0.4078, 0.7137, 1.0}, {0.6784, 0.6392, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot1Tint() { static const LumoColorToken t{{0.8863, 0.8824, 1.0, 1.0}, {0.2039, 0.1882, 0.3216, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot2Fill() { static const LumoColorToken t{{0.9569, 0.7686, 0.2627, 1.0}, {0.8941, 0.7176, 0.2588, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot2Ink() { static const LumoColorToken t{{0.4314, 0.3294, 0.0, 1.0}, {0.9216, 0.7412, 0.2902, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot2Indicator() { static const LumoColorToken t{{0.5569, 0.4275, 0.0, 1.0}, {0.8941, 0.7176, 0.2588, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot2Tint() { static const LumoColorToken t{{0.9647, 0.8902, 0.7216, 1.0}, {0.2627, 0.2, 0.0392, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot3Fill() { static const LumoColorToken t{{0.2078, 0.8824, 1.0, 1.0}, {0.0627, 0.8471, 0.9647, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot3Ink() { static const LumoColorToken t{{0.0, 0.3765, 0.4353, 1.0}, {0.0627, 0.8471, 0.9647, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot3Indicator() { static const LumoColorToken t{{0.0, 0.498, 0.5725, 1.0}, {0.0627, 0.8471, 0.9647, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot3Tint() { static const LumoColorToken t{{0.7176, 0.9412, 0.9882, 1.0}, {0.0, 0.2392, 0.2784, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot4Fill() { static const LumoColorToken t{{1.0, 0.5569, 0.3725, 1.0}, {0.9529, 0.5451, 0.3765, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot4Ink() { static const LumoColorToken t{{0.5961, 0.2196, 0.0, 1.0}, {1.0, 0.698, 0.5765, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot4Indicator() { static const LumoColorToken t{{0.7412, 0.3255, 0.1294, 1.0}, {0.9529, 0.5451, 0.3765, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot4Tint() { static const LumoColorToken t{{1.0, 0.8627, 0.8078, 1.0}, {0.3098, 0.1647, 0.1059, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot5Fill() { static const LumoColorToken t{{1.0, 0.6039, 0.7451, 1.0}, {0.8471, 0.4275, 0.5843, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot5Ink() { static const LumoColorToken t{{0.5647, 0.2118, 0.3569, 1.0}, {1.0, 0.6706, 0.7804, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot5Indicator() { static const LumoColorToken t{{0.6941, 0.3294, 0.4706, 1.0}, {0.9137, 0.4863, 0.6431, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot5Tint() { static const LumoColorToken t{{1.0, 0.851, 0.898, 1.0}, {0.3059, 0.1529, 0.2078, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot6Fill() { static const LumoColorToken t{{0.0, 0.7882, 0.7098, 1.0}, {0.0, 0.7725, 0.698, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot6Ink() { static const LumoColorToken t{{0.0, 0.3922, 0.349, 1.0}, {0.2118, 0.851, 0.7725, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot6Indicator() { static const LumoColorToken t{{0.0, 0.5059, 0.451, 1.0}, {0.0, 0.7725, 0.698, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot6Tint() { static const LumoColorToken t{{0.7255, 0.949, 0.9098, 1.0}, {0.0, 0.2471, 0.2196, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot7Fill() { static const LumoColorToken t{{0.8392, 0.9216, 0.4392, 1.0}, {0.7922, 0.8667, 0.4275, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot7Ink() { static const LumoColorToken t{{0.3176, 0.3608, 0.0, 1.0}, {0.7922, 0.8667, 0.4275, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot7Indicator() { static const LumoColorToken t{{0.4235, 0.4784, 0.0, 1.0}, {0.7922, 0.8667, 0.4275, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot7Tint() { static const LumoColorToken t{{0.8824, 0.9216, 0.7451, 1.0}, {0.2, 0.2235, 0.0706, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot8Fill() { static const LumoColorToken t{{0.8941, 0.5843, 0.9373, 1.0}, {0.8314, 0.5451, 0.8706, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot8Ink() { static const LumoColorToken t{{0.5137, 0.2275, 0.5569, 1.0}, {0.949, 0.6549, 0.9882, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot8Indicator() { static const LumoColorToken t{{0.6235, 0.3333, 0.6667, 1.0}, {0.8314, 0.5451, 0.8706, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot8Tint() { static const LumoColorToken t{{0.9725, 0.8471, 0.9922, 1.0}, {0.2667, 0.1647, 0.2784, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot9Fill() { static const LumoColorToken t{{1.0, 0.5765, 0.6275, 1.0}, {0.9608, 0.5137, 0.5725, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot9Ink() { static const LumoColorToken t{{0.5843, 0.2039, 0.2745, 1.0}, {1.0, 0.6824, 0.7137, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot9Indicator() { static const LumoColorToken t{{0.7176, 0.3255, 0.3843, 1.0}, {0.9608, 0.5137, 0.5725, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot9Tint() { static const LumoColorToken t{{1.0, 0.8549, 0.8667, 1.0}, {0.3137, 0.1529, 0.1765, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot10Fill() { static const LumoColorToken t{{0.9804, 0.6235, 0.2627, 1.0}, {0.9098, 0.5843, 0.251, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot10Ink() { static const LumoColorToken t{{0.5176, 0.2902, 0.0, 1.0}, {1.0, 0.6941, 0.4, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot10Indicator() { static const LumoColorToken t{{0.6588, 0.3765, 0.0, 1.0}, {0.9098, 0.5843, 0.251, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot10Tint() { static const LumoColorToken t{{1.0, 0.8706, 0.7569, 1.0}, {0.2941, 0.1804, 0.0667, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot11Fill() { static const LumoColorToken t{{0.4667, 0.7451, 1.0, 1.0}, {0.3529, 0.6941, 0.9961, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot11Ink() { static const LumoColorToken t{{0.0392, 0.3569, 0.5882, 1.0}, {0.5451, 0.7804, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot11Indicator() { static const LumoColorToken t{{0.1804, 0.4627, 0.698, 1.0}, {0.3529, 0.6941, 0.9961, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot11Tint() { static const LumoColorToken t{{0.8157, 0.9098, 1.0, 1.0}, {0.102, 0.2196, 0.3255, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot12Fill() { static const LumoColorToken t{{0.5373, 0.9843, 0.6784, 1.0}, {0.5137, 0.9216, 0.6431, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot12Ink() { static const LumoColorToken t{{0.0, 0.3922, 0.1922, 1.0}, {0.5137, 0.9216, 0.6431, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot12Indicator() { static const LumoColorToken t{{0.0, 0.5216, 0.2667, 1.0}, {0.5137, 0.9216, 0.6431, 1.0}}; return t; }
const LumoColorToken& LumoColor::slot12Tint() { static const LumoColorToken t{{0.7843, 0.9451, 0.8235, 1.0}, {0.102, 0.2431, 0.149, 1.0}}; return t; }
const LumoColorToken& LumoColor::ground() { static const LumoColorToken t{{0.9529, 0.9569, 0.9725, 1.0}, {0.0431, 0.0588, 0.102, 1.0}}; return t; }
const LumoColorToken& LumoColor::card() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.0863, 0.1059, 0.1608, 1.0}}; return t; }
const LumoColorToken& LumoColor::elevated() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.1216, 0.1451, 0.2118, 1.0}}; return t; }
const LumoColorToken& LumoColor::line() { static const LumoColorToken t{{0.8941, 0.9059, 0.9333, 1.0}, {0.149, 0.1765, 0.2471, 1.0}}; return t; }
const LumoColorToken& LumoColor::lineSoft() { static const LumoColorToken t{{0.9333, 0.9412, 0.9608, 1.0}, {0.1137, 0.1373, 0.2, 1.0}}; return t; }
const LumoColorToken& LumoColor::surfaceSubtle() { static const LumoColorToken t{{0.9686, 0.9725, 0.9843, 1.0}, {0.1059, 0.1294, 0.1922, 1.0}}; return t; }
const LumoColorToken& LumoColor::text() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 1.0}, {0.8627, 0.8824, 0.9176, 1.0}}; return t; }
const LumoColorToken& LumoColor::textSecondary() { static const LumoColorToken t{{0.3529, 0.3922, 0.4706, 1.0}, {0.6392, 0.6745, 0.749, 1.0}}; return t; }
const LumoColorToken& LumoColor::textTertiary() { static const LumoColorToken t{{0.4078, 0.4353, 0.498, 1.0}, {0.549, 0.5843, 0.6588, 1.0}}; return t; }
const LumoColorToken& LumoColor::textTag() { static const LumoColorToken t{{0.2392, 0.2784, 0.3765, 1.0}, {0.7529, 0.7804, 0.8314, 1.0}}; return t; }
const LumoColorToken& LumoColor::decorMuted() { static const LumoColorToken t{{0.5412, 0.5765, 0.651, 1.0}, {0.3686, 0.4039, 0.4863, 1.0}}; return t; }
const LumoColorToken& LumoColor::checkLine() { static const LumoColorToken t{{0.7176, 0.7451, 0.8, 1.0}, {0.2902, 0.3216, 0.4, 1.0}}; return t; }
const LumoColorToken& LumoColor::outlineStrong() { static const LumoColorToken t{{0.5412, 0.5765, 0.651, 1.0}, {0.4196, 0.4549, 0.5412, 1.0}}; return t; }
const LumoColorToken& LumoColor::inkPressed() { static const LumoColorToken t{{0.1647, 0.2275, 0.4, 1.0}, {0.7725, 0.8, 0.851, 1.0}}; return t; }
const LumoColorToken& LumoColor::onInk() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.0431, 0.0588, 0.102, 1.0}}; return t; }
const LumoColorToken& LumoColor::selected() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 1.0}, {0.9608, 0.9373, 0.9686, 1.0}}; return t; }
const LumoColorToken& LumoColor::onSelected() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.1137, 0.1059, 0.1255, 1.0}}; return t; }
const LumoColorToken& LumoColor::selectedAccent() { static const LumoColorToken t{{0.3059, 0.2588, 0.549, 1.0}, {0.8745, 0.8667, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::selectedHighlight() { static const LumoColorToken t{{0.1137, 0.1059, 0.1255, 0.08}, {0.9608, 0.9373, 0.9686, 0.12}}; return t; }
const LumoColorToken& LumoColor::surfaceBase() { static const LumoColorToken t{{0.9255, 0.9333, 0.9569, 1.0}, {0.0431, 0.0588, 0.102, 1.0}}; return t; }
const LumoColorToken& LumoColor::surfaceCard() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.0863, 0.1059, 0.1608, 1.0}}; return t; }
const LumoColorToken& LumoColor::surfaceRaised() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.1333, 0.1647, 0.2392, 1.0}}; return t; }
const LumoColorToken& LumoColor::success() { static const LumoColorToken t{{0.1804, 0.7216, 0.4471, 1.0}, {0.1961, 0.8157, 0.498, 1.0}}; return t; }
const LumoColorToken& LumoColor::successFill() { static const LumoColorToken t{{0.3843, 0.8235, 0.5255, 1.0}, {0.3882, 0.7922, 0.5176, 1.0}}; return t; }
const LumoColorToken& LumoColor::successInk() { static const LumoColorToken t{{0.0, 0.2667, 0.1216, 1.0}, {0.4784, 0.8824, 0.6039, 1.0}}; return t; }
const LumoColorToken& LumoColor::successIndicator() { static const LumoColorToken t{{0.0, 0.3882, 0.1882, 1.0}, {0.3882, 0.7922, 0.5176, 1.0}}; return t; }
const LumoColorToken& LumoColor::successTint() { static const LumoColorToken t{{0.7843, 0.9451, 0.8196, 1.0}, {0.102, 0.2431, 0.149, 1.0}}; return t; }
const LumoColorToken& LumoColor::successText() { static const LumoColorToken t{{0.1216, 0.4784, 0.2275, 1.0}, {0.4314, 0.9059, 0.6471, 1.0}}; return t; }
const LumoColorToken& LumoColor::warningFill() { static const LumoColorToken t{{0.9373, 0.6588, 0.1922, 1.0}, {0.8941, 0.6392, 0.2235, 1.0}}; return t; }
const LumoColorToken& LumoColor::warningInk() { static const LumoColorToken t{{0.3294, 0.2118, 0.0, 1.0}, {1.0, 0.7569, 0.3961, 1.0}}; return t; }
const LumoColorToken& LumoColor::warningIndicator() { static const LumoColorToken t{{0.4549, 0.298, 0.0, 1.0}, {0.8941, 0.6392, 0.2235, 1.0}}; return t; }
const LumoColorToken& LumoColor::warningTint() { static const LumoColorToken t{{0.9922, 0.8784, 0.7255, 1.0}, {0.2784, 0.1882, 0.0471, 1.0}}; return t; }
const LumoColorToken& LumoColor::warningText() { static const LumoColorToken t{{0.5412, 0.3255, 0.0, 1.0}, {0.9608, 0.7529, 0.3843, 1.0}}; return t; }
const LumoColorToken& LumoColor::destructive() { static const LumoColorToken t{{0.8431, 0.0, 0.0824, 1.0}, {1.0, 0.3686, 0.3333, 1.0}}; return t; }
const LumoColorToken& LumoColor::destructiveFill() { static const LumoColorToken t{{1.0, 0.5882, 0.5412, 1.0}, {0.9961, 0.549, 0.502, 1.0}}; return t; }
const LumoColorToken& LumoColor::destructiveInk() { static const LumoColorToken t{{0.4588, 0.0941, 0.0824, 1.0}, {1.0, 0.7294, 0.698, 1.0}}; return t; }
const LumoColorToken& LumoColor::destructiveIndicator() { static const LumoColorToken t{{0.5725, 0.2039, 0.1804, 1.0}, {0.9961, 0.549, 0.502, 1.0}}; return t; }
const LumoColorToken& LumoColor::destructiveTint() { static const LumoColorToken t{{0.8431, 0.0, 0.0824, 0.14}, {1.0, 0.3686, 0.3333, 0.16}}; return t; }
const LumoColorToken& LumoColor::destructiveSoft() { static const LumoColorToken t{{1.0, 0.8588, 0.8392, 1.0}, {0.3137, 0.1569, 0.1412, 1.0}}; return t; }
const LumoColorToken& LumoColor::destructiveBorder() { static const LumoColorToken t{{0.8431, 0.0, 0.0824, 0.22}, {1.0, 0.3686, 0.3333, 0.28}}; return t; }
const LumoColorToken& LumoColor::destructiveText() { static const LumoColorToken t{{0.7686, 0.0, 0.0745, 1.0}, {1.0, 0.4784, 0.4471, 1.0}}; return t; }
const LumoColorToken& LumoColor::destructiveTintText() { static const LumoColorToken t{{0.6431, 0.0863, 0.102, 1.0}, {1.0, 0.7059, 0.6784, 1.0}}; return t; }
const LumoColorToken& LumoColor::infoFill() { static const LumoColorToken t{{0.5216, 0.7294, 1.0, 1.0}, {0.4745, 0.7059, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::infoInk() { static const LumoColorToken t{{0.0196, 0.2314, 0.4667, 1.0}, {0.6549, 0.8078, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::infoIndicator() { static const LumoColorToken t{{0.1373, 0.3333, 0.5765, 1.0}, {0.4745, 0.7059, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::infoTint() { static const LumoColorToken t{{0.8314, 0.902, 1.0, 1.0}, {0.1216, 0.2118, 0.3294, 1.0}}; return t; }
const LumoColorToken& LumoColor::recordFill() { static const LumoColorToken t{{0.8431, 0.0, 0.0824, 1.0}, {1.0, 0.3686, 0.3333, 1.0}}; return t; }
const LumoColorToken& LumoColor::recordInk() { static const LumoColorToken t{{0.4941, 0.0, 0.0275, 1.0}, {1.0, 0.7333, 0.698, 1.0}}; return t; }
const LumoColorToken& LumoColor::recordIndicator() { static const LumoColorToken t{{0.6824, 0.0, 0.0588, 1.0}, {1.0, 0.502, 0.4588, 1.0}}; return t; }
const LumoColorToken& LumoColor::recordTint() { static const LumoColorToken t{{1.0, 0.8588, 0.8392, 1.0}, {0.3137, 0.1569, 0.1412, 1.0}}; return t; }
const LumoColorToken& LumoColor::live() { static const LumoColorToken t{{0.8431, 0.0, 0.0824, 1.0}, {1.0, 0.3686, 0.3333, 1.0}}; return t; }
const LumoColorToken& LumoColor::onLive() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.0431, 0.0588, 0.102, 1.0}}; return t; }
const LumoColorToken& LumoColor::liveTint() { static const LumoColorToken t{{1.0, 0.9255, 0.9216, 1.0}, {0.2275, 0.0784, 0.0863, 1.0}}; return t; }
const LumoColorToken& LumoColor::liveText() { static const LumoColorToken t{{0.6902, 0.0, 0.0706, 1.0}, {1.0, 0.5412, 0.5098, 1.0}}; return t; }
const LumoColorToken& LumoColor::badge() { static const LumoColorToken t{{0.8431, 0.0, 0.0824, 1.0}, {0.8784, 0.1608, 0.1216, 1.0}}; return t; }
const LumoColorToken& LumoColor::onBadge() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::next() { static const LumoColorToken t{{0.0, 0.3765, 0.8745, 1.0}, {0.1216, 0.4353, 0.9216, 1.0}}; return t; }
const LumoColorToken& LumoColor::onNext() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueBlue() { static const LumoColorToken t{{0.0, 0.5137, 0.9922, 1.0}, {0.2667, 0.6, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueBlueDeep() { static const LumoColorToken t{{0.0, 0.3569, 0.7059, 1.0}, {0.6118, 0.7804, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueBlueBar() { static const LumoColorToken t{{0.1294, 0.4431, 0.8, 1.0}, {0.3765, 0.6549, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueBlueTint() { static const LumoColorToken t{{0.9137, 0.9529, 1.0, 1.0}, {0.0941, 0.1804, 0.2941, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueBlueTrack() { static const LumoColorToken t{{0.0, 0.5137, 0.9922, 0.18}, {0.2667, 0.6, 1.0, 0.24}}; return t; }
const LumoColorToken& LumoColor::hueBlueOnArt() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueOrange() { static const LumoColorToken t{{0.9529, 0.6157, 0.3647, 1.0}, {0.9961, 0.6902, 0.4667, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueOrangeDeep() { static const LumoColorToken t{{0.5569, 0.2824, 0.0, 1.0}, {0.9725, 0.702, 0.5059, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueOrangeBar() { static const LumoColorToken t{{0.6706, 0.3451, 0.0, 1.0}, {0.851, 0.5725, 0.3647, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueOrangeTint() { static const LumoColorToken t{{1.0, 0.9333, 0.8902, 1.0}, {0.2667, 0.1451, 0.0471, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueOrangeTrack() { static const LumoColorToken t{{0.9529, 0.6157, 0.3647, 0.18}, {0.9961, 0.6902, 0.4667, 0.24}}; return t; }
const LumoColorToken& LumoColor::hueOrangeOnArt() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 1.0}, {0.0863, 0.1294, 0.2431, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueTeal() { static const LumoColorToken t{{0.1882, 0.8118, 0.7176, 1.0}, {0.3686, 0.8667, 0.7804, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueTealDeep() { static const LumoColorToken t{{0.0, 0.4275, 0.3725, 1.0}, {0.4353, 0.8549, 0.7804, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueTealBar() { static const LumoColorToken t{{0.0, 0.5176, 0.4549, 1.0}, {0.2588, 0.7333, 0.6549, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueTealTint() { static const LumoColorToken t{{0.8667, 0.9765, 0.949, 1.0}, {0.0, 0.2157, 0.1843, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueTealTrack() { static const LumoColorToken t{{0.1882, 0.8118, 0.7176, 0.18}, {0.3686, 0.8667, 0.7804, 0.24}}; return t; }
const LumoColorToken& LumoColor::hueTealOnArt() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 1.0}, {0.0863, 0.1294, 0.2431, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePink() { static const LumoColorToken t{{0.9176, 0.3137, 0.4549, 1.0}, {0.9725, 0.4275, 0.5373, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePinkDeep() { static const LumoColorToken t{{0.6824, 0.0, 0.2667, 1.0}, {1.0, 0.6588, 0.7098, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePinkBar() { static const LumoColorToken t{{0.7333, 0.2471, 0.3608, 1.0}, {0.9686, 0.4549, 0.5529, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePinkTint() { static const LumoColorToken t{{1.0, 0.9294, 0.9373, 1.0}, {0.2784, 0.1255, 0.1529, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePinkTrack() { static const LumoColorToken t{{0.9176, 0.3137, 0.4549, 0.18}, {0.9725, 0.4275, 0.5373, 0.24}}; return t; }
const LumoColorToken& LumoColor::huePinkOnArt() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePurple() { static const LumoColorToken t{{0.6941, 0.3373, 0.7176, 1.0}, {0.7529, 0.4314, 0.7725, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePurpleDeep() { static const LumoColorToken t{{0.5922, 0.0, 0.6275, 1.0}, {0.9451, 0.6471, 0.9608, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePurpleBar() { static const LumoColorToken t{{0.6196, 0.2902, 0.6431, 1.0}, {0.8196, 0.5137, 0.8392, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePurpleTint() { static const LumoColorToken t{{0.9922, 0.9216, 0.9922, 1.0}, {0.2392, 0.1373, 0.2431, 1.0}}; return t; }
const LumoColorToken& LumoColor::huePurpleTrack() { static const LumoColorToken t{{0.6941, 0.3373, 0.7176, 0.18}, {0.7529, 0.4314, 0.7725, 0.24}}; return t; }
const LumoColorToken& LumoColor::huePurpleOnArt() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGreen() { static const LumoColorToken t{{0.102, 0.6, 0.2902, 1.0}, {0.2745, 0.6667, 0.3843, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGreenDeep() { static const LumoColorToken t{{0.0, 0.4431, 0.1922, 1.0}, {0.5216, 0.8588, 0.5961, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGreenBar() { static const LumoColorToken t{{0.0, 0.5373, 0.2392, 1.0}, {0.3765, 0.7373, 0.4667, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGreenTint() { static const LumoColorToken t{{0.8941, 0.9725, 0.9059, 1.0}, {0.0784, 0.2118, 0.1137, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGreenTrack() { static const LumoColorToken t{{0.102, 0.6, 0.2902, 0.18}, {0.2745, 0.6667, 0.3843, 0.24}}; return t; }
const LumoColorToken& LumoColor::hueGreenOnArt() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGold() { static const LumoColorToken t{{0.9529, 0.7294, 0.1451, 1.0}, {0.9373, 0.7373, 0.2667, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGoldDeep() { static const LumoColorToken t{{0.4667, 0.3451, 0.0, 1.0}, {0.9176, 0.7412, 0.349, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGoldBar() { static const LumoColorToken t{{0.5647, 0.4196, 0.0, 1.0}, {0.7961, 0.6157, 0.1569, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGoldTint() { static const LumoColorToken t{{0.9843, 0.9451, 0.8627, 1.0}, {0.2353, 0.1686, 0.0078, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueGoldTrack() { static const LumoColorToken t{{0.9529, 0.7294, 0.1451, 0.18}, {0.9373, 0.7373, 0.2667, 0.24}}; return t; }
const LumoColorToken& LumoColor::hueGoldOnArt() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 1.0}, {0.0863, 0.1294, 0.2431, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueViolet() { static const LumoColorToken t{{0.5059, 0.4118, 0.8667, 1.0}, {0.5725, 0.498, 0.9098, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueVioletDeep() { static const LumoColorToken t{{0.4078, 0.0, 0.9059, 1.0}, {0.7647, 0.7294, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueVioletBar() { static const LumoColorToken t{{0.451, 0.3608, 0.7804, 1.0}, {0.6431, 0.5765, 0.9725, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueVioletTint() { static const LumoColorToken t{{0.9451, 0.9412, 1.0, 1.0}, {0.1804, 0.1569, 0.2902, 1.0}}; return t; }
const LumoColorToken& LumoColor::hueVioletTrack() { static const LumoColorToken t{{0.5059, 0.4118, 0.8667, 0.18}, {0.5725, 0.498, 0.9098, 0.24}}; return t; }
const LumoColorToken& LumoColor::hueVioletOnArt() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::artInk() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 1.0}, {0.0863, 0.1294, 0.2431, 1.0}}; return t; }
const LumoColorToken& LumoColor::artInkTrack() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 0.18}, {0.0863, 0.1294, 0.2431, 0.18}}; return t; }
const LumoColorToken& LumoColor::onArtTrack() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.28}, {1.0, 1.0, 1.0, 0.28}}; return t; }
const LumoColorToken& LumoColor::onArtTag() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.22}, {1.0, 1.0, 1.0, 0.22}}; return t; }
const LumoColorToken& LumoColor::onArtButton() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.85}, {1.0, 1.0, 1.0, 0.85}}; return t; }
const LumoColorToken& LumoColor::white() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::scanline() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.09}, {1.0, 1.0, 1.0, 0.09}}; return t; }
const LumoColorToken& LumoColor::sheen() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.55}, {1.0, 1.0, 1.0, 0.55}}; return t; }
const LumoColorToken& LumoColor::inverse() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 1.0}, {0.1216, 0.1451, 0.2118, 1.0}}; return t; }
const LumoColorToken& LumoColor::inversePressed() { static const LumoColorToken t{{0.1647, 0.2275, 0.4, 1.0}, {0.149, 0.1765, 0.2471, 1.0}}; return t; }
const LumoColorToken& LumoColor::onInverse() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.8627, 0.8824, 0.9176, 1.0}}; return t; }
const LumoColorToken& LumoColor::onInverseMuted() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.7}, {0.6392, 0.6745, 0.749, 1.0}}; return t; }
const LumoColorToken& LumoColor::onInverseSub() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.65}, {0.6392, 0.6745, 0.749, 1.0}}; return t; }
const LumoColorToken& LumoColor::onInverseFill() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.14}, {0.9333, 0.9451, 0.9686, 0.1}}; return t; }
const LumoColorToken& LumoColor::onInkMuted() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.7}, {0.0431, 0.0588, 0.102, 0.7}}; return t; }
const LumoColorToken& LumoColor::onInkSub() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.65}, {0.0431, 0.0588, 0.102, 0.65}}; return t; }
const LumoColorToken& LumoColor::onInkFill() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.14}, {0.0431, 0.0588, 0.102, 0.12}}; return t; }
const LumoColorToken& LumoColor::inkTint() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 0.07}, {0.9333, 0.9451, 0.9686, 0.08}}; return t; }
const LumoColorToken& LumoColor::inkHover() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 0.04}, {0.9333, 0.9451, 0.9686, 0.05}}; return t; }
const LumoColorToken& LumoColor::inkTrack() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 0.18}, {0.9333, 0.9451, 0.9686, 0.2}}; return t; }
const LumoColorToken& LumoColor::platter() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.85}, {0.1216, 0.1451, 0.2118, 0.9}}; return t; }
const LumoColorToken& LumoColor::frost() { static const LumoColorToken t{{0.0392, 0.5176, 1.0, 0.2}, {0.2275, 0.6078, 1.0, 0.25}}; return t; }
const LumoColorToken& LumoColor::frostStrong() { static const LumoColorToken t{{0.0392, 0.5176, 1.0, 0.4}, {0.2275, 0.6078, 1.0, 0.45}}; return t; }
const LumoColorToken& LumoColor::scrim() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 0.32}, {0.0, 0.0, 0.0, 0.55}}; return t; }
const LumoColorToken& LumoColor::stateHover() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 0.06}, {0.8627, 0.8824, 0.9176, 0.08}}; return t; }
const LumoColorToken& LumoColor::stateFocus() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 0.1}, {0.8627, 0.8824, 0.9176, 0.12}}; return t; }
const LumoColorToken& LumoColor::statePressed() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 0.12}, {0.8627, 0.8824, 0.9176, 0.14}}; return t; }
const LumoColorToken& LumoColor::stateDragged() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 0.16}, {0.8627, 0.8824, 0.9176, 0.16}}; return t; }
const LumoColorToken& LumoColor::pageDotUpcoming() { static const LumoColorToken t{{0.1961, 0.1843, 0.2157, 0.3}, {0.8941, 0.8667, 0.9098, 0.34}}; return t; }
const LumoColorToken& LumoColor::dimSheet() { static const LumoColorToken t{{0.0431, 0.0588, 0.102, 0.2}, {0.0, 0.0, 0.0, 0.45}}; return t; }
const LumoColorToken& LumoColor::dimModal() { static const LumoColorToken t{{0.0431, 0.0588, 0.102, 0.32}, {0.0, 0.0, 0.0, 0.55}}; return t; }
const LumoColorToken& LumoColor::dimMenu() { static const LumoColorToken t{{0.0431, 0.0588, 0.102, 0.08}, {0.0, 0.0, 0.0, 0.3}}; return t; }
const LumoColorToken& LumoColor::glassFill() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.12}, {1.0, 1.0, 1.0, 0.06}}; return t; }
const LumoColorToken& LumoColor::glassFallback() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.1216, 0.1176, 0.1373, 1.0}}; return t; }
const LumoColorToken& LumoColor::glassHighlight() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.6}, {1.0, 1.0, 1.0, 0.35}}; return t; }
const LumoColorToken& LumoColor::glassBorder() { static const LumoColorToken t{{0.0, 0.0, 0.0, 0.12}, {0.0, 0.0, 0.0, 0.3}}; return t; }
const LumoColorToken& LumoColor::glassTint() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.15}, {0.1216, 0.1451, 0.2118, 0.45}}; return t; }
const LumoColorToken& LumoColor::glassTintLarge() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.62}, {0.1216, 0.1451, 0.2118, 0.8}}; return t; }
const LumoColorToken& LumoColor::glassTintPrimary() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 1.0}, {0.8627, 0.8824, 0.9176, 1.0}}; return t; }
const LumoColorToken& LumoColor::glassSpecular() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.22}, {1.0, 1.0, 1.0, 0.06}}; return t; }
const LumoColorToken& LumoColor::glassGlow() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.1}, {1.0, 1.0, 1.0, 0.03}}; return t; }
const LumoColorToken& LumoColor::glassRimTop() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.45}, {1.0, 1.0, 1.0, 0.14}}; return t; }
const LumoColorToken& LumoColor::glassRimSide() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.1}, {1.0, 1.0, 1.0, 0.04}}; return t; }
const LumoColorToken& LumoColor::glassHairline() { static const LumoColorToken t{{0.0, 0.0, 0.0, 0.06}, {0.0, 0.0, 0.0, 0.3}}; return t; }
const LumoColorToken& LumoColor::glassTopHighlight() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.25}, {1.0, 1.0, 1.0, 0.08}}; return t; }
const LumoColorToken& LumoColor::glassInkOnLight() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 1.0}, {0.0863, 0.1294, 0.2431, 1.0}}; return t; }
const LumoColorToken& LumoColor::glassInkOnDark() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::glassDimClear() { static const LumoColorToken t{{0.0, 0.0, 0.0, 0.35}, {0.0, 0.0, 0.0, 0.35}}; return t; }
const LumoColorToken& LumoColor::glossTop() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.14}, {1.0, 1.0, 1.0, 0.22}}; return t; }
const LumoColorToken& LumoColor::glossBottom() { static const LumoColorToken t{{0.0, 0.0, 0.0, 0.1}, {0.0431, 0.0588, 0.102, 0.1}}; return t; }
const LumoColorToken& LumoColor::glossHighlight() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.22}, {1.0, 1.0, 1.0, 0.55}}; return t; }
const LumoColorToken& LumoColor::sheenHighlight() { static const LumoColorToken t{{1.0, 1.0, 1.0, 0.9}, {1.0, 1.0, 1.0, 0.06}}; return t; }
const LumoColorToken& LumoColor::sheenLight() { static const LumoColorToken t{{0.0, 0.5137, 0.9922, 0.035}, {1.0, 1.0, 1.0, 0.035}}; return t; }
const LumoColorToken& LumoColor::glow() { static const LumoColorToken t{{0.0, 0.5137, 0.9922, 0.4}, {0.2667, 0.6, 1.0, 0.5}}; return t; }
const LumoColorToken& LumoColor::segmentTrack() { static const LumoColorToken t{{0.8941, 0.9059, 0.9333, 1.0}, {0.0863, 0.1059, 0.1608, 1.0}}; return t; }
const LumoColorToken& LumoColor::segmentThumb() { static const LumoColorToken t{{0.0863, 0.1294, 0.2431, 1.0}, {0.3686, 0.4118, 0.5294, 1.0}}; return t; }
const LumoColorToken& LumoColor::onSegmentThumb() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::signinAppleFill() { static const LumoColorToken t{{0.0, 0.0, 0.0, 1.0}, {1.0, 1.0, 1.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::signinAppleInk() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.0, 0.0, 0.0, 1.0}}; return t; }
const LumoColorToken& LumoColor::signinGoogleFill() { static const LumoColorToken t{{1.0, 1.0, 1.0, 1.0}, {0.0745, 0.0745, 0.0784, 1.0}}; return t; }
const LumoColorToken& LumoColor::signinGoogleInk() { static const LumoColorToken t{{0.1216, 0.1216, 0.1216, 1.0}, {0.8902, 0.8902, 0.8902, 1.0}}; return t; }
const LumoColorToken& LumoColor::signinGoogleRim() { static const LumoColorToken t{{0.4549, 0.4667, 0.4588, 1.0}, {0.5569, 0.5686, 0.5608, 1.0}}; return t; }
const LumoColorToken& LumoColor::signinGoogleBlue() { static const LumoColorToken t{{0.2588, 0.5216, 0.9569, 1.0}, {0.2588, 0.5216, 0.9569, 1.0}}; return t; }
const LumoColorToken& LumoColor::signinGoogleGreen() { static const LumoColorToken t{{0.2039, 0.6588, 0.3255, 1.0}, {0.2039, 0.6588, 0.3255, 1.0}}; return t; }
const LumoColorToken& LumoColor::signinGoogleYellow() { static const LumoColorToken t{{0.9843, 0.7373, 0.0196, 1.0}, {0.9843, 0.7373, 0.0196, 1.0}}; return t; }
const LumoColorToken& LumoColor::signinGoogleRed() { static const LumoColorToken t{{0.9176, 0.2627, 0.2078, 1.0}, {0.9176, 0.2627, 0.2078, 1.0}}; return t; }

const std::vector<LumoColor::Entry>& LumoColor::all() {
    static const std::vector<Entry> entries{
        {"key", &LumoColor::key},
        {"onKey", &LumoColor::onKey},
        {"onFill", &LumoColor::onFill},
        {"keyTint", &LumoColor::keyTint},
        {"keyGlass", &LumoColor::keyGlass},
        {"keyInk", &LumoColor::keyInk},
        {"keyIndicator", &LumoColor::keyIndicator},
        {"ink", &LumoColor::ink},
        {"ink2", &LumoColor::ink2},
        {"ink3", &LumoColor::ink3},
        {"ink3Page", &LumoColor::ink3Page},
        {"tone", &LumoColor::tone},
        {"haze", &LumoColor::haze},
        {"page", &LumoColor::page},
        {"float", &LumoColor::float_},
        {"floatSheet", &LumoColor::floatSheet},
        {"floatToast", &LumoColor::floatToast},
        {"pane", &LumoColor::pane},
        {"paneRim", &LumoColor::paneRim},
        {"control", &LumoColor::control},
        {"controlRim", &LumoColor::controlRim},
        {"barRim", &LumoColor::barRim},
        {"bar", &LumoColor::bar},
        {"raised", &LumoColor::raised},
        {"raisedRim", &LumoColor::raisedRim},
        {"onRaised", &LumoColor::onRaised},
        {"specular", &LumoColor::specular},
        {"separator", &LumoColor::separator},
        {"rowPressed", &LumoColor::rowPressed},
        {"rowSelected", &LumoColor::rowSelected},
        {"toggleTrack", &LumoColor::toggleTrack},
        {"switchOn", &LumoColor::switchOn},
        {"switchOff", &LumoColor::switchOff},
        {"toggleTrackRim", &LumoColor::toggleTrackRim},
        {"toggleKnob", &LumoColor::toggleKnob},
        {"toggleKnobRim", &LumoColor::toggleKnobRim},
        {"toggleKnobGlass", &LumoColor::toggleKnobGlass},
        {"scrollIndicator", &LumoColor::scrollIndicator},
        {"scrollIndicatorActive", &LumoColor::scrollIndicatorActive},
        {"scrollIndicatorRim", &LumoColor::scrollIndicatorRim},
        {"windowClose", &LumoColor::windowClose},
        {"windowMinimize", &LumoColor::windowMinimize},
        {"windowZoom", &LumoColor::windowZoom},
        {"mirrorScreen", &LumoColor::mirrorScreen},
        {"slot1Fill", &LumoColor::slot1Fill},
        {"slot1Ink", &LumoColor::slot1Ink},
        {"slot1Indicator", &LumoColor::slot1Indicator},
        {"slot1Tint", &LumoColor::slot1Tint},
        {"slot2Fill", &LumoColor::slot2Fill},
        {"slot2Ink", &LumoColor::slot2Ink},
        {"slot2Indicator", &LumoColor::slot2Indicator},
        {"slot2Tint", &LumoColor::slot2Tint},
        {"slot3Fill", &LumoColor::slot3Fill},
        {"slot3Ink", &LumoColor::slot3Ink},
        {"slot3Indicator", &LumoColor::slot3Indicator},
        {"slot3Tint", &LumoColor::slot3Tint},
        {"slot4Fill", &LumoColor::slot4Fill},
        {"slot4Ink", &LumoColor::slot4Ink},
        {"slot4Indicator", &LumoColor::slot4Indicator},
        {"slot4Tint", &LumoColor::slot4Tint},
        {"slot5Fill", &LumoColor::slot5Fill},
        {"slot5Ink", &LumoColor::slot5Ink},
        {"slot5Indicator", &LumoColor::slot5Indicator},
        {"slot5Tint", &LumoColor::slot5Tint},
        {"slot6Fill", &LumoColor::slot6Fill},
        {"slot6Ink", &LumoColor::slot6Ink},
        {"slot6Indicator", &LumoColor::slot6Indicator},
        {"slot6Tint", &LumoColor::slot6Tint},
        {"slot7Fill", &LumoColor::slot7Fill},
        {"slot7Ink", &LumoColor::slot7Ink},
        {"slot7Indicator", &LumoColor::slot7Indicator},
        {"slot7Tint", &LumoColor::slot7Tint},
        {"slot8Fill", &LumoColor::slot8Fill},
        {"slot8Ink", &LumoColor::slot8Ink},
        {"slot8Indicator", &LumoColor::slot8Indicator},
        {"slot8Tint", &LumoColor::slot8Tint},
        {"slot9Fill", &LumoColor::slot9Fill},
        {"slot9Ink", &LumoColor::slot9Ink},
        {"slot9Indicator", &LumoColor::slot9Indicator},
        {"slot9Tint", &LumoColor::slot9Tint},
        {"slot10Fill", &LumoColor::slot10Fill},
        {"slot10Ink", &LumoColor::slot10Ink},
        {"slot10Indicator", &LumoColor::slot10Indicator},
        {"slot10Tint", &LumoColor::slot10Tint},
        {"slot11Fill", &LumoColor::slot11Fill},
        {"slot11Ink", &LumoColor::slot11Ink},
        {"slot11Indicator", &LumoColor::slot11Indicator},
        {"slot11Tint", &LumoColor::slot11Tint},
        {"slot12Fill", &LumoColor::slot12Fill},
        {"slot12Ink", &LumoColor::slot12Ink},
        {"slot12Indicator", &LumoColor::slot12Indicator},
        {"slot12Tint", &LumoColor::slot12Tint},
        {"ground", &LumoColor::ground},
        {"card", &LumoColor::card},
        {"elevated", &LumoColor::elevated},
        {"line", &LumoColor::line},
        {"lineSoft", &LumoColor::lineSoft},
        {"surfaceSubtle", &LumoColor::surfaceSubtle},
        {"text", &LumoColor::text},
        {"textSecondary", &LumoColor::textSecondary},
        {"textTertiary", &LumoColor::textTertiary},
        {"textTag", &LumoColor::textTag},
        {"decorMuted", &LumoColor::decorMuted},
        {"checkLine", &LumoColor::checkLine},
        {"outlineStrong", &LumoColor::outlineStrong},
        {"inkPressed", &LumoColor::inkPressed},
        {"onInk", &LumoColor::onInk},
        {"selected", &LumoColor::selected},
        {"onSelected", &LumoColor::onSelected},
        {"selectedAccent", &LumoColor::selectedAccent},
        {"selectedHighlight", &LumoColor::selectedHighlight},
        {"surfaceBase", &LumoColor::surfaceBase},
        {"surfaceCard", &LumoColor::surfaceCard},
        {"surfaceRaised", &LumoColor::surfaceRaised},
        {"success", &LumoColor::success},
        {"successFill", &LumoColor::successFill},
        {"successInk", &LumoColor::successInk},
        {"successIndicator", &LumoColor::successIndicator},
        {"successTint", &LumoColor::successTint},
        {"successText", &LumoColor::successText},
        {"warningFill", &LumoColor::warningFill},
        {"warningInk", &LumoColor::warningInk},
        {"warningIndicator", &LumoColor::warningIndicator},
        {"warningTint", &LumoColor::warningTint},
        {"warningText", &LumoColor::warningText},
        {"destructive", &LumoColor::destructive},
        {"destructiveFill", &LumoColor::destructiveFill},
        {"destructiveInk", &LumoColor::destructiveInk},
        {"destructiveIndicator", &LumoColor::destructiveIndicator},
        {"destructiveTint", &LumoColor::destructiveTint},
        {"destructiveSoft", &LumoColor::destructiveSoft},
        {"destructiveBorder", &LumoColor::destructiveBorder},
        {"destructiveText", &LumoColor::destructiveText},
        {"destructiveTintText", &LumoColor::destructiveTintText},
        {"infoFill", &LumoColor::infoFill},
        {"infoInk", &LumoColor::infoInk},
        {"infoIndicator", &LumoColor::infoIndicator},
        {"infoTint", &LumoColor::infoTint},
        {"recordFill", &LumoColor::recordFill},
        {"recordInk", &LumoColor::recordInk},
        {"recordIndicator", &LumoColor::recordIndicator},
        {"recordTint", &LumoColor::recordTint},
        {"live", &LumoColor::live},
        {"onLive", &LumoColor::onLive},
        {"liveTint", &LumoColor::liveTint},
        {"liveText", &LumoColor::liveText},
        {"badge", &LumoColor::badge},
        {"onBadge", &LumoColor::onBadge},
        {"next", &LumoColor::next},
        {"onNext", &LumoColor::onNext},
        {"hueBlue", &LumoColor::hueBlue},
        {"hueBlueDeep", &LumoColor::hueBlueDeep},
        {"hueBlueBar", &LumoColor::hueBlueBar},
        {"hueBlueTint", &LumoColor::hueBlueTint},
        {"hueBlueTrack", &LumoColor::hueBlueTrack},
        {"hueBlueOnArt", &LumoColor::hueBlueOnArt},
        {"hueOrange", &LumoColor::hueOrange},
        {"hueOrangeDeep", &LumoColor::hueOrangeDeep},
        {"hueOrangeBar", &LumoColor::hueOrangeBar},
        {"hueOrangeTint", &LumoColor::hueOrangeTint},
        {"hueOrangeTrack", &LumoColor::hueOrangeTrack},
        {"hueOrangeOnArt", &LumoColor::hueOrangeOnArt},
        {"hueTeal", &LumoColor::hueTeal},
        {"hueTealDeep", &LumoColor::hueTealDeep},
        {"hueTealBar", &LumoColor::hueTealBar},
        {"hueTealTint", &LumoColor::hueTealTint},
        {"hueTealTrack", &LumoColor::hueTealTrack},
        {"hueTealOnArt", &LumoColor::hueTealOnArt},
        {"huePink", &LumoColor::huePink},
        {"huePinkDeep", &LumoColor::huePinkDeep},
        {"huePinkBar", &LumoColor::huePinkBar},
        {"huePinkTint", &LumoColor::huePinkTint},
        {"huePinkTrack", &LumoColor::huePinkTrack},
        {"huePinkOnArt", &LumoColor::huePinkOnArt},
        {"huePurple", &LumoColor::huePurple},
        {"huePurpleDeep", &LumoColor::huePurpleDeep},
        {"huePurpleBar", &LumoColor::huePurpleBar},
        {"huePurpleTint", &LumoColor::huePurpleTint},
        {"huePurpleTrack", &LumoColor::huePurpleTrack},
        {"huePurpleOnArt", &LumoColor::huePurpleOnArt},
        {"hueGreen", &LumoColor::hueGreen},
        {"hueGreenDeep", &LumoColor::hueGreenDeep},
        {"hueGreenBar", &LumoColor::hueGreenBar},
        {"hueGreenTint", &LumoColor::hueGreenTint},
        {"hueGreenTrack", &LumoColor::hueGreenTrack},
        {"hueGreenOnArt", &LumoColor::hueGreenOnArt},
        {"hueGold", &LumoColor::hueGold},
        {"hueGoldDeep", &LumoColor::hueGoldDeep},
        {"hueGoldBar", &LumoColor::hueGoldBar},
        {"hueGoldTint", &LumoColor::hueGoldTint},
        {"hueGoldTrack", &LumoColor::hueGoldTrack},
        {"hueGoldOnArt", &LumoColor::hueGoldOnArt},
        {"hueViolet", &LumoColor::hueViolet},
        {"hueVioletDeep", &LumoColor::hueVioletDeep},
        {"hueVioletBar", &LumoColor::hueVioletBar},
        {"hueVioletTint", &LumoColor::hueVioletTint},
        {"hueVioletTrack", &LumoColor::hueVioletTrack},
        {"hueVioletOnArt", &LumoColor::hueVioletOnArt},
        {"artInk", &LumoColor::artInk},
        {"artInkTrack", &LumoColor::artInkTrack},
        {"onArtTrack", &LumoColor::onArtTrack},
        {"onArtTag", &LumoColor::onArtTag},
        {"onArtButton", &LumoColor::onArtButton},
        {"white", &LumoColor::white},
        {"scanline", &LumoColor::scanline},
        {"sheen", &LumoColor::sheen},
        {"inverse", &LumoColor::inverse},
        {"inversePressed", &LumoColor::inversePressed},
        {"onInverse", &LumoColor::onInverse},
        {"onInverseMuted", &LumoColor::onInverseMuted},
        {"onInverseSub", &LumoColor::onInverseSub},
        {"onInverseFill", &LumoColor::onInverseFill},
        {"onInkMuted", &LumoColor::onInkMuted},
        {"onInkSub", &LumoColor::onInkSub},
        {"onInkFill", &LumoColor::onInkFill},
        {"inkTint", &LumoColor::inkTint},
        {"inkHover", &LumoColor::inkHover},
        {"inkTrack", &LumoColor::inkTrack},
        {"platter", &LumoColor::platter},
        {"frost", &LumoColor::frost},
        {"frostStrong", &LumoColor::frostStrong},
        {"scrim", &LumoColor::scrim},
        {"stateHover", &LumoColor::stateHover},
        {"stateFocus", &LumoColor::stateFocus},
        {"statePressed", &LumoColor::statePressed},
        {"stateDragged", &LumoColor::stateDragged},
        {"pageDotUpcoming", &LumoColor::pageDotUpcoming},
        {"dimSheet", &LumoColor::dimSheet},
        {"dimModal", &LumoColor::dimModal},
        {"dimMenu", &LumoColor::dimMenu},
        {"glassFill", &LumoColor::glassFill},
        {"glassFallback", &LumoColor::glassFallback},
        {"glassHighlight", &LumoColor::glassHighlight},
        {"glassBorder", &LumoColor::glassBorder},
        {"glassTint", &LumoColor::glassTint},
        {"glassTintLarge", &LumoColor::glassTintLarge},
        {"glassTintPrimary", &LumoColor::glassTintPrimary},
        {"glassSpecular", &LumoColor::glassSpecular},
        {"glassGlow", &LumoColor::glassGlow},
        {"glassRimTop", &LumoColor::glassRimTop},
        {"glassRimSide", &LumoColor::glassRimSide},
        {"glassHairline", &LumoColor::glassHairline},
        {"glassTopHighlight", &LumoColor::glassTopHighlight},
        {"glassInkOnLight", &LumoColor::glassInkOnLight},
        {"glassInkOnDark", &LumoColor::glassInkOnDark},
        {"glassDimClear", &LumoColor::glassDimClear},
        {"glossTop", &LumoColor::glossTop},
        {"glossBottom", &LumoColor::glossBottom},
        {"glossHighlight", &LumoColor::glossHighlight},
        {"sheenHighlight", &LumoColor::sheenHighlight},
        {"sheenLight", &LumoColor::sheenLight},
        {"glow", &LumoColor::glow},
        {"segmentTrack", &LumoColor::segmentTrack},
        {"segmentThumb", &LumoColor::segmentThumb},
        {"onSegmentThumb", &LumoColor::onSegmentThumb},
        {"signinAppleFill", &LumoColor::signinAppleFill},
        {"signinAppleInk", &LumoColor::signinAppleInk},
        {"signinGoogleFill", &LumoColor::signinGoogleFill},
        {"signinGoogleInk", &LumoColor::signinGoogleInk},
        {"signinGoogleRim", &LumoColor::signinGoogleRim},
        {"signinGoogleBlue", &LumoColor::signinGoogleBlue},
        {"signinGoogleGreen", &LumoColor::signinGoogleGreen},
        {"signinGoogleYellow", &LumoColor::signinGoogleYellow},
        {"signinGoogleRed", &LumoColor::signinGoogleRed},
    };
    return entries;
}

}  // namespace tandril::lumo
