#pragma once
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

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

}  // namespace tandril::mirror
