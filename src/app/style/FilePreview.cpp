#include "app/style/FilePreview.h"

#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "platform/url-opener/UrlOpener.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringDecoder>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

namespace tandril {

using namespace lumo;

namespace {

QString qpath(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

// Types that run code when the desktop "opens" them.
bool runsCode(const QMimeType& type) {
    static const char* const kinds[] = {"application/x-desktop",      "application/x-executable",
                                        "application/x-sharedlib",    "application/x-pie-executable",
                                        "application/x-shellscript",  "application/x-msdownload",
                                        "application/x-ms-dos-executable", "application/x-msdos-program",
                                        "application/vnd.appimage",   "application/x-java-archive",
                                        "application/x-executable-script", "text/x-python",
                                        "application/x-perl",         "application/x-ruby",
                                        "application/javascript",     "application/x-desktop-entry"};
    for (const char* kind : kinds) {
        if (type.inherits(QString::fromLatin1(kind))) return true;
    }
    return false;
}

std::optional<QImage> decodeImage(const QString& path) {
    QImageReader reader(path);
    reader.setAllocationLimit(FilePreviewContent::imageAllocationMegabytes);
    if (!reader.canRead()) return std::nullopt;
    const QSize size = reader.size();
    // A picture that reports no size, or a side past the limit, is not decoded at all.
    if (!size.isValid() || size.width() > FilePreviewContent::imageSideLimit ||
        size.height() > FilePreviewContent::imageSideLimit)
        return std::nullopt;
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

std::optional<std::pair<QString, bool>> readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.read(FilePreviewContent::textBytes + 1);
    const bool cut = bytes.size() > FilePreviewContent::textBytes;
    const QByteArray shown = cut ? bytes.left(FilePreviewContent::textBytes) : bytes;
    if (shown.contains('\0')) return std::nullopt;
    // Cut at the bound, a sequence broken there stays in a stateful decoder and is dropped; at the
    // file's end an unfinished sequence is an error.
    QStringDecoder decoder(QStringDecoder::Utf8, cut ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(shown);
    if (decoder.hasError()) return std::nullopt;
    return std::make_pair(text, cut);
}

}  // namespace

FilePreviewContent FilePreviewContent::load(const std::filesystem::path& file) {
    FilePreviewContent content;
    content.name = QString::fromStdString(file.filename().string());
    content.typeWord = LumoResourceKinds::typeWord(content.name);
    content.glyph = LumoResourceKinds::forFile(content.name);
    const QString path = qpath(file);
    const QFileInfo info(path);
    if (!info.isFile()) return content;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (type.name().startsWith(QLatin1String("image/"))) {
        if (auto image = decodeImage(path)) {
            content.kind = Kind::image;
            content.image = std::move(*image);
            return content;
        }
        return content;
    }
    if (type.inherits(QStringLiteral("text/plain")) && !runsCode(type)) {
        if (auto text = readText(path)) {
            content.kind = Kind::text;
            content.text = std::move(text->first);
            content.textCut = text->second;
        }
    }
    return content;
}

bool filePreviewMayOpen(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return false;
    const QString path = qpath(file);
    const QMimeDatabase types;
    // Judged both by content and by name: the desktop may go by either.
    if (runsCode(types.mimeTypeForFile(path, QMimeDatabase::MatchContent))) return false;
    if (runsCode(types.mimeTypeForFile(path, QMimeDatabase::MatchExtension))) return false;
    return !path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive);
}

bool filePreviewOpen(const std::filesystem::path& file) {
    if (!filePreviewMayOpen(file)) return false;
    const QUrl url = QUrl::fromLocalFile(qpath(file));
    return UrlOpener::shared().open(url.toString(QUrl::FullyEncoded).toStdString());
}

namespace {
FilePreviewPanel* panel = nullptr;
}

FilePreviewPanel& FilePreviewPanel::shared() {
    if (!panel) panel = new FilePreviewPanel();  // lives for the process
    return *panel;
}

FilePreviewPanel* FilePreviewPanel::existing() { return panel; }

FilePreviewPanel::FilePreviewPanel() : QWidget(nullptr, Qt::Tool) {
    setObjectName(QStringLiteral("filePreview"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(320, 240);
    resize(sizeHint());
    auto* text = new QPlainTextEdit(this);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setFont(LumoText::font(LumoType::body()));
    text->hide();
    text_ = text;
    auto* open = new LumoDesktopButton(QStringLiteral("Open"), LumoDesktopButton::Kind::glass,
                                       LumoDesktopButton::Size::dialog, std::nullopt, LumoDesktopButton::Tint::ink2, this);
    open->setAccessibleName(QStringLiteral("Open"));
    QObject::connect(open, &QAbstractButton::clicked, this, [this] {
        if (item_) filePreviewOpen(*item_);
    });
    open_ = open;
}

void FilePreviewPanel::showFile(const std::filesystem::path& file) {
    item_ = file;
    content_ = FilePreviewContent::load(file);
    rebuild();
    if (!isVisible()) placeOver(QApplication::activeWindow());
    bringForward(*this);
}

void FilePreviewPanel::showTitle(const QString& title) {
    item_.reset();
    content_ = FilePreviewContent{};
    content_.name = title;
    rebuild();
    if (!isVisible()) placeOver(QApplication::activeWindow());
    bringForward(*this);
}

void FilePreviewPanel::toggle(const std::filesystem::path& file) {
    if (isVisible() && item_ == file) {
        hide();
        return;
    }
    showFile(file);
}

void FilePreviewPanel::rebuild() {
    setWindowTitle(content_.name);
    setAccessibleName(content_.name);
    auto* text = static_cast<QPlainTextEdit*>(text_);
    if (content_.kind == FilePreviewContent::Kind::text) {
        QString shown = content_.text;
        if (content_.textCut) shown += QStringLiteral("\n\u2026");
        text->setPlainText(shown);
        text->setAccessibleName(content_.name);
        text->show();
    } else {
        text->clear();
        text->hide();
    }
    open_->setEnabled(item_ && filePreviewMayOpen(*item_));
    place();
    update();
}

void FilePreviewPanel::place() {
    const QSize button = open_->sizeHint();
    const int margin = 16;
    const int bar = button.height() + 2 * 12;
    open_->setGeometry(width() - margin - button.width(), height() - bar + 12, button.width(), button.height());
    text_->setGeometry(margin, margin, width() - 2 * margin, height() - bar - margin);
}

void FilePreviewPanel::resizeEvent(QResizeEvent*) { place(); }

QSize FilePreviewPanel::preferredSize(const QSize& available) const {
    const int margin = 16;
    const int bar = open_->sizeHint().height() + 2 * 12;
    const QSize chrome(2 * margin, margin + bar);
    if (content_.kind != FilePreviewContent::Kind::image || content_.image.isNull()) return sizeHint();
    // A picture gets a panel of its own shape: at its size, brought up to a comfortable least and
    // down to most of the screen.
    const QSize room = (available * 0.8 - chrome).expandedTo(QSize(1, 1));
    const QSize box = content_.image.size().expandedTo(QSize(480, 360)).boundedTo(room);
    return (content_.image.size().scaled(box, Qt::KeepAspectRatio) + chrome).expandedTo(minimumSize());
}

void FilePreviewPanel::placeOver(const QWidget* owner) {
    if (owner == this) owner = nullptr;
    QScreen* screen = owner ? owner->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    resize(preferredSize(area.size()).boundedTo(area.size()));
    // Centred over the window it was asked from, else on the screen, and kept on the screen.
    const QPoint centre = owner ? owner->frameGeometry().center() : area.center();
    QRect frame(QPoint(), size());
    frame.moveCenter(centre);
    frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
    move(frame.topLeft());
}

void FilePreviewPanel::setPaging(int index, int count, std::function<void(int)> step, std::function<void(QKeyEvent*)> arrows) {
    pageIndex_ = index;
    pageCount_ = count;
    step_ = std::move(step);
    arrows_ = std::move(arrows);
    update();
}

void FilePreviewPanel::clearPaging() { setPaging(0, 0, {}, {}); }

void FilePreviewPanel::keyPressEvent(QKeyEvent* event) {
    // Space closes the panel again, as it opened it from a tile; Escape too.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        hide();
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
        // Several items page here; one item leaves the arrows to the window it came from, whose
        // selection the panel then follows.
        if (pageCount_ >= 2 && step_) {
            step_(key == Qt::Key_Left || key == Qt::Key_Up ? -1 : 1);
            return;
        }
        if (arrows_) {
            arrows_(event);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void FilePreviewPanel::paintEvent(QPaintEvent*) {
    const LumoColorScheme scheme = LumoAppearance::colorScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), LumoColor::page().resolve(scheme));
    const int margin = 16;
    const int bar = open_->sizeHint().height() + 2 * 12;
    const QRectF area(margin, margin, width() - 2 * margin, height() - bar - margin);
    // The name along the bottom, beside the Open button.
    const QRectF nameRect(margin, height() - bar, open_->x() - 2 * margin, bar);
    // With several items, which one this is ("2 of 3") after the name.
    const QString name = pageCount_ >= 2 ? content_.name + QStringLiteral(" \u00b7 ") + QString::number(pageIndex_ + 1) +
                                               QStringLiteral(" of ") + QString::number(pageCount_)
                                         : content_.name;
    LumoText::draw(p, nameRect, name, LumoType::body(), LumoColor::ink2().resolve(scheme));
    switch (content_.kind) {
    case FilePreviewContent::Kind::image: {
        // Fitted to the panel either way: a small picture is brought up to it rather than left as a
        // postage stamp in the middle.
        const QSizeF shown = QSizeF(content_.image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
        p.drawImage(target, content_.image);
        break;
    }
    case FilePreviewContent::Kind::text:
        break;
    case FilePreviewContent::Kind::file: {
        const double side = 64;
        const QRectF glyph(area.center().x() - side / 2, area.center().y() - side, side, side);
        LumoSymbol::paint(p, glyph, LumoResourceKinds::symbol(content_.glyph), 1.5, LumoColor::ink2().resolve(scheme));
        const QRectF title(area.left(), glyph.bottom() + 12, area.width(), 24);
        LumoText::draw(p, title, content_.name, LumoType::strong(), LumoColor::ink().resolve(scheme),
                       Qt::AlignHCenter | Qt::AlignVCenter);
        const QRectF kind(area.left(), title.bottom() + 2, area.width(), 20);
        LumoText::draw(p, kind, content_.typeWord, LumoType::secondary(), LumoColor::ink3().resolve(scheme),
                       Qt::AlignHCenter | Qt::AlignVCenter);
        break;
    }
    }
}

}  // namespace tandril
