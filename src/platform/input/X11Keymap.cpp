#include "platform/input/X11Keymap.h"
#include "platform/common/X11Open.h"

#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/input/KeyMapping.h"

// Last: Xlib's macros would break the Qt names the key table brings in.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tandril::input {

namespace {

constexpr std::uint16_t none = 0xFFFF;

// The characters a US layout types only with Shift: as a key's unshifted symbol they say nothing
// about which Mac key it is (the 1 key of a French layout types "&" unshifted).
bool shiftedCharacter(KeySym sym) {
    constexpr std::string_view shifted = "!@#$%^&*()_+{}|:\"<>?~";
    return sym < 0x80 && shifted.find(static_cast<char>(sym)) != std::string_view::npos;
}

// KP_0 to KP_9 and KP_Decimal.
bool keypadDigit(KeySym sym) { return (sym >= 0xFFB0 && sym <= 0xFFB9) || sym == 0xFFAE; }

// The Mac key that one group of a key gives.
std::optional<std::uint16_t> groupMacKey(KeySym unshifted, KeySym shifted) {
    // The keypad's digits sit on its shifted level (its unshifted one moves the caret).
    if (keypadDigit(shifted)) return macKeyCodeForKeysym(static_cast<std::uint32_t>(shifted));
    if (unshifted != NoSymbol && !shiftedCharacter(unshifted))
        if (auto mac = macKeyCodeForKeysym(static_cast<std::uint32_t>(unshifted))) return mac;
    if (shifted >= '0' && shifted <= '9') return macKeyCodeForKeysym(static_cast<std::uint32_t>(shifted));
    return std::nullopt;
}

// The Mac key at the place of an XKB key name of the main block, on a US layout.
std::optional<std::uint16_t> macKeyAtName(std::string_view name) {
    struct Row {
        std::string_view prefix;
        std::string_view characters;
    };
    constexpr Row rows[] = {{"AE", "1234567890-="}, {"AD", "qwertyuiop[]"}, {"AC", "asdfghjkl;'\\"}, {"AB", "zxcvbnm,./"}};
    if (name == "TLDE") return macKeyCodeForKeysym('`');
    if (name == "BKSL") return macKeyCodeForKeysym('\\');
    if (name == "LSGT") return 10;  // the ISO key beside the left Shift
    if (name.size() != 4 || name[2] < '0' || name[2] > '9' || name[3] < '0' || name[3] > '9') return std::nullopt;
    const std::size_t column = static_cast<std::size_t>((name[2] - '0') * 10 + (name[3] - '0'));
    for (const auto& row : rows)
        if (name.substr(0, 2) == row.prefix && column >= 1 && column <= row.characters.size())
            return macKeyCodeForKeysym(static_cast<unsigned char>(row.characters[column - 1]));
    return std::nullopt;
}

}  // namespace

X11Keymap::X11Keymap(Display* display) : display_(display) {
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor)) {
        xkbEvent_ = event;
        const unsigned changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display_, XkbUseCoreKbd, changes, changes);
    }
    reload();
}

void X11Keymap::reload() {
    macByKeycode_.assign(256, none);
    keycodeByMac_.clear();
    XkbDescPtr keyboard = usesXkb() ? XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd) : nullptr;
    if (!keyboard) {
        for (std::uint32_t code = 8; code < 256; ++code)
            if (auto mac = macKeyCodeForXKeycode(code)) macByKeycode_[code] = *mac;
    } else {
        const bool named = XkbGetNames(display_, XkbKeyNamesMask, keyboard) == Success && keyboard->names &&
                           keyboard->names->keys;
        std::vector<std::uint32_t> unplaced;
        std::vector<bool> taken(0x10000, false);
        for (unsigned code = keyboard->min_key_code; code <= keyboard->max_key_code && code < 256; ++code) {
            const auto key = static_cast<KeyCode>(code);
            std::optional<std::uint16_t> mac;
            bool characters = false;
            for (int group = 0; group < XkbKeyNumGroups(keyboard, key) && !mac; ++group) {
                const int width = XkbKeyGroupWidth(keyboard, key, group);
                const KeySym unshifted = width > 0 ? XkbKeySymEntry(keyboard, key, 0, group) : NoSymbol;
                const KeySym shifted = width > 1 ? XkbKeySymEntry(keyboard, key, 1, group) : NoSymbol;
                characters |= unshifted != NoSymbol;
                mac = groupMacKey(unshifted, shifted);
            }
            if (mac) {
                macByKeycode_[code] = *mac;
                taken[*mac] = true;
            } else if (characters && named) {
                unplaced.push_back(code);
            }
        }
        // A key with symbols of its own but none a Mac key names (a layout without a Latin group)
        // takes the Mac key of its place, unless another key types that one.
        for (std::uint32_t code : unplaced) {
            const char* raw = keyboard->names->keys[code].name;
            std::string_view name(raw, XkbKeyNameLength);
            name = name.substr(0, name.find('\0'));
            if (auto mac = macKeyAtName(name); mac && !taken[*mac]) macByKeycode_[code] = *mac;
        }
        XkbFreeKeyboard(keyboard, 0, True);
    }
    for (std::uint32_t code = 255; code >= 8; --code)
        if (macByKeycode_[code] != none) keycodeByMac_[macByKeycode_[code]] = code;
}

std::optional<std::uint16_t> X11Keymap::macKeyCode(std::uint32_t keycode) const {
    if (keycode >= macByKeycode_.size() || macByKeycode_[keycode] == none) return std::nullopt;
    return macByKeycode_[keycode];
}

std::optional<std::uint32_t> X11Keymap::keycode(std::uint16_t mac) const {
    const auto found = keycodeByMac_.find(mac);
    if (found == keycodeByMac_.end()) return std::nullopt;
    return found->second;
}

bool X11Keymap::follow(const XEvent& event) {
    if (usesXkb()) {
        if (event.type != xkbEvent_) return false;
        const int kind = reinterpret_cast<const XkbAnyEvent&>(event).xkb_type;
        if (kind != XkbNewKeyboardNotify && kind != XkbMapNotify) return false;
        reload();
        return true;
    }
    if (event.type != MappingNotify) return false;
    // Without XKB only the core map exists; the fixed table does not depend on it.
    XRefreshKeyboardMapping(const_cast<XMappingEvent*>(&event.xmapping));
    return true;
}

void X11Keymap::poll() {
    bool changed = false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (usesXkb() && event.type == xkbEvent_) changed = true;
        else if (event.type == MappingNotify) follow(event);
    }
    if (changed) reload();
}

std::optional<std::uint16_t> X11Keymap::macKeyCodeOn(Display* display, std::uint32_t keycode) {
    // The connection stays open for the process and its keymap is never destroyed: closing it
    // talks to a server that may be gone, and Xlib ends the process when it finds it gone.
    struct Shared {
        std::mutex lock;
        std::string name;
        std::unique_ptr<X11Keymap> keymap;
        std::vector<std::unique_ptr<X11Keymap>> left;  // keymaps of servers asked about before
    };
    alignas(Shared) static unsigned char storage[sizeof(Shared)];
    static Shared* const kept = new (storage) Shared;
    Shared& shared = *kept;
    const std::string name = display ? DisplayString(display) : "";
    std::lock_guard guard(shared.lock);
    if (!name.empty() && name != shared.name) {
        if (shared.keymap) shared.left.push_back(std::move(shared.keymap));
        shared.name = name;
        if (Display* connection = x11::open(name.c_str(), XOpenDisplay)) shared.keymap = std::make_unique<X11Keymap>(connection);
    }
    if (name.empty() || !shared.keymap) return macKeyCodeForXKeycode(keycode);
    shared.keymap->poll();
    return shared.keymap->macKeyCode(keycode);
}

}  // namespace tandril::input
