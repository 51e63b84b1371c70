#pragma once
// The app's one preview panel for a single local file (message attachments, received files): a
// picture decoded under an allocation limit, the start of a plain-text file, or else the file's
// name, kind glyph and type word with an Open button. Opening goes to the desktop's default
// application through the URL opener, never for desktop entries, executables or scripts.

#include <QImage>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

#include "lumo-kit/views/LumoResourceChip.h"

namespace tandril {

// What the panel shows for one file. Loading reads the file and never writes; any thread.
struct FilePreviewContent {
    enum class Kind { image, text, file };
    Kind kind = Kind::file;
    QString name;      // the file's last path component, shown as plain text
    QString typeWord;  // "PNG", "Markdown", …
    lumo::LumoResourceKind glyph = lumo::LumoResourceKind::item;
    QImage image;         // for image
    QString text;         // for text: at most textBytes of the file, cut on a character boundary
    bool textCut = false; // the file goes on after `text`

    // Pictures whose decoded form would need more than this many megabytes are not decoded.
    static constexpr int imageAllocationMegabytes = 64;
    // Pictures with a side above this are not decoded either, whatever their depth.
    static constexpr int imageSideLimit = 16384;
    static constexpr qint64 textBytes = 256 * 1024;

    static FilePreviewContent load(const std::filesystem::path& file);
};

// Whether a file may be handed to the desktop's default application: a regular file that is not
// a desktop entry, a program, a library or a script, and has no execute permission.
bool filePreviewMayOpen(const std::filesystem::path& file);
// Hands the file to the desktop's default application when it may be opened; false otherwise or
// when the desktop refused it. GUI thread.
bool filePreviewOpen(const std::filesystem::path& file);

// The panel: one top-level tool window for the process, made on first use. GUI thread only.
class FilePreviewPanel : public QWidget {
public:
    static FilePreviewPanel& shared();
    // The shared panel when it was ever made (for tests and for toggling without making it).
    static FilePreviewPanel* existing();

    // Shows the file and brings the panel to the front; the file is remembered even after the
    // panel closes.
    void showFile(const std::filesystem::path& file);
    // Shows a title alone, for an item whose file is not there (such as a copy that failed).
    void showTitle(const QString& title);
    // Closes the panel when it is visible and already shows this file; otherwise shows the file.
    void toggle(const std::filesystem::path& file);
    const std::optional<std::filesystem::path>& item() const { return item_; }
    // Paging among several items: with two or more the arrow keys step (-1 back, +1 on) through
    // `step`; with one or none they go to `arrows` (the owner's window). Any show without paging
    // set again keeps the last one; `clearPaging` ends it.
    void setPaging(int index, int count, std::function<void(int)> step, std::function<void(QKeyEvent*)> arrows);
    void clearPaging();
    int pageIndex() const { return pageIndex_; }
    int pageCount() const { return pageCount_; }
    const FilePreviewContent& content() const { return content_; }

    QSize sizeHint() const override { return {560, 440}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    FilePreviewPanel();
    void rebuild();
    void place();
    // Sizes the panel to what it shows and centres it over `owner` (the window it was asked from;
    // none: the screen under the pointer), wholly on that screen.
    void placeOver(const QWidget* owner);
    QSize preferredSize(const QSize& available) const;

    std::optional<std::filesystem::path> item_;
    FilePreviewContent content_;
    QWidget* text_ = nullptr;  // the read-only text view, for text files
    QWidget* open_ = nullptr;  // the Open button
    int pageIndex_ = 0, pageCount_ = 0;
    std::function<void(int)> step_;
    std::function<void(QKeyEvent*)> arrows_;
};

}  // namespace tandril
