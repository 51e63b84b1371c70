#pragma once
// Text entry: the text field (one line, or growing over a range of lines) and the search field, on
// a control fill with the library's focus ring, and the Return rule (plain Return submits,
// Shift- or Alt-Return inserts a line break, a Return the input method still needs is left to it).
// The text lives with the caller: changes are reported through onTextChange and the caller may set it.

#include "lumo-kit/controls/LumoControl.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <optional>
#include <utility>

namespace tandril::lumo {

// The focused text editor as the Return rule sees it.
class LumoTextEditor {
public:
    virtual ~LumoTextEditor() = default;
    // The input method holds text it has not committed yet (a preedit).
    virtual bool hasMarkedText() const = 0;
    // Inserts a line break even in a one-line field.
    virtual void insertNewline() = 0;
};

struct LumoReturnKey {
    enum class Outcome { passToInputMethod, newLine, send };
    // First match: marked text passes to the input method; shift inserts a line break (when there
    // is an editor) and reports newLine; otherwise send is called once.
    static Outcome handle(bool shift, LumoTextEditor* editor, const std::function<void()>& send);
    // The editor of the widget with keyboard focus, when it is a text editor; else none.
    static LumoTextEditor* focusedEditor();
    // The editor behind a Qt line or text edit (made on first use, owned by the widget).
    static LumoTextEditor* editorFor(QWidget* widget);
};

// The ring drawn 2 to 4 points outside a field's edge. It is the field's sibling so the field keeps
// its exact size; it follows the field and never takes the pointer.
class LumoFocusRing : public QWidget {
public:
    LumoFocusRing(QWidget* field, double fieldRadius);
    void setVisibleRing(bool visible);
    bool ringVisible() const { return visible_; }
    QWidget* field() const { return field_; }
    double ringOpacity() const { return opacity_.value(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject*, QEvent*) override;

private:
    void follow();
    QWidget* field_;
    double radius_;
    bool visible_ = false;
    LumoAnimatedValue opacity_;
};

class LumoTextField : public QWidget, public LumoAccessibleInfo {
public:
    enum class Shape { rounded, capsule };
    static double cornerRadius(Shape s) { return s == Shape::rounded ? 6 : 12; }
    static double sideInset(Shape s) { return s == Shape::rounded ? 8 : 12; }
    static constexpr double ringRadius = 10;
    // A placeholder's ink: the quietest ink in Light; in Dark, where that reads at under 3:1 on a
    // field's fill, one just quieter than the ink, which keeps 4.5:1.
    static QColor placeholderInk(const LumoEnvironment& env);

    struct Options {
        Shape shape = Shape::rounded;
        std::optional<std::pair<int, int>> lines;  // none: one line; else grows between these counts
        std::function<void()> onSubmit;            // none: Return is not intercepted
        std::function<void(const QString&)> onTextChange;
        // With an outside focus value: the caller sets it with setFocusValue and hears the user's
        // focus changes here. Without: the field keeps its own focus.
        std::function<void(bool)> onFocusChange;
        bool externalFocus = false;
    };

    LumoTextField(const QString& label, const QString& placeholder, const QString& text, Options options,
                  QWidget* parent = nullptr);
    ~LumoTextField() override;

    QString text() const;
    void setText(const QString& text);
    // Moves keyboard focus into or out of the field (the outside focus binding).
    void setFocusValue(bool focused);
    bool focusValue() const;
    bool ringVisible() const { return ring_ && ring_->ringVisible(); }
    LumoFocusRing* ring() const { return ring_; }
    QWidget* editor() const { return editor_; }
    Shape shape() const { return options_.shape; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {48, 24}; }
    QAccessible::Role lumoRole() const override { return QAccessible::EditableText; }
    QString lumoValue() const override { return text(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;
    bool eventFilter(QObject*, QEvent*) override;

private:
    void updateRing();
    void updateHeight();
    int lineCount() const;

    Options options_;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* multi_ = nullptr;
    QWidget* editor_ = nullptr;
    QPointer<LumoFocusRing> ring_;  // a sibling: goes with the field
    bool externalValue_ = false;
};

// The one-line search field: magnifier, text, and a clear button while there is text.
class LumoSearchField : public QWidget, public LumoAccessibleInfo {
public:
    static constexpr double textInset = 32;

    LumoSearchField(const QString& label, const QString& placeholder, const QString& text,
                    std::function<void(const QString&)> onTextChange = {}, QWidget* parent = nullptr);
    ~LumoSearchField() override;

    QString text() const { return line_->text(); }
    void setText(const QString& text);
    void setFocusValue(bool focused);
    bool ringVisible() const { return ring_ && ring_->ringVisible(); }
    QLineEdit* editor() const { return line_; }
    QAbstractButton* clearButton() const { return clear_; }

    QSize sizeHint() const override { return {200, 24}; }
    QAccessible::Role lumoRole() const override { return QAccessible::EditableText; }
    QString lumoValue() const override { return text(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;
    bool eventFilter(QObject*, QEvent*) override;

private:
    void relayout();
    QLineEdit* line_;
    QAbstractButton* clear_;
    QPointer<LumoFocusRing> ring_;  // a sibling: goes with the field
    std::function<void(const QString&)> onTextChange_;
};

}  // namespace tandril::lumo
