// The problem report form against a real report centre posting to a loopback HTTPS server: what it
// says in each phase, the note's limit, and what the row and the window show.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include "app/feedback/FeedbackForm.h"
#include "app/reports/MachineFacts.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "platform/http/HttpTransport.h"
#include "platform/dispatch/MainQueue.h"
#include "support/TempHome.h"
#include "support/https/HttpsServer.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/WhenModalUp.h"

namespace tandril {
namespace {

using nlohmann::json;
using Phase = DiagnosticReportCenter::Phase;

TEST(FeedbackTexts, RowDetailStatusAndCrashes) {
    struct Detail {
        bool available;
        int crashes;
        const char* text;
    };
    for (const auto& c : {Detail{false, 4, "Reports aren\u2019t available in this build."},
                          Detail{true, 0, "Tell us what went wrong, with a diagnostic report."},
                          Detail{true, -2, "Tell us what went wrong, with a diagnostic report."},
                          Detail{true, 1, "1 crash to report."}, Detail{true, 2, "2 crashes to report."}}) {
        EXPECT_EQ(FeedbackRow::detail(c.available, c.crashes), c.text) << c.crashes;
    }
    EXPECT_EQ(FeedbackForm::status(Phase::idle), std::nullopt);
    EXPECT_EQ(FeedbackForm::status(Phase::sending), "Sending\u2026");
    EXPECT_EQ(FeedbackForm::status(Phase::sent), "Sent \u2014 thank you. We received your message.");
    EXPECT_EQ(FeedbackForm::status(Phase::failed), "Couldn\u2019t send. Check your connection, then try again.");
    EXPECT_EQ(FeedbackForm::crashSentence(0), "None since the last report");
    EXPECT_EQ(FeedbackForm::crashSentence(1), "1 since the last report");
    EXPECT_EQ(FeedbackForm::crashSentence(12), "12 since the last report");
    MachineFacts facts;
    facts.model = "Laptop 7";
    facts.osName = "Debian GNU/Linux";
    facts.osVersion = "12";
    EXPECT_EQ(FeedbackFacts::machineLine(facts), "Laptop 7 \u00b7 Debian GNU/Linux 12");
    // A machine that names no model (most desktops) shows its system without a stray separator.
    facts.model.clear();
    EXPECT_EQ(FeedbackFacts::machineLine(facts), "Debian GNU/Linux 12");
    facts.model = "Laptop 7";
    facts.osName.clear();
    facts.osVersion.clear();
    EXPECT_EQ(FeedbackFacts::machineLine(facts), "Laptop 7");
}

TEST(FeedbackTexts, TheNoteKeepsItsFirstThousandCharacters) {
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character, five code points
    struct Case {
        QString note;
        qsizetype expected;  // UTF-16 length after the cut
    };
    const Case cases[] = {
        {QString(1000, 'a'), 1000},
        {QString(1001, 'a'), 1000},
        {family.repeated(1001), family.size() * 1000},
        {QString(999, 'a') + family + "b", 999 + family.size()},
        {QString(1 << 20, 'x'), 1000},  // a pasted megabyte
    };
    for (const auto& c : cases) EXPECT_EQ(FeedbackForm::cutNote(c.note).size(), c.expected);
}

struct Form : ::testing::Test {
    test::TempHome home{"tandril-feedback"};
    test::TestAuthority authority;
    test::HttpsServer server{authority};
    MainQueue main;
    json info = {{"TandrilReportsURL", server.url("/")}, {"TandrilReportsKey", "client-id-1"},
                 {"TandrilReportsChannel", "qa"}, {"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "105"}};
    std::shared_ptr<DiagnosticReportCenter> center;
    int closed = 0;

    void SetUp() override { test::ensureOffscreenApp(); }
    void TearDown() override {
        center.reset();
        server.stop();
    }
    void make() {
        DiagnosticReportCenter::Services services{main, http::makeCurlTransport({.caBundle = authority.caFile()}),
                                                  {}, {}, {}, {}, {}, {}, {}};
        services.record = [](const std::string&, const std::string&) {};
        services.setObserver = [](DiagnosticReportCenter::Record) {};
        services.collectCrashes = [](Date) { return std::vector<MacCrashRecord>{}; };
        services.machine = [] {
            MachineFacts facts;
            facts.model = "Laptop 7";
            facts.osName = "Debian GNU/Linux";
            facts.osVersion = "12";
            facts.arch = "x86_64";
            return facts;
        };
        center = DiagnosticReportCenter::make(info, services);
        center->start({});
    }
    std::unique_ptr<FeedbackForm> form() {
        auto made = std::make_unique<FeedbackForm>(center, FeedbackFacts{"Laptop 7 \u00b7 Debian GNU/Linux 12", "2.1"},
                                                   [this] { ++closed; });
        made->show();
        QApplication::processEvents();
        return made;
    }
    static std::vector<std::string> titles(const FeedbackForm& f) {
        std::vector<std::string> out;
        for (auto* b : f.buttons()) out.push_back(b->text().toStdString());
        return out;
    }
    bool until(const std::function<bool()>& done) {
        return main.runUntil([&] {
            QApplication::processEvents();
            return done();
        }, 60);
    }
};

TEST_F(Form, SendingThanksOnCreatedAndOffersTryAgainOtherwise) {
    test::Reply created;
    created.status = 201;
    test::Reply ok;
    ok.status = 200;  // a server that did not store it
    server.routeSequence("POST", "/v1/report", {ok, created});
    make();
    auto f = form();
    EXPECT_FALSE(f->statusLine()->isVisible());
    EXPECT_EQ(titles(*f), (std::vector<std::string>{"Cancel", "Send"}));
    EXPECT_EQ(f->crashes()->text(), "None since the last report");
    // The heading says what the form is for.
    std::vector<std::string> labels;
    for (auto* label : f->findChildren<QLabel*>()) labels.push_back(label->text().toStdString());
    for (const char* heading :
         {"Report a Problem", "Tell us what went wrong. Your message is saved with recent Tandril activity."})
        EXPECT_NE(std::find(labels.begin(), labels.end(), heading), labels.end()) << heading;
    // The note's editor is named for a screen reader and shows an example until something is typed.
    const auto* editor = qobject_cast<const QPlainTextEdit*>(f->noteField()->editor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->accessibleName().toStdString(), "What went wrong?");
    EXPECT_EQ(editor->placeholderText().toStdString(), "Mirror stopped after I unplugged the cable");

    f->setNote("Mirror froze after the cable came out");
    f->buttons()[1]->click();
    ASSERT_TRUE(until([&] { return *center->phase == Phase::failed; }));
    EXPECT_EQ(f->statusLine()->text(), "Couldn\u2019t send. Check your connection, then try again.");
    EXPECT_EQ(titles(*f), (std::vector<std::string>{"Cancel", "Try Again"}));
    EXPECT_EQ(f->note(), "Mirror froze after the cable came out");

    f->buttons()[1]->click();
    ASSERT_TRUE(until([&] { return *center->phase == Phase::sent; }));
    EXPECT_EQ(f->statusLine()->text(), "Sent \u2014 thank you. We received your message.");
    EXPECT_EQ(titles(*f), std::vector<std::string>{"Done"});
    EXPECT_TRUE(f->note().isEmpty());
    ASSERT_EQ(server.received().size(), 2u);
    EXPECT_NE(server.received()[1].body.find("Mirror froze after the cable came out"), std::string::npos);
    f->buttons()[0]->click();
    EXPECT_EQ(closed, 1);

    // A form shown anew starts without a status line.
    auto again = form();
    EXPECT_FALSE(again->statusLine()->isVisible());
    EXPECT_EQ(titles(*again), (std::vector<std::string>{"Cancel", "Send"}));
}

TEST_F(Form, ABuildWithoutTheServiceOffersNothingToSend) {
    info.erase("TandrilReportsKey");
    make();
    auto f = form();
    EXPECT_EQ(f->statusLine()->text(), "Reports aren\u2019t available in this build.");
    EXPECT_FALSE(f->buttons()[1]->isEnabled());
    EXPECT_FALSE(f->autoSwitch()->isOn());  // stored as on, shown off
    EXPECT_FALSE(f->autoSwitch()->isEnabled());
    f->buttons()[0]->click();
    EXPECT_EQ(closed, 1);

    FeedbackRow row(center, FeedbackFacts{"Laptop", std::nullopt});
    EXPECT_EQ(row.detailText(), "Reports aren\u2019t available in this build.");
    EXPECT_FALSE(row.button()->isEnabled());
}

// Typing past the thousand characters a report carries adds nothing more to the note.
TEST_F(Form, TypingPastTheNotesLimitAddsNothing) {
    make();
    auto f = form();
    lumo::LumoTextField* field = nullptr;
    for (auto* child : f->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<lumo::LumoTextField*>(child)) field = found;
    ASSERT_NE(field, nullptr);
    f->setNote(QString(999, 'a'));
    field->editor()->setFocus();
    QTest::keyClick(field->editor(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(field->editor(), "bc");
    EXPECT_EQ(f->note(), QString(999, 'a') + "b");
}

// Escape with a note typed asks first: Return at the question, like Escape, keeps the note, and only
// the Discard button throws it away. With no note, Escape closes at once.
TEST_F(Form, AStrayEscapeOrReturnAtTheQuestionKeepsTheNote) {
    make();
    auto f = form();
    const auto escape = [&] {
        QWidget* to = f->focusWidget() ? f->focusWidget() : f.get();
        QTest::keyClick(to, Qt::Key_Escape);
    };
    f->setNote("The camera went dark");
    for (const Qt::Key answer : {Qt::Key_Return, Qt::Key_Escape}) {
        bool asked = false;
        test::whenModalUp([&](QWidget& question) {
            asked = true;
            QTest::keyClick(question.focusWidget() ? question.focusWidget() : &question, answer);
        });
        escape();
        EXPECT_TRUE(asked) << "Escape with a note typed did not ask";
        EXPECT_EQ(closed, 0) << "a " << QTest::toString(answer) << " at the question threw the note away";
        EXPECT_EQ(f->note(), "The camera went dark");
    }
    test::whenModalUp([](QWidget& question) {
        for (auto* button : question.findChildren<QAbstractButton*>())
            if (button->text() == "Discard") button->click();
    });
    escape();
    EXPECT_EQ(closed, 1);

    auto empty = form();
    QTest::keyClick(empty.get(), Qt::Key_Escape);
    EXPECT_EQ(closed, 2);
}

// Return away from the note is the default action: Send while the report is open, Done once it was sent.
TEST_F(Form, ReturnAwayFromTheNoteSendsAndOnceSentCloses) {
    test::Reply created;
    created.status = 201;
    server.routeSequence("POST", "/v1/report", {created});
    make();
    auto f = form();
    f->setNote("Audio stutters on the cable");
    if (auto* focused = f->focusWidget()) focused->clearFocus();
    QTest::keyClick(f.get(), Qt::Key_Return);
    ASSERT_NE(*center->phase, Phase::idle) << "Return did not send";
    ASSERT_TRUE(until([&] { return *center->phase == Phase::sent; }));
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_NE(server.received()[0].body.find("Audio stutters on the cable"), std::string::npos);
    EXPECT_EQ(closed, 0) << "the Return that sent also closed";
    QTest::keyClick(f.get(), Qt::Key_Enter);
    EXPECT_EQ(closed, 1) << "Return at Done did not close";
}

TEST_F(Form, TheRowOpensTheFormAsASheetAndTheWindowStartsEmpty) {
    make();
    FeedbackRow row(center, FeedbackFacts{"Laptop", std::nullopt});
    EXPECT_EQ(row.detailText(), "Tell us what went wrong, with a diagnostic report.");
    EXPECT_EQ(row.button()->text(), "Send Feedback\u2026");
    row.show();
    row.button()->click();
    ASSERT_NE(row.sheet(), nullptr);
    EXPECT_EQ(row.sheet()->windowModality(), Qt::WindowModal);

    FeedbackWindow window(center, FeedbackFacts{"Laptop", std::nullopt});
    window.present();
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), "Report a Problem");
    // A glass panel 480 wide, as high as its one form.
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.width(), 480);
    const int height = window.height();
    window.form()->setNote("draft");
    window.close();
    window.present();
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    EXPECT_TRUE(window.form()->note().isEmpty());
    // Reopened, it holds the new form alone and keeps its height.
    int shown = 0;
    for (auto* child : window.findChildren<QWidget*>())
        if (dynamic_cast<FeedbackForm*>(child) && child->isVisible()) ++shown;
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(window.height(), height);
}

}  // namespace
}  // namespace tandril
