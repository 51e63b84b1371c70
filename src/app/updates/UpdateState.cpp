#include "app/updates/UpdateState.h"

#include "app/updates/UpdatePolicy.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tandril {
namespace {

const std::string middleDot = "\u00B7";
const std::string ellipsis = "\u2026";

std::string nameOf(const std::optional<std::string>& version) {
    return version ? "version " + *version : "the update";
}

// One number with up to `decimals` places, trailing zeros dropped.
std::string decimal(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace

Date wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

UpdatePresentation UpdatePresentation::make(const UpdateState& state, std::optional<Date> lastChecked, Date now) {
    using S = UpdateState;
    const auto check = [&]() -> std::optional<std::string> {
        if (!lastChecked) return std::nullopt;
        return "Checked " + relative(*lastChecked, now);
    };
    UpdatePresentation p;
    if (auto idle = state.get<S::Idle>()) {
        const auto t = idle->lastChecked ? idle->lastChecked : lastChecked;
        p.line = t ? "Checked " + relative(*t, now) : "Not checked yet";
        p.action = Action::checkForUpdates;
        p.actionEnabled = true;
    } else if (state.is<S::Checking>()) {
        p.line = "Checking for updates" + ellipsis;
        p.action = Action::checkForUpdates;
        p.busy = true;
    } else if (auto up = state.get<S::UpToDate>()) {
        p.line = "Tandril is up to date " + middleDot + " Checked " + relative(up->lastChecked, now);
        p.action = Action::checkForUpdates;
        p.actionEnabled = true;
    } else if (auto available = state.get<S::Available>()) {
        p.line = "Version " + available->version + " is available";
        if (available->size) p.line += " " + middleDot + " " + bytes(*available->size);
        p.action = Action::updateNow;
        p.actionEnabled = true;
    } else if (auto down = state.get<S::Downloading>()) {
        if (down->preparing) {
            p.line = "Preparing " + nameOf(down->version) + ellipsis;
            p.busy = true;
        } else {
            p.line = "Downloading " + nameOf(down->version) + ellipsis;
            if (down->progress) {
                const double percent = std::floor(*down->progress * 100);
                p.line += " " + middleDot + " " + std::to_string(static_cast<long long>(percent)) + "%";
            }
            p.progress = down->progress;
            p.busy = !down->progress;
        }
    } else if (auto ready = state.get<S::ReadyToInstall>()) {
        p.line = "Version " + ready->version + " is ready " + middleDot + " ";
        p.line += ready->waitingFor ? "Installs when " + *ready->waitingFor + " ends" : "Installing now";
        p.action = Action::restart;
        p.actionEnabled = true;
        p.busy = !ready->waitingFor;
        p.ends = ready->waitingFor;
    } else if (auto installing = state.get<S::Installing>()) {
        p.line = "Installing " + nameOf(installing->version) + ellipsis;
        p.busy = true;
    } else if (auto installed = state.get<S::Installed>()) {
        p.line = "Updated from " + installed->from + " to " + installed->to;
        if (auto phrase = check()) p.line += " " + middleDot + " " + *phrase;
        p.action = Action::checkForUpdates;
        p.actionEnabled = true;
    } else if (auto failed = state.get<S::Failed>()) {
        p.line = failed->message;
        // Trying again changes nothing in a build that cannot update.
        if (failed->message != UpdatePolicy::unavailable)
            p.line += " " + middleDot + " " + (lastChecked ? "Last checked " + relative(*lastChecked, now) : "Try again later");
        p.action = Action::checkForUpdates;
        p.actionEnabled = true;
    }
    return p;
}

std::optional<std::string> UpdatePresentation::buttonTitle() const {
    if (!action) return std::nullopt;
    switch (*action) {
    case Action::checkForUpdates: return "Check for Updates";
    case Action::updateNow: return "Update Now";
    case Action::restart: return ends ? "Restart Now (ends " + *ends + ")" : "Restart Tandril";
    }
    return std::nullopt;
}

std::string UpdatePresentation::relative(Date date, Date now) {
    double s = now - date;
    if (!(s > 0)) s = 0;
    auto whole = [](double v) { return std::to_string(static_cast<long long>(std::floor(v))); };
    if (s < 60) return "just now";
    if (s < 3600) return whole(s / 60) + " min ago";
    if (s < 86400) return whole(s / 3600) + " h ago";
    if (s < 172800) return "yesterday";
    return whole(s / 86400) + " days ago";
}

std::string UpdatePresentation::bytes(std::int64_t count) {
    if (count == 0) return "Zero KB";
    const std::string sign = count < 0 ? "-" : "";
    const double n = std::fabs(static_cast<double>(count));
    if (n < 1000) return sign + std::to_string(static_cast<long long>(n)) + (n == 1 ? " byte" : " bytes");
    if (n < 1e6) return sign + decimal(std::round(n / 1e3), 0) + " KB";
    if (n < 1e9) return sign + decimal(n / 1e6, 1) + " MB";
    if (n < 1e12) return sign + decimal(n / 1e9, 2) + " GB";
    return sign + decimal(n / 1e12, 2) + " TB";
}

}  // namespace tandril
