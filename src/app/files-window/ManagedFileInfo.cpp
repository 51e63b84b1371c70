#include "app/files-window/ManagedFileInfo.h"

#include "app/files-window/FilesMetrics.h"
#include "app/files-window/ManagedFilesMenu.h"
#include "app/style/GlassWindows.h"
#include "app/style/PellionStyle.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace tandril {

using namespace lumo;

QString filesDeleteTitle(std::size_t count) {
    if (count <= 1) return QStringLiteral("Delete\u2026");
    return QStringLiteral("Delete ") + QString::number(qulonglong(count)) + QStringLiteral(" Items\u2026");
}

namespace {

class KindTile : public QWidget {
public:
    explicit KindTile(LumoSymbolName symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) { setFixedSize(52, 52); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto scheme = LumoAppearance::colorScheme();
        p.setPen(Qt::NoPen);
        p.setBrush(LumoColor::control().resolve(scheme));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), LumoRadius::md, LumoRadius::md);
        LumoSymbol::paint(p, QRectF(14, 14, 24, 24), symbol_, 1.5, LumoColor::ink().resolve(scheme));
    }

private:
    LumoSymbolName symbol_;
};

QLabel* text(const QString& value, const LumoTextStyle& style, const LumoColorToken& ink, QWidget* parent,
             std::optional<LumoFontWeight> weight = std::nullopt) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(value);
    label->setFont(LumoText::font(style, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink.resolve(LumoAppearance::colorScheme()));
    label->setPalette(palette);
    return label;
}

}  // namespace

QString ManagedFileInfo::place(const std::string& deviceName, const std::vector<std::string>& folders) {
    QStringList parts{QString::fromStdString(deviceName)};
    for (const auto& folder : folders) parts.push_back(QString::fromStdString(folder));
    return parts.join(QStringLiteral(" \u203a "));
}

std::vector<std::pair<QString, QString>> ManagedFileInfo::rows(const ManagedFileItem& item, const QString& where) {
    std::vector<std::pair<QString, QString>> out{{QStringLiteral("Kind"), QString::fromStdString(item.kind())}};
    if (!item.folder) out.push_back({QStringLiteral("Size"), QString::fromStdString(item.sizeText())});
    QString modified = QStringLiteral("Unknown");
    if (item.modified) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(*item.modified * 1000)), Qt::LocalTime);
        const QLocale locale;
        modified = locale.toString(at.date(), QLocale::LongFormat) + QStringLiteral(" ") + locale.toString(at.time(), QLocale::ShortFormat);
    }
    out.push_back({QStringLiteral("Modified"), modified});
    out.push_back({QStringLiteral("Where"), where});
    return out;
}

ManagedFileInfo::ManagedFileInfo(const ManagedFileItem& item, const QString& where, QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromStdString(item.name));
    setFixedWidth(width);
    // The house's chrome, as every window has: its glass behind the content, and Ctrl+W as well as
    // Escape closes it.
    pellionWindowGlass(this);
    WindowChrome::apply(*this, {.escapeCloses = true});
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new KindTile(FilesSymbol::file(item).name, this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* name = text(QString::fromStdString(item.name), LumoType::strong(), LumoColor::ink(), this);
    name->setWordWrap(true);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name->setMaximumHeight(int(std::ceil(LumoText::height(LumoType::strong(), 3))));
    titles->addWidget(name);
    titles->addWidget(text(QString::fromStdString(item.kind()), LumoType::caption(), LumoColor::ink3(), this));
    header->addLayout(titles, 1);
    root->addLayout(header);

    auto* details = new QFrame(this);
    details->setObjectName(QStringLiteral("details"));
    auto* rowsLayout = new QVBoxLayout(details);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    bool first = true;
    for (const auto& [label, value] : rows(item, where)) {
        if (!first) {
            auto* divider = new QFrame(details);
            divider->setFixedHeight(1);
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, LumoColor::separator().resolve(LumoAppearance::colorScheme()));
            divider->setPalette(palette);
            rowsLayout->addWidget(divider);
        }
        first = false;
        auto* row = new QWidget(details);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 12, 8);
        line->setSpacing(12);
        auto* key = text(label, LumoType::secondary(), LumoColor::ink3(), row);
        key->setFixedWidth(64);
        auto* shown = text(value, LumoType::secondary(), LumoColor::ink(), row);
        shown->setWordWrap(true);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        shown->setMaximumHeight(int(std::ceil(LumoText::height(LumoType::secondary(), 3))));
        line->addWidget(key, 0, Qt::AlignTop);
        line->addWidget(shown, 1);
        // One element for screen readers: the label and its value together.
        row->setAccessibleName(label + QStringLiteral(" ") + value);
        rowsLayout->addWidget(row);
    }
    root->addWidget(details);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* done = new lumo::LumoDesktopButton(QStringLiteral("Done"), lumo::LumoDesktopButton::Kind::primary);
    done->setObjectName(QStringLiteral("done"));
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    done->setFocus(Qt::OtherFocusReason);  // Return and Space press it
    footer->addWidget(done);
    root->addLayout(footer);
}

}  // namespace tandril
