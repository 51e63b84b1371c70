#include "app/messages-window/MessagesShare.h"

#include "app/style/GlassWindows.h"

#include <QCursor>

#include <QMenu>
#include <QUrl>
#include <QWidget>

namespace tandril {

namespace {
Bytes bytesOf(const QByteArray& data) { return Bytes(data.begin(), data.end()); }
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
}  // namespace

std::vector<PasteboardEntry> MessagesShare::entries(const std::vector<Item>& items) {
    QByteArray files, addresses;
    std::string text;
    const auto addText = [&](const std::string& t) {
        if (!text.empty()) text += '\n';
        text += t;
    };
    for (const auto& item : items) {
        if (const auto* file = std::get_if<std::filesystem::path>(&item)) {
            files += QUrl::fromLocalFile(QString::fromStdString(file->string())).toEncoded() + "\r\n";
        } else if (const auto* address = std::get_if<Address>(&item)) {
            addresses += QByteArray::fromStdString(address->url) + "\r\n";
            addText(address->url);
        } else {
            addText(std::get<std::string>(item));
        }
    }
    std::vector<PasteboardEntry> out;
    if (!files.isEmpty()) out.push_back({std::string(PasteboardTypes::fileURL), bytesOf(files.chopped(2))});
    else if (!addresses.isEmpty()) out.push_back({std::string(PasteboardTypes::url), bytesOf(addresses.chopped(2))});
    if (!text.empty()) out.push_back({std::string(PasteboardTypes::string), bytesOf(text)});
    return out;
}

QStringList MessagesShare::choices() { return {QStringLiteral("Copy")}; }

void MessagesShare::show(QWidget* parent, const std::vector<Item>& items, PasteboardStore* board) {
    // No window to open over, or nothing to share: no menu.
    if (!parent || !parent->window() || items.empty()) return;
    QMenu menu(parent->window());
    houseMenu(menu);
    const auto written = entries(items);
    menu.addAction(choices().front(), parent, [board, written] {
        if (board) board->write(written);
    });
    menu.exec(QCursor::pos());
}

}  // namespace tandril
