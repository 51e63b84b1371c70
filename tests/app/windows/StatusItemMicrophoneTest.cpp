// The status item as the app makes it over the real central model with a linked phone: while the
// phone's microphone link is live or silenced, the item shows the microphone mark and says "Phone
// microphone on", in a StatusNotifierItem tray (whose host reads it again when told) and in the
// XEmbed tray's icon alike; when it stops, the plain glyph and "Tandril" come back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSystemTrayIcon>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "app/main/windows/AppWindows.h"
#include "app/mic/PhoneMicArea.h"
#include "app/style/PellionGlyph.h"
#include "app/model/ModelFixture.h"
#include "app/views/StatusNotifierItem.h"
#include "app/views/StatusPanelController.h"
#include "platform/common/Identifiers.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/paths/Paths.h"
#include "support/LogCapture.h"
#include "support/Wait.h"
#include "support/dbus/PrivateBus.h"
#include "support/dbus/StatusNotifierHost.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

using Simple = PhoneMicLinkStatus::Simple;

struct AppStatusItem : model_test::ModelFixture {
    void SetUp() override { test::ensureOffscreenApp(); }
};

// What a tray reads of the item: its icon's name, its title and its tooltip's title.
struct Read {
    std::string icon, title, tip;
};

// How many rows of the item's picture carry ink when a tray paints it into its square of `side`
// pixels, as an XEmbed tray does (fitted, never wider than the square).
int inkedRows(const QIcon& icon, int side) {
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    icon.paint(&painter, QRect(0, 0, side, side));
    painter.end();
    int top = side, bottom = -1;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (qAlpha(square.pixel(x, y)) > 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return bottom < top ? 0 : bottom - top + 1;
}

// Which pixels of the item's picture carry ink in a tray's square of `side` pixels: the shape,
// whatever its tint.
std::vector<bool> inked(const QIcon& icon, int side) {
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    icon.paint(&painter, QRect(0, 0, side, side));
    painter.end();
    std::vector<bool> out;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) out.push_back(qAlpha(square.pixel(x, y)) > 128);
    return out;
}

// The tray's picture of the glyph, with the microphone mark or without.
QIcon trayGlyph(bool microphone) {
    const TemplateImage image = PellionGlyph::trayImage(18, microphone);
    QPixmap pixmap = QPixmap::fromImage(image.image);
    pixmap.setDevicePixelRatio(image.scale);
    return QIcon(pixmap);
}

Read readItem(test::StatusNotifierHost& tray, const test::StatusNotifierHost::Item& item) {
    const auto text = [&](const char* name) {
        const auto reply = tray.property(item, name);
        const auto* inner = reply.ok() && !reply.values.empty() ? reply.values.front().inner() : nullptr;
        const auto* value = inner ? inner->asString() : nullptr;
        return value ? *value : std::string("(unreadable)");
    };
    Read read{text("IconName"), text("Title"), "(unreadable)"};
    const auto tip = tray.property(item, "ToolTip");
    const auto* inner = tip.ok() && !tip.values.empty() ? tip.values.front().inner() : nullptr;
    const auto* fields = inner ? inner->items() : nullptr;
    if (fields && fields->size() == 4 && (*fields)[2].asString()) read.tip = *(*fields)[2].asString();
    return read;
}

TEST_F(AppStatusItem, ShowsThePhonesMicrophoneWhileItsLinkIsLiveOrSilenced) {
    test::PrivateBus bus;
    test::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    test::StatusNotifierHost tray(bus.address());
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    const std::string fp = phone.fingerprint();

    AppWindows windows(model);
    StatusPanelController controller(model, windows.menuWindows());
    ASSERT_TRUE(tray.awaitItems(1, 10));
    const auto item = tray.items().front();
    // The changes the item tells the tray of.
    std::mutex lock;
    std::vector<std::string> told;
    auto listener = dbus::Connection::open(bus.address());
    const auto heard = listener->subscribe({item.service, StatusNotifierItem::objectPath, "org.kde.StatusNotifierItem", ""},
                                           [&](const dbus::Incoming& signal) {
                                               std::lock_guard hold(lock);
                                               told.push_back(signal.member);
                                           });
    const auto toldOf = [&](const std::string& member) {
        std::lock_guard hold(lock);
        return std::count(told.begin(), told.end(), member);
    };

    const std::string plain = identifiers::appIdentifier() + "-symbolic";
    // The plain glyph as the item's XEmbed icon shows it.
    const TemplateImage glyph = PellionGlyph::templateImage(18);
    QPixmap plainPixmap = QPixmap::fromImage(glyph.image);
    plainPixmap.setDevicePixelRatio(glyph.scale);
    const QIcon plainIcon(plainPixmap);
    const auto off = [&](const std::string& when) {
        const Read read = readItem(tray, item);
        EXPECT_EQ(read.icon, plain) << when;
        EXPECT_EQ(read.title, "Tandril") << when;
        EXPECT_EQ(read.tip, "Tandril") << when;
        EXPECT_FALSE(controller.showsMicrophone()) << when;
        const QString tip = controller.statusItem()->toolTip();
        EXPECT_TRUE(tip.isEmpty() || tip == "Tandril") << when << ": " << tip.toStdString();
        const QSize size = controller.statusItem()->icon().availableSizes().value(0);
        EXPECT_EQ(size.width(), size.height()) << when << ": the XEmbed icon is not the square glyph";
        // (Beside a StatusNotifierItem tray the XEmbed icon has none until the microphone first shows.)
        const QIcon icon = controller.statusItem()->icon();
        EXPECT_TRUE(icon.isNull() || inked(icon, 22) == inked(trayGlyph(false), 22)) << when << ": the XEmbed icon is not the plain glyph";
    };
    const auto on = [&](const std::string& when) {
        const Read read = readItem(tray, item);
        EXPECT_EQ(read.icon, StatusPanelController::microphoneIconName()) << when;
        EXPECT_EQ(read.title, "Tandril, Phone microphone on") << when;
        EXPECT_EQ(read.tip, "Phone microphone on") << when;
        EXPECT_TRUE(controller.showsMicrophone()) << when;
        EXPECT_EQ(controller.statusItem()->toolTip().toStdString(), "Phone microphone on") << when;
        // A tray's item is square and a wider picture shrinks to fit it: at every bar's size the
        // picture with the mark stands about as tall as the plain glyph.
        const QIcon icon = controller.statusItem()->icon();
        const QSize size = icon.availableSizes().value(0);
        EXPECT_EQ(size.width(), size.height()) << when << ": the XEmbed icon is not square";
        EXPECT_TRUE(inked(icon, 22) == inked(trayGlyph(true), 22)) << when << ": the XEmbed icon has no microphone mark";
        for (const int side : {16, 22, 24, 32})
            EXPECT_GE(inkedRows(icon, side) * 5, inkedRows(plainIcon, side) * 4)
                << when << ": in a " << side << " px tray the picture shrinks to " << inkedRows(icon, side) << " of "
                << inkedRows(plainIcon, side) << " rows";
    };
    off("before any microphone link");
    // The icon a tray that follows the icon theme draws at its square size is square too.
    const auto svg = paths::applicationSupport() / "icons/hicolor/scalable/apps" /
                     (StatusPanelController::microphoneIconName() + ".svg");
    std::ifstream file(svg);
    const std::string drawn((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(drawn.find("viewBox=\"0 0 24 24\""), std::string::npos) << drawn.substr(0, 200);
    // and it is not the plain glyph's.
    std::ifstream plainFile(paths::applicationSupport() / "icons/hicolor/scalable/apps" / (plain + ".svg"));
    const std::string plainDrawn((std::istreambuf_iterator<char>(plainFile)), {});
    EXPECT_NE(plainDrawn.find("<path"), std::string::npos) << "no plain icon for the theme";
    EXPECT_NE(drawn, plainDrawn) << "the microphone icon is the plain glyph";

    auto& status = model->mic().linkStatus();
    // Each change is routine: nothing of it reaches standard error at the default level.
    const test::LogCapture log("status-item");
    struct Case {
        const char* name;
        PhoneMicLinkStatus::Phase phase;
        bool shown;
    };
    for (const Case& c : std::vector<Case>{
             {"starting", Simple::starting, false},
             {"live", Simple::live, true},
             {"silenced", Simple::silenced, true},
             {"failed", Simple::failed, false},
             {"refused", PhoneMicLinkStatus::Refused{PhoneMicWire::Reason::needsPermission}, false},
             {"silenced again", Simple::silenced, true},
             {"idle", Simple::idle, false},
         }) {
        status.set({{fp, PhoneMicLinkStatus(c.phase)}});
        c.shown ? on(c.name) : off(c.name);
    }
    // Another phone's idle entry beside a live one still shows the microphone on; the tray heard of
    // each change of icon, title and tooltip.
    status.set({{"another", PhoneMicLinkStatus(Simple::idle)}, {fp, PhoneMicLinkStatus(Simple::live)}});
    on("one of two phones live");
    EXPECT_TRUE(test::waitUntil([&] { return toldOf("NewIcon") >= 5 && toldOf("NewToolTip") >= 5 && toldOf("NewTitle") >= 5; }, 10))
        << "the tray was not told of every change";
    status.set({});
    off("no link left");
    EXPECT_TRUE(log.mentions("status item shows the phone microphone on"));
    EXPECT_EQ(log.atLeast(LogLevel::info), std::vector<std::string>{});
}

}  // namespace
}  // namespace tandril
