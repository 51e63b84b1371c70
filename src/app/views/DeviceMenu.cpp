#include "app/views/DeviceMenu.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/BridgeModel.h"

namespace tandril {

namespace {
QLabel* plainLabel(const QString& text, QWidget* parent, int points, bool bold = false) {
    auto* label = new QLabel(parent);
    // Device names and sentences carry the phone's own text: never rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(points);
    font.setBold(bold);
    label->setFont(font);
    return label;
}
}  // namespace

DeviceMenu::DeviceMenu(std::shared_ptr<BridgeModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    setObjectName("DeviceMenu");
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor::fromRgba(background));
    colours.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    setPalette(colours);
    setFixedWidth(width);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    layout->addWidget(plainLabel("Tandril", this, 13, true));
    rows_ = new QVBoxLayout;
    rows_->setSpacing(8);
    layout->addLayout(rows_);
    empty_ = plainLabel("No devices yet. Pair an Android to see it here.", this, 11);
    layout->addWidget(empty_);
    error_ = plainLabel("", this, 11);
    error_->hide();
    layout->addWidget(error_);
    auto* quit = new QPushButton("Quit Tandril", this);
    QObject::connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    layout->addWidget(quit, 0, Qt::AlignRight);

    devicesWatch_ = model_->status().devices.observe([this](const auto&) { refresh(); });
    errorWatch_ = model_->local().pairingError.observe([this](const auto&) {
        refresh();
    });
    refresh();
}

DeviceMenu::~DeviceMenu() = default;

void DeviceMenu::refresh() {
    while (auto* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& rows = model_->status().devices.get();
    for (const auto& row : rows) {
        auto* entry = new QWidget(this);
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        lines->addWidget(plainLabel(QString::fromStdString(row.displayName()), entry, 12, true));
        lines->addWidget(plainLabel(QString::fromStdString(row.message), entry, 11));
        rows_->addWidget(entry);
    }
    empty_->setVisible(rows.empty());
    const auto& error = model_->local().pairingError.get();
    error_->setText(error ? QString::fromStdString(*error) : QString());
    error_->setVisible(error.has_value());
    adjustSize();
}

}  // namespace tandril
