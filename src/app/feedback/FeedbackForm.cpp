#include "app/feedback/FeedbackForm.h"

#include "app/style/GlassWindows.h"
#include "app/style/HouseDialogs.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "app/reports/MachineFacts.h"
#include "app/reports/ReportPayload.h"
#include "app/style/LumoButtonStyle.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoShadow.h"

namespace tandril {

using namespace lumo;
using Phase = DiagnosticReportCenter::Phase;

namespace {

QLabel* text(const QString& words, const LumoTextStyle& style, LumoInkRole ink, QWidget* parent, bool wraps = false) {
    auto* label = new QLabel(words, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(LumoText::font(style));
    lumoFollowInk(*label, ink);
    label->setWordWrap(wraps);
    return label;
}

// The facts pane: rows on a glass pane with hairlines between them.
class FactsPane : public QWidget {
public:
    explicit FactsPane(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    QLabel* add(const QString& title, const QString& value) {
        auto* layout = static_cast<QVBoxLayout*>(this->layout());
        if (layout->count() > 0) {
            auto* divider = new QWidget(this);
            divider->setFixedHeight(int(LumoSize::borderHairline));
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, LumoEnvironment::of(this).color(LumoColor::separator()));
            divider->setPalette(palette);
            layout->addWidget(divider);
        }
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 12, 8);
        line->setSpacing(12);
        auto* name = text(title, LumoType::secondary(), LumoInkRole::ink3, row);
        name->setFixedWidth(112);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* shown = text(value, LumoType::secondary(), LumoInkRole::ink, row, true);
        shown->setAccessibleName(title + ": " + value);
        line->addWidget(name, 0, Qt::AlignTop);
        line->addWidget(shown, 1, Qt::AlignTop);
        layout->addWidget(row);
        return shown;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        LumoPaint::paneGlass(p, QRectF(rect()), LumoRadius::groupDesktop, std::nullopt, LumoShadow::card(), true,
                             LumoEnvironment::of(this));
    }
};

}  // namespace

std::string FeedbackFacts::machineLine(const MachineFacts& facts) {
    std::string system = facts.osName;
    if (!facts.osVersion.empty()) system += (system.empty() ? "" : " ") + facts.osVersion;
    // The separator stands only between two parts: a machine without a model name shows its system alone.
    if (facts.model.empty() || system.empty()) return facts.model + system;
    return facts.model + " \u00b7 " + system;
}

std::optional<std::string> FeedbackForm::status(Phase phase) {
    switch (phase) {
    case Phase::idle: return std::nullopt;
    case Phase::sending: return std::string("Sending\u2026");
    case Phase::sent: return std::string("Sent \u2014 thank you. We received your message.");
    case Phase::failed: return std::string("Couldn\u2019t send. Check your connection, then try again.");
    }
    return std::nullopt;
}

std::string FeedbackForm::crashSentence(int pending) {
    if (pending > 0) return std::to_string(pending) + " since the last report";
    return "None since the last report";
}

QString FeedbackForm::cutNote(const QString& note) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, note);
    std::size_t count = 0;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        if (++count == ReportPayload::noteChars) return at == note.size() ? note : note.left(at);
    }
    return note;
}

FeedbackForm::FeedbackForm(std::shared_ptr<DiagnosticReportCenter> center, FeedbackFacts facts, std::function<void()> done,
                           QWidget* parent)
    : QWidget(parent), center_(std::move(center)), done_(std::move(done)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(LumoSpace::space16));

    auto* heading = new QVBoxLayout;
    heading->setSpacing(int(LumoSpace::space4));
    heading->addWidget(text("Report a Problem", LumoType::panelTitle(), LumoInkRole::ink, this));
    heading->addWidget(text("Tell us what went wrong. Your message is saved with recent Tandril activity.",
                            LumoType::secondary(), LumoInkRole::ink2, this, true));
    column->addLayout(heading);

    auto* noteBox = new QVBoxLayout;
    noteBox->setSpacing(int(LumoSpace::space8));
    noteBox->addWidget(text("What went wrong?", LumoType::caption(), LumoInkRole::ink3, this));
    LumoTextField::Options options;
    options.lines = std::pair(3, 5);
    // A note longer than a report carries is cut at once, so typing past the end does nothing.
    options.onTextChange = [this](const QString& typed) {
        const QString cut = cutNote(typed);
        if (cut.size() != typed.size()) note_->setText(cut);
    };
    note_ = new LumoTextField("What went wrong?", "Mirror stopped after I unplugged the cable", QString(), std::move(options), this);
    note_->setAccessibleName("What went wrong?");
    noteBox->addWidget(note_);
    column->addLayout(noteBox);

    auto* sent = new QVBoxLayout;
    sent->setSpacing(int(LumoSpace::space8));
    sent->addWidget(text("What\u2019s Sent", LumoType::caption(), LumoInkRole::ink3, this));
    auto* pane = new FactsPane(this);
    pane->add("This Mac", QString::fromStdString(facts.machine));
    pane->add("Tandril", facts.version ? QString::fromStdString(*facts.version) : QString("This version"));
    pane->add("Recent activity", "When modes started and stopped, and why");
    crashes_ = pane->add("Crashes", QString());
    sent->addWidget(pane);
    sent->addWidget(text("Never sent: your messages, notifications, clipboard, file names or anything on your screen.",
                         LumoType::caption(), LumoInkRole::ink3, this, true));
    sent->addWidget(text("Device names are removed. No account or e\u2011mail is attached.", LumoType::caption(),
                         LumoInkRole::ink3, this, true));
    column->addLayout(sent);

    auto* automatic = new QHBoxLayout;
    automatic->setSpacing(int(LumoSpace::space12));
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(text("Send automatically", LumoType::body(), LumoInkRole::ink, this));
    words->addWidget(text("After a crash or an unexpected disconnect", LumoType::caption(), LumoInkRole::ink3, this));
    automatic->addLayout(words);
    automatic->addStretch(1);
    switch_ = new LumoDesktopSwitch("Send automatically", false, [this](bool on) { center_->setAuto(on); }, this);
    automatic->addWidget(switch_, 0, Qt::AlignTop);
    column->addLayout(automatic);

    status_ = text(QString(), LumoType::secondary(), LumoInkRole::ink2, this, true);
    status_->setAccessibleDescription("Updates while the report is sent");
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    cancel_ = new LumoDesktopButton("Cancel", LumoDesktopButton::Kind::glass);
    send_ = new LumoDesktopButton("Send", LumoDesktopButton::Kind::primary);
    doneButton_ = new LumoDesktopButton("Done", LumoDesktopButton::Kind::primary);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { if (done_) done_(); });
    connect(doneButton_, &QAbstractButton::clicked, this, [this] { if (done_) done_(); });
    connect(send_, &QAbstractButton::clicked, this, [this] { send(); });
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    buttons->addWidget(doneButton_);
    column->addLayout(buttons);

    const auto changed = [this](const auto&) { redraw(); };
    connections_.push_back(center_->phase.observe(changed));
    connections_.push_back(center_->automatic.observe(changed));
    connections_.push_back(center_->pendingCrashes.observe(changed));
    redraw();
}

QString FeedbackForm::note() const { return note_->text(); }
void FeedbackForm::setNote(const QString& note) { note_->setText(note); }

void FeedbackForm::send() {
    if (!center_->available() || *center_->phase == Phase::sending) return;
    center_->sendFeedback(note_->text().toStdString());
}

std::vector<LumoDesktopButton*> FeedbackForm::buttons() const {
    std::vector<LumoDesktopButton*> out;
    for (auto* b : {cancel_, send_, doneButton_}) {
        if (!b->isHidden()) out.push_back(b);
    }
    return out;
}

void FeedbackForm::redraw() {
    const Phase phase = *center_->phase;
    const bool available = center_->available();
    // A sent note is done with; a failed one stays for Try Again.
    if (phase == Phase::sent && shownPhase_ != Phase::sent) note_->setText(QString());
    shownPhase_ = phase;
    const auto sentence = available ? status(phase) : std::optional<std::string>(unavailable);
    status_->setText(sentence ? QString::fromStdString(*sentence) : QString());
    status_->setAccessibleName(status_->text());
    status_->setVisible(sentence.has_value());
    crashes_->setText(QString::fromStdString(crashSentence(*center_->pendingCrashes)));
    crashes_->setAccessibleName("Crashes: " + crashes_->text());
    switch_->setOn(available && *center_->automatic);
    switch_->setEnabled(available);
    const bool sent = phase == Phase::sent;
    doneButton_->setVisible(sent);
    cancel_->setVisible(!sent);
    send_->setVisible(!sent);
    send_->setText(phase == Phase::failed ? "Try Again" : "Send");
    send_->setAccessibleName(send_->text());
    send_->setEnabled(available && phase != Phase::sending);
    send_->updateGeometry();
}

void FeedbackForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    center_->refresh();
}

void FeedbackForm::keyPressEvent(QKeyEvent* event) {
    // Return is the default action, Escape the cancel action; a note typed is not thrown away by a
    // stray Escape without asking, nor by a Return pressed at the question.
    if (event->key() == Qt::Key_Escape) {
        if (!note_->text().trimmed().isEmpty() && *center_->phase != Phase::sent &&
            !askInHouseDialog({QStringLiteral("Discard This Report?"), QStringLiteral("The note you typed will not be sent."),
                               QStringLiteral("Discard"), QStringLiteral("Keep Editing"), true},
                              window()))
            return;
        if (done_) done_();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !note_->hasFocus() &&
        !note_->isAncestorOf(focusWidget())) {
        if (*center_->phase == Phase::sent) {
            if (done_) done_();
        } else if (send_->isEnabled()) {
            send();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- FeedbackRow

std::string FeedbackRow::detail(bool available, int crashes) {
    if (!available) return FeedbackForm::unavailable;
    if (crashes <= 0) return "Tell us what went wrong, with a diagnostic report.";
    return std::to_string(crashes) + " " + (crashes == 1 ? "crash" : "crashes") + " to report.";
}

FeedbackRow::FeedbackRow(std::shared_ptr<DiagnosticReportCenter> center, FeedbackFacts facts, QWidget* parent)
    : FeedbackRow(center, std::move(facts), LumoButtonStyle{false}.make(QStringLiteral("Send Feedback\u2026")), parent) {}

FeedbackRow::FeedbackRow(std::shared_ptr<DiagnosticReportCenter> center, FeedbackFacts facts, LumoDesktopButton* button,
                         QWidget* parent)
    : SettingsRow(std::string(icon), QStringLiteral("Feedback"),
                  QString::fromStdString(detail(center->available(), *center->pendingCrashes)), {}, button, parent),
      center_(std::move(center)), facts_(std::move(facts)), button_(button) {
    connect(button_, &QAbstractButton::clicked, this, [this] { openSheet(); });
    const auto changed = [this](const auto&) { redraw(); };
    connections_.push_back(center_->pendingCrashes.observe(changed));
    redraw();
}

void FeedbackRow::redraw() {
    shownDetail_ = QString::fromStdString(detail(center_->available(), *center_->pendingCrashes));
    setDetail(shownDetail_);
    button_->setEnabled(center_->available());
}

void FeedbackRow::openSheet() {
    if (sheet_) return;
    sheet_ = new QDialog(window());
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->setFixedWidth(480);
    auto* layout = new QVBoxLayout(sheet_);
    layout->setContentsMargins(20, 20, 20, 20);
    QDialog* dialog = sheet_;
    layout->addWidget(new FeedbackForm(center_, facts_, [dialog] { dialog->close(); }, sheet_));
    sheet_->show();
}

// ---- FeedbackWindow

FeedbackWindow::FeedbackWindow(std::shared_ptr<DiagnosticReportCenter> center, FeedbackFacts facts)
    : GlassPanelWindow("Report a Problem", panelWidth, new QWidget), center_(std::move(center)), facts_(std::move(facts)) {
    auto* layout = new QVBoxLayout(content());
    layout->setContentsMargins(24, 4, 24, 22);
}

void FeedbackWindow::present() {
    // The last form leaves the layout now, not when its deletion runs, so the panel measures only
    // the new one.
    if (form_) {
        content()->layout()->removeWidget(form_);
        form_->hide();
        form_->deleteLater();
    }
    form_ = new FeedbackForm(center_, facts_, [this] { close(); }, content());
    content()->layout()->addWidget(form_);
    if (!isVisible()) {
        fitToContent();
        centreOnPointerScreen(*this);
    }
    bringForward(*this);
}

}  // namespace tandril
