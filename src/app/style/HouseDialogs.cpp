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
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandril {

using namespace lumo;

bool askInHouseDialog(const HouseQuestion& question, QWidget* parent) {
    QMessageBox box(parent);
    if (parent) box.setWindowModality(Qt::WindowModal);
    houseDialog(box);
    box.setWindowTitle(question.title);
    setPlainMessage(box, question.title, question.message);
    QPushButton* accept = box.addButton(question.accept, QMessageBox::AcceptRole);
    QPushButton* cancel = question.cancel.isEmpty() ? nullptr : box.addButton(question.cancel, QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    box.setEscapeButton(cancel ? cancel : accept);
    box.exec();
    return box.clickedButton() == accept;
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
