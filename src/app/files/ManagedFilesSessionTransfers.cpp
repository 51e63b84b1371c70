// Downloads, copies for previews and drags, uploads, and the numbered names that keep both sides
// from overwriting anything.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/files/ManagedFilesSession.h"
#include "platform/common/Bytes.h"
#include "platform/common/AtomicFile.h"
#include "platform/common/Fd.h"
#include "platform/paths/Paths.h"

namespace tandril {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The deepest folder nesting and the most entries one copy from the device makes here, so a
// device cannot make this computer create folders without end.
constexpr int maximumFetchDepth = 64;
constexpr std::size_t maximumFetchEntries = 200'000;

ManagedFilesSession::Error systemError(const char* what, int error) {
    return ManagedFilesSession::Error{false, std::string(what) + ": " + std::strerror(error)};
}

// A device-supplied name is used here only as one path component.
bool singleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The extension as the path-extension rule gives it: the text after the last "." of the name,
// none for a name that is only an extension or ends with ".".
std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    const std::string ext = name.substr(dot + 1);
    if (ext.find(' ') != std::string::npos) return {};
    return ext;
}

// The most numbered names tried for one item before the folder counts as full of them.
constexpr int maximumNumberedNames = 10'000;

// The first free name in `directory`: `name`, else its numbered names in turn. Only "not found"
// makes a name free; any other error (a name too long for this file system, a folder that cannot
// be searched) is returned as the error, since no number would mend it.
std::optional<std::string> uniqueAt(int directory, const std::string& name, int& error) {
    std::string candidate = name;
    for (int round = 0; round < maximumNumberedNames; ++round) {
        struct stat st {};
        if (::fstatat(directory, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return candidate;
            error = errno;
            return std::nullopt;
        }
        candidate = ManagedFilesSession::bump(candidate);
    }
    error = EEXIST;
    return std::nullopt;
}

// The size a download is held to, and whether a read reply gave it (else the listing did).
struct Announced {
    std::optional<std::int64_t> size;
    bool fromReply = false;
};

// Free space a download of unknown size leaves on the disk it writes to.
constexpr std::uint64_t unsizedDownloadReserve = 256ull << 20;

// Whether `bytes` more fit on the file's disk and leave the reserve free.
bool roomFor(int fd, std::size_t bytes) {
    struct statvfs disk {};
    // Unknown: the write itself reports a full disk.
    if (::fstatvfs(fd, &disk) != 0 || disk.f_frsize == 0) return true;
    const std::uint64_t need = static_cast<std::uint64_t>(bytes) + unsizedDownloadReserve;
    return disk.f_bavail >= (need + disk.f_frsize - 1) / disk.f_frsize;
}

// A download is written under a hidden name of its own beside its target,
// "." + name + "." + 16 hex digits + ".pellion-download" (without the name where that would be too
// long for the folder), made exclusively and held under an exclusive flock until it is published or
// removed, so no other download, in this process or another, ever takes or removes it.
constexpr std::string_view downloadMark = ".pellion-download";
constexpr std::size_t downloadDigits = 16;
// A temporary no live download holds that is at least this old is a killed download's leftover;
// the age leaves alone one whose writer has made it and not yet taken its lock.
constexpr std::time_t leftoverAge = 60;

bool isDownloadTemporary(std::string_view name) {
    if (name.size() < 1 + 1 + downloadDigits + downloadMark.size() || name.front() != '.') return false;
    if (name.substr(name.size() - downloadMark.size()) != downloadMark) return false;
    const std::string_view body = name.substr(0, name.size() - downloadMark.size());
    const std::string_view digits = body.substr(body.size() - downloadDigits);
    if (body[body.size() - downloadDigits - 1] != '.') return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string downloadTemporary(int folder, const std::string& name) {
    const std::string digits = files::randomHexDigits(downloadDigits);
    const long longest = ::fpathconf(folder, _PC_NAME_MAX);
    const std::size_t limit = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
    const std::string named = "." + name + "." + digits + std::string(downloadMark);
    return named.size() <= limit ? named : "." + digits + std::string(downloadMark);
}

// Removes what killed downloads left in `folder`: only names of the download temporaries' own
// form, regular files of this user with one link, old enough, that no live download holds.
void sweepKilledDownloads(int folder) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!isDownloadTemporary(name)) continue;
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
        if (named.st_uid != ::geteuid() || named.st_nlink != 1 || now - named.st_mtime < leftoverAge) continue;
        Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.valid()) continue;
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live download holds it
        struct stat still {};
        if (::fstatat(folder, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 || still.st_ino != opened.st_ino ||
            still.st_dev != opened.st_dev)
            continue;
        (void)::unlinkat(folder, name.c_str(), 0);
    }
    ::closedir(listing);
}

// The folder a copy writes into, opened once; everything inside is addressed relative to it.
std::shared_ptr<Fd> openFolder(const fs::path& folder, int& error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::make_shared<Fd>(fd);
}

}  // namespace

std::string ManagedFilesSession::bump(const std::string& name) {
    const std::string ext = extensionOf(name);
    std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    std::int64_t number = 2;
    if (const auto space = stem.rfind(' '); space != std::string::npos) {
        const std::string tail = stem.substr(space + 1);
        std::int64_t value = 0;
        const char* begin = tail.data();
        const char* end = tail.data() + tail.size();
        if (!tail.empty() && *begin == '+') ++begin;
        const auto [at, ec] = std::from_chars(begin, end, value);
        // The largest number has no successor; it counts as no number.
        if (begin != end && ec == std::errc() && at == end && value != INT64_MAX) {
            number = value + 1;
            stem = stem.substr(0, space);
        }
    }
    std::string result = stem + " " + std::to_string(number);
    if (!ext.empty()) result += "." + ext;
    return result;
}

fs::path ManagedFilesSession::uniqueURL(const fs::path& url) {
    fs::path candidate = url;
    std::error_code ec;
    while (fs::exists(fs::symlink_status(candidate, ec))) candidate = url.parent_path() / bump(candidate.filename().string());
    return candidate;
}

std::string ManagedFilesSession::uniqueName(const std::string& name, const std::set<std::string>& taken) {
    std::string candidate = name;
    while (taken.count(candidate)) candidate = bump(candidate);
    return candidate;
}

fs::path ManagedFilesSession::dragRoot() { return paths::temporaryDirectory() / "Tandril Drag"; }

// ---- Downloads ----

void ManagedFilesSession::download(const std::vector<ManagedFileItem>& entries, const fs::path& folder) {
    if (!canTransfer() || entries.empty()) return;
    const std::string title = entries.size() == 1 ? entries.front().name : std::to_string(entries.size()) + " items";
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    auto retry = [weak, entries, folder] {
        if (auto self = weak.lock()) self->download(entries, folder);
    };
    auto self = shared_from_this();
    auto work = [self, entries, folder](std::function<void(Outcome<std::string>)> finish) {
        auto step = std::make_shared<std::function<void(std::size_t)>>();
        std::weak_ptr<std::function<void(std::size_t)>> stepRef = step;
        *step = [self, entries, folder, finish, stepRef](std::size_t index) {
            auto step = stepRef.lock();
            if (!step) return;
            if (index == entries.size()) return finish("Downloaded to " + folder.filename().string() + ".");
            self->fetch(entries[index], folder, true, [finish, step, index](Outcome<fs::path> result) {
                if (auto* error = std::get_if<Error>(&result)) return finish(*error);
                (*step)(index + 1);
            });
        };
        (*step)(0);
    };
    runTransfer(Transfer::Direction::download, title, retry, work);
}

void ManagedFilesSession::copy(const ManagedFileItem& item, const fs::path& folder, std::function<void(Outcome<fs::path>)> done) {
    if (!canRead()) {
        main_.async([done] { done(Error::failure("This device can’t send files.")); });
        return;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        main_.async([done, ec] { done(Error{false, ec.message()}); });
        return;
    }
    fetch(item, folder, false, std::move(done));
}

void ManagedFilesSession::dragFile(const ManagedFileItem& item, std::function<void(Outcome<fs::path>)> done) {
    const fs::path root = dragRoot();
    std::error_code ec;
    fs::create_directories(root, ec);
    ::chmod(root.c_str(), 0700);
    copy(item, root / Uuid::random().upper(), std::move(done));
}

void ManagedFilesSession::fetch(const ManagedFileItem& item, const fs::path& folder, bool reporting,
                                std::function<void(Outcome<fs::path>)> done) {
    int error = 0;
    auto directory = openFolder(folder, error);
    if (!directory) {
        main_.async([done, error] { done(systemError("Could not open the destination folder", error)); });
        return;
    }
    sweepKilledDownloads(directory->get());
    auto entries = std::make_shared<std::size_t>(0);
    // Depth-first through callbacks; each step comes on a later turn of the main queue, so the
    // stack stays flat whatever the depth.
    auto one = std::make_shared<std::function<void(ManagedFileItem, std::shared_ptr<Fd>, fs::path, int,
                                                   std::function<void(Outcome<fs::path>)>)>>();
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    std::weak_ptr<std::remove_reference_t<decltype(*one)>> oneRef = one;
    *one = [weak, oneRef, entries, reporting](ManagedFileItem entry, std::shared_ptr<Fd> parent, fs::path parentPath, int depth,
                                               std::function<void(Outcome<fs::path>)> finished) {
        auto self = weak.lock();
        auto one = oneRef.lock();
        if (!self || !one) return;
        if (!singleComponent(entry.name)) return finished(Error::failure("Android sent an invalid file name."));
        if (++*entries > maximumFetchEntries || depth > maximumFetchDepth)
            return finished(Error::failure("That Android folder is too large or too deep to copy."));
        int nameError = 0;
        const auto free = uniqueAt(parent->get(), entry.name, nameError);
        if (!free)
            return finished(systemError(entry.folder ? "Could not create a folder" : "Could not create the file", nameError));
        const std::string name = *free;
        const fs::path target = parentPath / name;
        if (entry.folder) {
            if (::mkdirat(parent->get(), name.c_str(), 0777) != 0) return finished(systemError("Could not create a folder", errno));
            const int fd = ::openat(parent->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return finished(systemError("Could not open a folder", errno));
            auto child = std::make_shared<Fd>(fd);
            auto offset = std::make_shared<std::int64_t>(0);
            auto page = std::make_shared<std::function<void()>>();
            std::weak_ptr<std::function<void()>> pageRef = page;
            *page = [weak, one, entry, child, target, depth, finished, offset, pageRef] {
                auto self = weak.lock();
                auto page = pageRef.lock();
                if (!self || !page) return;
                self->call("list", json{{"handle", entry.id}, {"offset", *offset}}, false,
                           [weak, one, child, target, depth, finished, offset, page](Outcome<json> result) {
                               auto self = weak.lock();
                               if (!self) return;
                               if (auto* error = std::get_if<Error>(&result)) return finished(*error);
                               const json& reply = std::get<json>(result);
                               std::vector<ManagedFileItem> children;
                               const auto list = reply.find("entries");
                               if (list != reply.end() && list->is_array())
                                   for (const auto& e : *list)
                                       if (auto item = ManagedFileItem::fromEntry(e)) children.push_back(std::move(*item));
                               const auto more = reply.find("more");
                               const bool again = more != reply.end() && more->is_boolean() && more->get<bool>() && !children.empty();
                               *offset += static_cast<std::int64_t>(children.size());
                               auto next = std::make_shared<std::function<void(std::size_t)>>();
                               std::weak_ptr<std::function<void(std::size_t)>> nextRef = next;
                               *next = [one, child, target, depth, finished, children, again, page, nextRef](std::size_t index) {
                                   auto next = nextRef.lock();
                                   if (!next) return;
                                   if (index == children.size()) {
                                       if (again) return (*page)();
                                       return finished(target);
                                   }
                                   (*one)(children[index], child, target, depth + 1, [finished, next, index](Outcome<fs::path> r) {
                                       if (auto* error = std::get_if<Error>(&r)) return finished(*error);
                                       (*next)(index + 1);
                                   });
                               };
                               (*next)(0);
                           });
            };
            (*page)();
            return;
        }

        // A file: written under a hidden name of its own in the same folder, moved into place
        // when complete. A name the folder cannot hold fails here, before anything is made.
        const long longest = ::fpathconf(parent->get(), _PC_NAME_MAX);
        if (longest > 0 && name.size() > static_cast<std::size_t>(longest))
            return finished(systemError("Could not create the file", ENAMETOOLONG));
        std::string temporary;
        int fd = -1;
        for (int round = 0; fd < 0 && round < 8; ++round) {
            temporary = downloadTemporary(parent->get(), name);
            fd = ::openat(parent->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return finished(systemError("Could not create the file", errno));
        auto file = std::make_shared<Fd>(fd);
        // The lock goes with the file's open description: this second descriptor keeps it held
        // after the written file is closed, until the temporary is published or removed.
        auto held = std::make_shared<Fd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!held->valid() || ::flock(held->get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            file->reset();
            ::unlinkat(parent->get(), temporary.c_str(), 0);
            return finished(systemError("Could not create the file", error));
        }
        auto cleanup = [parent, temporary, file, held](bool finishedFile) {
            file->reset();
            if (!finishedFile) ::unlinkat(parent->get(), temporary.c_str(), 0);
            held->reset();
        };
        if (reporting && self->transfer->has_value())
            self->transfer.modify([&](auto& t) {
                t->title = entry.name;
                t->files += 1;
            });
        auto written = std::make_shared<std::int64_t>(0);
        auto announced = std::make_shared<Announced>();
        if (entry.size && *entry.size >= 0) announced->size = *entry.size;
        auto read = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> readRef = read;
        *read = [weak, readRef, entry, parent, name, temporary, target, file, written, announced, reporting, finished,
                 cleanup] {
            auto self = weak.lock();
            auto read = readRef.lock();
            if (!self || !read) return cleanup(false);
            self->call("read", json{{"handle", entry.id}, {"offset", *written}, {"length", self->wireChunk()}}, false,
                       [weak, read, entry, parent, name, temporary, target, file, written, announced, reporting,
                        finished, cleanup](Outcome<json> result) {
                           auto self = weak.lock();
                           if (!self) return cleanup(false);
                           if (auto* error = std::get_if<Error>(&result)) {
                               cleanup(false);
                               return finished(*error);
                           }
                           const json& reply = std::get<json>(result);
                           const auto invalid = [&] {
                               cleanup(false);
                               finished(Error::failure("Android sent an invalid file chunk."));
                           };
                           const auto data = reply.find("data");
                           Bytes bytes;
                           if (data == reply.end() || !data->is_string() || !fromBase64(data->get_ref<const std::string&>(), bytes))
                               return invalid();
                           const auto offset = reply.find("offset");
                           if (offset == reply.end() || !offset->is_number() || offset->is_boolean() ||
                               offset->get<double>() != static_cast<double>(*written))
                               return invalid();
                           // The size by the phone's word: the first one a reply gives, else the
                           // listing's. Nothing is written past it, and the file is published only
                           // when the stream ends at exactly that many bytes.
                           const auto sizeValue = reply.find("size");
                           if (sizeValue != reply.end() && sizeValue->is_number() && !sizeValue->is_boolean()) {
                               const double s = sizeValue->get<double>();
                               if (s >= 0 && s < 9.2e18) {
                                   const auto said = static_cast<std::int64_t>(s);
                                   if (announced->fromReply && announced->size != said) return invalid();
                                   *announced = {said, true};
                               }
                           }
                           const auto incoming = static_cast<std::int64_t>(bytes.size());
                           if (announced->size && incoming > *announced->size - *written) return invalid();
                           if (!announced->size && !roomFor(file->get(), bytes.size())) {
                               cleanup(false);
                               return finished(systemError("Could not write the file", ENOSPC));
                           }
                           std::size_t done = 0;
                           while (done < bytes.size()) {
                               const ssize_t n = ::write(file->get(), bytes.data() + done, bytes.size() - done);
                               if (n < 0 && errno == EINTR) continue;
                               if (n <= 0) {
                                   const int error = errno;
                                   cleanup(false);
                                   return finished(systemError("Could not write the file", error));
                               }
                               done += static_cast<std::size_t>(n);
                           }
                           *written += incoming;
                           const std::int64_t size = announced->size.value_or(*written);
                           if (reporting && self->transfer->has_value())
                               self->transfer.modify([&](auto& t) {
                                   t->completed = *written;
                                   t->total = size;
                               });
                           const auto eof = reply.find("eof");
                           const bool end = (eof != reply.end() && eof->is_boolean() && eof->get<bool>()) || bytes.empty();
                           if (!end) return (*read)();
                           // A stream that ends short of its size is cut off, not a file.
                           if (*written != size) return invalid();
                           if (::close(file->release()) != 0) {
                               const int error = errno;
                               cleanup(false);
                               return finished(systemError("Could not write the file", error));
                           }
                           // Flushed before it is named, and never over an item that appeared
                           // at the final name meanwhile: then under the next free name.
                           // A phone's name of the temporaries' own form is published numbered, so
                           // no sweep ever takes the file for a killed download's.
                           std::string published = isDownloadTemporary(name) ? ManagedFilesSession::bump(name) : name;
                           int error = files::publishFileAt(parent->get(), temporary, published, false);
                           for (int round = 0; error == EEXIST && round < maximumNumberedNames; ++round) {
                               int nameError = 0;
                               const auto free = uniqueAt(parent->get(), ManagedFilesSession::bump(published), nameError);
                               if (!free) {
                                   error = nameError;
                                   break;
                               }
                               published = *free;
                               error = files::publishFileAt(parent->get(), temporary, published, false);
                           }
                           if (error != 0) {
                               cleanup(false);
                               return finished(systemError("Could not save the file", error));
                           }
                           if (entry.modified) {
                               struct timespec times[2];
                               times[0].tv_sec = 0;
                               times[0].tv_nsec = UTIME_OMIT;
                               const double seconds = *entry.modified;
                               if (seconds > -9.2e18 && seconds < 9.2e18) {
                                   times[1].tv_sec = static_cast<time_t>(std::floor(seconds));
                                   times[1].tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
                                   ::utimensat(parent->get(), published.c_str(), times, AT_SYMLINK_NOFOLLOW);
                               }
                           }
                           cleanup(true);
                           finished(target.parent_path() / published);
                       });
        };
        (*read)();
    };
    (*one)(item, directory, folder, 0, [one, done](Outcome<fs::path> result) { done(std::move(result)); });
}

// ---- Uploads ----

void ManagedFilesSession::upload(const std::vector<fs::path>& urls) {
    const auto destination = current();
    if (!canUpload() || !destination || urls.empty()) return;
    const std::string title = urls.size() == 1 ? urls.front().filename().string() : std::to_string(urls.size()) + " items";
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();
    auto retry = [weak, urls] {
        if (auto self = weak.lock()) self->upload(urls);
    };
    auto self = shared_from_this();
    auto work = [self, urls, destination](std::function<void(Outcome<std::string>)> finish) {
        auto step = std::make_shared<std::function<void(std::size_t)>>();
        std::weak_ptr<std::function<void(std::size_t)>> stepRef = step;
        *step = [self, urls, destination, finish, stepRef](std::size_t index) {
            auto step = stepRef.lock();
            if (!step) return;
            if (index == urls.size()) return finish("Copied to " + destination->name + ".");
            std::set<std::string> taken;
            for (const auto& item : *self->items) taken.insert(item.name);
            self->sendItem(urls[index], destination->id, std::move(taken), [finish, step, index](Outcome<bool> result) {
                if (auto* error = std::get_if<Error>(&result)) return finish(*error);
                (*step)(index + 1);
            });
        };
        (*step)(0);
    };
    runTransfer(Transfer::Direction::upload, title, retry, work);
}

void ManagedFilesSession::sendItem(const fs::path& url, const std::string& parent, std::set<std::string> existing,
                                   std::function<void(Outcome<bool>)> done) {
    const std::string original = url.filename().string();
    const std::string first = uniqueName(original, existing);
    std::error_code ec;
    const bool folder = fs::is_directory(url, ec);
    std::weak_ptr<ManagedFilesSession> weak = weak_from_this();

    if (folder) {
        auto attempt = std::make_shared<std::function<void(std::string, int)>>();
        std::weak_ptr<std::function<void(std::string, int)>> attemptRef = attempt;
        *attempt = [weak, attemptRef, url, parent, done](std::string name, int tries) {
            auto self = weak.lock();
            auto attempt = attemptRef.lock();
            if (!self || !attempt) return;
            if (tries == maximumNameAttempts) return done(Error::failure("Android could not create " + name + "."));
            self->call("mkdir", json{{"handle", parent}, {"name", name}}, false,
                       [weak, attempt, url, name, tries, done](Outcome<json> result) {
                           auto self = weak.lock();
                           if (!self) return;
                           if (auto* error = std::get_if<Error>(&result)) {
                               if (!error->cancelled && error->description == "exists") return (*attempt)(bump(name), tries + 1);
                               return done(*error);
                           }
                           const json& reply = std::get<json>(result);
                           const auto entry = reply.find("entry");
                           if (entry == reply.end() || !entry->is_object() || !entry->contains("handle") ||
                               !(*entry)["handle"].is_string())
                               return done(Error::failure("Android could not create " + name + "."));
                           const std::string handle = (*entry)["handle"].get<std::string>();
                           // Children that are links to folders are not followed, so a link loop
                           // cannot recurse without end.
                           std::vector<fs::path> children;
                           std::error_code ec;
                           for (fs::directory_iterator it(url, ec), end; !ec && it != end; it.increment(ec)) {
                               const std::string childName = it->path().filename().string();
                               if (childName.empty() || childName[0] == '.') continue;
                               std::error_code sc;
                               const auto link = it->symlink_status(sc);
                               if (fs::is_symlink(link) && fs::is_directory(it->path(), sc)) continue;
                               children.push_back(it->path());
                           }
                           if (ec) return done(Error{false, ec.message()});
                           auto next = std::make_shared<std::function<void(std::size_t)>>();
                           std::weak_ptr<std::function<void(std::size_t)>> nextRef = next;
                           *next = [weak, nextRef, children, handle, done](std::size_t index) {
                               auto self = weak.lock();
                               auto next = nextRef.lock();
                               if (!self || !next) return;
                               if (index == children.size()) return done(true);
                               self->sendItem(children[index], handle, {}, [next, index, done](Outcome<bool> r) {
                                   if (auto* error = std::get_if<Error>(&r)) return done(*error);
                                   (*next)(index + 1);
                               });
                           };
                           (*next)(0);
                       });
        };
        (*attempt)(first, 0);
        return;
    }

    std::int64_t size = 0;
    if (const auto measured = fs::file_size(url, ec); !ec) size = static_cast<std::int64_t>(measured);
    if (transfer->has_value())
        transfer.modify([&](auto& t) {
            t->title = original;
            t->files += 1;
            t->completed = 0;
            t->total = size;
        });
    const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        main_.async([done, error] { done(systemError("Could not open the file", error)); });
        return;
    }
    auto file = std::make_shared<Fd>(fd);
    auto offset = std::make_shared<std::int64_t>(0);
    // One attempt under one name: chunks from offset 0 until the final one.
    auto attempt = std::make_shared<std::function<void(std::string, int)>>();
    std::weak_ptr<std::function<void(std::string, int)>> attemptRef = attempt;
    *attempt = [weak, attemptRef, file, offset, size, parent, original, done](std::string name, int tries) {
        auto self = weak.lock();
        auto attempt = attemptRef.lock();
        if (!self || !attempt) return;
        if (tries == maximumNameAttempts) return done(Error::failure("Android already has items named " + original + "."));
        if (::lseek(file->get(), 0, SEEK_SET) < 0) return done(systemError("Could not read the file", errno));
        *offset = 0;
        auto chunk = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> chunkRef = chunk;
        *chunk = [weak, chunkRef, attempt, file, offset, size, parent, name, tries, done] {
            auto self = weak.lock();
            auto chunk = chunkRef.lock();
            if (!self || !chunk) return;
            Bytes bytes(static_cast<std::size_t>(self->wireChunk()));
            std::size_t have = 0;
            while (have < bytes.size()) {
                const ssize_t n = ::read(file->get(), bytes.data() + have, bytes.size() - have);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return done(systemError("Could not read the file", errno));
                if (n == 0) break;
                have += static_cast<std::size_t>(n);
            }
            bytes.resize(have);
            const bool final = *offset + static_cast<std::int64_t>(have) >= size;
            if (have == 0 && !final) {
                // The file shrank after it was measured: it would never reach its final chunk.
                return self->call("write-cancel", json{{"handle", parent}, {"name", name}}, false, [done](Outcome<json>) {
                    done(Error::failure("The file changed on this computer while it was being copied."));
                });
            }
            json fields{{"handle", parent}, {"name", name}, {"offset", *offset}, {"data", toBase64(bytes)}, {"final", final}};
            if (*offset == 0) fields["size"] = size;
            self->call("write", fields, false, [weak, chunk, attempt, offset, have, final, parent, name, tries, done](Outcome<json> result) {
                auto self = weak.lock();
                if (!self) return;
                if (auto* error = std::get_if<Error>(&result)) {
                    if (!error->cancelled && error->description == "exists") return (*attempt)(bump(name), tries + 1);
                    const Error failure = *error;
                    return self->call("write-cancel", json{{"handle", parent}, {"name", name}}, false,
                                      [done, failure](Outcome<json>) { done(failure); });
                }
                *offset += static_cast<std::int64_t>(have);
                if (self->transfer->has_value()) self->transfer.modify([&](auto& t) { t->completed = *offset; });
                if (final) return done(true);
                (*chunk)();
            });
        };
        (*chunk)();
    };
    (*attempt)(first, 0);
}

}  // namespace tandril
