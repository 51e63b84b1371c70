#include "mirror/window/MirrorWindowRules.h"

#include <QChar>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "platform/common/UnicodeCategories.h"
#include "platform/common/Utf8.h"
#include "platform/input/KeyMapping.h"

namespace tandril::mirror {

namespace {

constexpr const char* defaultTitle = "Tandril";

Display* x11Display() {
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

std::optional<std::string> asciiKey(unsigned long keysym) {
    if (keysym < 0x20 || keysym >= 0x7F) return std::nullopt;
    char ch = static_cast<char>(keysym);
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return std::string(1, ch);
}

// The first group whose letter keys type ASCII.
std::optional<int> firstAsciiGroup(Display* display) {
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard) return std::nullopt;
    int groups = 1;
    if (XkbGetControls(display, XkbGroupsWrapMask, keyboard) == Success && keyboard->ctrls)
        groups = std::max(1, static_cast<int>(keyboard->ctrls->num_groups));
    XkbFreeKeyboard(keyboard, 0, True);
    constexpr KeyCode letterA = 38;  // the A key in evdev numbering
    for (int group = 0; group < std::min(groups, XkbNumKbdGroups); ++group) {
        const KeySym sym = XkbKeycodeToKeysym(display, letterA, group, 0);
        if (sym >= 'a' && sym <= 'z') return group;
    }
    return std::nullopt;
}

}  // namespace

std::string mirrorFilteredLabel(const std::string& label) {
    std::u32string kept;
    for (char32_t scalar : decodeUtf8Replacing(label)) {
        if (isControlOrFormat(scalar)) continue;
        if (kept.size() == 64) break;
        kept.push_back(scalar);
    }
    auto space = [](char32_t c) { return QChar::isSpace(c); };
    const auto first = std::find_if_not(kept.begin(), kept.end(), space);
    const auto last = std::find_if_not(kept.rbegin(), kept.rend(), space).base();
    if (first >= last) return {};
    return encodeUtf8(std::u32string_view(&*first, static_cast<std::size_t>(last - first)));
}

std::string mirrorWindowTitle(bool managed, const std::optional<std::string>& label) {
    if (!managed || !label) return defaultTitle;
    std::string title = mirrorFilteredLabel(*label);
    return title.empty() ? std::string(defaultTitle) : title;
}

MirrorRectF mirrorInitialFrame(MirrorSizeF source, MirrorRectF visible, double chromeHeight) {
    const double marginX = std::min(24.0, visible.width / 20);
    const double marginY = std::min(24.0, visible.height / 20);
    const MirrorRectF usable{visible.x + marginX, visible.y + marginY, visible.width - 2 * marginX,
                             visible.height - 2 * marginY};
    const double videoLimit = std::max(1.0, usable.height - chromeHeight);
    const double sourceWidth = std::max(1.0, source.width);
    const double sourceHeight = std::max(1.0, source.height);
    const double scale = std::min(std::min(usable.width, 1100.0) / sourceWidth, std::min(videoLimit, 800.0) / sourceHeight);
    const double width = sourceWidth * scale;
    const double height = sourceHeight * scale + chromeHeight;
    return {usable.x + usable.width / 2 - width / 2, usable.y + usable.height / 2 - height / 2, width, height};
}

MirrorWindowClosePolicy::Decision MirrorWindowClosePolicy::request(bool managed, bool isPrimary) {
    if (!managed || !isPrimary) return Decision::closeLocally;
    if (requested) return Decision::waitForStop;
    requested = true;
    return Decision::requestStop;
}

namespace {
std::function<void(std::string_view)>& recorder() {
    static std::function<void(std::string_view)> sink;
    return sink;
}
}  // namespace

void setMirrorWindowRecorder(std::function<void(std::string_view)> sink) { recorder() = std::move(sink); }

void mirrorWindowRecord(std::string_view event) {
    if (recorder()) recorder()(event);
}

bool mirrorKeyTrace() {
    static const bool on = [] {
        const char* value = std::getenv("PELLION_QA_KEY_TRACE");
        return value && std::string_view(value) == "1";
    }();
    return on;
}

std::string mirrorKeyTraceLine(bool windowIsKey, std::uint16_t keyCode, std::uint32_t macFlags) {
    return "key-equivalent window key=" + std::string(windowIsKey ? "1" : "0") + " code=" + std::to_string(keyCode) +
           " flags=" + std::to_string(macFlags & MacModifierFlags::counted);
}

std::optional<std::string> mirrorShortcutKey(const QKeyEvent& event) {
    // X and Wayland give the keysym of the press as the native virtual key.
    if (event.nativeVirtualKey() != 0) {
        if (auto key = asciiKey(event.nativeVirtualKey())) return key;
    } else if (auto key = asciiKey(static_cast<unsigned long>(event.key()))) {
        return key;  // a synthetic event: the Qt key is the unshifted character for ASCII keys
    }
    if (Display* display = x11Display(); display && event.nativeScanCode() != 0) {
        const auto group = firstAsciiGroup(display);
        if (!group) return std::nullopt;
        const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(event.nativeScanCode()), *group, 0);
        return asciiKey(sym);
    }
    const QString text = event.text().toLower();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

bool mirrorSelectInputSource(const std::string& name) {
    Display* display = x11Display();
    if (!display) return false;
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard) return false;
    bool selected = false;
    if (XkbGetNames(display, XkbGroupNamesMask, keyboard) == Success && keyboard->names) {
        for (int group = 0; group < XkbNumKbdGroups && !selected; ++group) {
            const Atom atom = keyboard->names->groups[group];
            if (atom == None) continue;
            char* groupName = XGetAtomName(display, atom);
            if (groupName && name == groupName) {
                selected = XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group)) == True;
                XFlush(display);
            }
            if (groupName) XFree(groupName);
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return selected;
}

const std::optional<std::string>& mirrorQAInputSource() {
    static const std::optional<std::string> source = []() -> std::optional<std::string> {
        const QStringList arguments = QCoreApplication::arguments();
        const auto at = arguments.indexOf(QStringLiteral("--qa-input-source"));
        if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
        return arguments[at + 1].toStdString();
    }();
    return source;
}

}  // namespace tandril::mirror
