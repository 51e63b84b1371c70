#pragma once
// The limit the window benchmarks measure against: an empty window of the same size, shown and
// painted whole. Header only; GUI thread.
#include <QApplication>
#include <QSize>
#include <QWidget>

#include <chrono>

namespace tandril::test {

// Seconds from showing an empty window of `size` to the end of its first paint.
inline double emptyWindowFirstPaint(QSize size, Qt::WindowFlags flags = {}) {
    const auto start = std::chrono::steady_clock::now();
    QWidget window(nullptr, flags);
    window.resize(size);
    window.show();
    window.repaint();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QApplication::processEvents();
    return took;
}

}  // namespace tandril::test
