#pragma once
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/reports/DiagnosticReportCenter.h"
#include "app/settings/SettingsBlocks.h"
#include "app/style/GlassWindows.h"
#include "platform/observable/Signal.h"

class QLabel;

namespace tandril {

struct MachineFacts;

namespace lumo {
class LumoDesktopButton;
class LumoDesktopSwitch;
class LumoTextField;
}  // namespace lumo

// What the form says about this computer and this build.
struct FeedbackFacts {
    std::string machine;                // model, " · ", the system's name and version
    std::optional<std::string> version;  // the app's version; none reads "This version"

    static std::string machineLine(const MachineFacts& facts);
};

// "Report a Problem": the note, what is and is never sent, automatic sending, the send's state.
class FeedbackForm : public QWidget {
public:
    static constexpr const char* unavailable = "Reports aren\u2019t available in this build.";

    FeedbackForm(std::shared_ptr<DiagnosticReportCenter> center, FeedbackFacts facts, std::function<void()> done,
                 QWidget* parent = nullptr);

    static std::optional<std::string> status(DiagnosticReportCenter::Phase phase);
    static std::string crashSentence(int pending);
    // The first 1000 user-perceived characters.
    static QString cutNote(const QString& note);

    QString note() const;
    void setNote(const QString& note);
    lumo::LumoTextField* noteField() const { return note_; }
    QLabel* statusLine() const { return status_; }
    QLabel* crashes() const { return crashes_; }
    lumo::LumoDesktopSwitch* autoSwitch() const { return switch_; }
    // The buttons shown now, in order.
    std::vector<lumo::LumoDesktopButton*> buttons() const;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void redraw();
    void send();

    std::shared_ptr<DiagnosticReportCenter> center_;
    std::function<void()> done_;
    std::vector<Connection> connections_;
    lumo::LumoTextField* note_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* crashes_ = nullptr;
    lumo::LumoDesktopSwitch* switch_ = nullptr;
    lumo::LumoDesktopButton* doneButton_ = nullptr;
    lumo::LumoDesktopButton* cancel_ = nullptr;
    lumo::LumoDesktopButton* send_ = nullptr;
    DiagnosticReportCenter::Phase shownPhase_ = DiagnosticReportCenter::Phase::idle;
};

// The settings row: its glyph, what can be sent, and the button that opens the form as a sheet.
class FeedbackRow : public SettingsRow {
public:
    static constexpr const char* icon = "arrow.up.doc";
    FeedbackRow(std::shared_ptr<DiagnosticReportCenter> center, FeedbackFacts facts, QWidget* parent = nullptr);
    static std::string detail(bool available, int crashes);
    // The detail sentence shown now.
    QString detailText() const { return shownDetail_; }
    lumo::LumoDesktopButton* button() const { return button_; }
    // The sheet while it is up.
    QDialog* sheet() const { return sheet_; }
    void openSheet();

private:
    void redraw();

    std::shared_ptr<DiagnosticReportCenter> center_;
    FeedbackFacts facts_;
    FeedbackRow(std::shared_ptr<DiagnosticReportCenter> center, FeedbackFacts facts, lumo::LumoDesktopButton* button,
                QWidget* parent);

    std::vector<Connection> connections_;
    QString shownDetail_;
    lumo::LumoDesktopButton* button_ = nullptr;
    QPointer<QDialog> sheet_;
};

// The form in a glass panel of its own (480 points wide, as high as the form), for the menu's
// Report; centred each time it is presented.
class FeedbackWindow : public GlassPanelWindow {
public:
    static constexpr double panelWidth = 480;
    FeedbackWindow(std::shared_ptr<DiagnosticReportCenter> center, FeedbackFacts facts);
    FeedbackForm* form() const { return form_; }
    // Shows the window with a fresh form (an empty note) in place of the last one.
    void present();

private:
    std::shared_ptr<DiagnosticReportCenter> center_;
    FeedbackFacts facts_;
    FeedbackForm* form_ = nullptr;
};

}  // namespace tandril
