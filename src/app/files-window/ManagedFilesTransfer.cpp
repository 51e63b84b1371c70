#include "app/files-window/ManagedFilesTransfer.h"

#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace tandril {

using namespace lumo;

namespace ManagedFilesTransferTexts {

QString words(const ManagedFilesSession::Transfer& transfer, const std::string& deviceName) {
    const QString title = QString::fromStdString(transfer.title);
    switch (transfer.direction) {
    case ManagedFilesSession::Transfer::Direction::download: return QStringLiteral("Copying ") + title;
    case ManagedFilesSession::Transfer::Direction::upload:
        return QStringLiteral("Copying to ") + QString::fromStdString(deviceName) + QStringLiteral(": ") + title;
    case ManagedFilesSession::Transfer::Direction::delete_: return QStringLiteral("Deleting ") + title;
    }
    return title;
}

std::optional<double> fraction(const ManagedFilesSession::Transfer& transfer) {
    if (transfer.total <= 0) return std::nullopt;
    return double(transfer.completed) / double(transfer.total);
}

int percent(std::optional<double> share) {
    if (!share || !std::isfinite(*share)) return 0;
    return int(std::lround(*share * 100));
}

QString ringTooltip(const QString& w, std::optional<double> share) {
    return w + QStringLiteral(", ") + QString::number(percent(share)) + QStringLiteral("% \u00b7 Click to stop");
}

QString uploadMessage(const std::optional<ManagedFilesSession::Location>& current, const std::string& deviceName) {
    const std::string target = current ? current->name : deviceName;
    return QStringLiteral("Choose files or folders to copy to ") + QString::fromStdString(target) + QStringLiteral(".");
}

QString downloadMessage(const std::vector<ManagedFileItem>& items) {
    const QString what = items.size() == 1 ? QString::fromStdString(items.front().name)
                                           : QString::number(qulonglong(items.size())) + QStringLiteral(" items");
    return QStringLiteral("Choose where to save ") + what + QStringLiteral(".");
}

}  // namespace ManagedFilesTransferTexts

FilesTransferRing::FilesTransferRing(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleDescription(QStringLiteral("Stops the transfer"));
    setAttribute(Qt::WA_Hover);
}

void FilesTransferRing::set(std::optional<double> share, const QString& w) {
    fraction_ = share;
    lumo::setPlainToolTip(*this, ManagedFilesTransferTexts::ringTooltip(w, share));
    setAccessibleName(w);
    setText(QString::number(ManagedFilesTransferTexts::percent(share)) + QStringLiteral(" percent"));
    update();
}

void FilesTransferRing::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FilesTransferRing::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FilesTransferRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const double side = LumoSize::ringSidebar;
    const double line = LumoSize::borderFocus;
    const QRectF ring(width() / 2.0 - side / 2 + line / 2, height() / 2.0 - side / 2 + line / 2, side - line, side - line);
    p.setPen(QPen(LumoColor::inkTrack().resolve(env.colorScheme), line));
    p.drawEllipse(ring);
    // A short arc even without a total, so the ring reads as running.
    const double shown = std::max(0.04, std::clamp(fraction_.value_or(0.0), 0.0, 1.0));
    QPen progress(env.theme.keyInk(), line);
    progress.setCapStyle(Qt::RoundCap);
    p.setPen(progress);
    p.drawArc(ring, 90 * 16, -int(std::lround(shown * 360 * 16)));
    if (hovering_) {
        const double glyph = LumoSpace::space8;
        LumoSymbol::paint(p, QRectF(width() / 2.0 - glyph / 2, height() / 2.0 - glyph / 2, glyph, glyph),
                          LumoSymbolName::audioStopFill, 1.5, env.theme.ink());
    }
}

FilesTransferControl::FilesTransferControl(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    ring_ = new FilesTransferRing(this);
    ring_->hide();
    row->addWidget(ring_);
    connect(ring_, &QAbstractButton::clicked, this, [this] {
        if (auto s = session_.lock()) s->cancelTransfer();
    });
}

void FilesTransferControl::update(ManagedFilesSession& session) {
    session_ = session.weak_from_this();
    const auto& transfer = *session.transfer;
    const auto& outcome = *session.transferOutcome;
    ring_->setVisible(transfer.has_value());
    if (transfer) ring_->set(ManagedFilesTransferTexts::fraction(*transfer), ManagedFilesTransferTexts::words(*transfer, *session.deviceName));
    const bool showOutcome = !transfer && outcome;
    if (!showOutcome) {
        if (outcome_) outcome_->deleteLater();
        outcome_ = nullptr;
        shown_.reset();
        return;
    }
    const bool retry = outcome->kind == ManagedFilesSession::TransferOutcome::Kind::failed && session.canRetryTransfer();
    if (outcome_ && shown_ == outcome && bool(outcome_->retryButton()) == retry) return;
    if (outcome_) outcome_->deleteLater();
    shown_ = outcome;
    std::weak_ptr<ManagedFilesSession> weak = session_;
    const QString text = QString::fromStdString(outcome->text);
    if (outcome->kind == ManagedFilesSession::TransferOutcome::Kind::done) {
        // The check mark clears the outcome when its hold ends.
        outcome_ = new LumoConfirmInPlace(new QWidget, LumoConfirmState::done(text), {}, [weak] {
            if (auto s = weak.lock()) s->clearTransferOutcome();
        }, this);
        outcome_->setContentsMargins(int(LumoDensity::desktopSegmentInset), 0, int(LumoDensity::desktopSegmentInset), 0);
    } else {
        std::function<void()> again;
        if (retry) again = [weak] {
            if (auto s = weak.lock()) s->retryLastTransfer();
        };
        outcome_ = new LumoConfirmInPlace(new QWidget, LumoConfirmState::failed(text), std::move(again), {}, this);
        outcome_->setContentsMargins(int(LumoSpace::space8), 0, 0, 0);
    }
    layout()->addWidget(outcome_);
    outcome_->show();
}

}  // namespace tandril
