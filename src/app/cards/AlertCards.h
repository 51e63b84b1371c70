#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"

namespace tandril {

// One card of the floating alert panel: an incoming call, or a missed call, text or mirrored
// notification. The id tells where it came from ("call|", "missed|", "text|" or device|key).
struct AlertCard {
    enum class Kind { call, notification };
    // The panel's button styles.
    enum class ButtonKind { glass, primary };
    struct Action {
        std::string id;
        std::string title;
        ButtonKind kind = ButtonKind::glass;
        bool operator==(const Action&) const = default;
    };
    static constexpr const char* copyCode = "copy-code";

    std::string id;
    Kind kind = Kind::notification;
    std::string title;
    std::string subtitle;
    std::string body;
    std::optional<Bytes> icon;
    bool canReply = false;
    bool canDismiss = false;
    std::optional<Bytes> avatar;
    std::optional<Bytes> picture;
    std::vector<Action> actions;
    std::optional<std::string> code;

    bool operator==(const AlertCard&) const = default;
};

// What a card shows in place of its buttons after an action that keeps it open.
struct CardConfirm {
    enum class Phase { done, failed };
    Phase phase = Phase::done;
    std::string text;
    bool operator==(const CardConfirm&) const = default;
};

// What the model asks of the alert panel and the messages window. Each is optional: without it
// the request is dropped. All run on the main queue.
struct AlertPanelServices {
    std::function<void(const AlertCard&)> show;
    std::function<void(const std::string& id)> close;
    std::function<void(const std::string& id)> withdraw;
    std::function<void(const std::string& id, const Bytes& picture)> setPicture;
    std::function<void(const std::string& id, const std::optional<std::string>& failure)> finished;
    std::function<void(const std::string& id, const std::string& note, const std::optional<AlertCard>& fallback)> note;
    std::function<std::vector<AlertCard>()> alerts;
    // Opens or fronts the messages window with this title.
    std::function<void(const std::string& title)> showMessages;
};

}  // namespace tandril
