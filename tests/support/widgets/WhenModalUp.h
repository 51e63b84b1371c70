#pragma once
// Answering a modal question from inside the loop it waits for its answer in. Header only; GUI
// thread.
#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tandril::test {

// Runs `answer` on the active modal widget once it is up and shown, made the active window first so
// that keys reach it. Call it before whatever opens the question.
inline void whenModalUp(std::function<void(QWidget&)> answer) {
    auto* poll = new QTimer;
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        QApplication::setActiveWindow(modal);
        answer(*modal);
    });
    poll->start();
}

}  // namespace tandril::test
