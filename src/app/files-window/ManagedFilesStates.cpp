#include "app/files-window/ManagedFilesStates.h"

#include <string_view>

#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/views/LumoWaitingOn.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QHBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tandril {

using namespace lumo;

namespace ManagedFilesStateTexts {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QString routeTitle(Route route) { return route == Route::usb ? QStringLiteral("USB") : QStringLiteral("Wi\u2011Fi"); }

QString reconnectTitle(State state, Route route, const std::string& device) {
    switch (state) {
    case State::reconnecting: return QStringLiteral("Reconnecting over ") + routeTitle(route) + QStringLiteral("\u2026");
    case State::failed: return QStringLiteral("Couldn\u2019t reconnect over ") + routeTitle(route) + QStringLiteral(".");
    case State::disconnected:
    case State::none: break;
    }
    return q(device) + QStringLiteral(" disconnected from ") +
           (route == Route::usb ? QStringLiteral("this cable") : QStringLiteral("Wi\u2011Fi")) + QStringLiteral(".");
}

QString reconnectMessage(State state, Route route, const std::string& device) {
    switch (state) {
    case State::reconnecting: return QStringLiteral("Your folder and selection stay as they are.");
    case State::failed:
        if (route == Route::usb)
            return QStringLiteral("Check the cable, wake ") + q(device) + QStringLiteral(" and open Tandril, then try again.");
        return QStringLiteral("Make sure ") + q(device) +
               QStringLiteral(" is on the same Wi\u2011Fi, wake it and open Tandril, then try again.");
    case State::disconnected:
    case State::none: break;
    }
    return QStringLiteral("These files are from before. Reconnect to keep going here.");
}

QString reconnectWords(State state, Route route, const std::string& device) {
    return reconnectTitle(state, route, device) + QStringLiteral(" ") + reconnectMessage(state, route, device);
}

QString statusLine(const StatusInputs& in) {
    if (in.folderGrantNeeded) return {};
    const std::string& status = in.status;
    const auto ends = [&](std::string_view tail) { return status.size() >= tail.size() && status.compare(status.size() - tail.size(), tail.size(), tail) == 0; };
    const bool countLine = ends(" items") || ends(" item") || status.find(" items ") != std::string::npos ||
                           status.find(" item ") != std::string::npos || status == "This folder is empty." ||
                           (in.transferWords && *in.transferWords == status) || !in.connected || in.staleNotice.has_value();
    if (!countLine) return q(status);
    QString line = itemCount(in.visible);
    if (in.selected > 0) line += QStringLiteral(" \u00b7 ") + QString::number(qulonglong(in.selected)) + QStringLiteral(" selected");
    return line;
}

QString itemCount(std::size_t count) {
    return QString::number(qulonglong(count)) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

QString bytes(std::int64_t count) { return QLocale().formattedDataSize(count, 1, QLocale::DataSizeSIFormat); }

QString transferProgress(const std::optional<ManagedFilesSession::Transfer>& transfer) {
    if (!transfer || transfer->total <= 0 || transfer->direction == ManagedFilesSession::Transfer::Direction::delete_) return {};
    return bytes(transfer->completed) + QStringLiteral(" of ") + bytes(transfer->total);
}

std::optional<Empty> emptyState(bool folderGrantNeeded, std::size_t visible, bool loading, const std::string& query,
                                bool canUpload, const std::string& device) {
    if (folderGrantNeeded || visible > 0 || loading) return std::nullopt;
    if (!query.empty()) return Empty{true, QStringLiteral("No Results"), std::nullopt};
    Empty empty{false, QStringLiteral("This Folder Is Empty"), std::nullopt};
    if (canUpload) empty.detail = QStringLiteral("Drag files here to copy them to ") + q(device) + QStringLiteral(".");
    return empty;
}

Permission permission(const std::string& device, bool canOpenOnAndroid) {
    Permission p;
    p.title = QStringLiteral("Allow All Files Access on ") + q(device);
    p.explanation = canOpenOnAndroid
                        ? QStringLiteral("Tandril needs All Files Access on ") + q(device) +
                              QStringLiteral(" to show its files. You can share a single folder there instead.")
                        : QStringLiteral("Open Tandril on ") + q(device) +
                              QStringLiteral(", go to Files, and choose Allow All Files Access. Or share a single folder from the same screen.");
    return p;
}

}  // namespace ManagedFilesStateTexts

namespace T = ManagedFilesStateTexts;

namespace {

// A plain-text label whose ink follows the appearance after it is made.
QLabel* textLabel(const LumoTextStyle& style, LumoInkRole ink, QWidget* parent, std::optional<LumoFontWeight> weight = std::nullopt) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(LumoText::font(style, weight));
    lumoFollowInk(*label, ink);
    return label;
}

// A rounded glass pane, tinted for warnings.
class Pane : public QFrame {
public:
    explicit Pane(QWidget* parent) : QFrame(parent) {}
    void setWarning(bool on) {
        warning_ = on;
        update();
    }
    bool warning() const { return warning_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const LumoEnvironment env = LumoEnvironment::of(this);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        LumoPaint::fill(p, r, LumoRadius::groupDesktop, env.theme.control());
        if (warning_) LumoPaint::fill(p, r, LumoRadius::groupDesktop, LumoColor::warningTint().resolve(env.colorScheme));
        LumoPaint::strokeInside(p, r, LumoRadius::groupDesktop, 1, env.theme.paneRim());
    }

private:
    bool warning_ = false;
};

}  // namespace

// A glyph on a small tile, or bare.
class FilesGlyph : public QWidget {
public:
    FilesGlyph(double tile, double glyph, double weight, QWidget* parent)
        : QWidget(parent), tile_(tile), glyph_(glyph), weight_(weight) {
        setFixedSize(int(std::max(tile, glyph)), int(std::max(tile, glyph)));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setSymbol(LumoSymbolName symbol, std::optional<QColor> ink = std::nullopt) {
        symbol_ = symbol;
        ink_ = ink;
        update();
    }
    LumoSymbolName symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const LumoEnvironment env = LumoEnvironment::of(this);
        const QPointF c = QRectF(rect()).center();
        if (tile_ > 0) {
            const QRectF t(c.x() - tile_ / 2, c.y() - tile_ / 2, tile_, tile_);
            const double radius = tile_ >= 52 ? LumoRadius::md : LumoRadius::concentricMin;
            LumoPaint::fill(p, t, radius, env.theme.control());
            LumoPaint::strokeInside(p, t, radius, 1, env.theme.paneRim());
        }
        LumoSymbol::paint(p, QRectF(c.x() - glyph_ / 2, c.y() - glyph_ / 2, glyph_, glyph_), symbol_, weight_,
                          ink_.value_or(env.theme.ink()));
    }

private:
    double tile_, glyph_, weight_;
    LumoSymbolName symbol_ = LumoSymbolName::objectFolder;
    std::optional<QColor> ink_;
};

FilesNotices::FilesNotices(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 0, 16, 0);
    stack->setSpacing(8);

    reconnect_ = new Pane(this);
    auto* row = new QHBoxLayout(reconnect_);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    glyph_ = new FilesGlyph(32, LumoSpace::space16, 1.5, reconnect_);
    row->addWidget(glyph_);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    device_ = textLabel(LumoType::secondary(), LumoInkRole::ink, reconnect_, LumoFontWeight::medium);
    route_ = textLabel(LumoType::label(), LumoInkRole::ink3, reconnect_);
    names->addWidget(device_);
    names->addWidget(route_);
    row->addLayout(names);
    row->addStretch(1);
    cancel_ = new LumoDesktopButton(QStringLiteral("Cancel"), LumoDesktopButton::Kind::ghost);
    reconnectButton_ = new LumoDesktopButton(QStringLiteral("Reconnect"), LumoDesktopButton::Kind::primary);
    row->addWidget(cancel_);
    row->addWidget(reconnectButton_);
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (auto s = session_.lock()) s->cancelReconnect();
    });
    connect(reconnectButton_, &QAbstractButton::clicked, this, [this] {
        if (auto s = session_.lock()) s->reconnect();
    });
    stack->addWidget(reconnect_);

    stale_ = new Pane(this);
    static_cast<Pane*>(stale_)->setWarning(true);
    auto* staleRow = new QHBoxLayout(stale_);
    staleRow->setContentsMargins(12, 8, 12, 8);
    staleRow->setSpacing(12);
    auto* warning = new FilesGlyph(0, LumoSpace::space16, 1.75, stale_);
    warning->setSymbol(LumoSymbolName::statusWarning, LumoColor::warningText().resolve(LumoAppearance::colorScheme()));
    staleRow->addWidget(warning);
    staleRow->addStretch(1);
    refresh_ = new LumoDesktopButton(QStringLiteral("Refresh"));
    staleRow->addWidget(refresh_);
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        if (auto s = session_.lock()) s->refresh(false);
    });
    stack->addWidget(stale_);
    reconnect_->hide();
    stale_->hide();
    hide();
}

void FilesNotices::update(ManagedFilesSession& session) {
    session_ = session.weak_from_this();
    using S = ManagedFilesSession::ReconnectState;
    const S state = *session.reconnectState;
    const auto route = *session.reconnectRoute;
    const bool showReconnect = state != S::none;
    reconnect_->setVisible(showReconnect);
    if (showReconnect) {
        const QString words = T::reconnectWords(state, route, *session.deviceName);
        device_->setText(QString::fromStdString(*session.deviceName));
        route_->setText(T::routeTitle(route));
        glyph_->setSymbol(route == ManagedFilesSession::ReconnectRoute::usb ? LumoSymbolName::objectUsb : LumoSymbolName::statusWifiSlash);
        static_cast<Pane*>(reconnect_)->setWarning(state == S::failed);
        lumo::setPlainToolTip(*reconnect_, words);
        reconnect_->setAccessibleName(words);
        cancel_->setVisible(state == S::reconnecting);
        reconnectButton_->setVisible(state == S::disconnected);
        reconnectButton_->setEnabled(session.canReconnect());
        lumo::setPlainToolTip(*reconnectButton_, words);
        reconnectButton_->setAccessibleName(QStringLiteral("Reconnect over ") + T::routeTitle(route));
        const bool confirming = state == S::reconnecting || state == S::failed;
        const auto wanted = std::make_pair(state, words + (session.canReconnect() ? "" : "-"));
        if (!confirming) {
            if (confirm_) confirm_->deleteLater();
            confirm_ = nullptr;
            confirmFor_.reset();
        } else if (confirmFor_ != wanted) {
            if (confirm_) confirm_->deleteLater();
            std::function<void()> retry;
            std::weak_ptr<ManagedFilesSession> weak = session_;
            if (state == S::failed && session.canReconnect()) retry = [weak] {
                if (auto s = weak.lock()) s->reconnect();
            };
            confirm_ = new LumoConfirmInPlace(new QWidget, state == S::failed ? LumoConfirmState::failed(words) : LumoConfirmState::working(words),
                                              std::move(retry), {}, reconnect_);
            static_cast<QHBoxLayout*>(reconnect_->layout())->insertWidget(reconnect_->layout()->count() - 2, confirm_);
            confirm_->show();
            confirmFor_ = wanted;
        }
    }
    const bool showStale = session.staleNotice->has_value() && !*session.folderGrantNeeded;
    stale_->setVisible(showStale);
    if (showStale) {
        const QString notice = QString::fromStdString(**session.staleNotice);
        lumo::setPlainToolTip(*stale_, notice);
        stale_->setAccessibleName(QStringLiteral("Files status: ") + notice);
        refresh_->setEnabled(*session.connected && !*session.loading);
    }
    setVisible(showReconnect || showStale);
}

FilesPermissionPanel::FilesPermissionPanel(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(12);
    stack->addStretch(1);
    auto* lock = new FilesGlyph(52, LumoSpace::space24, 1.5, this);
    lock->setSymbol(LumoSymbolName::objectLock);
    stack->addWidget(lock, 0, Qt::AlignHCenter);
    title_ = textLabel(LumoType::strong(), LumoInkRole::ink, this);
    title_->setAlignment(Qt::AlignHCenter);
    stack->addWidget(title_, 0, Qt::AlignHCenter);
    explanation_ = textLabel(LumoType::secondary(), LumoInkRole::ink3, this);
    explanation_->setWordWrap(true);
    explanation_->setAlignment(Qt::AlignHCenter);
    explanation_->setMaximumWidth(400);
    stack->addWidget(explanation_, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 4, 0, 0);
    refresh_ = new LumoDesktopButton(QStringLiteral("Refresh"), LumoDesktopButton::Kind::ghost, LumoDesktopButton::Size::large);
    open_ = new LumoDesktopButton(QStringLiteral("Open on"), LumoDesktopButton::Kind::primary, LumoDesktopButton::Size::large);
    // Without the Android action, Refresh is the panel's one (primary) button.
    refreshOnly_ = new LumoDesktopButton(QStringLiteral("Refresh"), LumoDesktopButton::Kind::primary, LumoDesktopButton::Size::large);
    buttons->addWidget(refresh_);
    buttons->addWidget(refreshOnly_);
    buttons->addWidget(open_);
    stack->addLayout(buttons);
    stack->setAlignment(buttons, Qt::AlignHCenter);
    stack->addStretch(1);
    for (auto* button : {refresh_, refreshOnly_})
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (auto s = session_.lock()) s->refresh(false);
        });
    connect(open_, &QAbstractButton::clicked, this, [this] {
        if (auto s = session_.lock()) s->requestAllFilesAccess();
    });
}

LumoDesktopButton* FilesPermissionPanel::refreshButton() const {
    return refresh_->isVisibleTo(this) ? refresh_ : refreshOnly_;
}

void FilesPermissionPanel::update(ManagedFilesSession& session) {
    session_ = session.weak_from_this();
    const bool canOpen = bool(session.openAllFilesOnAndroid);
    const auto texts = T::permission(*session.deviceName, canOpen);
    const bool waiting = *session.awaitingAllFiles;
    title_->setVisible(!waiting);
    explanation_->setVisible(!waiting);
    refresh_->setVisible(!waiting && canOpen);
    refreshOnly_->setVisible(!waiting && !canOpen);
    open_->setVisible(!waiting && canOpen);
    title_->setText(texts.title);
    explanation_->setText(texts.explanation);
    refresh_->setEnabled(*session.connected && !*session.loading);
    refreshOnly_->setEnabled(*session.connected && !*session.loading);
    open_->setText(QStringLiteral("Open on ") + QString::fromStdString(*session.deviceName));
    open_->setEnabled(*session.connected);
    if (waiting && (!waitingShown_ || waitingFor_ != *session.deviceName)) {
        if (waiting_) waiting_->deleteLater();
        LumoWaitingOn::Model model;
        model.device = LumoWaitingDevice::phone;
        model.title = QStringLiteral("Allow on ") + QString::fromStdString(*session.deviceName);
        model.detail = QStringLiteral("Turn on All Files Access for Tandril. This window reloads when it\u2019s on.");
        std::weak_ptr<ManagedFilesSession> weak = session_;
        model.onCancel = [weak] {
            if (auto s = weak.lock()) s->refresh(false);
        };
        model.cancelLabel = QStringLiteral("Refresh");
        auto* view = new LumoWaitingOn(std::move(model), this);
        view->setMaximumWidth(440);
        static_cast<QVBoxLayout*>(layout())->insertWidget(2, view, 0, Qt::AlignHCenter);
        waiting_ = view;
        waitingFor_ = *session.deviceName;
    } else if (!waiting && waiting_) {
        waiting_->deleteLater();
        waiting_ = nullptr;
    }
    waitingShown_ = waiting;
}

FilesEmptyState::FilesEmptyState(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void FilesEmptyState::set(const std::optional<ManagedFilesStateTexts::Empty>& empty) {
    empty_ = empty;
    setVisible(empty.has_value());
    if (empty) setAccessibleName(empty->title + (empty->detail ? QStringLiteral(" ") + *empty->detail : QString()));
    update();
}

void FilesEmptyState::paintEvent(QPaintEvent*) {
    if (!empty_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto scheme = LumoAppearance::colorScheme();
    const QColor ink = LumoColor::ink3().resolve(scheme);
    const double glyph = LumoSpace::space32;
    const double title = LumoText::height(LumoType::strong());
    const double detail = empty_->detail ? LumoText::height(LumoType::caption(), 2) : 0;
    const double total = glyph + 8 + title + (empty_->detail ? 8 + detail : 0);
    double y = height() / 2.0 - total / 2;
    LumoSymbol::paint(p, QRectF(width() / 2.0 - glyph / 2, y, glyph, glyph),
                      empty_->search ? LumoSymbolName::navSearch : LumoSymbolName::objectFolder, 1.5, ink);
    y += glyph + 8;
    LumoText::draw(p, QRectF(16, y, width() - 32, title), empty_->title, LumoType::strong(), ink, Qt::AlignHCenter | Qt::AlignVCenter);
    y += title + 8;
    if (empty_->detail)
        LumoText::draw(p, QRectF(16, y, width() - 32, detail), *empty_->detail, LumoType::caption(), ink, Qt::AlignHCenter | Qt::AlignTop, 2);
}

FilesStatusBar::FilesStatusBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(16);
    row->addStretch(1);
    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(16, 8);
    line_ = textLabel(LumoType::label(), LumoInkRole::ink3, this);
    progress_ = textLabel(LumoType::label(), LumoInkRole::ink3, this);
    // Digits of one width, so the amounts do not jitter as they count.
    QFont digits = progress_->font();
    digits.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    progress_->setFont(digits);
    row->addWidget(busy_);
    row->addWidget(line_);
    row->addWidget(progress_);
    row->addStretch(1);
}

void FilesStatusBar::update(const ManagedFilesSession& session, std::size_t visible) {
    const bool loading = *session.loading;
    busy_->setVisible(loading);
    lumo::setPlainToolTip(*busy_, QString::fromStdString(*session.status));
    busy_->setAccessibleName(QString::fromStdString(*session.status));
    line_->setVisible(!loading);
    T::StatusInputs in;
    in.folderGrantNeeded = *session.folderGrantNeeded;
    in.status = *session.status;
    in.transferWords = *session.transferWords;
    in.connected = *session.connected;
    in.staleNotice = *session.staleNotice;
    in.visible = visible;
    in.selected = session.selection->size();
    const QString text = T::statusLine(in);
    line_->setText(QFontMetrics(line_->font()).elidedText(text, Qt::ElideMiddle, std::max(80, width() - 200)));
    line_->setAccessibleName(text);
    const QString moved = T::transferProgress(*session.transfer);
    progress_->setVisible(!moved.isEmpty());
    progress_->setText(moved);
    progress_->setAccessibleName(moved.isEmpty() ? QString() : moved + QStringLiteral(" transferred"));
}

void FilesStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRectF(0, 0, width(), LumoSize::borderHairline), LumoColor::sheenHighlight().resolve(LumoAppearance::colorScheme()));
}

}  // namespace tandril
