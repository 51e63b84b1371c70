#include "app/alert-panel/AlertPanel.h"

#include <algorithm>

#include "app/diagnostics/AppDiagnostics.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

AlertPanel::AlertPanel(Queue& main, std::function<std::unique_ptr<Window>(AlertPanel&)> makeWindow)
    : main_(main), makeWindow_(std::move(makeWindow)) {}

AlertPanel::~AlertPanel() = default;

const AlertPanel::Alert* AlertPanel::find(const std::string& id) const {
    const auto it = std::find_if(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == id; });
    return it == alerts_.end() ? nullptr : &*it;
}

std::optional<AlertPanel::State> AlertPanel::outcome(const std::string& id) const {
    const auto it = outcomes_.find(id);
    return it == outcomes_.end() ? std::nullopt : std::optional<State>(it->second);
}

std::optional<std::string> AlertPanel::noteOf(const std::string& id) const {
    const auto it = notes_.find(id);
    return it == notes_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<AlertPanel::ActionOutcome> AlertPanel::actionOutcome(const std::string& id) const {
    const auto it = actionOutcomes_.find(id);
    return it == actionOutcomes_.end() ? std::nullopt : std::optional<ActionOutcome>(it->second);
}

void AlertPanel::show(Alert alert) {
    requireMainQueue(main_);
    if (alert.code) {
        const bool hasCopy = std::any_of(alert.actions.begin(), alert.actions.end(),
                                         [](const Alert::Action& a) { return a.id == Alert::copyCode; });
        if (!hasCopy) alert.actions.push_back({Alert::copyCode, copyCodeTitle, Alert::ButtonKind::glass});
        // The same code under another card within the repeat window is the same message twice
        // (a text and the messaging app's notification of it): only the first is shown.
        const double now = main_.clock().now();
        std::erase_if(recentCodes_, [&](const auto& entry) { return now - entry.second.at >= codeRepeatSeconds; });
        if (const auto seen = recentCodes_.find(*alert.code); seen != recentCodes_.end() && seen->second.id != alert.id)
            return;
        recentCodes_[*alert.code] = {alert.id, now};
    }
    const Alert::Kind kind = alert.kind;
    const std::string id = alert.id;
    if (auto it = std::find_if(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == id; });
        it != alerts_.end()) {
        *it = std::move(alert);
    } else {
        // A card pushed out by a newer one leaves only the list; its state goes when it closes.
        alerts_.insert(alerts_.begin(), std::move(alert));
        if (alerts_.size() > maximum) alerts_.pop_back();
    }
    if (kind == Alert::Kind::notification) schedule(id);
    if (onChange) onChange();
    present();
    AppDiagnostics::record("alerts", kind == Alert::Kind::call ? "call shown" : "notification shown");
}

void AlertPanel::schedule(const std::string& id) {
    timers_.erase(id);
    const Alert* alert = find(id);
    const double delay = alert && alert->code ? codeVisibleSeconds : visibleSeconds;
    std::weak_ptr<AlertPanel> weak = weak_from_this();
    timers_[id] = main_.after(delay, [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        requireMainQueue(self->main_);
        // Held while the user works with the card; the next restart of the timers tries again.
        if (self->hovering_ || self->outcomes_.contains(id) || self->actionOutcomes_.contains(id) ||
            self->replying_.contains(id))
            return;
        self->close(id);
    });
}

void AlertPanel::restartTimers() {
    std::vector<std::string> ids;
    for (const auto& alert : alerts_) {
        if (alert.kind == Alert::Kind::notification) ids.push_back(alert.id);
    }
    for (const auto& id : ids) schedule(id);
}

void AlertPanel::setHovering(bool hovering) {
    requireMainQueue(main_);
    hovering_ = hovering;
    if (!hovering) restartTimers();
}

void AlertPanel::close(const std::string& id) {
    requireMainQueue(main_);
    timers_.erase(id);
    outcomes_.erase(id);
    sentText_.erase(id);
    replying_.erase(id);
    notes_.erase(id);
    actionOutcomes_.erase(id);
    std::erase_if(alerts_, [&](const Alert& a) { return a.id == id; });
    if (onChange) onChange();
    present();
}

void AlertPanel::setPicture(const std::string& id, const Bytes& picture) {
    requireMainQueue(main_);
    auto it = std::find_if(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == id; });
    if (it == alerts_.end()) return;
    it->picture = picture;
    if (onChange) onChange();
    present();
}

void AlertPanel::withdraw(const std::string& id) {
    requireMainQueue(main_);
    // A card showing a reply being sent, sent or failed stays until the user closes it.
    if (!outcomes_.contains(id)) close(id);
}

void AlertPanel::finished(const std::string& id, const std::optional<std::string>& failure) {
    requireMainQueue(main_);
    const Alert* alert = find(id);
    if (!alert || !outcomes_.contains(id)) return;
    outcomes_[id] = failure ? State::failed(QString::fromStdString(*failure))
                            : State::done(QString::fromStdString("Sent to " + alert->title));
    stateChanged();
}

void AlertPanel::note(const std::string& id, const std::string& text, const std::optional<Alert>& fallback) {
    requireMainQueue(main_);
    std::optional<Alert> card;
    if (const Alert* listed = find(id)) card = *listed;
    else if (opening_ && opening_->id == id) card = opening_;
    else card = fallback;
    if (!card) return;
    notes_[id] = text;
    stateChanged();
    show(std::move(*card));
}

void AlertPanel::actionFinished(const std::string& id, const std::string& action, const State& state) {
    requireMainQueue(main_);
    const auto it = actionOutcomes_.find(id);
    if (it == actionOutcomes_.end() || it->second.action != action) return;
    it->second = {action, state};
    stateChanged();
}

void AlertPanel::call(const std::string& id, bool answer) {
    requireMainQueue(main_);
    if (onCall) onCall(id, answer);
    close(id);
}

void AlertPanel::clear(const std::string& id) {
    requireMainQueue(main_);
    if (const Alert* alert = find(id); alert && alert->canDismiss && onClear) onClear(id);
    close(id);
}

void AlertPanel::act(const std::string& id, const std::string& action) {
    requireMainQueue(main_);
    const std::optional<State> state = onAction ? onAction(id, action) : std::nullopt;
    if (!state) {
        close(id);
        return;
    }
    timers_.erase(id);
    actionOutcomes_[id] = {action, *state};
    stateChanged();
}

void AlertPanel::reply(const std::string& id, const std::optional<std::string>& text) {
    requireMainQueue(main_);
    timers_.erase(id);
    if (text) sentText_[id] = *text;
    else sentText_.erase(id);
    const Alert* alert = find(id);
    const std::string name = alert ? alert->title : "Android";
    outcomes_[id] = State::working(QString::fromStdString("Sending to " + name));
    stateChanged();
    if (onReply) onReply(id, text);
}

void AlertPanel::retry(const std::string& id) {
    requireMainQueue(main_);
    const auto it = sentText_.find(id);
    if (it == sentText_.end()) return;
    const std::string text = it->second;
    reply(id, text);
}

bool AlertPanel::canRetry(const std::string& id) const { return id.starts_with("text|") && sentText_.contains(id); }

void AlertPanel::beginReply(const std::string& id) {
    requireMainQueue(main_);
    const Alert* alert = find(id);
    if (!alert || !alert->canReply) return;
    timers_.erase(id);
    replying_.insert(id);
    stateChanged();
    if (window_) window_->makeKey();
}

void AlertPanel::open(const std::string& id) {
    requireMainQueue(main_);
    if (const Alert* alert = find(id)) opening_ = *alert;
    else opening_.reset();
    if (onOpen) onOpen(id);
    opening_.reset();
    // A note set before or during the callback keeps the card to show it.
    if (!notes_.contains(id)) close(id);
}

void AlertPanel::stateChanged() {
    if (onChange) onChange();
    std::weak_ptr<AlertPanel> weak = weak_from_this();
    main_.async([weak] {
        if (auto self = weak.lock()) self->present();
    });
}

void AlertPanel::present() {
    if (alerts_.empty()) {
        if (window_) window_->orderOut();
        return;
    }
    if (!window_ && makeWindow_) window_ = makeWindow_(*this);
    if (window_) window_->present();
}

AlertPanelServices alertPanelServices(const std::shared_ptr<AlertPanel>& panel) {
    std::weak_ptr<AlertPanel> weak = panel;
    AlertPanelServices services;
    services.show = [weak](const AlertCard& card) {
        if (auto p = weak.lock()) p->show(card);
    };
    services.close = [weak](const std::string& id) {
        if (auto p = weak.lock()) p->close(id);
    };
    services.withdraw = [weak](const std::string& id) {
        if (auto p = weak.lock()) p->withdraw(id);
    };
    services.setPicture = [weak](const std::string& id, const Bytes& picture) {
        if (auto p = weak.lock()) p->setPicture(id, picture);
    };
    services.finished = [weak](const std::string& id, const std::optional<std::string>& failure) {
        if (auto p = weak.lock()) p->finished(id, failure);
    };
    services.note = [weak](const std::string& id, const std::string& note, const std::optional<AlertCard>& fallback) {
        if (auto p = weak.lock()) p->note(id, note, fallback);
    };
    services.alerts = [weak]() -> std::vector<AlertCard> {
        if (auto p = weak.lock()) return p->alerts();
        return {};
    };
    return services;
}

}  // namespace tandril
