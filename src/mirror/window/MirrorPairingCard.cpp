#include "mirror/window/MirrorPairingCard.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "mirror/window/MirrorGlass.h"
#include "platform/pasteboard/PasteboardStore.h"

namespace tandril::mirror {

MirrorPairingCard::MirrorPairingCard(const QString& code, QWidget* parent) : QWidget(parent) {
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    fill->addWidget(mirrorGlass(false, body, this));
    auto* stack = new QVBoxLayout(body);
    stack->setSpacing(8);
    stack->setContentsMargins(16, 14, 16, 14);
    auto* title = new QLabel(QStringLiteral("Enter this code on Android"), body);
    title->setFont(lumo::LumoText::font(lumo::LumoType::secondary(), lumo::LumoFontWeight::semibold));
    field_ = new QLabel(code, body);
    field_->setTextFormat(Qt::PlainText);
    field_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(11);
    field_->setFont(mono);
    field_->setAccessibleName(QStringLiteral("Mirror pairing code"));
    field_->hide();
    hidden_ = new QLabel(QStringLiteral("Code hidden"), body);
    hidden_->setAccessibleName(QStringLiteral("Mirror pairing code hidden. Use Reveal Code or Copy Code."));
    QPalette secondary = hidden_->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    hidden_->setPalette(secondary);
    auto* row = new QHBoxLayout();
    auto* copy = new QPushButton(QStringLiteral("Copy Code"), body);
    reveal_ = new QPushButton(QStringLiteral("Reveal Code"), body);
    copy->setFocusPolicy(Qt::NoFocus);
    reveal_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(copy, &QPushButton::clicked, this, [this] {
        if (onCopy) onCopy();
    });
    QObject::connect(reveal_, &QPushButton::clicked, this, [this] { toggleCode(); });
    row->addWidget(copy);
    row->addWidget(reveal_);
    stack->addWidget(title);
    stack->addWidget(field_);
    stack->addWidget(hidden_);
    stack->addLayout(row);
}

void MirrorPairingCard::toggleCode() {
    const bool show = field_->isHidden();
    field_->setVisible(show);
    hidden_->setVisible(!show);
    reveal_->setText(show ? QStringLiteral("Hide Code") : QStringLiteral("Reveal Code"));
}

bool MirrorPairingCard::codeShown() const { return !field_->isHidden(); }
QString MirrorPairingCard::code() const { return field_->text(); }

void MirrorPairingCard::place(QSize parent) {
    const int width = std::min(parent.width() - 32, 340);
    setGeometry((parent.width() - width) / 2, 44, std::max(1, width), 132);
}

void MirrorPairingCopy::copy(const std::string& code) {
    const long change = board_.write({{std::string(PasteboardTypes::string), Bytes(code.begin(), code.end())},
                                      {std::string(PasteboardTypes::concealed), Bytes{}}});
    clear_ = queue_.after(clearAfter, [this, change, code] {
        const auto now = board_.data(PasteboardTypes::string);
        if (board_.changeCount() == change && now && std::string(now->begin(), now->end()) == code) board_.clear();
    });
}

}  // namespace tandril::mirror
