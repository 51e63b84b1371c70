#pragma once
// The app's small dialogs, all on the dialog chrome every window shares (`houseDialog`: the window
// glass, Ctrl+W and Escape close): a question answered by one of two buttons, an alert with two
// answers, and a name typed into a field. Return accepts, Escape cancels, and the focus starts where the person answers. GUI
// thread only; each waits for its answer.

#include <QString>

#include <cstddef>
#include <optional>

class QDialog;
class QWidget;

namespace tandril {

struct HouseQuestion {
    QString title;    // the question, bold over the message
    QString message;  // what answering does
    QString accept;   // the accepting button, the one Return presses
    QString cancel;   // the cancelling button, the one Escape presses; empty: the accepting one alone
    // An answer that destroys something: its button wears the danger look, and the answer starts
    // on the cancelling one, so Return as well as Escape keeps what there is.
    bool destructive = false;
};

// True when the person accepts. Both texts are shown as plain text.
bool askInHouseDialog(const HouseQuestion& question, QWidget* parent = nullptr);
// The same dialog, made and not shown, for a caller that does not wait for the answer (accepted or
// rejected as a QDialog). The caller owns it.
QDialog* houseQuestionDialog(const HouseQuestion& question, QWidget* parent = nullptr);

// An alert with two answers, neither of them a refusal: `accept` names the first, the one Return
// presses, and `cancel` the second, which only a click gives; Escape, Ctrl+W and closing the alert
// answer with the first. It is brought in front of other apps. The index of the answer: 0 or 1.
std::size_t answerInHouseAlert(const HouseQuestion& question, QWidget* parent = nullptr);

// The name typed, or none when the person cancels. `title` heads the dialog, `action` names its
// accepting button, `draft` fills the field, selected, so typing replaces it.
std::optional<QString> askNameInHouseDialog(const QString& title, const QString& action, const QString& draft,
                                            QWidget* parent = nullptr);

}  // namespace tandril
