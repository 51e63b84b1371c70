#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cards/AlertCards.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

// The model behind the floating alert panel: up to three cards, newest first, the short-lived
// state of each card, their hide timers, and the callbacks that carry the user's answers back to
// the central model. Main queue only; the window is made on the first presentation with cards.
class AlertPanel : public std::enable_shared_from_this<AlertPanel> {
public:
    using Alert = AlertCard;
    using State = lumo::LumoConfirmState;
    struct ActionOutcome {
        std::string action;
        State state;
        bool operator==(const ActionOutcome&) const = default;
    };
    // What the controller asks of its window.
    class Window {
    public:
        virtual ~Window() = default;
        // Shows, sizes and places the window for the current cards.
        virtual void present() = 0;
        virtual void orderOut() = 0;
        // Lets the window take focus and brings it to the front, so the reply field takes typing.
        virtual void makeKey() = 0;
    };

    static constexpr double visibleSeconds = 8;
    static constexpr double codeVisibleSeconds = 20;
    static constexpr double codeRepeatSeconds = 120;
    static constexpr std::size_t maximum = 3;
    static constexpr const char* copyCodeTitle = "Copy Code";

    // `makeWindow` builds the window the first time cards are to be shown; none keeps the panel
    // headless (tests of the rules alone).
    AlertPanel(Queue& main, std::function<std::unique_ptr<Window>(AlertPanel&)> makeWindow = {});
    ~AlertPanel();
    AlertPanel(const AlertPanel&) = delete;
    AlertPanel& operator=(const AlertPanel&) = delete;

    // From the central model.
    void show(Alert alert);
    void close(const std::string& id);
    void setPicture(const std::string& id, const Bytes& picture);
    void withdraw(const std::string& id);
    void finished(const std::string& id, const std::optional<std::string>& failure);
    void note(const std::string& id, const std::string& text, const std::optional<Alert>& fallback);
    void actionFinished(const std::string& id, const std::string& action, const State& state);

    // From the card views.
    void call(const std::string& id, bool answer);
    void clear(const std::string& id);
    void act(const std::string& id, const std::string& action);
    void reply(const std::string& id, const std::optional<std::string>& text);
    void retry(const std::string& id);
    bool canRetry(const std::string& id) const;
    void beginReply(const std::string& id);
    void open(const std::string& id);
    void setHovering(bool hovering);

    const std::vector<Alert>& alerts() const { return alerts_; }
    std::optional<State> outcome(const std::string& id) const;
    bool replying(const std::string& id) const { return replying_.contains(id); }
    std::optional<std::string> noteOf(const std::string& id) const;
    std::optional<ActionOutcome> actionOutcome(const std::string& id) const;
    bool hovering() const { return hovering_; }
    bool hasTimer(const std::string& id) const { return timers_.contains(id); }
    Window* window() const { return window_.get(); }

    // The central model's side.
    std::function<void(const std::string& id, bool answer)> onCall;
    std::function<void(const std::string& id, const std::optional<std::string>& text)> onReply;
    std::function<void(const std::string& id)> onOpen;
    std::function<void(const std::string& id)> onClear;
    std::function<std::optional<State>(const std::string& id, const std::string& action)> onAction;
    // Every change of what the cards show; the window redraws its stack here.
    std::function<void()> onChange;

private:
    const Alert* find(const std::string& id) const;
    void schedule(const std::string& id);
    void restartTimers();
    void present();
    // A change of the per-card state: the view hears it now, the window is placed after the
    // current work.
    void stateChanged();

    Queue& main_;
    std::function<std::unique_ptr<Window>(AlertPanel&)> makeWindow_;
    std::vector<Alert> alerts_;
    std::map<std::string, State> outcomes_;
    std::set<std::string> replying_;
    std::map<std::string, std::string> sentText_;
    std::map<std::string, std::string> notes_;
    std::optional<Alert> opening_;
    struct RecentCode {
        std::string id;
        double at = 0;
    };
    std::map<std::string, RecentCode> recentCodes_;
    std::map<std::string, ActionOutcome> actionOutcomes_;
    std::unique_ptr<Window> window_;
    std::map<std::string, Deadline> timers_;
    bool hovering_ = false;
};

// The panel's services as the central model takes them (everything but the messages window).
AlertPanelServices alertPanelServices(const std::shared_ptr<AlertPanel>& panel);

}  // namespace tandril
