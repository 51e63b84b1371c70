#include "platform/url-opener/UrlOpener.h"

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "platform/process/ChildProcess.h"
#include "platform/url-opener/GuiThread.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

#include <atomic>
#include <thread>

namespace tandril {

namespace {
std::atomic<UrlOpener*> testOpener{nullptr};

QUrl parsed(std::string_view url) {
    return QUrl(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
}

const Logger& logger() {
    static const Logger log("platform", "url-opener");
    return log;
}

using url_opener_detail::onGuiThread;
}  // namespace

void UrlOpener::openWatched(std::string_view url, std::function<void(bool)> done) {
    const bool opened = open(url);
    if (done) done(opened);
}

bool UrlOpener::isOpenable(std::string_view url) {
    const QUrl u = parsed(url);
    return !url.empty() && u.isValid() && !u.scheme().isEmpty();
}

UrlOpener& UrlOpener::shared() {
    static DesktopUrlOpener desktop;
    UrlOpener* set = testOpener.load();
    return set ? *set : desktop;
}

void UrlOpener::setShared(UrlOpener* opener) { testOpener.store(opener); }

bool DesktopUrlOpener::open(std::string_view url) {
    if (!isOpenable(url)) return false;
    const QUrl u = parsed(url);
    if (QDesktopServices::openUrl(u)) return true;
    // Only the scheme is logged: an address can carry a query the user would not want in a log.
    logger().info("the desktop opens no address of the scheme " + u.scheme().toStdString());
    return false;
}

void DesktopUrlOpener::openWatched(std::string_view url, std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    if (!isOpenable(url)) return done(false);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Without the desktop's opener program only the platform's own way is left.
    if (opener.isEmpty()) return done(open(url));
    process::SpawnOptions options;
    options.executable = opener.toStdString();
    // The address is the opener's one argument, never part of a command line.
    options.arguments = {parsed(url).toString(QUrl::FullyEncoded).toStdString()};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    std::shared_ptr<process::ChildProcess> child;
    try {
        child = process::ChildProcess::spawn(options);
    } catch (const std::exception&) {
    }
    if (!child) {
        logger().info("the desktop's opener did not start");
        return done(false);
    }
    const std::string scheme = parsed(url).scheme().toStdString();
    // The opener may run as long as the program it starts: it is watched on a thread of its own,
    // which lets it run on after the answer, and outlives the app if need be (never ending it).
    std::thread([child = std::move(child), done = std::move(done), scheme]() mutable {
        const auto ended = child->wait(uptimeNow() + watchSeconds);
        const bool opened = !ended || ended->success();
        if (!opened) logger().info("the desktop's opener found no program for an address of the scheme " + scheme);
        onGuiThread([done, opened] { done(opened); });
        if (!ended) child->wait(-1);
    }).detach();
}

bool MemoryUrlOpener::open(std::string_view url) {
    if (!isOpenable(url)) return false;
    opened.emplace_back(url);
    return accepts;
}

}  // namespace tandril
