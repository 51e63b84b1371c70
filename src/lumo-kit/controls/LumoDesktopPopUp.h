#pragma once
// The pop-up button: the current choice and a down chevron on glass; clicking opens the platform
// menu of the options with a check mark at the selected one.

#include "lumo-kit/controls/LumoControl.h"

#include <QMenu>

#include <memory>
#include <vector>

namespace tandril::lumo {

class LumoDesktopPopUp : public LumoControl {
public:
    struct Option {
        QString value;
        QString title;
    };
    // title is the accessibility label (never drawn); current the text shown; select is called with
    // the value of the chosen row, once per choice.
    LumoDesktopPopUp(const QString& title, const QString& current, std::vector<Option> options, QString selection,
                     std::function<void(const QString&)> select, QWidget* parent = nullptr);

    void setCurrent(const QString& current, const QString& selection);
    // New options in place of the old, for an owner that would otherwise make a new pop-up (which
    // would take the old one's keyboard focus and place in the Tab order with it). The menu is
    // made again when it next opens: this may be called from its own choice.
    void setOptions(std::vector<Option> options, const QString& current, const QString& selection);
    QString current() const { return text(); }
    // The menu as it opens: one exclusive, checkable row per option.
    QMenu* menu() const;
    void openMenu();

    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::ComboBox; }
    QString lumoValue() const override { return text(); }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;

private:
    void rebuildMenu();
    std::vector<Option> options_;
    QString selection_;
    std::function<void(const QString&)> select_;
    std::unique_ptr<QMenu> menu_;
    bool menuStale_ = false;
};

}  // namespace tandril::lumo
