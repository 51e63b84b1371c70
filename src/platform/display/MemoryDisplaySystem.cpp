#include "platform/display/MemoryDisplaySystem.h"

#include <algorithm>
#include <cstdio>

namespace tandril::display {

namespace {
std::string describe(const Mode& mode) {
    char text[64];
    std::snprintf(text, sizeof text, "%ux%u@%g", mode.pixelWidth, mode.pixelHeight, mode.refreshHz);
    return text;
}
}  // namespace

class MemoryConfiguration final : public Configuration {
public:
    explicit MemoryConfiguration(MemoryDisplaySystem& system) : system_(system) {}
    int unmirror(DisplayID display) override {
        std::lock_guard guard(system_.lock_);
        system_.journal.push_back("unmirror " + std::to_string(display));
        if (system_.unmirrorResult) return system_.unmirrorResult;
        changes_.push_back([display](MemoryDisplaySystem& s) {
            if (auto* d = s.find(display)) {
                d->mirrors = 0;
                d->inMirrorSet = false;
            }
        });
        return 0;
    }
    int setMode(DisplayID display, const Mode& mode) override {
        std::lock_guard guard(system_.lock_);
        system_.journal.push_back("mode " + std::to_string(display) + " " + describe(mode));
        if (system_.setModeResult) return system_.setModeResult;
        changes_.push_back([display, mode](MemoryDisplaySystem& s) {
            if (auto* d = s.find(display)) d->mode = mode;
        });
        return 0;
    }
    int setOrigin(DisplayID display, std::int32_t x, std::int32_t y) override {
        std::lock_guard guard(system_.lock_);
        system_.journal.push_back("origin " + std::to_string(display) + " " + std::to_string(x) + "," + std::to_string(y));
        if (system_.originResult) return system_.originResult;
        changes_.push_back([display, x, y](MemoryDisplaySystem& s) {
            if (auto* d = s.find(display)) {
                d->bounds.x = x;
                d->bounds.y = y;
            }
        });
        return 0;
    }
    int complete(Scope scope) override {
        std::lock_guard guard(system_.lock_);
        system_.journal.push_back(std::string("complete ") +
                                  (scope == Scope::app ? "app" : scope == Scope::session ? "session" : "permanent"));
        if (system_.completeResult) return system_.completeResult;
        for (auto& change : changes_) change(system_);
        changes_.clear();
        return 0;
    }
    void cancel() override {
        std::lock_guard guard(system_.lock_);
        system_.journal.push_back("cancel");
        changes_.clear();
    }

private:
    MemoryDisplaySystem& system_;
    std::vector<std::function<void(MemoryDisplaySystem&)>> changes_;
};

MemoryDisplaySystem::Display* MemoryDisplaySystem::find(DisplayID id) {
    for (auto& d : displays)
        if (d.id == id) return &d;
    return nullptr;
}

MemoryDisplaySystem::Display* MemoryDisplaySystem::query(DisplayID id) {
    if (beforeQuery) beforeQuery(*this);
    return find(id);
}

DisplayList MemoryDisplaySystem::onlineDisplays(std::size_t capacity) {
    std::lock_guard guard(lock_);
    if (beforeQuery) beforeQuery(*this);
    if (listError) return {listError, {}};
    DisplayList list;
    for (const auto& d : displays)
        if (d.online && list.ids.size() < capacity) list.ids.push_back(d.id);
    return list;
}

DisplayList MemoryDisplaySystem::activeDisplays(std::size_t capacity) {
    std::lock_guard guard(lock_);
    if (beforeQuery) beforeQuery(*this);
    if (listError) return {listError, {}};
    DisplayList list;
    for (const auto& d : displays)
        if (d.online && d.active && list.ids.size() < capacity) list.ids.push_back(d.id);
    return list;
}

DisplayID MemoryDisplaySystem::mainDisplay() {
    std::lock_guard guard(lock_);
    return main;
}

std::uint32_t MemoryDisplaySystem::vendorNumber(DisplayID id) { return read(id, &Display::vendor, 0); }
std::uint32_t MemoryDisplaySystem::modelNumber(DisplayID id) { return read(id, &Display::model, 0); }
std::uint32_t MemoryDisplaySystem::serialNumber(DisplayID id) { return read(id, &Display::serial, 0); }
std::optional<std::string> MemoryDisplaySystem::uuid(DisplayID id) { return read(id, &Display::uuid, std::nullopt); }
std::optional<Mode> MemoryDisplaySystem::currentMode(DisplayID id) { return read(id, &Display::mode, std::nullopt); }
std::vector<Mode> MemoryDisplaySystem::modes(DisplayID id) { return read(id, &Display::modes, std::vector<Mode>{}); }
Rect MemoryDisplaySystem::bounds(DisplayID id) { return read(id, &Display::bounds, Rect{}); }
DisplayID MemoryDisplaySystem::mirrorsDisplay(DisplayID id) { return read(id, &Display::mirrors, 0); }
bool MemoryDisplaySystem::inMirrorSet(DisplayID id) { return read(id, &Display::inMirrorSet, false); }
bool MemoryDisplaySystem::builtin(DisplayID id) { return read(id, &Display::builtin, false); }
bool MemoryDisplaySystem::active(DisplayID id) { return read(id, &Display::active, false); }
std::optional<ColorProfile> MemoryDisplaySystem::profile(DisplayID id) { return read(id, &Display::profile, std::nullopt); }
std::uint32_t MemoryDisplaySystem::gammaCapacity(DisplayID id) { return read(id, &Display::gammaCapacity, 0); }
GammaTable MemoryDisplaySystem::gamma(DisplayID id, std::uint32_t capacity) {
    std::lock_guard guard(lock_);
    auto* d = query(id);
    if (!d) return {1, 0, {}, {}, {}};
    GammaTable table = d->gamma;
    auto cut = [&](std::vector<float>& channel) { channel.resize(std::min<std::size_t>(channel.size(), capacity)); };
    cut(table.red);
    cut(table.green);
    cut(table.blue);
    return table;
}
std::optional<double> MemoryDisplaySystem::edrHeadroom(DisplayID id) { return read(id, &Display::edr, std::nullopt); }
bool MemoryDisplaySystem::hasHdrFunction(HdrFunction) {
    std::lock_guard guard(lock_);
    return hdrFunctions;
}
bool MemoryDisplaySystem::hdrSupported(DisplayID id) { return read(id, &Display::hdrSupported, false); }
bool MemoryDisplaySystem::hdrEnabled(DisplayID id) { return read(id, &Display::hdrEnabled, false); }
int MemoryDisplaySystem::setHdr(DisplayID id, bool enabled) {
    std::lock_guard guard(lock_);
    journal.push_back("hdr " + std::to_string(id) + (enabled ? " on" : " off"));
    auto* d = query(id);
    if (d && !setHdrResult && !hdrSetterIgnored) d->hdrEnabled = enabled;
    return setHdrResult;
}
std::unique_ptr<Configuration> MemoryDisplaySystem::beginConfiguration() {
    std::lock_guard guard(lock_);
    journal.push_back("begin");
    if (beginFails) return nullptr;
    return std::make_unique<MemoryConfiguration>(*this);
}

}  // namespace tandril::display
