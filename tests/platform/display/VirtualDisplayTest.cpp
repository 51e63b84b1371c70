// Virtual displays on the dummy-driver X server: an unused output given a mode, an EDID and an
// owner of ours, released without a trace, and cleaned up after an owner that died or whose pid
// now names another process; and the screen's colour profiles, one for each active display in its
// order.
#include <gtest/gtest.h>

#include <array>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/common/X11Open.h"
#include "platform/display/X11DisplaySystem.h"
#include "support/Wait.h"
#include "support/XServer.h"
#include "support/Facility.h"

#include <X11/X.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tandril::display {
namespace {

X11DisplaySystem::VirtualDisplayRequest wanted(std::uint32_t serial) {
    X11DisplaySystem::VirtualDisplayRequest s;
    s.vendor = 0x3456;
    s.product = 0xBEEF;
    s.serial = serial;
    s.name = "Tandril";
    s.pixelWidth = 1600;
    s.pixelHeight = 900;
    s.refreshHz = 60;
    return s;
}

TEST(X11VirtualDisplay, EdidCarriesTheIdentity) {
    const auto edid = X11DisplaySystem::virtualDisplayEdid(wanted(0xA1B2C3D4));
    auto identity = parseEdid(edid);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->vendor, 0x3456u);
    EXPECT_EQ(identity->model, 0xBEEFu);
    EXPECT_EQ(identity->serial, 0xA1B2C3D4u);

    // The monitor name a desktop's settings show: ASCII, one hyphen for each other character, at
    // most 13 of them, a short one ended by a line feed and padded with spaces.
    struct Case {
        const char* name;
        std::string shown;
    };
    const Case cases[] = {
        {"Tandril", std::string("Tandril\n     ")},
        {"Tandril \u2014 Pixel 8", "Tandril - Pix"},
        {"\u00e9t\u00e9", std::string("-t-\n         ")},
    };
    for (const auto& c : cases) {
        auto named = wanted(1);
        named.name = c.name;
        const auto edid = X11DisplaySystem::virtualDisplayEdid(named);
        ASSERT_EQ(edid[54 + 3], 0xFC) << "the first descriptor is not the monitor name";
        EXPECT_EQ(std::string(edid.begin() + 54 + 5, edid.begin() + 54 + 18), c.shown) << c.name;
    }
}

TEST(X11VirtualDisplay, PublishedReleasedAndReclaimedOnTheDummyDriver) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto system = X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    const auto before = system->onlineDisplays(32).ids;

    int error = 0;
    auto id = system->createVirtualDisplay(wanted(77), error);
    ASSERT_TRUE(id) << error;
    EXPECT_TRUE(system->active(*id));
    EXPECT_EQ(system->vendorNumber(*id), 0x3456u);
    EXPECT_EQ(system->modelNumber(*id), 0xBEEFu);
    EXPECT_EQ(system->serialNumber(*id), 77u);
    EXPECT_EQ(system->bounds(*id), (Rect{3200, 0, 1600, 900})) << "right of both displays";
    EXPECT_NEAR(system->currentMode(*id)->refreshHz, 60.0, 0.5);
    // It moves like any display.
    auto config = system->beginConfiguration();
    ASSERT_EQ(config->setOrigin(*id, 0, 1080), 0);
    ASSERT_EQ(config->complete(Configuration::Scope::app), 0);
    EXPECT_EQ(system->bounds(*id), (Rect{0, 1080, 1600, 900}));
    // Left of both: X has no negative root pixels, so the others move right for it, and back to
    // where they were once it is released.
    std::vector<Rect> placed;
    for (const DisplayID display : before) placed.push_back(system->rootBounds(display));
    ASSERT_EQ(config->setOrigin(*id, -1600, 0), 0);
    ASSERT_EQ(config->complete(Configuration::Scope::app), 0);
    EXPECT_EQ(system->bounds(*id), (Rect{-1600, 0, 1600, 900}));
    EXPECT_EQ(system->rootBounds(*id), (Rect{0, 0, 1600, 900}));

    // Bad sizes, and one more than there are outputs to drive, are refused and leave nothing behind.
    const auto active = system->activeDisplays(32).ids;
    struct Refused {
        const char* what;
        std::uint32_t width, height;
        double refreshHz;
        int error;
    };
    const Refused refused[] = {
        {"no width", 0, 900, 60, BadValue},
        {"no refresh rate", 1600, 900, 0, BadValue},
        {"a refresh rate past any display's", 1600, 900, 1001, BadValue},
        {"wider than any display may be", 16385, 900, 60, BadValue},
        {"taller than any display may be", 1600, 16385, 60, BadValue},
    };
    for (const auto& r : refused) {
        auto bad = wanted(78);
        bad.pixelWidth = r.width;
        bad.pixelHeight = r.height;
        bad.refreshHz = r.refreshHz;
        error = 0;
        EXPECT_FALSE(system->createVirtualDisplay(bad, error)) << r.what;
        EXPECT_EQ(error, r.error) << r.what;
        EXPECT_EQ(system->activeDisplays(32).ids, active) << r.what;
    }
    // The widest a display may be is made (the test server's screen cannot grow as tall).
    {
        auto widest = wanted(79);
        widest.pixelWidth = 16384;
        widest.pixelHeight = 64;
        error = 0;
        const auto made = system->createVirtualDisplay(widest, error);
        ASSERT_TRUE(made) << "error " << error;
        EXPECT_EQ(system->bounds(*made).width, 16384);
        EXPECT_EQ(system->releaseVirtualDisplay(*made), 0);
        EXPECT_EQ(system->activeDisplays(32).ids, active);
    }
    std::vector<DisplayID> more;
    for (std::uint32_t serial = 100; serial < 132; ++serial) {
        auto small = wanted(serial);
        small.pixelWidth = 320;
        small.pixelHeight = 240;
        error = 0;
        const auto made = system->createVirtualDisplay(small, error);
        if (!made) break;
        more.push_back(*made);
    }
    EXPECT_EQ(error, BadAlloc) << "after " << more.size() << " more";
    EXPECT_EQ(system->activeDisplays(32).ids.size(), active.size() + more.size());
    for (const DisplayID display : more) {
        EXPECT_EQ(system->releaseVirtualDisplay(display), 0);
    }

    ASSERT_EQ(system->releaseVirtualDisplay(*id), 0);
    EXPECT_FALSE(system->active(*id));
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(system->rootBounds(before[i]), placed[i]) << "a display that moved right for ours stayed moved";
    }
    EXPECT_EQ(system->onlineDisplays(32).ids, before) << "a released output is not online, though still connected";
    EXPECT_NE(system->releaseVirtualDisplay(before.front()), 0) << "only our own outputs are released";

    // A process that dies with its display published: the next one cleans up after it.
    const pid_t child = ::fork();
    if (child == 0) {
        auto own = X11DisplaySystem::open(server->display());
        int e = 0;
        ::_exit(own && own->createVirtualDisplay(wanted(79), e) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(system->activeDisplays(32).ids.size(), 3u);
    EXPECT_EQ(system->releaseOrphanedVirtualDisplays(), 1);
    EXPECT_EQ(system->activeDisplays(32).ids.size(), 2u);
    EXPECT_EQ(system->releaseOrphanedVirtualDisplays(), 0);
    EXPECT_EQ(system->onlineDisplays(32).ids, before);
}

// The sRGB profile with the first letter of its description changed to `first`.
Bytes profileNamed(char first) {
    Bytes profile = defaultSrgbProfile();
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t(profile[at]) << 24 | std::uint32_t(profile[at + 1]) << 16 | std::uint32_t(profile[at + 2]) << 8 | profile[at + 3];
    };
    for (std::uint32_t i = 0; i < be32(128); ++i) {
        const std::size_t entry = 132 + 12 * std::size_t(i);
        if (std::memcmp(&profile[entry], "desc", 4) != 0) continue;
        const std::size_t tag = be32(entry + 4);
        if (std::memcmp(&profile[tag], "mluc", 4) == 0) profile[tag + be32(tag + 24) + 1] = std::uint8_t(first);
        else profile[tag + 12] = std::uint8_t(first);
    }
    return profile;
}

// A desktop's colour manager puts the screen's profiles on the root window, one for each active
// display in the order of the outputs, whichever outputs are off between them.
TEST(X11ScreenProfiles, EachActiveDisplayHasTheProfileOfItsPlace) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto system = X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    int error = 0;
    // Two of ours beside the two displays, the first of them released: the second is the third
    // active display, with an output that is off before it.
    auto released = system->createVirtualDisplay(wanted(201), error);
    ASSERT_TRUE(released) << error;
    auto third = system->createVirtualDisplay(wanted(202), error);
    ASSERT_TRUE(third) << error;
    ASSERT_EQ(system->releaseVirtualDisplay(*released), 0);
    const auto active = system->activeDisplays(32).ids;
    ASSERT_EQ(active.size(), 3u);
    ASSERT_EQ(active[2], *third);
    ASSERT_GT(*third, *released) << "the released output is not before the third display's";

    ::Display* colourManager = XOpenDisplay(server->display().c_str());
    ASSERT_NE(colourManager, nullptr);
    const char* const names[] = {"_ICC_PROFILE", "_ICC_PROFILE_1", "_ICC_PROFILE_2"};
    for (int i = 0; i < 3; ++i) {
        const Bytes profile = profileNamed(char('A' + i));
        XChangeProperty(colourManager, DefaultRootWindow(colourManager), XInternAtom(colourManager, names[i], False),
                        XA_CARDINAL, 8, PropModeReplace, profile.data(), int(profile.size()));
    }
    XSync(colourManager, False);
    for (int i = 0; i < 3; ++i) {
        const auto profile = system->profile(active[std::size_t(i)]);
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->description, std::string(1, char('A' + i)) + "RGB") << "active display " << i;
        EXPECT_TRUE(profile->data == profileNamed(char('A' + i))) << "active display " << i << " has other bytes";
    }
    XDeleteProperty(colourManager, DefaultRootWindow(colourManager), XInternAtom(colourManager, names[0], False));
    XSync(colourManager, False);
    EXPECT_EQ(system->profile(active[0])->description, "sRGB") << "without one of the screen's, a display is sRGB";
    XCloseDisplay(colourManager);
    EXPECT_EQ(system->releaseVirtualDisplay(*third), 0);
}

TEST(X11VirtualDisplay, ResizedInPlaceOrLeftAsItWas) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto system = X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    int error = 0;
    auto id = system->createVirtualDisplay(wanted(81), error);
    ASSERT_TRUE(id) << error;
    const Rect was = system->bounds(*id);

    struct Case {
        const char* what;
        std::uint32_t width, height;
        int error;
        Rect bounds;
    } cases[] = {
        {"taller and narrower", 900, 1600, 0, {was.x, was.y, 900, 1600}},
        {"back again", 1600, 900, 0, {was.x, was.y, 1600, 900}},
        {"beyond what a display may be", 16385, 900, BadValue, {was.x, was.y, 1600, 900}},
        {"no size", 0, 900, BadValue, {was.x, was.y, 1600, 900}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(system->resizeVirtualDisplay(*id, c.width, c.height, 60), c.error) << c.what;
        EXPECT_EQ(system->bounds(*id), c.bounds) << c.what;
        EXPECT_EQ(system->modes(*id).size(), 1u) << c.what << ": one mode of ours on the output";
    }
    const auto others = system->activeDisplays(32).ids;
    EXPECT_EQ(system->resizeVirtualDisplay(others.front() == *id ? others.back() : others.front(), 800, 600, 60), BadMatch)
        << "only our own";
    ASSERT_EQ(system->releaseVirtualDisplay(*id), 0);
    EXPECT_EQ(system->resizeVirtualDisplay(*id, 800, 600, 60), BadMatch) << "nor one no longer driven";
}

// A published owner is told by its pid and the start of the process that had it: a display whose
// owner lives on is kept, and one whose pid now names another process (one that started at another
// time) is released as an orphan.
TEST(X11VirtualDisplay, AnOwnersPidThatNamesAnotherProcessNowLeavesAnOrphan) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto system = X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    const pid_t owner = ::fork();
    if (owner == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(owner, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{owner};
    // Its start in clock ticks since boot: the 20th field after the name's closing parenthesis.
    std::ifstream stat("/proc/" + std::to_string(owner) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int i = 0; i < 20; ++i) fields >> field;
    const long started = std::stol(field);
    ASSERT_GT(started, 0);

    int error = 0;
    const auto id = system->createVirtualDisplay(wanted(83), error);
    ASSERT_TRUE(id) << error;
    Display* other = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(other);
    const Atom property = XInternAtom(other, "_TANDRIL_VIRTUAL_OWNER", False);
    const auto publish = [&](long start) {
        const long value[2] = {owner, start};
        XRRChangeOutputProperty(other, static_cast<RROutput>(*id), property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(value), 2);
        XSync(other, False);
    };
    publish(started);
    EXPECT_EQ(system->releaseOrphanedVirtualDisplays(), 0) << "the display of an owner that lives on was released";
    EXPECT_TRUE(system->active(*id));
    publish(started + 1);
    EXPECT_EQ(system->releaseOrphanedVirtualDisplays(), 1) << "a pid that names another process now keeps the display";
    EXPECT_FALSE(system->active(*id));
    XCloseDisplay(other);
}

}  // namespace
}  // namespace tandril::display

#include <X11/Xlib.h>

#include "platform/display/X11ScreenCapture.h"

namespace tandril::display {
namespace {

TEST(X11ScreenCapture, CapturesWhatIsPaintedOnTheVirtualDisplay) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto system = X11DisplaySystem::open(server->display());
    auto capture = X11ScreenCapture::open(server->display());
    ASSERT_TRUE(system && capture);
    int error = 0;
    auto id = system->createVirtualDisplay(wanted(91), error);
    ASSERT_TRUE(id) << error;
    const Rect bounds = system->bounds(*id);  // the main display is at the root's origin here
    EXPECT_TRUE(capture->takeDamage()) << "the first report";
    EXPECT_FALSE(capture->takeDamage());

    // Paint the display's area in one colour from another client.
    ::Display* painter = tandril::x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(painter);
    const Window root = DefaultRootWindow(painter);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3366CC;
    const Window window = XCreateWindow(painter, root, static_cast<int>(bounds.x), static_cast<int>(bounds.y),
                                        static_cast<unsigned>(bounds.width), static_cast<unsigned>(bounds.height), 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                        &attributes);
    XMapRaised(painter, window);
    XSync(painter, False);

    std::optional<CapturedFrame> frame;
    for (int attempt = 0; attempt < 100; ++attempt) {
        frame = capture->capture(bounds);
        ASSERT_TRUE(frame);
        const std::uint8_t* middle = frame->pixels + static_cast<std::ptrdiff_t>(frame->height / 2) * frame->stride + frame->width / 2 * 4;
        if (middle[0] == 0xCC && middle[1] == 0x66 && middle[2] == 0x33) break;
        usleep(20'000);
    }
    EXPECT_EQ(frame->width, 1600);
    EXPECT_EQ(frame->height, 900);
    const std::uint8_t* corner = frame->pixels + static_cast<std::ptrdiff_t>(899) * frame->stride + 1599 * 4;
    EXPECT_EQ(corner[0], 0xCC);
    EXPECT_EQ(corner[1], 0x66);
    EXPECT_EQ(corner[2], 0x33);
    EXPECT_TRUE(capture->takeDamage());
    EXPECT_FALSE(capture->capture({bounds.x, bounds.y, 0, 10})) << "an empty area";
    XDestroyWindow(painter, window);
    XCloseDisplay(painter);
    EXPECT_EQ(system->releaseVirtualDisplay(*id), 0);
}

// The shared memory segments this process made that still exist (the X server's attachment keeps
// one alive after this process let it go).
std::size_t ownSharedSegments() {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);
    std::size_t own = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0, size = 0;
        std::string perms;
        pid_t creator = 0;
        if (fields >> key >> id >> perms >> size >> creator && creator == ::getpid()) ++own;
    }
    return own;
}

// A capture that grows takes a larger segment and gives the server back the one before: however
// often it grows, one segment is held.
TEST(X11ScreenCapture, AGrowingCaptureHoldsOneSegment) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto capture = X11ScreenCapture::open(server->display());
    ASSERT_TRUE(capture);
    const std::size_t before = ownSharedSegments();
    for (const double side : {16.0, 200.0, 600.0}) {
        ASSERT_TRUE(capture->capture({0, 0, side, side})) << side;
        EXPECT_EQ(ownSharedSegments(), before + 1) << "after a capture of " << side;
    }
    capture.reset();
    EXPECT_EQ(ownSharedSegments(), before);
}

// The pointer's sprite is placed by its hot spot: its top left corner is that far up and left of
// where the pointer is.
TEST(X11ScreenCapture, TheCursorSpriteIsPlacedByItsHotSpot) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto capture = X11ScreenCapture::open(server->display());
    ASSERT_TRUE(capture);
    ::Display* client = tandril::x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(client);
    const Window root = DefaultRootWindow(client);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(client, root, 0, 0, 640, 480, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect, &attributes);
    const char bits[16 * 16 / 8] = {};
    const Pixmap shape = XCreateBitmapFromData(client, window, bits, 16, 16);
    XColor black{};
    const Cursor cursor = XCreatePixmapCursor(client, shape, shape, &black, &black, 5, 9);
    XDefineCursor(client, window, cursor);
    XMapRaised(client, window);
    XWarpPointer(client, None, root, 0, 0, 0, 0, 200, 100);
    XSync(client, False);

    std::optional<X11ScreenCapture::CursorSprite> sprite;
    EXPECT_TRUE(test::waitUntil([&] {
        sprite = capture->cursor();
        return sprite && sprite->width == 16 && sprite->height == 16;
    }, 10)) << "the window's cursor never showed";
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->x, 195);
    EXPECT_EQ(sprite->y, 91);
    XFreeCursor(client, cursor);
    XFreePixmap(client, shape);
    XDestroyWindow(client, window);
    XCloseDisplay(client);
}

// A pointer over the capture's right edge is cut there: the part past the edge lands neither on
// the next row's start nor anywhere else in the picture.
TEST(X11ScreenCapture, ACursorOverTheRightEdgeIsCutAtIt) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    ::Display* client = tandril::x11::open(server->display().c_str(), XOpenDisplay);
    ASSERT_TRUE(client);
    const int width = DisplayWidth(client, DefaultScreen(client)), height = DisplayHeight(client, DefaultScreen(client));
    XCloseDisplay(client);
    auto capture = X11ScreenCapture::open(server->display());
    ASSERT_TRUE(capture);
    const auto frame = capture->capture({0, 0, double(width), double(height)});
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, width);
    const auto pixel = [&](int x, int y) {
        const std::uint8_t* p = frame->pixels + std::size_t(y) * std::size_t(frame->stride) + std::size_t(x) * 4;
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
    const auto nextRowStart = pixel(0, 11);
    ASSERT_NE(nextRowStart, (std::array<std::uint8_t, 3>{0, 0, 0xFF})) << "the screen is already red there";
    X11ScreenCapture::CursorSprite sprite;
    sprite.x = width - 2;
    sprite.y = 10;
    sprite.width = 4;
    sprite.height = 1;
    sprite.argb.assign(4, 0xFFFF0000u);  // opaque red
    capture->drawCursor(sprite);
    EXPECT_EQ(pixel(width - 2, 10), (std::array<std::uint8_t, 3>{0, 0, 0xFF}));
    EXPECT_EQ(pixel(width - 1, 10), (std::array<std::uint8_t, 3>{0, 0, 0xFF}));
    EXPECT_EQ(pixel(0, 11), nextRowStart) << "the pointer's part past the edge";
    EXPECT_EQ(pixel(1, 11), pixel(2, 11)) << "the pointer's part past the edge";
}

}  // namespace
}  // namespace tandril::display
