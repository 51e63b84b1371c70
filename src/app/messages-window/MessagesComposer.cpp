#include "app/messages-window/MessagesComposer.h"

#include "app/messages-window/MessagesLayout.h"
#include "app/messages-window/MessagesViewSupport.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tandril {

using namespace lumo;
using namespace messagesview;

namespace {

constexpr int tileSide = 56;

// A staged picture's tile: its thumbnail filling the square, the overflow cut off evenly, drawn in
// the screen's own pixels so a 2x screen shows all of the thumbnail's.
class StagedTile : public QWidget {
public:
    StagedTile(QImage thumbnail, QWidget* parent) : QWidget(parent), thumbnail_(std::move(thumbnail)) {
        setFixedSize(tileSide, tileSide);
        setAccessibleName(QStringLiteral("Picture to send"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (thumbnail_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), LumoRadius::sm, LumoRadius::sm);
        p.setClipPath(clip);
        const QSizeF from = QSizeF(rect().size()).scaled(thumbnail_.size(), Qt::KeepAspectRatio);
        const QRectF source(QPointF((thumbnail_.width() - from.width()) / 2, (thumbnail_.height() - from.height()) / 2), from);
        p.drawImage(QRectF(rect()), thumbnail_, source);
    }

private:
    QImage thumbnail_;
};

}  // namespace

MessagesComposer::MessagesComposer(QWidget* parent) : QWidget(parent) {
    // Made in the order Tab walks them: the message first, so a Tab from the recipient lands where
    // the person goes on typing (a Space on Attach would open the picture chooser), then Send, then
    // Attach, though Attach stands first in the row.
    LumoTextField::Options options;
    options.shape = LumoTextField::Shape::capsule;
    options.lines = std::make_pair(1, MessagesLayout::composerLines);
    options.onSubmit = [this] {
        if (MessagesComposerRule::sendable(text(), capabilities_, enabled_, staged_) && onSend) onSend();
    };
    options.onTextChange = [this](const QString&) { applyRule(); };
    field_ = new LumoTextField(QStringLiteral("Message"), QStringLiteral("Text Message"), QString(), std::move(options), this);
    // The field grows to its line limit before it scrolls; no bar beside one line.
    if (auto* editor = qobject_cast<QAbstractScrollArea*>(field_->editor()))
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    note_ = new QLabel(this);
    note_->setTextFormat(Qt::PlainText);
    note_->setFont(LumoText::font(LumoType::caption()));
    note_->hide();
    counter_ = new QLabel(this);
    counter_->setTextFormat(Qt::PlainText);
    counter_->setFont(LumoText::font(LumoType::caption()));
    counter_->hide();
    send_ = new LumoDesktopRoundButton(LumoSymbolName::actionSend, 13, 2.0, QStringLiteral("Send"),
                                       LumoDesktopRoundButton::Kind::primary);
    lumo::setPlainToolTip(*send_, QStringLiteral("Send (Return). Shift-Return adds a line."));
    QObject::connect(send_, &QAbstractButton::clicked, this, [this] {
        if (MessagesComposerRule::sendable(text(), capabilities_, enabled_, staged_) && onSend) onSend();
    });
    control_ = new LumoConfirmInPlace(send_, LumoConfirmState::idle(), {}, [this] {
        if (onHoldEnd) onHoldEnd();
    });
    control_->setParent(this);
    attach_ = new LumoDesktopRoundButton(LumoSymbolName::actionAdd, 16, 1.75, QStringLiteral("Attach Picture"),
                                         LumoDesktopRoundButton::Kind::glass, this);
    lumo::setPlainToolTip(*attach_, QStringLiteral("Send a Picture (MMS)"));
    QObject::connect(attach_, &QAbstractButton::clicked, this, [this] {
        if (onAttach) onAttach();
    });
    applyRule();
}

QString MessagesComposer::text() const { return field_->text(); }
void MessagesComposer::setText(const QString& text) {
    field_->setText(text);
    applyRule();
}

void MessagesComposer::update(const std::optional<MessagesCapabilities>& capabilities, bool editable, bool enabled,
                              const LumoConfirmState& state) {
    capabilities_ = capabilities;
    enabled_ = enabled;
    field_->setEnabled(editable);
    lumo::setPlainToolTip(*field_, editable ? QString() : QStringLiteral("Sending is off until SMS send permission is allowed on Android"));
    if (!(control_->state() == state)) control_->setState(state);
    applyRule();
}

void MessagesComposer::applyRule() {
    const QString t = text();
    send_->setEnabled(MessagesComposerRule::sendable(t, capabilities_, enabled_, staged_));
    attach_->setVisible(bool(onAttach));
    const auto count = MessagesComposerRule::counter(t, capabilities_);
    counter_->setVisible(count.has_value());
    if (count) {
        counter_->setText(*count);
        counter_->setAccessibleName(MessagesComposerRule::counterLabel(t, capabilities_));
        QPalette palette = counter_->palette();
        palette.setColor(QPalette::WindowText, MessagesComposerRule::bytes(t) > MessagesComposerRule::limit(capabilities_)
                                                   ? token(LumoColor::destructiveText())
                                                   : token(LumoColor::ink3()));
        counter_->setPalette(palette);
    }
    place();
}

QWidget* MessagesComposer::attachButton() const { return attach_; }

void MessagesComposer::setStaged(const std::vector<MessagesPicture::Staged>& staged, const std::optional<QString>& dropNote) {
    staged_ = !staged.empty();
    for (QWidget* tile : tiles_) tile->deleteLater();
    tiles_.clear();
    for (const auto& picture : staged) {
        auto* tile = new StagedTile(picture.thumbnail, this);
        auto* remove = new LumoDesktopRoundButton(LumoSymbolName::navClose, 10, 2.0, QStringLiteral("Remove picture"),
                                                  LumoDesktopRoundButton::Kind::glass, this);
        lumo::setPlainToolTip(*remove, QStringLiteral("Remove"));
        const Uuid id = picture.id;
        QObject::connect(remove, &QAbstractButton::clicked, this, [this, id] {
            if (onUnstage) onUnstage(id);
        });
        QObject::connect(tile, &QObject::destroyed, remove, &QObject::deleteLater);
        remove->setParent(tile->parentWidget());
        tile->setProperty("remove", QVariant::fromValue<QObject*>(remove));
        tile->show();
        remove->show();
        tiles_.push_back(tile);
    }
    note_->setVisible(dropNote.has_value());
    if (dropNote) note_->setText(*dropNote);
    applyRule();
}

QSize MessagesComposer::sizeHint() const {
    const int stagedRow = (!tiles_.empty() || note_->isVisibleTo(this)) ? tileSide + 8 : 0;
    return {400, stagedRow + field_->sizeHint().height() + 6 + 8 + 16};
}

void MessagesComposer::place() {
    const int round = int(LumoDensity::desktopRound);
    const int bottom = height() - 16;
    int right = width() - 20;
    control_->setGeometry(right - round, bottom - round, round, round);
    right -= round + 8;
    if (counter_->isVisible()) {
        const int w = counter_->sizeHint().width();
        counter_->setGeometry(right - w, bottom - round, w, round);
        right -= w + 8;
    }
    int left = 20;
    if (attach_->isVisibleTo(this)) {
        attach_->setGeometry(left, bottom - round, round, round);
        left += round + 8;
    }
    const int fh = field_->sizeHint().height();
    field_->setGeometry(left, bottom - 3 - fh, std::max(48, right - left), fh);
    // A field grown by a line (or a staged row come or gone) needs a taller composer than it has:
    // the view that places it is told, or the field's top would stand above the composer's.
    if (height() != sizeHint().height()) updateGeometry();
    int x = 20;
    for (QWidget* tile : tiles_) {
        tile->setGeometry(x, 8, tileSide, tileSide);
        if (auto* remove = qobject_cast<QWidget*>(tile->property("remove").value<QObject*>())) {
            const QSize r = remove->sizeHint();
            remove->setGeometry(x + tileSide - r.width() / 2 - 2, 2, r.width(), r.height());
            remove->raise();
        }
        x += tileSide + 8;
    }
    if (note_->isVisibleTo(this)) note_->setGeometry(x, 8, std::max(40, width() - x - 20), tileSide);
}

void MessagesComposer::resizeEvent(QResizeEvent*) { place(); }

}  // namespace tandril
