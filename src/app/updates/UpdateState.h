#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tandril {

// Points in time on the wall clock: seconds since 1 January 1970.
using Date = double;

// Where the app's own software update stands.
struct UpdateState {
    struct Idle {
        std::optional<Date> lastChecked;
        bool operator==(const Idle&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct UpToDate {
        Date lastChecked = 0;
        bool operator==(const UpToDate&) const = default;
    };
    struct Available {
        std::string version;
        std::string notes;
        std::optional<std::int64_t> size;
        bool operator==(const Available&) const = default;
    };
    struct Downloading {
        std::optional<std::string> version;
        std::optional<double> progress;
        bool preparing = false;
        bool operator==(const Downloading&) const = default;
    };
    struct ReadyToInstall {
        std::string version;
        std::optional<std::string> waitingFor;
        bool operator==(const ReadyToInstall&) const = default;
    };
    struct Installing {
        std::optional<std::string> version;
        bool operator==(const Installing&) const = default;
    };
    struct Installed {
        std::string from;
        std::string to;
        bool operator==(const Installed&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    using Value = std::variant<Idle, Checking, UpToDate, Available, Downloading, ReadyToInstall, Installing, Installed, Failed>;

    Value value = Idle{};

    UpdateState() = default;
    template <typename T>
    UpdateState(T v) : value(std::move(v)) {}  // NOLINT: every case converts
    bool operator==(const UpdateState&) const = default;

    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&value); }

    bool needsAttention() const { return is<Available>() || is<ReadyToInstall>(); }
    int badgeCount() const { return needsAttention() ? 1 : 0; }
};

// What the Software Update page shows for one state.
struct UpdatePresentation {
    enum class Action { checkForUpdates, updateNow, restart };

    std::string line;
    std::optional<Action> action;
    bool actionEnabled = false;
    std::optional<double> progress;
    bool busy = false;
    std::optional<std::string> ends;

    bool operator==(const UpdatePresentation&) const = default;

    static UpdatePresentation make(const UpdateState& state, std::optional<Date> lastChecked, Date now);
    std::optional<std::string> buttonTitle() const;
    static std::string relative(Date date, Date now);
    // Decimal byte units, as a file-size formatter writes them ("12 KB", "1.5 MB").
    static std::string bytes(std::int64_t count);
};

Date wallNow();

}  // namespace tandril
