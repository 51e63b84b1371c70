#include "support/widgets/PlainTextWalk.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>

#include <algorithm>

namespace tandril::test {

namespace {

// A document that never reads a picture, style sheet or any other resource a text names.
class NoResources : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QString describe(const QWidget& widget) {
    QString name = QString::fromLatin1(widget.metaObject()->className());
    if (!widget.objectName().isEmpty()) name += QLatin1Char('#') + widget.objectName();
    if (!widget.accessibleName().isEmpty()) name += QLatin1String(" \"") + widget.accessibleName().left(40) + QLatin1Char('"');
    return name;
}

// Without bidi controls and other invisible format characters, which the app may take out of a name.
QString visible(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c.category() != QChar::Other_Format) out += c;
    return out;
}

// Whether `rest`, which begins with a marker, reads as `text` does. Where the two part, markup was
// read if a tag or an entity of the text begins there, unless an ellipsis stands there; anywhere
// else the app shortened the text (a name cut to a sentence's length), which shows what is left as
// written.
bool readsAs(QStringView rest, const QString& text) {
    qsizetype same = 0;
    while (same < rest.size() && same < text.size() && rest[same] == text[same]) ++same;
    if (same == text.size() || same == rest.size() || rest[same] == QChar(0x2026)) return true;
    return text[same] != QLatin1Char('<') && text[same] != QLatin1Char('&');
}

void check(const std::vector<HostileText>& fed, const QString& where, const QString& shown, std::vector<std::string>& out) {
    if (shown.isEmpty()) return;
    const QString seen = visible(shown);
    std::vector<QString> markers;
    for (const auto& one : fed)
        if (std::find(markers.begin(), markers.end(), one.text.left(4)) == markers.end()) markers.push_back(one.text.left(4));
    for (const auto& marker : markers) {
        for (qsizetype at = seen.indexOf(marker); at >= 0; at = seen.indexOf(marker, at + 1)) {
            const QStringView rest = QStringView(seen).mid(at);
            const HostileText* first = nullptr;
            bool read = false;
            for (const auto& one : fed) {
                if (!one.text.startsWith(marker)) continue;
                if (!first) first = &one;
                read = read || readsAs(rest, visible(one.text));
            }
            if (read) continue;
            out.push_back((where + QLatin1String(": ") + QLatin1String(first->name) + QLatin1String(" reads as \"") +
                           rest.left(64).toString() + QLatin1String("\""))
                              .toStdString());
        }
    }
}

bool richLabel(const QLabel& label) {
    return label.textFormat() == Qt::RichText || label.textFormat() == Qt::MarkdownText ||
           (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

QString seenToolTip(const QString& tip) { return Qt::mightBeRichText(tip) ? seenAsRichText(tip) : tip; }

bool holdsFed(const std::vector<HostileText>& fed, const QString& text) {
    for (const auto& one : fed)
        if (text.contains(one.text.left(4))) return true;
    return false;
}

// Hovers `target` at `at` as the pointer would, and checks the tooltip Qt then shows.
void hover(const std::vector<HostileText>& fed, const QString& where, QWidget& target, QPoint at, std::vector<std::string>& out) {
    QHelpEvent help(QEvent::ToolTip, at, target.mapToGlobal(at));
    QApplication::sendEvent(&target, &help);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
            if (auto* tip = qobject_cast<QLabel*>(top))
                check(fed, where + QLatin1String(" shown tooltip"), richLabel(*tip) ? seenAsRichText(tip->text()) : tip->text(), out);
    QToolTip::hideText();
}

}  // namespace

QString seenAsRichText(const QString& html) {
    NoResources document;
    document.setHtml(html);
    return document.toPlainText();
}

std::string upToBytes(const QString& text, std::size_t bytes) {
    QString cut = text.left(qsizetype(bytes));  // a character takes one byte at least
    while (std::size_t(cut.toUtf8().size()) > bytes) cut.chop(1);
    return cut.toStdString();
}

const std::vector<HostileText>& hostileTexts() {
    static const std::vector<HostileText> texts = {
        {"a tag", QStringLiteral("Qz1_<b>Family chat"), true},
        {"a picture", QStringLiteral("Qz2_<img src=\"/dev/zero\">Family"), false},
        {"a link", QStringLiteral("Qz3_<a href=\"https:&#47;&#47;example.invalid&#47;x\">Keep this file.txt"), true},
        {"entities", QStringLiteral("Qz4_&lt;b&gt; &#47; &amp;amp; &quot;"), true},
        {"bidi overrides", QStringLiteral("Qz5_\u202Etxt.exe\u202C <i>note"), true},
        {"100 kB", QStringLiteral("Qz6_<u>") + QStringLiteral("long name ").repeated(10240) + QStringLiteral("</u>"), false},
    };
    return texts;
}

std::vector<std::string> markupFindings(const std::vector<HostileText>& fed) {
    std::vector<std::string> out;
    // Hovered below: the visible widgets and rows whose tooltip holds a fed text and reads as written
    // (one that does not is a finding already, and showing it could read a file it names).
    std::vector<std::pair<QWidget*, QPoint>> hovers;
    const auto hoverable = [&](const QString& tip, QWidget& target, QPoint at) {
        const auto before = out.size();
        if (holdsFed(fed, tip)) {
            check(fed, QString(), seenToolTip(tip), out);
            if (out.size() == before && target.isVisible()) hovers.emplace_back(&target, at);
            out.resize(before);
        }
    };
    for (QWidget* widget : QApplication::allWidgets()) {
        const QString who = describe(*widget);
        if (auto* label = qobject_cast<QLabel*>(widget))
            check(fed, who + QLatin1String(" text"), richLabel(*label) ? seenAsRichText(label->text()) : label->text(), out);
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) check(fed, who + QLatin1String(" text"), button->text(), out);
        if (auto* edit = qobject_cast<QTextEdit*>(widget)) check(fed, who + QLatin1String(" text"), edit->toPlainText(), out);
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) check(fed, who + QLatin1String(" text"), edit->toPlainText(), out);
        check(fed, who + QLatin1String(" tooltip"), seenToolTip(widget->toolTip()), out);
        hoverable(widget->toolTip(), *widget, widget->rect().center());
        if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget)) {
            check(fed, who + QLatin1String(" accessible name"), accessible->text(QAccessible::Name), out);
            check(fed, who + QLatin1String(" accessible description"), accessible->text(QAccessible::Description), out);
        }
        // A header shares its view's model but shows none of its rows.
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model() && !qobject_cast<QHeaderView*>(widget)) {
            const auto* model = view->model();
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
                for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
                    const QModelIndex index = model->index(row, column, view->rootIndex());
                    const QString tip = index.data(Qt::ToolTipRole).toString();
                    check(fed, who + QStringLiteral(" row %1 tooltip").arg(row), seenToolTip(tip), out);
                    const QRect cell = view->visualRect(index);
                    if (view->viewport()->rect().intersects(cell)) hoverable(tip, *view->viewport(), cell.center());
                }
        }
    }
    for (const auto& [target, at] : hovers) hover(fed, describe(*target), *target, at, out);
    return out;
}

}  // namespace tandril::test
