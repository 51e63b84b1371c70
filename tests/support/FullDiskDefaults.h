#pragma once
// A defaults domain kept on a small disk of its own, which a test fills so that saves fail as on a
// person's full disk while what is stored stays readable, and the sentences the person was told.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"
#include "support/Facility.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"

namespace tandril::test {

struct FullDiskDefaults {
    TempFolder root{"tandril-full-disk"};
    SmallDisk disk{root / "settings", 256 << 10};
    std::shared_ptr<DefaultsStore> store = std::make_shared<FileDefaultsStore>(disk.path());
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>("app.tandril.settings", store);
    std::vector<std::string> told;

    FullDiskDefaults() {
        SettingSaves::setTeller([this](const std::string& sentence) { told.push_back(sentence); });
    }
    ~FullDiskDefaults() { SettingSaves::setTeller(nullptr); }
    FullDiskDefaults(const FullDiskDefaults&) = delete;
    FullDiskDefaults& operator=(const FullDiskDefaults&) = delete;

    bool fill() { return disk.fill(); }
    // Pads the file of `domain` (`defaults` when none, on this disk) with a "padding" key until it
    // ends `slack` bytes before a page boundary, then fills the disk but for one rewrite of it: a
    // change that grows the file by at most `slack` bytes is stored, a larger one is refused, as on
    // a nearly full disk.
    bool fillLeavingRoomForRewrites(std::size_t slack = 1, UserDefaults* domain = nullptr) {
        UserDefaults& padded = domain ? *domain : *defaults;
        const auto file = std::static_pointer_cast<FileDefaultsStore>(store)->fileFor(padded.domain());
        const auto page = static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE));
        std::size_t padding = 0;
        for (int round = 0; round < 4; ++round) {
            if (!padded.set("padding", std::string(padding, 'p'))) return false;
            const auto size = std::filesystem::file_size(file);
            const auto target = (size + slack + page - 1) / page * page - slack;
            if (size == target) return disk.fillLeavingRoomFor(file);
            padding += target - size;
        }
        return false;
    }
    // Told exactly once that a change was not saved.
    bool toldOnce() const { return told == std::vector<std::string>{SettingSaves::notSavedSentence}; }
};

}  // namespace tandril::test

// Ends the test unless the small disk could be mounted.
#define TANDRIL_NEEDS_SMALL_DISK(full) \
    if (!(full).disk.mounted()) TANDRIL_NEEDS_FACILITY((full).disk.whyNot())
