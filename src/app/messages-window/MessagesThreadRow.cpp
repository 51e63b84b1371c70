#include "app/messages-window/MessagesThreadRow.h"

#include "app/messages-window/MessagesLayout.h"
#include "app/messages-window/MessagesViewSupport.h"
#include "app/messages/MessagesModel.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QPainter>

namespace tandril {

using namespace lumo;
using namespace messagesview;

LumoSymbolName MessagesAvatar::glyph(const std::vector<std::string>& addresses) {
    return addresses.size() >= 2 ? LumoSymbolName::personUsers : LumoSymbolName::personUser;
}

void MessagesAvatar::paint(QPainter& p, const QRectF& rect, const std::vector<std::string>& addresses) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(token(LumoColor::tone()));
    p.drawEllipse(rect);
    LumoSymbol::paint(p, QRectF(rect.center() - QPointF(8, 8), QSizeF(16, 16)), glyph(addresses), 1.75,
                      token(LumoColor::ink2()));
    p.restore();
}


MessagesThreadRow::MessagesThreadRow(QWidget* parent) : LumoControl(parent) {
    setFixedHeight(int(rowHeight));
    setFocusPolicy(Qt::NoFocus);
}

void MessagesThreadRow::setThread(const SmsThreadSummary& thread, bool selected) {
    if (thread_ == thread && selected_ == selected) return;
    thread_ = thread;
    selected_ = selected;
    title_ = messagestexts::title(thread);
    setAccessibleName(spokenName(thread));
    lumo::setPlainToolTip(*this, title_);
    update();
}

QString MessagesThreadRow::spokenName(const SmsThreadSummary& thread) {
    // One element for the row's texts, as they read: who, when, and the start of the last message.
    QStringList texts{messagestexts::title(thread), q(MessagesModel::relativeDate(thread.date))};
    if (const QString snippet = q(thread.snippet).trimmed(); !snippet.isEmpty()) texts.push_back(snippet);
    return texts.join(QStringLiteral(", "));
}

QString MessagesThreadRow::lumoValue() const {
    return thread_.unread() ? QString::number(thread_.unreadCount) + QStringLiteral(" unread") : QString();
}

void MessagesThreadRow::paintControl(QPainter& p, const LumoEnvironment& env) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0, 1, 0, -1);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(token(LumoColor::keyTint()));
        p.drawRoundedRect(r, MessagesLayout::rowRadius, MessagesLayout::rowRadius);
    } else if (auto wash = stateWash(env)) {
        p.setPen(Qt::NoPen);
        p.setBrush(*wash);
        p.drawRoundedRect(r, MessagesLayout::rowRadius, MessagesLayout::rowRadius);
    }
    const double a = MessagesLayout::avatar;
    MessagesAvatar::paint(p, QRectF(14, (height() - a) / 2, a, a), thread_.addresses);
    const double left = 14 + a + 10;
    const QString date = q(MessagesModel::relativeDate(thread_.date));
    const double dateWidth = LumoText::width(date, LumoType::caption()) + 2;
    const double right = width() - 10;
    LumoText::draw(p, QRectF(right - dateWidth, 8, dateWidth, 20), date, LumoType::caption(), token(LumoColor::ink3()),
                   Qt::AlignRight | Qt::AlignVCenter);
    LumoText::draw(p, QRectF(left, 8, right - dateWidth - 4 - left, 20), title_, LumoType::secondary(), token(LumoColor::ink()),
                   Qt::AlignLeft | Qt::AlignVCenter, 1, LumoFontWeight::semibold);
    // The dot keeps its place when read, so every snippet ends at the same x.
    const double d = MessagesLayout::dot;
    if (thread_.unread()) {
        p.setPen(Qt::NoPen);
        p.setBrush(token(LumoColor::keyIndicator()));
        p.drawEllipse(QRectF(right - d, 36 - d / 2, d, d));
    }
    const double snippetRight = right - d - LumoSpace::space8;
    LumoText::draw(p, QRectF(left, 27, snippetRight - left, 20), q(thread_.snippet), LumoType::caption(),
                   token(LumoColor::ink3()));
}

}  // namespace tandril
