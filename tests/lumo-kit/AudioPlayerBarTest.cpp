#include "ControlsFixture.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/views/LumoAudioPlayer.h"
#include "lumo-kit/views/LumoAudioPlayerBar.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace tandril::lumo {
namespace {

using Bar = LumoAudioPlayerBar;
using test::near;

const double nan = std::nan("");

TEST(LumoAudioPlayerBarRates, CycleAndLabels) {
    EXPECT_EQ(Bar::rates, (std::array<double, 4>{1.0, 1.25, 1.5, 2.0}));
    EXPECT_EQ(Bar::keyStep, 5);
    for (const auto& [rate, next] : std::vector<std::pair<double, double>>{
             {1, 1.25}, {1.25, 1.5}, {1.5, 2}, {2, 1}, {1.0005, 1.25}, {1.26, 1}, {0.5, 1}, {3, 1}, {nan, 1}}) {
        EXPECT_EQ(Bar::nextRate(rate), next) << rate;
    }
    const QString times = QString(QChar(0x00D7));
    EXPECT_EQ(Bar::rateLabel(1), "1" + times);
    EXPECT_EQ(Bar::rateLabel(1.25), "1.25" + times);
    EXPECT_EQ(Bar::rateLabel(1.5), "1.5" + times);
    EXPECT_EQ(Bar::rateLabel(2), "2" + times);
}

class LumoAudioPlayerBarTest : public test::LumoControls {
protected:
    std::vector<double> seeks;
    int toggles = 0;
    std::vector<double> rateRequests;

    std::unique_ptr<Bar> bar(LumoAudioPlayerState state) {
        auto b = std::make_unique<Bar>(state,
                                       Bar::Callbacks{[this](double s) { seeks.push_back(s); }, [this] { ++toggles; },
                                                      [this](double r) { rateRequests.push_back(r); }},
                                       page.get());
        b->resize(480, int(Bar::barHeight));
        b->show();
        return b;
    }
    // Sends a mouse event to the track at a point of its strip.
    static void mouse(Bar::ScrubTrack* t, QEvent::Type type, QPointF inStrip, Qt::MouseButtons held) {
        const QPointF at = inStrip + t->strip().topLeft();
        QMouseEvent e(type, at, t->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, {});
        QApplication::sendEvent(t, &e);
    }
};

// GCC 12 reports the disengaged optionals of this case table's temporaries as maybe uninitialised
// when the table is destroyed; every one is constructed, so the warning is wrong here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(LumoAudioPlayerBarTest, LabelsAndPlayedPartClampWhatTheCallerGives) {
    const QString minus = QString(QChar(0x2212));
    struct Case {
        LumoAudioPlayerState state;
        const char* elapsed;
        QString trailing;
        double fraction;
    };
    for (const Case& c : {Case{{0, 0}, "0:00", minus + "0:00", 0}, Case{{12, -5}, "0:00", minus + "0:00", 0},
                          Case{{nan, nan}, "0:00", minus + "0:00", 0}, Case{{90, 60}, "1:00", minus + "0:00", 1},
                          Case{{-3, 60}, "0:00", minus + "1:00", 0}, Case{{3725, 4000}, "1:02:05", minus + "4:35", 3725.0 / 4000},
                          Case{{30, 60, true, 1, QString("Gone")}, "0:30", "Gone", 0.5},
                          Case{{30, 60, false, 1, QString("")}, "0:30", "", 0.5}}) {
        auto b = bar(c.state);
        EXPECT_EQ(b->elapsedText(), c.elapsed) << c.state.position;
        EXPECT_EQ(b->trailingText(), c.trailing) << c.state.position;
        EXPECT_DOUBLE_EQ(b->track()->fraction(), c.fraction) << c.state.position;
        // The knob's centre stands on the played end of the rail.
        const QRectF strip = b->track()->strip();
        EXPECT_NEAR(b->track()->knobRect().center().x(), strip.left() + strip.width() * c.fraction, 0.01);
    }
}
#pragma GCC diagnostic pop

TEST_F(LumoAudioPlayerBarTest, ArrowKeysStepFromTheStoredPositionAndSpaceToggles) {
    struct Case {
        double position, duration;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::vector<double> seeks;
    };
    for (const Case& c : {Case{30, 60, Qt::Key_Right, {}, {35}}, Case{30, 60, Qt::Key_Right, Qt::ShiftModifier, {60}},
                          Case{30, 60, Qt::Key_Left, {}, {25}}, Case{30, 60, Qt::Key_Left, Qt::ShiftModifier, {0}},
                          Case{30, 60, Qt::Key_Up, {}, {}}, Case{30, 60, Qt::Key_Down, {}, {}},
                          Case{90, 60, Qt::Key_Left, {}, {60}}, Case{-3, 60, Qt::Key_Right, {}, {2}},
                          Case{30, 0, Qt::Key_Right, {}, {0}}, Case{30, nan, Qt::Key_Left, {}, {0}},
                          Case{nan, 60, Qt::Key_Right, {}, {0}}}) {
        seeks.clear();
        auto b = bar({c.position, c.duration});
        QTest::keyClick(b.get(), c.key, c.mods);
        EXPECT_EQ(seeks, c.seeks) << c.position << " " << c.key;
    }
    // Space plays or pauses and goes no further; so do the arrows from the buttons inside.
    auto b = bar({30, 60});
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    space.ignore();
    QApplication::sendEvent(b.get(), &space);
    EXPECT_TRUE(space.isAccepted());
    EXPECT_EQ(toggles, 1);
    seeks.clear();
    QTest::keyClick(b->rateButton(), Qt::Key_Right);
    EXPECT_EQ(seeks, std::vector<double>{35});
    EXPECT_TRUE(rateRequests.empty());
    EXPECT_EQ(b->focusPolicy(), Qt::StrongFocus);
}

TEST_F(LumoAudioPlayerBarTest, ClickAndDragSeekWithTheFineFactorFarFromTheTrack) {
    auto b = bar({0, 400});
    Bar::ScrubTrack* t = b->track();
    t->setGeometry(t->x(), t->y(), 400 + 2 * int(Bar::ScrubTrack::overhang), t->height());
    ASSERT_DOUBLE_EQ(t->strip().width(), 400);
    mouse(t, QEvent::MouseButtonPress, {100, 12}, Qt::LeftButton);
    EXPECT_TRUE(t->dragging());
    mouse(t, QEvent::MouseMove, {200, 12}, Qt::LeftButton);
    mouse(t, QEvent::MouseMove, {200, 72}, Qt::LeftButton);   // 60 points below the press
    mouse(t, QEvent::MouseMove, {200, 50}, Qt::LeftButton);   // back within 48 points
    mouse(t, QEvent::MouseMove, {-300, 12}, Qt::LeftButton);  // far past the start
    mouse(t, QEvent::MouseButtonRelease, {-300, 12}, Qt::NoButton);
    EXPECT_EQ(seeks, (std::vector<double>{100, 200, 125, 200, 0}));
    EXPECT_FALSE(t->dragging());

    // A new press starts from its own point; presses outside the strip do nothing.
    seeks.clear();
    mouse(t, QEvent::MouseButtonPress, {300, 12}, Qt::LeftButton);
    mouse(t, QEvent::MouseButtonRelease, {300, 12}, Qt::NoButton);
    mouse(t, QEvent::MouseButtonPress, {-8, 12}, Qt::LeftButton);
    EXPECT_EQ(seeks, std::vector<double>{300});

    // Without a duration every request is 0.
    seeks.clear();
    b->setState({50, 0});
    mouse(t, QEvent::MouseButtonPress, {300, 12}, Qt::LeftButton);
    mouse(t, QEvent::MouseMove, {350, 12}, Qt::LeftButton);
    mouse(t, QEvent::MouseButtonRelease, {350, 12}, Qt::NoButton);
    EXPECT_EQ(seeks, (std::vector<double>{0, 0}));
}

TEST_F(LumoAudioPlayerBarTest, KnobShowsOnHoverAndLiftsWhileDragging) {
    auto b = bar({100, 400});
    Bar::ScrubTrack* t = b->track();
    settle();
    EXPECT_EQ(t->knobOpacity(), 0);
    t->setPointerInside(true);
    settle();
    EXPECT_EQ(t->knobOpacity(), 1);
    EXPECT_DOUBLE_EQ(t->knobScale(), 1.15);
    const QImage hovered = shot(*b, "audio-bar-hover");
    EXPECT_TRUE(near(at(hovered, t->x() + t->knobRect().center().x(), t->y() + t->knobRect().center().y()),
                     LumoColor::toggleKnob().resolve(LumoColorScheme::light), 30));
    mouse(t, QEvent::MouseButtonPress, {100, 12}, Qt::LeftButton);
    settle();
    EXPECT_DOUBLE_EQ(t->knobScale(), 1.03);
    mouse(t, QEvent::MouseButtonRelease, {100, 12}, Qt::NoButton);
    t->setPointerInside(false);
    settle();
    EXPECT_EQ(t->knobOpacity(), 0);

    // The pointer coming in over the strip shows the knob; coming in over the track's overhang does not.
    const auto enter = [&](QPointF at) {
        QEnterEvent e(at, at, t->mapToGlobal(at));
        QApplication::sendEvent(t, &e);
        settle();
        return t->knobOpacity();
    };
    EXPECT_EQ(enter(t->strip().center()), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(t, &leave);
    settle();
    EXPECT_EQ(t->knobOpacity(), 0);
    EXPECT_EQ(enter(QPointF(t->strip().left() - 2, t->strip().center().y())), 0);
    QApplication::sendEvent(t, &leave);

    LumoAccessibility::setReduceMotion(true);
    auto calm = bar({100, 400});
    calm->track()->setPointerInside(true);
    EXPECT_EQ(calm->track()->knobScale(), 1);  // no motion to wait for
    mouse(calm->track(), QEvent::MouseButtonPress, {100, 12}, Qt::LeftButton);
    EXPECT_EQ(calm->track()->knobScale(), 1);
}

TEST_F(LumoAudioPlayerBarTest, PlayPauseMorphsAndNamesFollow) {
    auto b = bar({30, 60, false, 1.25});
    EXPECT_EQ(b->height(), 60);
    EXPECT_EQ(b->playPause()->size(), QSize(44, 44));
    EXPECT_EQ(accessibleText(b.get(), QAccessible::Name), "Player");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(b.get())->role(), QAccessible::Grouping);
    EXPECT_EQ(accessibleText(b->playPause(), QAccessible::Name), "Play");
    EXPECT_EQ(accessibleText(b->rateButton(), QAccessible::Name), "Speed 1.25" + QString(QChar(0x00D7)));
    EXPECT_EQ(b->rateButton()->text(), "1.25" + QString(QChar(0x00D7)));

    const QImage rest = shot(*b, "audio-bar");
    const QColor keyGlass = LumoColor::keyGlass().resolve(LumoColorScheme::light);
    const QPointF edge = b->playPause()->geometry().center() + QPointF(0, 18);  // inside the circle, off the glyph
    EXPECT_TRUE(near(at(rest, edge.x(), edge.y()), onWhite(keyGlass), 40));
    const QRectF strip = b->track()->strip().translated(b->track()->pos());
    EXPECT_TRUE(near(at(rest, strip.left() + strip.width() / 4, strip.center().y()),
                     LumoColor::keyIndicator().resolve(LumoColorScheme::light), 20));

    b->setState({30, 60, true, 1.25});
    EXPECT_EQ(accessibleText(b->playPause(), QAccessible::Name), "Pause");
    EXPECT_LT(b->playPause()->morph(), 1);  // on its way
    test::testClock().advance(0.05);
    EXPECT_GT(b->playPause()->morph(), 0);
    settle();
    EXPECT_EQ(b->playPause()->morph(), 1);

    QTest::mouseClick(b->playPause(), Qt::LeftButton, {}, QPoint(22, 22));
    QTest::mouseClick(b->playPause(), Qt::LeftButton, {}, QPoint(1, 1));  // the corner lies outside the circle
    EXPECT_EQ(toggles, 1);
    QTest::mouseClick(b->rateButton(), Qt::LeftButton);
    EXPECT_EQ(rateRequests, std::vector<double>{1.5});
    EXPECT_EQ(b->state().rate, 1.25);  // the bar shows only what the caller passes back
}

// Play, elapsed time, track, remaining time and rate stand left to right, 12 apart, none over another.
TEST_F(LumoAudioPlayerBarTest, PartsStandInARow) {
    auto b = bar({30, 95});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    std::vector<QWidget*> parts;
    for (QWidget* w : b->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisibleTo(b.get())) parts.push_back(w);
    std::sort(parts.begin(), parts.end(), [](QWidget* l, QWidget* r) { return l->x() < r->x(); });
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0], b->playPause());
    EXPECT_EQ(accessibleText(parts[1], QAccessible::Name), "0:30");
    EXPECT_EQ(parts[2], b->track());
    EXPECT_EQ(accessibleText(parts[3], QAccessible::Name), b->trailingText());
    EXPECT_EQ(parts[4], b->rateButton());
    EXPECT_EQ(parts[1]->x(), parts[0]->geometry().right() + 1 + 12);
    EXPECT_EQ(parts[4]->x(), parts[3]->geometry().right() + 1 + 12);
    for (std::size_t i = 1; i < parts.size(); ++i) EXPECT_GT(parts[i]->x(), parts[i - 1]->geometry().right()) << i;
}

TEST_F(LumoAudioPlayerBarTest, TrackIsOneAdjustableElement) {
    auto b = bar({58, 60});
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b->track());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Slider);
    EXPECT_EQ(a->text(QAccessible::Name), "Position");
    EXPECT_EQ(a->text(QAccessible::Value), "0:58");
    EXPECT_EQ(a->childCount(), 0);
    QAccessibleActionInterface* actions = a->actionInterface();
    ASSERT_TRUE(actions);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(seeks, (std::vector<double>{60, 53}));
}

// A player the tests drive: it records requests and reports the state they lead to.
class FakePlayer : public LumoAudioPlayer {
public:
    LumoAudioPlayerState current{30, 60};
    std::vector<std::string> calls;
    LumoAudioPlayerState state() const override { return current; }
    void seek(double s) override {
        calls.push_back("seek " + std::to_string(int(s)));
        current.position = s;
        notifyChanged();
    }
    void toggle() override {
        calls.push_back("toggle");
        current.playing = !current.playing;
        notifyChanged();
    }
    void setRate(double r) override {
        calls.push_back("rate");
        current.rate = r;
        notifyChanged();
    }
    void report(double position) {
        current.position = position;
        notifyChanged();
    }
};

TEST_F(LumoAudioPlayerBarTest, BarForAPlayerSendsRequestsAndShowsWhatItReports) {
    auto player = std::make_shared<FakePlayer>();
    std::weak_ptr<FakePlayer> alive = player;
    {
        std::unique_ptr<Bar> b(lumoAudioPlayerBar(player, page.get()));
        b->show();
        QTest::keyClick(b.get(), Qt::Key_Right);
        EXPECT_EQ(b->elapsedText(), "0:35");
        QTest::keyClick(b.get(), Qt::Key_Space);
        EXPECT_EQ(accessibleText(b->playPause(), QAccessible::Name), "Pause");
        QTest::mouseClick(b->rateButton(), Qt::LeftButton);
        EXPECT_EQ(b->rateButton()->text(), "1.25" + QString(QChar(0x00D7)));
        player->report(61);  // a player running past its end still shows its end
        EXPECT_EQ(b->elapsedText(), "1:00");
        EXPECT_EQ(player->calls, (std::vector<std::string>{"seek 35", "toggle", "rate"}));
    }
    player->report(10);  // the bar is gone and no longer listens
    player.reset();
    EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace tandril::lumo
