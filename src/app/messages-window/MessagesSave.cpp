#include "app/messages-window/MessagesSave.h"

#include "app/style/DialogFolder.h"

#include "platform/paths/Paths.h"

#include <QFileDialog>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tandril {

namespace {

// Copies the whole of `from` into the open descriptor; false on any read or write failure.
bool pour(const std::filesystem::path& from, int out) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[65536];
    bool ok = true;
    while (true) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, std::size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) break;
    }
    ::close(in);
    return ok;
}

}  // namespace

std::string MessagesSave::candidate(const std::filesystem::path& source, int n) {
    const std::string name = source.filename().string();
    if (n == 1) return name;
    const std::string stem = source.stem().string();
    const std::string ext = source.extension().string();  // ".gz" of "a.tar.gz"
    return stem + " " + std::to_string(n) + ext;
}

std::optional<std::filesystem::path> MessagesSave::toDownloads(const std::filesystem::path& source) {
    const auto folder = paths::downloads();
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return copy(source, folder);
}

std::optional<std::filesystem::path> MessagesSave::copy(const std::filesystem::path& source,
                                                        const std::filesystem::path& folder) {
    if (source.filename().empty()) return std::nullopt;
    for (int n = 1; n <= maximumNumber; ++n) {
        const auto target = folder / candidate(source, n);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (out < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        const bool ok = pour(source, out);
        const bool closed = ::close(out) == 0;
        if (ok && closed) return target;
        ::unlink(target.c_str());  // ours: made exclusively above
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> MessagesSave::replace(const std::filesystem::path& source,
                                                           const std::filesystem::path& target) {
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (target.parent_path() / hidden).string();
    const int out = ::mkstemp(temporary.data());
    if (out < 0) return std::nullopt;
    ::fchmod(out, 0644);
    const bool ok = pour(source, out) && ::fsync(out) == 0;
    const bool closed = ::close(out) == 0;
    if (!ok || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    return target;
}

std::optional<std::filesystem::path> MessagesSave::saveAs(const std::filesystem::path& source, QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(dialogFolder());
    dialog.selectFile(QString::fromStdString(source.filename().string()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString chosen = dialog.selectedFiles().front();
    if (chosen.isEmpty()) return std::nullopt;
    rememberDialogFolder(chosen);
    return replace(source, std::filesystem::path(chosen.toStdString()));
}

}  // namespace tandril
