#pragma once
#include <functional>

#include <QCoreApplication>
#include <QMetaObject>

namespace tandril::url_opener_detail {

// Runs `work` on the GUI thread (the application's), later; nowhere without an application.
inline void onGuiThread(std::function<void()> work) {
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace tandril::url_opener_detail
