#pragma once
// A defaults domain kept on a small disk of its own, which a test fills so that saves fail as on a
// person's full disk while what is stored stays readable, and the sentences the person was told.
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
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("app.tandril.settings", std::make_shared<FileDefaultsStore>(disk.path()));
    std::vector<std::string> told;

    FullDiskDefaults() {
        SettingSaves::setTeller([this](const std::string& sentence) { told.push_back(sentence); });
    }
    ~FullDiskDefaults() { SettingSaves::setTeller(nullptr); }
    FullDiskDefaults(const FullDiskDefaults&) = delete;
    FullDiskDefaults& operator=(const FullDiskDefaults&) = delete;

    bool fill() { return disk.fill(); }
    // Told exactly once that a change was not saved.
    bool toldOnce() const { return told == std::vector<std::string>{SettingSaves::notSavedSentence}; }
};

}  // namespace tandril::test

// Ends the test unless the small disk could be mounted.
#define TANDRIL_NEEDS_SMALL_DISK(full) \
    if (!(full).disk.mounted()) TANDRIL_NEEDS_FACILITY((full).disk.whyNot())
