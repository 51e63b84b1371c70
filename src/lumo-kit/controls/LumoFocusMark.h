#pragma once
// Views that rebuild their controls on every change: the keyboard stays on the control a person
// used, and Tab walks the new controls in the order they read. Main thread only.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace tandril::lumo {

// Where the keyboard was in a part of a window about to be rebuilt: the focused control's kind,
// name and place among the controls of that kind and name, so that its twin in the new part takes
// the focus back. Without it the focused control's deletion hands the focus to whatever Qt finds
// next (a container, the window's first control) and the next Tab starts over.
class LumoFocusMark {
public:
    // Reads the focus inside `root`; `skip` keeps its own focus across the rebuild. With `park`,
    // the focus waits on `root` itself while the old controls go, so Qt does not hand it on.
    explicit LumoFocusMark(QWidget* root, const QWidget* skip = nullptr, bool park = false);

    // Whether the focus was in the part when the mark was made.
    bool held() const { return !root_.isNull(); }
    // Gives the focus to the twin once the new controls have been shown (their shows may be
    // queued, and a part moved into a new group shows a turn or two later still); when the twin is
    // gone or cannot take the focus, to the control that now stands where it stood. Does nothing
    // when the person moved the focus meanwhile.
    void restore(int turns = 10) const;

private:
    static QString nameOf(const QWidget* w);
    bool same(const QWidget* w) const;
    bool give(QWidget* w) const;
    bool giveTwin() const;
    bool giveItsPlace() const;

    QPointer<QWidget> root_;
    QByteArray kind_;
    QString objectName_;
    QString name_;
    int nth_ = 0;
    int stop_ = 0;  // its place among the part's Tab stops
    Qt::FocusReason reason_ = Qt::OtherFocusReason;
};

// A control the Tab key stops at: it takes focus by Tab and no other widget stands in for it.
bool lumoIsTabStop(const QWidget* w);

// Puts the Tab stops inside `root` in the order they read (down the widget tree, each widget's
// children as its layout places them), right after the stop that reads before `root` in the window. Controls made afresh go to the end of
// the window's Tab order by themselves; a view that rebuilds calls this after each rebuild.
void lumoChainInTreeOrder(QWidget* root);

}  // namespace tandril::lumo
