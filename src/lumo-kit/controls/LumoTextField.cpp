#include "lumo-kit/controls/LumoTextField.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>

#include <cmath>

namespace tandril::lumo {

namespace {

// Tracks the input method's preedit of one Qt editor and inserts line breaks into it.
class EditorAdapter : public QObject, public LumoTextEditor {
public:
    explicit EditorAdapter(QWidget* editor) : QObject(editor), editor_(editor) {
        setObjectName(QStringLiteral("lumoEditorAdapter"));
        editor->installEventFilter(this);
    }
    bool hasMarkedText() const override { return marked_; }
    void insertNewline() override {
        if (auto* l = qobject_cast<QLineEdit*>(editor_)) l->insert(QStringLiteral("\n"));
        else if (auto* t = qobject_cast<QPlainTextEdit*>(editor_)) t->insertPlainText(QStringLiteral("\n"));
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::InputMethod) {
            marked_ = !static_cast<QInputMethodEvent*>(e)->preeditString().isEmpty();
        } else if (e->type() == QEvent::FocusOut) {
            marked_ = false;
        }
        return false;
    }

private:
    QWidget* editor_;
    bool marked_ = false;
};

// In Dark the field's fill leaves the placeholder little room below the typed ink if it is to keep
// 4.5:1, so the ink alone cannot tell them apart: the placeholder also leans (italic) while it shows.
bool showingPlaceholder(const QWidget* editor) {
    if (const auto* line = qobject_cast<const QLineEdit*>(editor)) return line->text().isEmpty() && !line->placeholderText().isEmpty();
    if (const auto* multi = qobject_cast<const QPlainTextEdit*>(editor))
        return multi->document()->isEmpty() && !multi->placeholderText().isEmpty();
    return false;
}

void followPlaceholder(QWidget* editor) {
    QFont font = LumoText::font(LumoType::secondary());
    font.setItalic(showingPlaceholder(editor));
    if (editor->font() != font) editor->setFont(font);
}

void styleEditor(QWidget* editor, const LumoEnvironment& env) {
    followPlaceholder(editor);
    QPalette pal = editor->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Text, env.theme.ink());
    pal.setColor(QPalette::PlaceholderText, LumoTextField::placeholderInk(env));
    // A disabled field's words stay readable (a reply while it is sent): quieter, still 4.5:1.
    pal.setColor(QPalette::Disabled, QPalette::Text, LumoTextField::placeholderInk(env));
    editor->setPalette(pal);
    editor->setAutoFillBackground(false);
}

// The editor's inks follow the appearance: set again whenever the theme's differ from those it
// holds (an appearance change repaints every window but tells no field).
void followInks(QWidget* editor, const LumoEnvironment& env) {
    const QPalette& pal = editor->palette();
    const QColor quiet = LumoTextField::placeholderInk(env);
    if (pal.color(QPalette::Text) == env.theme.ink() && pal.color(QPalette::PlaceholderText) == quiet &&
        pal.color(QPalette::Disabled, QPalette::Text) == quiet)
        return;
    styleEditor(editor, env);
}

void dimWhenDisabled(QWidget* w) {
    if (w->isEnabled()) {
        w->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(LumoNumber::stateDisabledOpacity);
    w->setGraphicsEffect(effect);
}

}  // namespace

QColor LumoTextField::placeholderInk(const LumoEnvironment& env) {
    if (env.colorScheme != LumoColorScheme::dark) return env.theme.ink3();
    // A quarter of the way from the ink to the secondary ink: still quieter than what is typed,
    // and 4.5:1 on Dark's lighter field fill, where the secondary ink alone reads at 3.6:1.
    const QColor a = env.theme.ink(), b = env.theme.ink2();
    const auto mix = [](double x, double y) { return x + (y - x) * 0.25; };
    return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                            float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
}

LumoReturnKey::Outcome LumoReturnKey::handle(bool shift, LumoTextEditor* editor, const std::function<void()>& send) {
    if (editor && editor->hasMarkedText()) return Outcome::passToInputMethod;
    if (shift) {
        if (editor) editor->insertNewline();
        return Outcome::newLine;
    }
    if (send) send();
    return Outcome::send;
}

LumoTextEditor* LumoReturnKey::editorFor(QWidget* w) {
    if (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QPlainTextEdit*>(w)) return nullptr;
    for (QObject* child : w->children()) {
        if (auto* a = dynamic_cast<EditorAdapter*>(child)) return a;
    }
    return new EditorAdapter(w);
}

LumoTextEditor* LumoReturnKey::focusedEditor() {
    QWidget* w = QApplication::focusWidget();
    return w ? editorFor(w) : nullptr;
}

LumoFocusRing::LumoFocusRing(QWidget* field, double fieldRadius)
    : QWidget(field->parentWidget()), field_(field), radius_(fieldRadius + 4), opacity_(0) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    field_->installEventFilter(this);
    opacity_.setOnFrame([this] { update(); });
    follow();
}

void LumoFocusRing::follow() {
    setGeometry(field_->geometry().adjusted(-4, -4, 4, 4));
    setVisible(field_->isVisible());
    raise();
}

bool LumoFocusRing::eventFilter(QObject*, QEvent* e) {
    switch (e->type()) {
    case QEvent::ParentChange:
        // A field moved into a layout's widget after it was made: the ring goes along, or it
        // would sit in the old parent's coordinates where nobody sees it.
        if (field_->parentWidget() && parentWidget() != field_->parentWidget()) setParent(field_->parentWidget());
        follow();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide: follow(); break;
    default: break;
    }
    return false;
}

void LumoFocusRing::setVisibleRing(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    const bool reduce = LumoEnvironment::of(field_).reduceMotion;
    opacity_.set(visible ? 1 : 0, visible ? LumoRecipe::Hover::in() : LumoRecipe::Hover::out(), reduce);
    update();
}

void LumoFocusRing::paintEvent(QPaintEvent*) {
    const double o = std::clamp(opacity_.value(), 0.0, 1.0);
    if (o <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(o * (field_->isEnabled() ? 1.0 : LumoNumber::stateDisabledOpacity));
    LumoPaint::strokeInside(p, QRectF(rect()), radius_, 2, LumoEnvironment::of(field_).theme.keyIndicator());
}

LumoTextField::LumoTextField(const QString& label, const QString& placeholder, const QString& text, Options options,
                             QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    lumoInstallAccessibility();
    setAccessibleName(label);
    const LumoEnvironment env = LumoEnvironment::of(this);
    if (options_.lines) {
        multi_ = new QPlainTextEdit(this);
        multi_->setFrameShape(QFrame::NoFrame);
        multi_->setPlaceholderText(placeholder);
        multi_->setPlainText(text);
        multi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        multi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Tab moves on to the next control rather than typing into the note: no keyboard trap.
        multi_->setTabChangesFocus(true);
        multi_->document()->setDocumentMargin(0);
        multi_->viewport()->setAutoFillBackground(false);
        editor_ = multi_;
        connect(multi_, &QPlainTextEdit::textChanged, this, [this] {
            followPlaceholder(multi_);
            updateHeight();
            if (options_.onTextChange) options_.onTextChange(multi_->toPlainText());
        });
    } else {
        line_ = new QLineEdit(this);
        line_->setFrame(false);
        line_->setPlaceholderText(placeholder);
        line_->setText(text);
        line_->setTextMargins(0, 0, 0, 0);
        editor_ = line_;
        connect(line_, &QLineEdit::textChanged, this, [this](const QString& t) {
            followPlaceholder(line_);
            if (options_.onTextChange) options_.onTextChange(t);
        });
    }
    editor_->setAccessibleName(label);
    styleEditor(editor_, env);
    editor_->installEventFilter(this);
    LumoReturnKey::editorFor(editor_);  // follows the input method from the start
    setFocusProxy(editor_);
    QSizePolicy policy(QSizePolicy::Expanding, options_.lines ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    setSizePolicy(policy);
    updateHeight();
}

LumoTextField::~LumoTextField() { delete ring_.data(); }

QString LumoTextField::text() const { return line_ ? line_->text() : multi_->toPlainText(); }

void LumoTextField::setText(const QString& t) {
    if (t == text()) return;
    if (line_) line_->setText(t);
    else multi_->setPlainText(t);
}

bool LumoTextField::focusValue() const { return options_.externalFocus ? externalValue_ : editor_->hasFocus(); }

void LumoTextField::setFocusValue(bool focused) {
    externalValue_ = focused;
    if (focused) editor_->setFocus(Qt::OtherFocusReason);
    else if (editor_->hasFocus()) editor_->clearFocus();
    updateRing();
}

int LumoTextField::lineCount() const {
    if (!multi_) return 1;
    int lines = 0;
    for (QTextBlock b = multi_->document()->begin(); b.isValid(); b = b.next()) {
        lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    }
    return std::clamp(lines, options_.lines->first, options_.lines->second);
}

void LumoTextField::updateHeight() {
    if (!multi_) {
        setFixedHeight(24);
        return;
    }
    const double h = std::max(24.0, LumoText::height(LumoType::secondary(), lineCount()) + 8);
    setFixedHeight(int(std::ceil(h)));
}

QSize LumoTextField::sizeHint() const { return {200, height() > 0 ? height() : 24}; }

void LumoTextField::resizeEvent(QResizeEvent* e) {
    const double side = sideInset(options_.shape);
    const double vertical = multi_ ? 4 : 0;
    editor_->setGeometry(QRect(int(side), int(vertical), int(width() - 2 * side), int(height() - 2 * vertical)));
    if (!ring_ && parentWidget()) ring_ = new LumoFocusRing(this, cornerRadius(options_.shape));
    QWidget::resizeEvent(e);
}

void LumoTextField::changeEvent(QEvent* e) {
    // Disabled, the fill fades (paintEvent) and the words take the quieter ink; fading the words
    // too would leave them under 3:1.
    if (e->type() == QEvent::EnabledChange) update();
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) followInks(editor_, LumoEnvironment::of(this));
    if (e->type() == QEvent::ParentChange && !ring_ && parentWidget()) ring_ = new LumoFocusRing(this, cornerRadius(options_.shape));
    QWidget::changeEvent(e);
}

void LumoTextField::updateRing() {
    if (!ring_ && parentWidget()) ring_ = new LumoFocusRing(this, cornerRadius(options_.shape));
    if (ring_) ring_->setVisibleRing(focusValue());
}

bool LumoTextField::eventFilter(QObject* o, QEvent* e) {
    if (o != editor_) return false;
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
        const bool in = e->type() == QEvent::FocusIn;
        if (options_.externalFocus) {
            externalValue_ = in;
            if (options_.onFocusChange) options_.onFocusChange(in);
        }
        updateRing();
    }
    if (e->type() == QEvent::KeyPress && options_.onSubmit) {
        auto* key = static_cast<QKeyEvent*>(e);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (key->isAutoRepeat()) return true;  // holding Return submits once
            const bool newLine = key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier);
            // The key reached this field's editor, so that is the focused one even when the
            // window is not active (no focus widget then).
            LumoTextEditor* editor = LumoReturnKey::focusedEditor();
            if (!editor) editor = LumoReturnKey::editorFor(editor_);
            const auto outcome = LumoReturnKey::handle(newLine, editor, options_.onSubmit);
            return outcome != LumoReturnKey::Outcome::passToInputMethod;
        }
    }
    return false;
}

void LumoTextField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    followInks(editor_, env);
    if (!isEnabled()) p.setOpacity(LumoNumber::stateDisabledOpacity);
    LumoPaint::controlFill(p, QRectF(rect()), cornerRadius(options_.shape), std::nullopt, LumoGlassState::rest, env);
}

namespace {

class ClearButton : public QAbstractButton, public LumoAccessibleInfo {
public:
    explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(QObject::tr("Clear"));
        setFixedSize(16, 16);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const LumoEnvironment env = LumoEnvironment::of(this);
        const double d = LumoType::secondary().size;
        const QRectF circle((16 - d) / 2, (16 - d) / 2, d, d);
        LumoPaint::fill(p, circle, 1e9, env.theme.ink3());
        LumoSymbol::paint(p, QRectF(4, 4, 8, 8), LumoSymbolName::navClose, 1.75, env.theme.onSelected());
    }
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

LumoSearchField::LumoSearchField(const QString& label, const QString& placeholder, const QString& text,
                                 std::function<void(const QString&)> onTextChange, QWidget* parent)
    : QWidget(parent), line_(new QLineEdit(this)), clear_(new ClearButton(this)), onTextChange_(std::move(onTextChange)) {
    lumoInstallAccessibility();
    setAccessibleName(label);
    line_->setFrame(false);
    line_->setPlaceholderText(placeholder);
    line_->setText(text);
    line_->setAccessibleName(label);
    styleEditor(line_, LumoEnvironment::of(this));
    line_->installEventFilter(this);
    setFocusProxy(line_);
    setFixedHeight(24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(line_, &QLineEdit::textChanged, this, [this](const QString& t) {
        followPlaceholder(line_);
        relayout();
        if (onTextChange_) onTextChange_(t);
    });
    // Clearing touches the text only, never the focus.
    connect(clear_, &QAbstractButton::clicked, this, [this] { line_->clear(); });
    relayout();
}

LumoSearchField::~LumoSearchField() { delete ring_.data(); }

void LumoSearchField::setText(const QString& t) {
    if (t != line_->text()) line_->setText(t);
}

void LumoSearchField::setFocusValue(bool focused) {
    if (focused) line_->setFocus(Qt::OtherFocusReason);
    else line_->clearFocus();
}

void LumoSearchField::relayout() {
    const bool hasText = !line_->text().isEmpty();
    clear_->setVisible(hasText);
    const int right = 4 + (hasText ? 16 : 0);
    line_->setGeometry(int(textInset), 0, std::max(0, width() - int(textInset) - right), height());
    clear_->move(width() - 4 - 16, (height() - 16) / 2);
}

void LumoSearchField::resizeEvent(QResizeEvent* e) {
    relayout();
    if (!ring_ && parentWidget()) ring_ = new LumoFocusRing(this, 12);
    QWidget::resizeEvent(e);
}

void LumoSearchField::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) dimWhenDisabled(this);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) followInks(line_, LumoEnvironment::of(this));
    QWidget::changeEvent(e);
}

bool LumoSearchField::eventFilter(QObject* o, QEvent* e) {
    if (o == line_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        if (!ring_ && parentWidget()) ring_ = new LumoFocusRing(this, 12);
        if (ring_) ring_->setVisibleRing(e->type() == QEvent::FocusIn);
    }
    return false;
}

void LumoSearchField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    followInks(line_, env);
    LumoPaint::controlFill(p, QRectF(rect()), 1e9, std::nullopt, LumoGlassState::rest, env);
    const double g = LumoType::secondary().size;
    LumoSymbol::paint(p, QRectF(8 + (16 - g) / 2, (height() - g) / 2.0, g, g), LumoSymbolName::navSearch, 1.5,
                      env.theme.ink3());
}

}  // namespace tandril::lumo
