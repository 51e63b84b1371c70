#include "app/style/HouseDialogs.h"

#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include <memory>

namespace tandril {

using namespace lumo;

namespace {

// The question's dialog; `second` is given the button left of the accepting one, if there is one.
QDialog* questionDialog(const HouseQuestion& question, QWidget* parent, LumoDesktopButton** second) {
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(question.title);
    houseDialog(*dialog);
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(480);
    const int margin = int(LumoSpace::space20);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(margin, margin, margin, int(LumoSpace::space16));
    column->setSpacing(int(LumoSpace::space12));
    const LumoEnvironment env = LumoEnvironment::of(dialog);
    const auto text = [&](QLabel* label, const LumoTextStyle& style, const QColor& ink) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(LumoText::font(style));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ink);
        label->setPalette(palette);
        column->addWidget(label);
        return label;
    };
    text(new LumoHeadingLabel(question.title, dialog), LumoType::strong(), env.theme.ink());
    if (!question.message.isEmpty()) text(new QLabel(question.message, dialog), LumoType::secondary(), env.theme.ink());

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(int(LumoSpace::space8));
    buttons->addStretch(1);
    LumoDesktopButton* cancel = nullptr;
    if (!question.cancel.isEmpty()) {
        cancel = new LumoDesktopButton(question.cancel, LumoDesktopButton::Kind::glass, LumoDesktopButton::Size::dialog);
        cancel->setAccessibleName(question.cancel);
        QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
        buttons->addWidget(cancel);
    }
    auto* accept = new LumoDesktopButton(question.accept,
                                         question.destructive ? LumoDesktopButton::Kind::danger : LumoDesktopButton::Kind::primary,
                                         LumoDesktopButton::Size::dialog);
    accept->setAccessibleName(question.accept);
    QObject::connect(accept, &QAbstractButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(accept);
    column->addLayout(buttons);
    // Return presses the focused button: the answer starts on the accepting one, ringed, or for a
    // destructive answer on the cancelling one.
    (question.destructive && cancel ? cancel : accept)->setFocus(Qt::TabFocusReason);
    if (second) *second = cancel;
    return dialog;
}

}  // namespace

QDialog* houseQuestionDialog(const HouseQuestion& question, QWidget* parent) {
    return questionDialog(question, parent, nullptr);
}

bool askInHouseDialog(const HouseQuestion& question, QWidget* parent) {
    std::unique_ptr<QDialog> dialog(houseQuestionDialog(question, parent));
    if (parent) dialog->setWindowModality(Qt::WindowModal);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // With the accepting button alone, every way out of the dialog is that answer.
    return accepted || question.cancel.isEmpty();
}

std::size_t answerInHouseAlert(const HouseQuestion& question, QWidget* parent) {
    LumoDesktopButton* second = nullptr;
    std::unique_ptr<QDialog> dialog(questionDialog(question, parent, &second));
    // Modal from its first showing, which comes before the wait for its answer.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // The second button is an answer of its own; every other way out is the first.
    constexpr int secondChosen = 2;
    if (second) {
        QObject::disconnect(second, &QAbstractButton::clicked, dialog.get(), &QDialog::reject);
        QObject::connect(second, &QAbstractButton::clicked, dialog.get(), [shown = dialog.get()] { shown->done(secondChosen); });
    }
    // An alert the app raises on its own comes in front of other apps.
    bringForward(*dialog);
    return dialog->exec() == secondChosen ? 1 : 0;
}

std::optional<QString> askNameInHouseDialog(const QString& title, const QString& action, const QString& draft,
                                            QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    if (parent) dialog.setWindowModality(Qt::WindowModal);
    houseDialog(dialog);
    dialog.setMinimumWidth(320);
    const int margin = int(LumoSpace::space20);
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(margin, margin, margin, int(LumoSpace::space16));
    column->setSpacing(int(LumoSpace::space12));

    auto* heading = new LumoHeadingLabel(title, &dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(LumoText::font(LumoType::strong()));
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, LumoEnvironment::of(&dialog).theme.ink());
    heading->setPalette(palette);
    column->addWidget(heading);

    LumoTextField::Options options;
    options.onSubmit = [&dialog] { dialog.accept(); };
    auto* field = new LumoTextField(QStringLiteral("Name"), QString(), draft, std::move(options), &dialog);
    field->setAccessibleName(QStringLiteral("Name"));
    column->addWidget(field);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(int(LumoSpace::space8));
    buttons->addStretch(1);
    auto* cancel = new LumoDesktopButton(QStringLiteral("Cancel"), LumoDesktopButton::Kind::glass,
                                         LumoDesktopButton::Size::dialog);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    auto* ok = new LumoDesktopButton(action, LumoDesktopButton::Kind::primary, LumoDesktopButton::Size::dialog);
    ok->setAccessibleName(action);
    QObject::connect(cancel, &QAbstractButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(ok, &QAbstractButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);

    // The focus starts in the field, its draft selected so typing replaces it.
    if (auto* line = qobject_cast<QLineEdit*>(field->editor())) {
        line->selectAll();
        line->setFocus(Qt::OtherFocusReason);
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text();
}

}  // namespace tandril
