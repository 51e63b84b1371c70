#pragma once
// A conversation row of the messages window's list and the participant glyph it and the header
// show. GUI thread only.

#include "app/messages/MessagesRecords.h"
#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"

#include <QString>

#include <string>
#include <vector>

class QPainter;
class QRectF;

namespace tandril {

// The participant glyph: one person for none or one address, several people for two or more, on
// the control surface's circle. Names and addresses never change the drawing.
struct MessagesAvatar {
    static lumo::LumoSymbolName glyph(const std::vector<std::string>& addresses);
    static void paint(QPainter& p, const QRectF& rect, const std::vector<std::string>& addresses);
};

// One conversation of the list: avatar, title, date, snippet and the unread dot.
class MessagesThreadRow : public lumo::LumoControl {
public:
    explicit MessagesThreadRow(QWidget* parent = nullptr);
    void setThread(const SmsThreadSummary& thread, bool selected);
    const SmsThreadSummary& thread() const { return thread_; }
    bool selected() const { return selected_; }
    QSize sizeHint() const override { return {240, 56}; }
    QAccessible::Role lumoRole() const override { return QAccessible::ListItem; }
    bool lumoSelected() const override { return selected_; }
    QString lumoValue() const override;
    // What a screen reader reads for the row: its title, time and snippet.
    static QString spokenName(const SmsThreadSummary& thread);

protected:
    void paintControl(QPainter& p, const lumo::LumoEnvironment& env) override;

private:
    SmsThreadSummary thread_;
    QString title_;
    bool selected_ = false;
};

}  // namespace tandril
