#include "DesktopFrames.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

namespace tandril::bench {
namespace {

// A flick through the text: 16 pixels a frame, about 1000 a second at 60 frames a second.
constexpr int scroll = 16;

}  // namespace

std::vector<QImage> desktopFrames(int width, int height, int count) {
    QImage wallpaper(width, height, QImage::Format_RGB32);
    {
        QPainter p(&wallpaper);
        QLinearGradient sky(0, 0, width, height);
        sky.setColorAt(0, QColor(38, 70, 120));
        sky.setColorAt(0.6, QColor(120, 80, 140));
        sky.setColorAt(1, QColor(230, 150, 110));
        p.fillRect(wallpaper.rect(), sky);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 40; ++i) {
            p.setBrush(QColor(255, 255, 255, 10 + (i * 7) % 30));
            p.drawEllipse(QPointF((i * 397) % width, (i * 211) % height), 40 + (i * 13) % 160, 40 + (i * 29) % 120);
        }
    }
    QStringList words = QString("the quick brown fox jumps over a lazy dog while seven wizards quietly judge "
                                "boxing matches; int main(void) { return render(frame, 0x3F) + 42; } // done")
                            .split(' ');
    QImage document(1080, 940 + scroll * count, QImage::Format_RGB32);
    {
        document.fill(Qt::white);
        QPainter p(&document);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont mono("DejaVu Sans Mono", 11);
        QFont sans("DejaVu Sans", 12);
        for (int line = 0; line < document.height() / 20; ++line) {
            const bool code = (line / 12) % 2;
            p.setFont(code ? mono : sans);
            p.setPen(code ? QColor(40, 60, 140) : QColor(30, 30, 30));
            QString text;
            for (int w = 0; w < 12 + line % 5; ++w) text += words[(line * 7 + w * 3) % words.size()] + " ";
            p.drawText(16 + (code ? 24 : 0), 20 * line + 16, text);
        }
    }
    QImage photo(620, 480, QImage::Format_RGB32);
    {
        QPainter p(&photo);
        QLinearGradient g(0, 0, 620, 480);
        g.setColorAt(0, QColor(20, 120, 60));
        g.setColorAt(1, QColor(200, 220, 90));
        p.fillRect(photo.rect(), g);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 60; ++i) {
            p.setBrush(QColor((i * 53) % 255, (i * 97) % 255, (i * 31) % 255, 160));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF((i * 71) % 620, (i * 43) % 480), 8 + i % 30, 8 + i % 25);
        }
    }
    std::vector<QImage> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int f = 0; f < count; ++f) {
        QImage frame = wallpaper.copy();
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.fillRect(0, 0, width, 30, QColor(24, 24, 28));
        p.setPen(Qt::white);
        p.setFont(QFont("DejaVu Sans", 10));
        p.drawText(QRect(0, 0, width, 30), Qt::AlignCenter, QString("Mon 28 Dec  22:%1").arg(f / 60 % 60, 2, 10, QChar('0')));
        // The editor, scrolling.
        const QRect editor(80, 70, 1120, 940);
        p.fillRect(editor.adjusted(-1, -1, 1, 1), QColor(0, 0, 0, 60));
        p.fillRect(editor.x(), editor.y(), editor.width(), 36, QColor(236, 236, 236));
        p.setPen(QColor(50, 50, 50));
        p.drawText(QRect(editor.x(), editor.y(), editor.width(), 36), Qt::AlignCenter, "notes.txt — Editor");
        p.drawImage(QPoint(editor.x() + 20, editor.y() + 36), document, QRect(0, scroll * f, 1080, editor.height() - 36));
        // The picture window, dragged.
        const QPoint at(1150 - 3 * f, 220 + f);
        p.fillRect(QRect(at, QSize(620, 516)).adjusted(-1, -1, 1, 1), QColor(0, 0, 0, 80));
        p.fillRect(QRect(at, QSize(620, 36)), QColor(60, 60, 66));
        p.setPen(Qt::white);
        p.drawText(QRect(at, QSize(620, 36)), Qt::AlignCenter, "garden.jpg");
        p.drawImage(at + QPoint(0, 36), photo);
        // The pointer.
        QPainterPath arrow;
        const QPointF tip(900 + 3 * f, 500 + f);
        arrow.moveTo(tip);
        arrow.lineTo(tip + QPointF(0, 18));
        arrow.lineTo(tip + QPointF(5, 14));
        arrow.lineTo(tip + QPointF(12, 13));
        arrow.closeSubpath();
        p.setPen(Qt::white);
        p.setBrush(Qt::black);
        p.drawPath(arrow);
        p.end();
        out.push_back(std::move(frame));
    }
    return out;
}

}  // namespace tandril::bench
