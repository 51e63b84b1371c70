#pragma once
#include <QWidget>
#include <functional>
#include <string>

#include "platform/dispatch/Queue.h"

class QLabel;
class QPushButton;

namespace tandril {
class PasteboardStore;
}

namespace tandril::mirror {

// The card a standalone window shows over the picture: the session's pairing code to type on the
// phone, hidden until revealed, and a button that copies it. Main thread only.
class MirrorPairingCard final : public QWidget {
public:
    MirrorPairingCard(const QString& code, QWidget* parent);
    std::function<void()> onCopy;
    void toggleCode();
    bool codeShown() const;
    QString code() const;
    // Keeps the card centred near the top of a parent of this size.
    void place(QSize parent);

private:
    QLabel* field_;
    QLabel* hidden_;
    QPushButton* reveal_;
};

// Puts the pairing code on the clipboard marked as a secret (clipboard managers keep it out of their
// history) and takes it off again a minute later, unless something else was copied meanwhile.
// Deadlines run on the given queue's clock. Main thread only.
class MirrorPairingCopy {
public:
    static constexpr double clearAfter = 60;
    MirrorPairingCopy(PasteboardStore& board, Queue& queue) : board_(board), queue_(queue) {}
    void copy(const std::string& code);

private:
    PasteboardStore& board_;
    Queue& queue_;
    Deadline clear_;
};

}  // namespace tandril::mirror
