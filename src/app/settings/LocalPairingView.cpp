#include "app/settings/LocalPairingView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "app/settings/SettingsBlocks.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoShadow.h"
#include "lumo-kit/views/LumoWaitingOn.h"

namespace tandril {

using lumo::LumoDesktopButton;

namespace {

LumoDesktopButton* button(const QString& title, LumoDesktopButton::Kind kind, LumoDesktopButton::Size size,
                          std::function<void()> action) {
    auto* b = new LumoDesktopButton(title, kind, size);
    QObject::connect(b, &QAbstractButton::clicked, b, [action = std::move(action)] {
        if (action) action();
    });
    return b;
}

QFont monospaced(const lumo::LumoTextStyle& style) {
    QFont font = lumo::LumoText::font(style);
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    return font;
}

// The short fingerprint on a glass pane, centred.
class FingerprintBox : public QWidget {
public:
    explicit FingerprintBox(const QString& fingerprint) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 14, 14, 14);
        auto* text = new QLabel(fingerprint);
        text->setTextFormat(Qt::PlainText);
        text->setFont(monospaced(lumo::LumoType::body()));
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
        setAccessibleName(QStringLiteral("Android fingerprint %1").arg(fingerprint));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        lumo::LumoPaint::paneGlass(p, QRectF(rect()), lumo::LumoRadius::groupDesktop, std::nullopt,
                                   lumo::LumoShadow::card(), true, lumo::LumoEnvironment::of(this));
    }
};

}  // namespace

LocalPairingActions LocalPairingActions::of(LocalPairingController& controller) {
    LocalPairingController* c = &controller;
    return {[c] { c->begin(); }, [c] { c->cancel(); }, [c] { c->approve(); }, [c] { c->deny(); },
            [c](bool same) { c->answerSameDevice(same); }};
}

// ---- PairingCodeView

PairingCodeView::PairingCodeView(QImage code, QWidget* parent) : QWidget(parent), code_(std::move(code)) {
    setAccessibleName(QString::fromUtf8(LocalPairingTexts::qrLabel));
    setFixedSize(sizeHint());
}

QSize PairingCodeView::sizeHint() const {
    const int margin = int(lumo::LumoSpace::space8);
    return {side + 2 * margin, side + 2 * margin};
}

void PairingCodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath ground;
    ground.addRoundedRect(QRectF(rect()), lumo::LumoRadius::concentricMin, lumo::LumoRadius::concentricMin);
    p.fillPath(ground, lumo::LumoColor::white().resolve(lumo::LumoEnvironment::of(this).colorScheme));
    // Every module stays a sharp square.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    const int margin = int(lumo::LumoSpace::space8);
    p.drawImage(QRect(margin, margin, side, side), code_);
}

// ---- SameDeviceQuestionView

SameDeviceQuestionView::SameDeviceQuestionView(std::function<void(bool)> answer, QWidget* parent)
    : QWidget(parent), answer_(std::move(answer)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(lumo::LumoSpace::space4));
    present(std::nullopt);
}

SameDeviceQuestionView::SameDeviceQuestionView(LocalPairingController& controller, QWidget* parent)
    : SameDeviceQuestionView([c = &controller](bool same) { c->answerSameDevice(same); }, parent) {
    watch_ = controller.sameDeviceQuestion.sink([this](const auto& question) { present(question); });
}

void SameDeviceQuestionView::present(const std::optional<LocalPairingController::SameDeviceQuestion>& question) {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    question_ = nullptr;
    different_ = same_ = nullptr;
    if (!question) {
        // Takes no room, as if absent.
        setVisible(false);
        return;
    }
    const auto env = lumo::LumoEnvironment::of(this);
    question_ = settingsText(QString::fromUtf8(LocalPairingTexts::same1) + QString::fromStdString(question->name) +
                          QString::fromUtf8(LocalPairingTexts::same2),
                      lumo::LumoType::body(), env.theme.ink(), lumo::LumoFontWeight::medium);
    layout->addWidget(question_);
    layout->addWidget(settingsText(QString::fromUtf8(LocalPairingTexts::sameNote), lumo::LumoType::caption(),
                            lumo::LumoColor::ink3().resolve(env.colorScheme)));
    auto* row = new QWidget;
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(int(lumo::LumoSpace::space8));
    buttons->addStretch(1);
    different_ = button(QStringLiteral("Different"), LumoDesktopButton::Kind::ghost, LumoDesktopButton::Size::large,
                        [this] { answer_(false); });
    same_ = button(QStringLiteral("Same"), LumoDesktopButton::Kind::primary, LumoDesktopButton::Size::large,
                   [this] { answer_(true); });
    buttons->addWidget(different_);
    buttons->addWidget(same_);
    layout->addWidget(row);
    setVisible(true);
}

// ---- LocalPairingView

LocalPairingView::LocalPairingView(LocalPairingActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(int(lumo::LumoSpace::space24), int(lumo::LumoSpace::space4),
                                int(lumo::LumoSpace::space24), 22);
    layout_->setSpacing(0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, lumo::LumoEnvironment::of(this).theme.ink());
    setPalette(palette);
    present(LocalPairingFacts{});
}

LocalPairingView::LocalPairingView(LocalPairingController& controller, QWidget* parent)
    : LocalPairingView(LocalPairingActions::of(controller), parent) {
    auto* c = &controller;
    const auto refresh = [this, c](const auto&) { present(LocalPairingFacts::of(*c)); };
    watches_.push_back(controller.sameDeviceQuestion.observe(refresh));
    watches_.push_back(controller.candidateFingerprint.observe(refresh));
    watches_.push_back(controller.usbDeviceName.observe(refresh));
    watches_.push_back(controller.usbReplacing.observe(refresh));
    watches_.push_back(controller.qrPayload.observe(refresh));
    watches_.push_back(controller.error.observe(refresh));
    watches_.push_back(controller.status.observe(refresh));
    present(LocalPairingFacts::of(controller));
}

LocalPairingView::~LocalPairingView() = default;

void LocalPairingView::present(const LocalPairingFacts& facts) {
    rebuild(facts);
}

QLabel* LocalPairingView::addNote(const QString& text) {
    auto* l = settingsText(text, lumo::LumoType::secondary(), lumo::LumoEnvironment::of(this).theme.ink2());
    bodyLayout_->addWidget(l);
    return l;
}

QLabel* LocalPairingView::addCaption(const QString& text) {
    auto* l = settingsText(text, lumo::LumoType::caption(), lumo::LumoEnvironment::of(this).theme.ink3());
    bodyLayout_->addWidget(l);
    return l;
}

void LocalPairingView::rebuild(const LocalPairingFacts& facts) {
    using Case = LocalPairingContent::Case;
    using T = LocalPairingTexts;
    content_ = LocalPairingContent::of(facts);
    // The keyboard on a control about to go (one just pressed by key): it moves to the new view's
    // own, rather than nowhere until Tab.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window()->focusWidget();
    const bool focusGoes = body_ && focus && body_->isAncestorOf(focus);
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    title_ = nullptr;
    cancel_ = approve_ = decline_ = showCode_ = nullptr;
    code_ = nullptr;
    question_ = nullptr;
    bottom_ = nullptr;

    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(14);
    layout_->addWidget(body_);
    const auto env = lumo::LumoEnvironment::of(this);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    title_ = settingsText(content_.title, lumo::LumoType::panelTitle(), env.theme.ink());
    header->addWidget(title_, 1, Qt::AlignVCenter);
    if (content_.showsCancel) {
        cancel_ = button(QStringLiteral("Cancel"), LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::regular,
                         actions_.cancel);
        header->addWidget(cancel_, 0, Qt::AlignVCenter);
    }
    bodyLayout_->addLayout(header);

    switch (content_.contentCase) {
    case Case::question:
        question_ = new SameDeviceQuestionView(actions_.answerSameDevice);
        question_->present(facts.sameDeviceQuestion);
        bodyLayout_->addWidget(question_);
        break;
    case Case::approval: {
        auto* heading = new QWidget;
        auto* stack = new QVBoxLayout(heading);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(int(lumo::LumoSpace::space4));
        stack->addWidget(settingsText(content_.heading, lumo::LumoType::body(), env.theme.ink(), lumo::LumoFontWeight::medium));
        for (const auto& note : content_.notes)
            stack->addWidget(settingsText(note, lumo::LumoType::secondary(), env.theme.ink2()));
        bodyLayout_->addWidget(heading);
        bodyLayout_->addWidget(new FingerprintBox(content_.fingerprint));
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(int(lumo::LumoSpace::space8));
        buttons->addStretch(1);
        decline_ = button(QStringLiteral("Decline"), LumoDesktopButton::Kind::danger, LumoDesktopButton::Size::large,
                          actions_.deny);
        approve_ = button(QStringLiteral("Approve Android"), LumoDesktopButton::Kind::primary,
                          LumoDesktopButton::Size::large, actions_.approve);
        buttons->addWidget(decline_);
        buttons->addWidget(approve_);
        bodyLayout_->addLayout(buttons);
        break;
    }
    case Case::cableWait:
        addNote(content_.notes.front());
        bodyLayout_->addWidget(new SettingsSpinner);
        addCaption(QString::fromUtf8(T::noWifi));
        break;
    case Case::invitation: {
        lumo::LumoWaitingOn::Model waiting;
        waiting.device = lumo::LumoWaitingDevice::phone;
        waiting.title = QString::fromUtf8(T::scanTitle);
        waiting.detail = QString::fromUtf8(T::scanDetail);
        bodyLayout_->addWidget(new lumo::LumoWaitingOn(std::move(waiting)));
        if (QImage image = localPairingQRImage(content_.payload); !image.isNull()) {
            auto* box = new QHBoxLayout;
            box->setContentsMargins(0, 6, 0, 6);
            code_ = new PairingCodeView(std::move(image));
            box->addWidget(code_, 0, Qt::AlignCenter);
            bodyLayout_->addLayout(box);
        } else {
            addCaption(QString::fromUtf8(T::qrFailed));
        }
        // The fingerprint in the same line, monospaced in the second ink.
        auto* line = new QWidget;
        auto* parts = new QHBoxLayout(line);
        parts->setContentsMargins(0, 0, 0, 0);
        parts->setSpacing(0);
        auto* lead = settingsText(QString::fromUtf8(T::macFp), lumo::LumoType::caption(), env.theme.ink3());
        lead->setWordWrap(false);
        auto* print = settingsText(content_.macFingerprint, lumo::LumoType::caption(), env.theme.ink2());
        print->setWordWrap(false);
        print->setFont(monospaced(lumo::LumoType::caption()));
        parts->addWidget(lead);
        parts->addWidget(print);
        parts->addStretch(1);
        bodyLayout_->addWidget(line);
        addCaption(QString::fromUtf8(T::expires));
        addCaption(QString::fromUtf8(T::orPlug) + QString::fromUtf8(T::downloadAddress) + QStringLiteral("."));
        break;
    }
    case Case::start: {
        addNote(QString::fromUtf8(T::startNote));
        showCode_ = button(QStringLiteral("Show Pairing QR"), LumoDesktopButton::Kind::primary,
                           LumoDesktopButton::Size::regular, actions_.begin);
        bodyLayout_->addWidget(showCode_, 0, Qt::AlignLeft);
        break;
    }
    }

    if (content_.bottom) {
        if (content_.bottom->isError) {
            bottom_ = settingsText(content_.bottom->text, lumo::LumoType::caption(),
                            lumo::LumoColor::destructiveText().resolve(env.colorScheme));
            bottom_->setAccessibleName(QStringLiteral("Pairing error: %1").arg(content_.bottom->text));
            bodyLayout_->addWidget(bottom_);
        } else {
            bottom_ = addCaption(content_.bottom->text);
        }
    }
    if (focusGoes) takeKeyboard(Qt::TabFocusReason);
}

void LocalPairingView::takeKeyboard(Qt::FocusReason reason) {
    QWidget* home = approve_;
    if (!home && question_) home = question_->sameButton();
    if (!home) home = showCode_;
    if (!home) home = cancel_;
    if (home) home->setFocus(reason);
    else setFocus(reason);
}

QStringList LocalPairingView::texts() const {
    QStringList out;
    if (!body_) return out;
    for (const auto* l : body_->findChildren<QLabel*>()) out << l->text();
    return out;
}

bool LocalPairingView::approveIfWaiting() {
    if (!approve_ || !approve_->isEnabled()) return false;
    approve_->click();
    return true;
}

void LocalPairingView::keyPressEvent(QKeyEvent* event) {
    // Return approves a waiting device, and nothing else.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && approveIfWaiting()) return;
    QWidget::keyPressEvent(event);
}

}  // namespace tandril
