// The setup window's five pages and their pieces, drawn from the checklist model and the window's
// stage, route and chosen mode.
#include "app/onboarding/OnboardingPages.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/onboarding/OnboardingBlocks.h"
#include "app/onboarding/OnboardingText.h"
#include "app/permissions/AndroidDownload.h"
#include "app/roster/AndroidWait.h"
#include "app/settings/SettingsBlocks.h"
#include "app/style/AppSymbols.h"
#include "app/style/PellionGlyph.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/views/LumoWaitingOn.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

using namespace lumo;
using onboarding::GlassPane;
using onboarding::PlainButton;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QVBoxLayout* vstack(QWidget* owner, double spacing, QMargins margins = {}) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(int(spacing));
    return layout;
}

QHBoxLayout* hstack(QWidget* owner, double spacing, QMargins margins = {}) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(int(spacing));
    return layout;
}

QLabel* caption(const QString& text, LumoInkRole ink = LumoInkRole::ink3, bool wrap = true) {
    return onboarding::text(text, LumoType::caption(), ink, std::nullopt, wrap);
}

QWidget* doneLabel(const QString& text) { return new StateChip(text, StateChip::Kind::success); }

QWidget* icon(const std::string& symbol, double size, QColor ink, double weight = AppIcon::defaultWeight()) {
    auto* glyph = new AppIcon(symbol, size, weight);
    glyph->setColor(ink);
    return glyph;
}

// The app's own picture: the window icon where the desktop gives one, else the app glyph.
class HeroPicture : public onboarding::Decoration {
public:
    HeroPicture() { setFixedHeight(150); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const auto env = LumoEnvironment::of(this);
        LumoPaint::paneGlass(p, QRectF(rect()), LumoRadius::groupDesktop, std::nullopt, LumoShadow::card(), true, env);
        const QRectF square(width() / 2.0 - 60, height() / 2.0 - 60, 120, 120);
        const QIcon appIcon = QApplication::windowIcon();
        if (!appIcon.isNull()) {
            appIcon.paint(&p, square.toRect());
        } else {
            PellionGlyph::paint(p, square.topLeft(), 120, env.theme.ink());
        }
    }
};

// The desktop's panel as the Done page pictures it: the clock in its middle and, at its end, the
// system tray with Tandril's glyph picked out among the others.
class TrayPicture : public onboarding::Decoration {
public:
    TrayPicture() { setFixedHeight(24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto env = LumoEnvironment::of(this);
        LumoPaint::glass(p, QRectF(rect()), LumoRadius::sm, std::nullopt, false, LumoGlassState::rest,
                         LumoControlMaterial::glass, env);
        const auto style = LumoType::caption();
        const QString clock = QStringLiteral("9:41");
        const double clockWidth = LumoText::width(clock, style);
        p.setFont(LumoText::font(style, LumoFontWeight::semibold));
        p.setPen(env.theme.ink());
        p.drawText(QRectF((width() - clockWidth) / 2, 0, clockWidth + 4, height()), Qt::AlignVCenter | Qt::AlignLeft, clock);
        const QRectF box(width() - 10 - 26, (height() - 18) / 2.0, 26, 18);
        // The tray's other icons, plain.
        QColor other = env.theme.ink3();
        for (int i = 1; i <= 2; ++i) {
            const QPointF centre(box.left() - 14 - (i - 1) * 20 - 6, height() / 2.0);
            QPainterPath dot;
            dot.addEllipse(centre, 5, 5);
            p.fillPath(dot, other);
        }
        QPainterPath path;
        path.addRoundedRect(box, LumoRadius::xs, LumoRadius::xs);
        p.fillPath(path, LumoColor::selected().resolve(env.colorScheme));
        PellionGlyph::paint(p, QPointF(box.center().x() - 7, box.center().y() - 7), 14,
                            LumoColor::onSelected().resolve(env.colorScheme));
    }
};

// The circle with the check mark at the top of the Done page.
class SuccessBadge : public onboarding::Decoration {
public:
    SuccessBadge() { setFixedSize(46, 46); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto env = LumoEnvironment::of(this);
        p.setPen(Qt::NoPen);
        p.setBrush(LumoColor::successFill().resolve(env.colorScheme));
        p.drawEllipse(QRectF(0, 0, 46, 46));
        const double size = LumoType::section().size;
        LumoSymbol::paint(p, QRectF(23 - size / 2, 23 - size / 2, size, size), LumoSymbolName::statusCheck,
                          LumoNumber::symbolWeightBold, LumoColor::onFill().resolve(env.colorScheme));
    }
};

}  // namespace

OnboardingPages::OnboardingPages(MacSetup& setup, Window window) : setup_(setup), window_(std::move(window)) {}

bool OnboardingPages::externalDisplayAvailable() { return ExternalDisplaySafetyPolicy::reopened; }

QWidget* OnboardingPages::draw(OnboardingStage stage) {
    switch (stage) {
        case OnboardingStage::welcome: return welcome();
        case OnboardingStage::connect: return connect();
        case OnboardingStage::allow: return allow();
        case OnboardingStage::tryIt: return tryIt();
        case OnboardingStage::done: return done();
    }
    return welcome();
}

QWidget* OnboardingPages::card(const std::vector<QWidget*>& rows) {
    auto* group = new LumoGroup(std::nullopt, std::nullopt, false);
    for (auto* row : rows) group->addRow(row);
    return group;
}

// ---- Welcome

QWidget* OnboardingPages::welcome() {
    auto* page = new QWidget;
    auto* column = vstack(page, 0);
    auto* hero = new HeroPicture;
    column->addWidget(hero);
    column->addSpacing(16);
    column->addWidget(onboarding::title(QStringLiteral("Your Android, on your Mac")));
    column->addWidget(onboarding::subtitle(q("Connect an Android phone or tablet with a cable or over Wi‑Fi.")));
    column->addSpacing(16);
    auto* features = new QWidget;
    auto* row = hstack(features, 14);
    struct Feature {
        const char* symbol;
        const char* title;
        const char* text;
    };
    const Feature list[] = {{"rectangle.on.rectangle", "Mirror", "See and use your Android in a window."},
                            {"display", "External Display", "Use your Android as another screen."},
                            {"folder", "Files", "Browse and change everything on it."}};
    for (const auto& f : list) {
        auto* feature = new QWidget;
        auto* line = hstack(feature, 12);
        auto* tile = new LumoGlyphTile(36, lumoSymbol(f.symbol), 17, AppIcon::defaultWeight(), LumoRadius::concentricMin);
        line->addWidget(tile, 0, Qt::AlignTop);
        auto* texts = new QWidget;
        auto* textColumn = vstack(texts, 2);
        textColumn->addWidget(onboarding::text(QString::fromUtf8(f.title), LumoType::secondary(), LumoInkRole::ink,
                                               LumoFontWeight::medium));
        textColumn->addWidget(caption(QString::fromUtf8(f.text), LumoInkRole::ink2));
        line->addWidget(texts, 1, Qt::AlignTop);
        row->addWidget(feature, 1, Qt::AlignTop);
    }
    column->addWidget(features);
    column->addStretch(1);
    return page;
}

// ---- Connect

QWidget* OnboardingPages::checkRow(int number, const QString& title, const std::optional<QString>& detail, bool done,
                                    QWidget* extra) {
    auto* row = new QWidget;
    row->setMinimumHeight(int(LumoDensity::pointerRow));
    auto* line = hstack(row, LumoSpace::space12,
                        QMargins(int(LumoSpace::space12), int(LumoSpace::space8), int(LumoSpace::space12),
                                 int(LumoSpace::space8)));
    line->addWidget(new onboarding::StepMarker(number, done), 0, Qt::AlignTop);
    auto* texts = new QWidget;
    auto* column = vstack(texts, 2);
    column->addWidget(onboarding::text(title, LumoType::secondary(), LumoInkRole::ink, LumoFontWeight::medium));
    if (detail) column->addWidget(caption(*detail, LumoInkRole::ink2));
    if (!done && extra) {
        column->addWidget(extra);
    } else {
        delete extra;
    }
    line->addWidget(texts, 1);
    line->addSpacing(int(LumoSpace::space8));
    if (done) line->addWidget(doneLabel(QStringLiteral("Done")), 0, Qt::AlignTop);
    row->setAccessibleName(title);
    return row;
}

QWidget* OnboardingPages::installCode() {
    auto* block = new QWidget;
    auto* line = hstack(block, LumoSpace::space12, QMargins(0, int(LumoSpace::space8), 0, 0));
    const auto info = AndroidDownload::installedSettings();
    const std::string url = AndroidDownload::url(info);
    auto* code = new onboarding::QrCodeView(url, 84 + 2 * LumoSpace::space8, LumoSpace::space8, LumoRadius::concentricMin);
    code->setAccessibleName(QStringLiteral("Code to install Tandril on your Android"));
    line->addWidget(code, 0, Qt::AlignVCenter);
    auto* texts = new QWidget;
    auto* column = vstack(texts, 2);
    QFont mono = LumoText::font(LumoType::caption());
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    auto* address = caption(q(OnboardingText::addressLine(url)), LumoInkRole::ink2, false);
    address->setFont(mono);
    column->addWidget(address);
    const auto digest = AndroidDownload::sha256(info);
    if (const auto shown = OnboardingText::digestLine(digest)) {
        auto* line2 = caption(q(*shown), LumoInkRole::ink2, false);
        line2->setFont(mono);
        line2->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lumo::setPlainToolTip(*line2, q(*digest));
        column->addWidget(line2);
    }
    line->addWidget(texts, 1, Qt::AlignVCenter);
    return block;
}

QWidget* OnboardingPages::cableSteps() {
    const auto& device = setup_.device.get();
    std::vector<QWidget*> rows;
    rows.push_back(checkRow(1, QStringLiteral("Install Tandril on your Android"),
                            q("Scan with your Android’s camera to install Tandril."), device.has_value(),
                            device ? nullptr : installCode()));
    rows.push_back(checkRow(2, q("Plug it into this Mac with a USB‑C cable"),
                            q("Any data cable works; the charging-only kind doesn’t."), setup_.cablePlugged(), nullptr));
    if (setup_.pairing()) {
        // Done once the phone has been seen paired on the cable: a phone paired only over Wi-Fi
        // has not done this step.
        if (device && device->usbID && device->networkID) pairedOnCable_.insert(*device->networkID);
        const bool paired = device && device->networkID && pairedOnCable_.count(*device->networkID) > 0;
        rows.push_back(checkRow(3, QStringLiteral("Pair over the cable"), std::nullopt, paired,
                                paired ? nullptr
                                       : cablePairStep(setup_.cablePlugged(),
                                                       window_.stage() == OnboardingStage::connect && window_.route() == 0)));
    }
    return card(rows);
}

QWidget* OnboardingPages::wifiInstructions() {
    auto* steps = new QWidget;
    auto* column = vstack(steps, LumoSpace::space8);
    const char* lines[] = {"Open Tandril on your Android", "Choose Scan the code on your Mac", "Point it at this code"};
    for (int i = 0; i < 3; ++i) {
        auto* line = new QWidget;
        auto* row = hstack(line, 8);
        row->addWidget(new onboarding::StepMarker(i + 1, false));
        row->addWidget(onboarding::text(QString::fromUtf8(lines[i]), LumoType::secondary()), 1);
        column->addWidget(line);
    }
    column->addWidget(caption(q("Both need the same Wi‑Fi. The code changes every few minutes.")));
    column->addWidget(caption(q("Don’t have Tandril yet? Switch to USB Cable for the install code.")));
    column->addStretch(1);
    return steps;
}

QWidget* OnboardingPages::wifiSteps() {
    if (setup_.pairing()) return wifiPairing(window_.stage() == OnboardingStage::connect);
    auto* block = new QWidget;
    auto* row = hstack(block, 16);
    auto* placeholder = new GlassPane(LumoRadius::groupDesktop);
    placeholder->setFixedSize(168, 168);
    auto* spin = vstack(placeholder, 0);
    spin->addWidget(new SettingsSpinner, 0, Qt::AlignCenter);
    row->addWidget(placeholder, 0, Qt::AlignTop);
    row->addWidget(wifiInstructions(), 1, Qt::AlignTop);
    return block;
}

QWidget* OnboardingPages::connect() {
    auto* page = new QWidget;
    auto* column = vstack(page, 18);
    column->addWidget(onboarding::title(QStringLiteral("How will your Android connect?")));
    std::vector<LumoSegmentOption> options{
        {QStringLiteral("0"), QStringLiteral("USB Cable"), std::nullopt, true, std::nullopt},
        {QStringLiteral("1"), q("Wi‑Fi"), std::nullopt, true, std::nullopt}};
    auto* routes = new LumoSegmented(QStringLiteral("How to connect"), options,
                                     QString::number(window_.route() == 0 ? 0 : 1), LumoSegmentedDensity::desktop,
                                     LumoSegmentedTrack::fill, LumoSegmentedLabels::titles,
                                     [this](const QString& value) { window_.setRoute(value.toInt()); });
    routes->setAccessibleName(QStringLiteral("How to connect"));
    column->addWidget(routes, 0, Qt::AlignLeft);

    const auto& device = setup_.device.get();
    if (device && device->present) {
        auto* banner = new GlassPane(LumoRadius::groupDesktop, LumoColor::successInk(), 0.1, false);
        auto* row = hstack(banner, LumoSpace::space12,
                           QMargins(14, int(LumoSpace::space12), 14, int(LumoSpace::space12)));
        const auto env = LumoEnvironment::of(banner);
        auto* glyph = new LumoSymbolView(deviceKindGlyph(device->kind), LumoSpace::space20, LumoNumber::symbolWeightMedium);
        glyph->setColor(LumoColor::successInk().resolve(env.colorScheme));
        glyph->setFixedSize(int(LumoSpace::space20), int(LumoSpace::space20));
        row->addWidget(glyph);
        auto* texts = new QWidget;
        auto* textColumn = vstack(texts, 0);
        textColumn->addWidget(onboarding::text(q(OnboardingText::plainName(device->name)), LumoType::secondary(),
                                               LumoInkRole::ink, LumoFontWeight::medium));
        textColumn->addWidget(caption(q(device->connectedLabel()), LumoInkRole::ink3, false));
        row->addWidget(texts);
        row->addStretch(1);
        column->addWidget(banner);
    }
    column->addWidget(window_.route() == 0 ? cableSteps() : wifiSteps());
    column->addStretch(1);
    return page;
}

// ---- Pairing

QWidget* OnboardingPages::cablePairStep(bool plugged, bool active) {
    auto* step = new QWidget;
    auto* column = vstack(step, LumoSpace::space8);
    const auto pairing = setup_.pairing();
    if (!pairing) return step;
    std::weak_ptr<LocalPairingController> weak = pairing;
    const auto call = [weak](void (LocalPairingController::*operation)()) {
        return [weak, operation] {
            if (auto controller = weak.lock()) (controller.get()->*operation)();
        };
    };
    if (const auto& candidate = pairing->candidateFingerprint.get()) {
        std::string sentence = "Approve ";
        sentence += OnboardingText::plainName(pairing->usbDeviceName.get().value_or("this Android"));
        sentence += "? Its screen shows ";
        sentence += LocalPairingController::shortFingerprint(*candidate);
        sentence += ".";
        column->addWidget(caption(q(sentence), LumoInkRole::ink2));
        auto* buttons = new QWidget;
        auto* row = hstack(buttons, 8);
        auto* decline = new LumoDesktopButton(QStringLiteral("Decline"), LumoDesktopButton::Kind::danger);
        decline->setAccessibleName(QStringLiteral("Decline"));
        QObject::connect(decline, &QAbstractButton::clicked, step, call(&LocalPairingController::deny));
        auto* approve = new LumoDesktopButton(QStringLiteral("Approve"), LumoDesktopButton::Kind::primary);
        approve->setAccessibleName(QStringLiteral("Approve"));
        QObject::connect(approve, &QAbstractButton::clicked, step, call(&LocalPairingController::approve));
        row->addWidget(decline);
        row->addWidget(approve);
        row->addStretch(1);
        column->addWidget(buttons);
        if (active) pageDefault = approve;
        return step;
    }
    if (!pairing->qrPayload.get()) {
        column->addWidget(caption(plugged ? QStringLiteral("For texts, calls, notifications and Files.")
                                          : QStringLiteral("Plug it in first."),
                                  LumoInkRole::ink2));
        if (plugged) {
            auto* pair = new LumoDesktopButton(QStringLiteral("Pair"), LumoDesktopButton::Kind::primary);
            pair->setAccessibleName(QStringLiteral("Pair"));
            QObject::connect(pair, &QAbstractButton::clicked, step, call(&LocalPairingController::begin));
            column->addWidget(pair, 0, Qt::AlignLeft);
            if (active) pageDefault = pair;
        }
        return step;
    }
    column->addWidget(caption(QStringLiteral("Tap Pair on your Android."), LumoInkRole::ink2));
    return step;
}

QWidget* OnboardingPages::wifiPairing(bool active) {
    constexpr double side = 168;
    const auto pairing = setup_.pairing();
    std::weak_ptr<LocalPairingController> weak = pairing;
    const auto call = [weak](void (LocalPairingController::*operation)()) {
        return [weak, operation] {
            if (auto controller = weak.lock()) (controller.get()->*operation)();
        };
    };
    if (const auto& candidate = pairing->candidateFingerprint.get()) {
        auto* cardPane = new GlassPane(LumoRadius::groupDesktop);
        const int m = int(LumoSpace::space16);
        auto* column = vstack(cardPane, 10, QMargins(m, m, m, m));
        std::string heading = "Approve the Android that just scanned?";
        if (const auto& name = pairing->usbDeviceName.get()) {
            heading = "Approve ";
            heading += OnboardingText::plainName(*name);
            heading += "?";
        }
        column->addWidget(onboarding::text(q(heading), LumoType::body(), LumoInkRole::ink, LumoFontWeight::medium, true));
        column->addWidget(onboarding::text(q("It’s waiting for you. Check that its screen shows this same code."),
                                           LumoType::secondary(), LumoInkRole::ink2, std::nullopt, true));
        const std::string shortFp = LocalPairingController::shortFingerprint(*candidate);
        auto* fingerprint = onboarding::text(q(shortFp), LumoType::section());
        QFont mono = fingerprint->font();
        mono.setFamily(QStringLiteral("monospace"));
        fingerprint->setFont(mono);
        fingerprint->setAccessibleName(QStringLiteral("Android fingerprint ") + q(shortFp));
        column->addWidget(fingerprint);
        auto* buttons = new QWidget;
        auto* row = hstack(buttons, 8);
        auto* decline = new LumoDesktopButton(QStringLiteral("Decline"), LumoDesktopButton::Kind::danger);
        decline->setAccessibleName(QStringLiteral("Decline"));
        QObject::connect(decline, &QAbstractButton::clicked, cardPane, call(&LocalPairingController::deny));
        auto* approve = new LumoDesktopButton(QStringLiteral("Approve Android"), LumoDesktopButton::Kind::primary);
        approve->setAccessibleName(QStringLiteral("Approve Android"));
        QObject::connect(approve, &QAbstractButton::clicked, cardPane, call(&LocalPairingController::approve));
        row->addWidget(decline);
        row->addWidget(approve);
        row->addStretch(1);
        column->addWidget(buttons);
        return cardPane;
    }
    auto* block = new QWidget;
    auto* row = hstack(block, 16);
    auto* codeColumn = new QWidget;
    auto* codeLayout = vstack(codeColumn, 6);
    std::optional<std::string> payload = pairing->qrPayload.get();
    onboarding::QrCodeView* code = nullptr;
    if (payload) {
        code = new onboarding::QrCodeView(*payload, side, 10, LumoRadius::md);
        if (code->image().isNull()) {
            delete code;
            code = nullptr;
        }
    }
    if (code) {
        code->setAccessibleName(QStringLiteral("Private pairing code. Scan it with Tandril on Android."));
        codeLayout->addWidget(code, 0, Qt::AlignHCenter);
        auto* expiry = new QWidget;
        auto* expiryRow = hstack(expiry, 6);
        expiryRow->addWidget(caption(QStringLiteral("Expires in 2 min"), LumoInkRole::ink3, false));
        auto* cancel = new LumoDesktopButton(QStringLiteral("Cancel"), LumoDesktopButton::Kind::ghost);
        cancel->setAccessibleName(QStringLiteral("Cancel"));
        QObject::connect(cancel, &QAbstractButton::clicked, block, call(&LocalPairingController::cancel));
        expiryRow->addWidget(cancel);
        codeLayout->addWidget(expiry, 0, Qt::AlignHCenter);
    } else {
        auto* tile = new PlainButton(QStringLiteral("Show Pairing Code"));
        tile->setFixedSize(int(side), int(side));
        lumo::setPlainToolTip(*tile, QStringLiteral("Show a private code to scan with Tandril on your Android"));
        const auto env = LumoEnvironment::of(tile);
        auto* fill = new onboarding::FilledBox(LumoColor::key().resolve(env.colorScheme), LumoRadius::groupDesktop, tile);
        fill->setGeometry(0, 0, int(side), int(side));
        auto* label = vstack(fill, 10);
        label->addStretch(1);
        auto* glyph = new LumoSymbolView(LumoSymbolName::objectQrScan, LumoSpace::space48, LumoNumber::symbolWeightRegular);
        glyph->setColor(LumoColor::onKey().resolve(env.colorScheme));
        glyph->setFixedSize(48, 48);
        label->addWidget(glyph, 0, Qt::AlignHCenter);
        auto* words = onboarding::text(QStringLiteral("Show Pairing Code"), LumoType::body(), LumoInkRole::ink,
                                       LumoFontWeight::medium);
        QPalette ink = words->palette();
        ink.setColor(QPalette::WindowText, LumoColor::onKey().resolve(env.colorScheme));
        words->setPalette(ink);
        label->addWidget(words, 0, Qt::AlignHCenter);
        label->addStretch(1);
        tile->adopt(fill);
        QObject::connect(tile, &QAbstractButton::clicked, tile, call(&LocalPairingController::begin));
        codeLayout->addWidget(tile, 0, Qt::AlignHCenter);
        codeLayout->addWidget(caption(QStringLiteral("No account needed"), LumoInkRole::ink3, false), 0,
                              Qt::AlignHCenter);
        if (active) pageDefault = tile;
    }
    row->addWidget(codeColumn, 0, Qt::AlignTop);
    row->addWidget(wifiInstructions(), 1, Qt::AlignTop);
    return block;
}

// ---- Allow

QWidget* OnboardingPages::allow() {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    scroll->setContentsMargins(-int(shadowRoom), 0, -int(shadowRoom), 0);
    auto* page = new QWidget;
    auto* column = vstack(page, 18, QMargins(int(shadowRoom), 0, int(shadowRoom), int(LumoSpace::space24)));

    const auto& device = setup_.device.get();
    if (device && !device->present) {
        auto* banner = new GlassPane(LumoRadius::groupDesktop, LumoColor::warningInk(), 0.1, true);
        auto* row = hstack(banner, 10, QMargins(14, int(LumoSpace::space12), 14, int(LumoSpace::space12)));
        const auto env = LumoEnvironment::of(banner);
        row->addWidget(icon("exclamationmark.triangle.fill", 18, LumoColor::warningText().resolve(env.colorScheme)), 0,
                       Qt::AlignTop);
        auto* texts = new QWidget;
        auto* textColumn = vstack(texts, 2);
        textColumn->addWidget(onboarding::text(q(OnboardingText::plainName(device->name)) + QStringLiteral(" disconnected"),
                                               LumoType::secondary(), LumoInkRole::ink, LumoFontWeight::medium));
        textColumn->addWidget(caption(QStringLiteral("Plug it back in to finish its list. Your choices are kept."),
                                      LumoInkRole::ink2));
        row->addWidget(texts, 1);
        column->addWidget(banner);
    }

    auto* heading = new QWidget;
    auto* headingColumn = vstack(heading, LumoSpace::space4);
    headingColumn->addWidget(onboarding::title(QStringLiteral("Allow what connecting needs?")));
    headingColumn->addWidget(onboarding::subtitle(QStringLiteral("Anything else is asked the first time you use it.")));
    column->addWidget(heading);

    const auto groupHeader = [](const QString& title, const QString& count) {
        auto* header = new QWidget;
        auto* row = hstack(header, 6, QMargins(int(LumoSpace::space12), 0, int(LumoSpace::space12), 0));
        auto* titleLabel = new LumoCaption(title, LumoType::groupLabel(), true);
        row->addWidget(titleLabel);
        row->addStretch(1);
        if (!count.isEmpty()) {
            auto* countLabel = onboarding::text(count, LumoType::groupLabel(), LumoInkRole::ink3);
            row->addWidget(countLabel);
        }
        return header;
    };

    const auto needed = setup_.needed();
    const auto next = setup_.next();
    auto* macGroup = new QWidget;
    auto* macColumn = vstack(macGroup, LumoSpace::space8);
    macColumn->addWidget(groupHeader(QStringLiteral("Needed"), q(OnboardingText::macCount(needed))));
    std::vector<QWidget*> macRows;
    for (const auto& item : needed) {
        auto* row = new QWidget;
        row->setMinimumHeight(int(LumoDensity::pointerRow));
        auto* line = hstack(row, LumoSpace::space12,
                            QMargins(int(LumoSpace::space12), int(LumoSpace::space8), int(LumoSpace::space12),
                                     int(LumoSpace::space8)));
        auto* texts = new QWidget;
        auto* textColumn = vstack(texts, 2);
        textColumn->addWidget(onboarding::text(q(item.unlocks()), LumoType::label(), LumoInkRole::ink2));
        textColumn->addWidget(onboarding::text(q(item.title), LumoType::secondary()));
        textColumn->addWidget(caption(q(item.why), LumoInkRole::ink2));
        line->addWidget(texts, 1);
        line->addSpacing(int(LumoSpace::space8));
        if (item.done) {
            line->addWidget(doneLabel(q(item.doneLabel())));
        } else {
            const bool isNext = next && next->step == item.step;
            auto* button = new LumoDesktopButton(q(item.action), isNext ? LumoDesktopButton::Kind::primary
                                                                        : LumoDesktopButton::Kind::glass);
            button->setAccessibleName(q(item.action));
            button->setAccessibleDescription(q(item.title));
            button->setEnabled(!item.busy);
            const auto step = item.step;
            QObject::connect(button, &QAbstractButton::clicked, row, [this, step] { setup_.perform(step); });
            line->addWidget(button);
        }
        row->setAccessibleName(q(item.title));
        macRows.push_back(row);
    }
    macColumn->addWidget(card(macRows));
    column->addWidget(macGroup);

    if (device) {
        const bool reported = setup_.androidReported();
        const auto neededOnAndroid = setup_.androidNeeded();
        const int essential = MacSetup::androidEssentialCount();
        auto* androidGroup = new QWidget;
        auto* androidColumn = vstack(androidGroup, 8);
        const std::string name = OnboardingText::plainName(device->name);
        androidColumn->addWidget(groupHeader(QStringLiteral("On ") + q(name),
                                             q(OnboardingText::androidCount(reported, essential,
                                                                            int(neededOnAndroid.size())))));
        std::vector<QWidget*> rows;
        const std::string kind = OnboardingText::kindWord(device);
        if (!reported && !setup_.androidReachable()) {
            LumoWaitingOn::Model waiting;
            waiting.device = AndroidWaitDevice::glyph(device->kind);
            waiting.title = QStringLiteral("Continue on ") + q(name);
            waiting.detail = QStringLiteral(
                "Tandril there has its own short list. It links to this Mac when you start Mirror next.");
            auto* holder = new QWidget;
            holder->setMinimumHeight(44);
            auto* holderLayout = vstack(holder, 0, QMargins(14, 10, 14, 10));
            holderLayout->addWidget(new LumoWaitingOn(waiting));
            rows.push_back(holder);
        } else if (!reported) {
            LumoListRow::Options options;
            options.subtitle = QStringLiteral("It reports what it still needs here.");
            options.icon = AndroidWaitDevice::symbol(device->kind);
            rows.push_back(new LumoListRow(QStringLiteral("Open Tandril on your ") + q(kind), options));
        } else if (neededOnAndroid.empty()) {
            LumoListRow::Options options;
            options.icon = AndroidWaitDevice::symbol(device->kind);
            options.accessory = doneLabel(QStringLiteral("Allowed"));
            rows.push_back(new LumoListRow(QStringLiteral("Everything on your ") + q(kind) + QStringLiteral(" is allowed"), options));
        } else {
            for (const auto permission : neededOnAndroid) {
                const auto& about = info(permission);
                auto* accessory = new QWidget;
                auto* accessoryRow = hstack(accessory, 8);
                accessoryRow->addWidget(new StateChip(QStringLiteral("Off"), StateChip::Kind::attention));
                const QString show = QStringLiteral("Show on ") + q(device->kindName());
                auto* button = new LumoDesktopButton(show);
                button->setAccessibleName(show);
                button->setAccessibleDescription(q(std::string(about.title)));
                button->setEnabled(device->present);
                QObject::connect(button, &QAbstractButton::clicked, accessory,
                                 [this, permission] { setup_.showOnAndroid(permission); });
                accessoryRow->addWidget(button);
                LumoListRow::Options options;
                options.subtitle = q(std::string(about.unlocks));
                options.icon = lumoSymbol(about.symbol);
                options.accessory = accessory;
                rows.push_back(new LumoListRow(q(std::string(about.title)), options));
            }
        }
        androidColumn->addWidget(card(rows));
        column->addWidget(androidGroup);
    }
    column->addStretch(1);
    scroll->setWidget(page);
    // Set after setWidget, which turns it on: the window's glass shows through the page.
    page->setAutoFillBackground(false);
    return scroll;
}

// ---- Try It

QWidget* OnboardingPages::tryIt() {
    auto* page = new QWidget;
    auto* column = vstack(page, 0);
    column->addWidget(onboarding::title(QStringLiteral("Try it now?")));
    column->addWidget(onboarding::subtitle(QStringLiteral("Start one; you can stop it from the system tray.")));
    column->addSpacing(16);

    const auto& device = setup_.device.get();
    auto* tiles = new QWidget;
    auto* row = hstack(tiles, 12);
    struct Tile {
        BridgeMode mode;
        const char* symbol;
        const char* title;
    };
    for (const Tile& t : {Tile{BridgeMode::mirror, "rectangle.on.rectangle", "Mirror"},
                          Tile{BridgeMode::display, "display", "External Display"}}) {
        const bool chosen = window_.trying() == t.mode;
        auto* tile = new PlainButton(QString::fromUtf8(t.title));
        tile->setCheckable(true);
        tile->setChecked(chosen);
        auto* pane = new GlassPane(LumoRadius::groupDesktop);
        auto* stack = vstack(pane, 8, QMargins(14, 14, 14, 14));
        auto* well = new GlassPane(LumoRadius::concentricMin, std::nullopt, 0, false);
        well->setFixedHeight(64);
        auto* wellLayout = vstack(well, 0);
        const auto env = LumoEnvironment::of(tile);
        wellLayout->addWidget(icon(t.symbol, 20, env.theme.ink()), 0, Qt::AlignCenter);
        stack->addWidget(well);
        stack->addWidget(onboarding::text(QString::fromUtf8(t.title), LumoType::secondary(), LumoInkRole::ink,
                                          LumoFontWeight::medium));
        const std::string sub = OnboardingText::tileSubtitle(t.mode, device);
        stack->addWidget(caption(q(sub), LumoInkRole::ink2));
        tile->setAccessibleDescription(q(sub));
        auto* tileLayout = vstack(tile, 0);
        tileLayout->addWidget(pane);
        tile->adopt(pane);
        tile->setSelectedLook(chosen, chosen ? LumoColor::selectedAccent().resolve(env.colorScheme) : QColor(Qt::transparent));
        const auto mode = t.mode;
        QObject::connect(tile, &QAbstractButton::clicked, tile, [this, mode, tile] {
            tile->setChecked(true);
            window_.choose(mode);
        });
        row->addWidget(tile, 1);
    }
    column->addWidget(tiles);

    if (!externalDisplayAvailable() && window_.trying() == BridgeMode::display) {
        column->addSpacing(10);
        column->addWidget(caption(QStringLiteral("External Display is turned off in this version.")));
    }

    const auto prompts = setup_.prompts(window_.trying() == BridgeMode::mirror);
    const auto note = OnboardingText::promptNote(prompts, OnboardingText::kindWord(device));
    const bool waiting = OnboardingText::showsWaitingCard(setup_.trial.get(), prompts, device);
    if (waiting || note) {
        column->addSpacing(14);
        auto* pane = new GlassPane(LumoRadius::groupDesktop);
        auto* paneLayout = hstack(pane, 10, QMargins(14, int(LumoSpace::space12), 14, int(LumoSpace::space12)));
        if (waiting) {
            LumoWaitingOn::Model model;
            model.device = AndroidWaitDevice::glyph(device->kind);
            model.title = QStringLiteral("Allow on ") + q(OnboardingText::plainName(device->name));
            if (const auto detail = OnboardingText::waitingDetail(prompts)) model.detail = q(*detail);
            paneLayout->addWidget(new LumoWaitingOn(model), 1);
        } else {
            const auto kind = device ? device->kind : AndroidDeviceKind::phone;
            auto* glyph = new LumoSymbolView(deviceKindGlyph(kind), LumoType::body().size, LumoNumber::symbolWeightMedium);
            glyph->setInk(LumoInkRole::ink2);
            glyph->setFixedSize(int(LumoType::body().size), int(LumoType::body().size));
            paneLayout->addWidget(glyph, 0, Qt::AlignTop);
            auto* words = onboarding::text(QString(), LumoType::caption(), LumoInkRole::ink3, std::nullopt, true);
            words->setTextFormat(Qt::RichText);
            words->setText(QStringLiteral("<b>%1</b>%2").arg(q(note->first).toHtmlEscaped(),
                                                             q(note->second).toHtmlEscaped()));
            words->setAccessibleName(q(note->first) + q(note->second));
            paneLayout->addWidget(words, 1);
        }
        column->addWidget(pane);
    }
    column->addStretch(1);
    return page;
}

// ---- Done

QWidget* OnboardingPages::done() {
    auto* page = new QWidget;
    auto* column = vstack(page, 0);
    column->addWidget(new SuccessBadge, 0, Qt::AlignLeft);
    column->addSpacing(12);
    column->addWidget(onboarding::title(q("You’re all set")));
    column->addWidget(onboarding::subtitle(q(OnboardingText::doneSubtitle(setup_.device.get()))));
    column->addSpacing(16);
    column->addWidget(new TrayPicture);
    column->addSpacing(14);

    const auto linkRow = [](const char* symbol, const QString& title, const QString& detail, QWidget* owner) {
        auto* row = new QWidget(owner);
        row->setMinimumHeight(int(LumoDensity::pointerRow));
        auto* line = hstack(row, 10,
                            QMargins(int(LumoSpace::space12), int(LumoSpace::space8), int(LumoSpace::space12),
                                     int(LumoSpace::space8)));
        line->addWidget(icon(symbol, 18, LumoEnvironment::of(row).theme.ink2()));
        auto* texts = new QWidget;
        auto* textColumn = vstack(texts, 2);
        textColumn->addWidget(onboarding::text(title, LumoType::secondary()));
        textColumn->addWidget(caption(detail, LumoInkRole::ink3, false));
        line->addWidget(texts, 1);
        return row;
    };
    auto* settings = new PlainButton(q("Change what’s allowed"));
    settings->setAccessibleDescription(q("Settings › Permissions, any time."));
    auto* settingsLayout = vstack(settings, 0);
    auto* settingsRow = linkRow("gearshape", q("Change what’s allowed"), q("Settings › Permissions, any time."), settings);
    settingsLayout->addWidget(settingsRow);
    settings->adopt(settingsRow);
    QObject::connect(settings, &QAbstractButton::clicked, settings, [this] { setup_.showPermissions(); });
    // The device menu adds a phone with its "Show Pairing QR" button; it has no item of another name.
    auto* another = linkRow("plus", QStringLiteral("Add another Android"), q("Show Pairing QR in the menu."), nullptr);
    another->setAccessibleName(QStringLiteral("Add another Android"));
    column->addWidget(card({settings, another}));
    column->addStretch(1);
    return page;
}

}  // namespace tandril
