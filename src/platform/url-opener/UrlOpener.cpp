#include "platform/url-opener/UrlOpener.h"

#include "platform/log/Log.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <atomic>

namespace tandril {

namespace {
std::atomic<UrlOpener*> testOpener{nullptr};

QUrl parsed(std::string_view url) {
    return QUrl(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
}
}  // namespace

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
    static const Logger logger("platform", "url-opener");
    logger.info("the desktop opens no address of the scheme " + u.scheme().toStdString());
    return false;
}

bool MemoryUrlOpener::open(std::string_view url) {
    if (!isOpenable(url)) return false;
    opened.emplace_back(url);
    return accepts;
}

}  // namespace tandril
