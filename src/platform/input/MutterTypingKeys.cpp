#include "platform/input/MutterTypingKeys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gio/gio.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/common/AtomicFile.h"
#include "platform/dispatch/Clock.h"
#include "platform/input/WaylandClientQueues.h"

namespace tandril::input {

namespace {

constexpr const char* inputSources = "org.gnome.desktop.input-sources";
constexpr const char* optionsKey = "xkb-options";
// Each helper's symbols file: this name, "-" and its owner's tag; an earlier version's had this name alone.
constexpr const char* symbolsName = "tandril-typing";
// Held while the folder, the rules and the option list change, by every helper of the user.
constexpr const char* lockName = ".tandril-typing.lock";
// How long a keymap still holding the keys of an earlier session is awaited.
constexpr double staleLimit = 5;
// How full a client's connection may be before the next typed character. A window answers each
// key with requests of its own (a text entry sends its whole text, up to 4000 bytes, with each
// change), so what the compositor sent and the window has yet to read may come back to it many
// times over: a window behind by a few keys' events may answer them with a buffer's worth. And
// each flush of a few bytes takes a kilobyte of a buffer of about 200.
constexpr double compositorSentLimit = 1.0 / 32;
constexpr double clientSentLimit = 1.0 / 8;
// The first line of the rules file we write: one without it is the person's own, which we leave be.
constexpr const char* rulesMark = "// Tandril's: the system's rules, and the keys it adds while it types.";
constexpr const char* symbolsMark = "// Tandril's: characters typed from a device that the layout lacks, while it types.";

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return files::replaceFile(path, text, {.mode = 0644}) == 0;
}

// Empty when missing or not a regular file: a pipe in a keymap file's place is never waited on.
std::string readFile(const std::filesystem::path& path) { return files::readSmallFile(path, 1u << 20).value_or(std::string()); }

std::filesystem::path rulesPath() { return MutterTypingKeys::xkbFolder() / "rules" / "evdev"; }
std::filesystem::path symbolsFolder() { return MutterTypingKeys::xkbFolder() / "symbols"; }
std::filesystem::path symbolsPath(const std::string& tag) { return symbolsFolder() / (std::string(symbolsName) + "-" + tag); }

// The keys our symbols file fills, in any of its sections: none when there is no file of ours.
std::set<std::string> keysNamedIn(const std::string& symbols) {
    std::set<std::string> names;
    if (symbols.rfind(symbolsMark, 0) != 0) return names;
    for (std::size_t at = 0; (at = symbols.find("key <", at)) != std::string::npos;) {
        at += 5;
        const auto end = symbols.find('>', at);
        if (end == std::string::npos) break;
        names.insert(symbols.substr(at, end - at));
    }
    return names;
}

bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// When process `pid` started, in clock ticks since boot (the 22nd field of /proc/PID/stat); empty
// when it is gone.
std::string startOf(const std::string& pid) {
    const std::string stat = readFile("/proc/" + pid + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number)
        if (number == 22) return field;
    return {};
}

// What names this process's option and file: its id and its start, which no later process has
// together.
std::string ownTag() {
    const std::string pid = std::to_string(::getpid());
    return pid + "-" + startOf(pid);
}

// Whether the process a tag names still runs; the empty tag of an earlier version's option or file
// names none.
bool ownerRuns(const std::string& tag) {
    const auto dash = tag.find('-');
    if (dash == std::string::npos) return false;
    const std::string pid = tag.substr(0, dash), start = tag.substr(dash + 1);
    return digits(pid) && digits(start) && startOf(pid) == start;
}

// Our symbols files in the folder (earlier versions' too), by their owner's tag.
std::map<std::string, std::filesystem::path> symbolsFiles() {
    std::map<std::string, std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(symbolsFolder(), error)) {
        const std::string name = entry.path().filename().string();
        const std::string prefix = std::string(symbolsName) + "-";
        if (name != symbolsName && !name.starts_with(prefix)) continue;
        if (readFile(entry.path()).rfind(symbolsMark, 0) != 0) continue;
        found[name == symbolsName ? std::string() : name.substr(prefix.size())] = entry.path();
    }
    return found;
}

// The rules that choose each running helper's sections by its options; none (and no file of ours)
// once no helper binds keys.
bool writeRules() {
    std::string lines;
    for (const auto& [tag, path] : symbolsFiles()) {
        if (tag.empty()) continue;
        const std::string file = path.filename().string();
        for (const char section : {'a', 'b'})
            lines += std::string("  ") + MutterTypingKeys::optionPrefix + tag + "-" + section + " = +" + file + "(" + section + ")\n";
    }
    if (lines.empty()) {
        std::error_code error;
        if (readFile(rulesPath()).rfind(rulesMark, 0) == 0) std::filesystem::remove(rulesPath(), error);
        return true;
    }
    return writeFile(rulesPath(), std::string(rulesMark) + "\n! include %S/evdev\n\n! option = symbols\n" + lines);
}

// Every helper of the user changes the folder, the rules and the options under this lock, each
// reading what the others left.
class FolderLock {
public:
    FolderLock() {
        std::error_code error;
        std::filesystem::create_directories(MutterTypingKeys::xkbFolder(), error);
        fd_ = files::openRegularFile(MutterTypingKeys::xkbFolder() / lockName, O_RDWR | O_CREAT, 0600);
        if (fd_.valid())
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    files::Fd fd_;
};

// The settings as other processes left them: a backend that keeps its settings in a file hears of
// another's writes through a file monitor, whose news waits on the main context.
void catchUpWithSettings() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool schemaInstalled() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, inputSources, TRUE) : nullptr;
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

// Whether GNOME's shell runs on the session bus: it is what applies the keyboard settings to the
// compositor, which a bare compositor never gets.
bool shellRuns() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", "org.gnome.Shell"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// The section a helper's file says its option chooses ("// in use: a"), 0 when it says none.
char sectionInUse(const std::string& symbols) {
    constexpr std::string_view line = "\n// in use: ";
    const auto at = symbols.find(line);
    if (at == std::string::npos || at + line.size() >= symbols.size()) return 0;
    const char section = symbols[at + line.size()];
    return section == 'a' || section == 'b' ? section : 0;
}

// The person's options as they are, followed by ours: the option of every other helper that still
// runs, as its file says (the files change only under the lock, so they are what the others last
// did, whatever this process's copy of the settings still holds), and `wanted` (none when empty).
// Options of this helper's others, of helpers gone or of an earlier version go. Written whenever
// ours are part of it, so that a copy of the settings behind another helper's writes cannot keep
// the value the desktop needs to see change. False when the settings cannot be changed.
bool replaceOptions(const std::string& ownTag, const std::string& wanted) {
    catchUpWithSettings();
    GSettings* settings = g_settings_new(inputSources);
    gchar** current = g_settings_get_strv(settings, optionsKey);
    std::vector<std::string> kept;
    bool hadOurs = false;
    for (gchar** item = current; item && *item; ++item) {
        if (std::string_view(*item).starts_with(MutterTypingKeys::optionPrefix)) hadOurs = true;
        else kept.emplace_back(*item);
    }
    g_strfreev(current);
    for (const auto& [tag, path] : symbolsFiles()) {
        if (tag.empty() || tag == ownTag || !ownerRuns(tag)) continue;
        if (const char section = sectionInUse(readFile(path)))
            kept.push_back(std::string(MutterTypingKeys::optionPrefix) + tag + "-" + section);
    }
    if (!wanted.empty()) kept.push_back(wanted);
    const bool oursNow = std::any_of(kept.begin(), kept.end(),
                                     [](const std::string& option) { return option.starts_with(MutterTypingKeys::optionPrefix); });
    bool done = true;
    if (hadOurs || oursNow) {
        std::vector<const gchar*> values;
        for (const auto& value : kept) values.push_back(value.c_str());
        values.push_back(nullptr);
        done = g_settings_set_strv(settings, optionsKey, values.data());
        g_settings_sync();
    }
    g_object_unref(settings);
    return done;
}

// Takes out the options and files that helpers gone (or an earlier version) left; the keys their
// files filled, which the compositor's keymap may still hold for a while.
std::optional<std::set<std::string>> sweepLeftOvers(const std::string& ownTag) {
    if (!replaceOptions(ownTag, {})) return std::nullopt;
    std::set<std::string> keys;
    std::error_code error;
    for (const auto& [tag, path] : symbolsFiles()) {
        if (!tag.empty() && (tag == ownTag || ownerRuns(tag))) continue;
        const auto named = keysNamedIn(readFile(path));
        keys.insert(named.begin(), named.end());
        std::filesystem::remove(path, error);
    }
    writeRules();
    return keys;
}

}  // namespace

struct MutterTypingKeysListeners {
    static void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        auto* self = static_cast<MutterTypingKeys*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (text != MAP_FAILED) {
                xkb_keymap* keymap = xkb_keymap_new_from_buffer(self->context_, static_cast<const char*>(text),
                                                                 ::strnlen(static_cast<const char*>(text), size),
                                                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
                ::munmap(text, size);
                if (keymap) {
                    if (self->keymap_) xkb_keymap_unref(self->keymap_);
                    self->keymap_ = keymap;
                }
            }
        }
        ::close(fd);
    }
    static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
    static constexpr wl_keyboard_listener keyboard{keymap, enter, leave, key, modifiers, repeat};

    static void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
        auto* self = static_cast<MutterTypingKeys*>(data);
        if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) || self->keyboard_) return;
        self->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->keyboard_, &keyboard, self);
    }
    static void name(void*, wl_seat*, const char*) {}
    static constexpr wl_seat_listener seat{capabilities, name};

    static void global(void* data, wl_registry* registry, std::uint32_t id, const char* interface, std::uint32_t version) {
        auto* self = static_cast<MutterTypingKeys*>(data);
        if (self->seat_ || std::string_view(interface) != wl_seat_interface.name) return;
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, id, &wl_seat_interface, std::min(version, 5u)));
        wl_seat_add_listener(self->seat_, &seat, self);
    }
    static void globalRemoved(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registry{global, globalRemoved};
};

std::filesystem::path MutterTypingKeys::xkbFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return std::filesystem::path(config) / "xkb";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".config" / "xkb";
}

std::uint32_t MutterTypingKeys::keysymFor(char32_t c) {
    if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
    if (c == U'\t') return XKB_KEY_Tab;
    return xkb_utf32_to_keysym(std::uint32_t(c));
}

std::unique_ptr<MutterTypingKeys> MutterTypingKeys::open(std::string& whyNot) {
    std::unique_ptr<MutterTypingKeys> keys(new MutterTypingKeys());
    keys->tag_ = ownTag();
    if (!keys->connect(whyNot)) return nullptr;
    if (!schemaInstalled()) {
        keys->refused_ = "the desktop has no keyboard layout settings";
        return keys;
    }
    if (std::filesystem::exists(rulesPath()) && readFile(rulesPath()).rfind(rulesMark, 0) != 0) {
        keys->refused_ = "the keyboard rules at " + rulesPath().string() + " are the person's own";
        return keys;
    }
    // Options and files a helper that is gone left go, with the keys they named; another running
    // helper's stay. Until the compositor's keymap has let go of those keys it still types their
    // characters, which would be gone by the time they are typed: the keymap is awaited, and keys
    // it keeps are never taken for typable.
    std::optional<std::set<std::string>> stale;
    {
        FolderLock lock;
        stale = sweepLeftOvers(keys->tag_);
    }
    if (!stale) {
        keys->refused_ = "the desktop's keyboard layout settings cannot be changed";
        return keys;
    }
    keys->stale_ = std::move(*stale);
    if (!keys->stale_.empty()) {
        const Seconds deadline = uptimeNow() + staleLimit;
        while (!keys->staleKeysGone() && uptimeNow() < deadline)
            if (!keys->dispatch(std::min(0.1, deadline - uptimeNow()))) break;
        if (!keys->staleKeysGone())
            keys->refused_ = "the desktop kept the keys an earlier session left without giving them back";
    }
    return keys;
}

void MutterTypingKeys::clearLeftOvers() {
    if (!schemaInstalled()) return;
    if (std::filesystem::exists(rulesPath()) && readFile(rulesPath()).rfind(rulesMark, 0) != 0) return;
    // Where no helper ever bound keys, nothing is touched.
    GSettings* settings = g_settings_new(inputSources);
    gchar** current = g_settings_get_strv(settings, optionsKey);
    bool ours = false;
    for (gchar** item = current; item && *item && !ours; ++item) ours = std::string_view(*item).starts_with(optionPrefix);
    g_strfreev(current);
    g_object_unref(settings);
    if (!ours && symbolsFiles().empty()) return;
    FolderLock lock;
    (void)sweepLeftOvers(ownTag());
}

bool MutterTypingKeys::staleKeysGone() {
    if (!keymap_) return false;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_); ++code) {
        const char* name = xkb_keymap_key_get_name(keymap_, code);
        if (name && stale_.contains(name) && xkb_keymap_num_layouts_for_key(keymap_, code) > 0) return false;
    }
    return true;
}

bool MutterTypingKeys::connect(std::string& whyNot) {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        whyNot = "no Wayland compositor to ask for its keymap";
        return false;
    }
    context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &MutterTypingKeysListeners::registry, this);
    const Seconds deadline = uptimeNow() + 5;
    while (!keymap_ && uptimeNow() < deadline)
        if (!dispatch(deadline - uptimeNow())) break;
    if (!keymap_) whyNot = "the compositor gave no keymap";
    return keymap_ != nullptr;
}

MutterTypingKeys::~MutterTypingKeys() {
    if (!refused_.empty() && !optionSet_ && ours_.empty()) {
        disconnect();
        return;
    }
    bool taken;
    {
        FolderLock lock;
        taken = setOption({});
    }
    if (taken && !bound_.empty()) waitForKeymap(bound_, false, 3);
    // Our file goes once nothing names it, and the rules with the last helper's; the person's own
    // rules stay (open never writes over them).
    FolderLock lock;
    std::error_code error;
    std::filesystem::remove(symbolsPath(tag_), error);
    if (readFile(rulesPath()).rfind(rulesMark, 0) == 0) writeRules();
    disconnect();
}

void MutterTypingKeys::disconnect() {
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

bool MutterTypingKeys::dispatch(double seconds) {
    while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) return false;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
    }
    pollfd connection{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = ::poll(&connection, 1, int(std::max(0.0, seconds) * 1000));
    if (ready <= 0) {
        wl_display_cancel_read(display_);
        return ready == 0;
    }
    if (wl_display_read_events(display_) < 0) return false;
    return wl_display_dispatch_pending(display_) >= 0;
}

bool MutterTypingKeys::awaitClients(double seconds) {
    struct stat own {};
    if (::fstat(wl_display_get_fd(display_), &own) != 0) return false;
    const std::string path = waylandSocketPath();
    const Seconds deadline = uptimeNow() + seconds;
    for (;;) {
        const auto queues = waylandClientQueues(path, own.st_ino);
        if (!queues) return false;
        if (queues->compositorSent <= compositorSentLimit && queues->clientSent <= clientSentLimit) return true;
        if (uptimeNow() >= deadline) return false;
        // Our own connection is read meanwhile, so it never holds anything up itself.
        if (!dispatch(std::min(0.002, deadline - uptimeNow()))) return false;
    }
}

bool MutterTypingKeys::types(std::uint32_t keysym) { return typesOn(keysym, true); }

bool MutterTypingKeys::layoutTypes(std::uint32_t keysym) { return typesOn(keysym, false); }

bool MutterTypingKeys::typesOn(std::uint32_t keysym, bool withOurs) {
    dispatch(0);
    if (!keymap_) return false;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap_);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        bool found = false;
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_) && !found; ++code) {
            if (xkb_keymap_num_layouts_for_key(keymap_, code) <= layout) continue;
            // A key an earlier session filled, still in the keymap, is about to lose its character;
            // another helper's may lose it at its next binding.
            if (const char* name = xkb_keymap_key_get_name(keymap_, code);
                name && (ours_.contains(name) ? !withOurs : stale_.contains(name) || others_.contains(name)))
                continue;
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, code, layout);
            for (xkb_level_index_t level = 0; level < levels && !found; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, layout, level, &syms);
                found = std::find(syms, syms + std::max(count, 0), keysym) != syms + std::max(count, 0);
            }
        }
        if (!found) return false;
    }
    return layouts > 0;
}

// Keycodes X can carry (up to 255) that the keymap names and leaves empty, and the ones ours fill;
// never one another running helper's file names, which the keymap may not have yet.
std::vector<std::string> MutterTypingKeys::spareKeyNames() {
    std::vector<std::string> names;
    if (!keymap_) return names;
    others_.clear();
    for (const auto& [tag, path] : symbolsFiles())
        if (tag != tag_ && ownerRuns(tag)) others_.merge(keysNamedIn(readFile(path)));
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (xkb_keycode_t code = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), 9); code <= last; ++code) {
        const char* name = xkb_keymap_key_get_name(keymap_, code);
        if (name && !others_.contains(name) && (xkb_keymap_num_layouts_for_key(keymap_, code) == 0 || ours_.contains(name)))
            names.push_back(name);
    }
    return names;
}

std::size_t MutterTypingKeys::spareKeys() {
    dispatch(0);
    return spareKeyNames().size();
}

bool MutterTypingKeys::bind(const std::vector<std::uint32_t>& keysyms, double seconds, std::string& why) {
    if (!refused_.empty()) {
        why = refused_;
        return false;
    }
    dispatch(0);
    std::optional<FolderLock> lock;
    lock.emplace();
    const auto names = spareKeyNames();
    if (keysyms.size() > names.size()) {
        why = "the keymap has " + std::to_string(names.size()) + " spare keys for " + std::to_string(keysyms.size()) + " characters";
        return false;
    }
    const xkb_layout_index_t layouts = std::max<xkb_layout_index_t>(xkb_keymap_num_layouts(keymap_), 1);
    // Both sections: the one in use stays as it was until the shell has the other.
    const char next = section_ == 'a' ? 'b' : 'a';
    std::string keys;
    std::set<std::string> filled;
    for (std::size_t i = 0; i < keysyms.size(); ++i) {
        char name[64];
        if (xkb_keysym_get_name(keysyms[i], name, sizeof name) <= 0) {
            why = "no keysym " + std::to_string(keysyms[i]);
            return false;
        }
        keys += "    key <" + names[i] + "> {";
        for (xkb_layout_index_t group = 1; group <= layouts; ++group)
            keys += std::string(group > 1 ? "," : "") + " symbols[Group" + std::to_string(group) + "] = [ " + name + " ]";
        keys += " };\n";
        filled.insert(names[i]);
    }
    const std::string previous = readFile(symbolsPath(tag_));
    const auto sectionOf = [&](char which) {
        const std::string head = std::string("partial xkb_symbols \"") + which + "\" {\n";
        const auto at = previous.find(head);
        const auto end = at == std::string::npos ? at : previous.find("\n};\n", at);
        if (end == std::string::npos) return head + "};\n";
        return previous.substr(at, end + 4 - at);
    };
    const std::string body = std::string("partial xkb_symbols \"") + next + "\" {\n" + keys + "};\n";
    const std::string symbols = std::string(symbolsMark) + "\n// in use: " + next + "\n" +
                                (next == 'a' ? body + sectionOf('b') : sectionOf('a') + body);
    if (!writeFile(symbolsPath(tag_), symbols) || !writeRules()) {
        why = "the keys cannot be written in " + xkbFolder().string();
        return false;
    }
    ours_.insert(filled.begin(), filled.end());
    if (!setOption(std::string(optionPrefix) + tag_ + "-" + next)) {
        why = "the desktop's keyboard layout settings cannot be changed";
        return false;
    }
    lock.reset();  // the compositor's keymap is awaited without holding up the other helpers
    section_ = next;
    bound_ = keysyms;
    if (!waitForKeymap(keysyms, true, seconds)) {
        why = "the desktop did not give the compositor the keys within " + std::to_string(int(seconds)) + " s";
        // Where no shell applies the settings the compositor never gets them; where one does, a
        // binding it was slow to apply is told, and the next text binds again.
        if (!shellRuns()) refused_ = why;
        return false;
    }
    return true;
}

bool MutterTypingKeys::waitForKeymap(const std::vector<std::uint32_t>& keysyms, bool present, double seconds) {
    const Seconds deadline = uptimeNow() + seconds;
    for (;;) {
        if (std::all_of(keysyms.begin(), keysyms.end(), [&](std::uint32_t s) { return types(s) == present; })) return true;
        if (uptimeNow() >= deadline || !dispatch(std::min(0.1, deadline - uptimeNow()))) return false;
    }
}

// The person's options stay as they are, and other running helpers', ours replaced by `option`
// (none when empty). Under the folder's lock.
bool MutterTypingKeys::setOption(const std::string& option) {
    const bool done = replaceOptions(tag_, option);
    optionSet_ = !option.empty();
    return done;
}

}  // namespace tandril::input
