// POSIX: the primitives in the calls of any POSIX system. What only some systems have (Linux's
// folders opened for their names, stamps, attributes, allocation, ACLs) is in host_system.hpp.
#include "common/file.hpp"
#include "driver/host.hpp"
#include "driver/host_system.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dclembed::driver::host {

Status posix::status_of(int error)
{
    switch (error) {
    case 0:
        return Status::done;
    case EEXIST:
        return Status::exists;
    case EACCES:
    case EPERM:
    case EROFS:
        return Status::refused;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Status::no_room;
    case EBUSY:
    case ETXTBSY:
        return Status::busy;
    case EOPNOTSUPP:
    case ENOSYS:
        return Status::unsupported;
    default:
        return Status::failed;
    }
}

namespace {

using posix::folder_status;
using posix::FolderStatus;

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int MOST_LINKS = 40;

// The standard descriptors that were closed at start, one bit each.
unsigned closed_at_start = 0;
// The signal mask from before hold_ending_signals.
sigset_t mask_before_hold;

Status status_after(bool succeeded)
{
    return succeeded ? Status::done : posix::status_of(errno);
}

int descriptor_of(Handle::Native file)
{
    return static_cast<int>(file);
}

// The folder part of `path`, with its final slash; empty for a bare file name.
std::string_view folder_part(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

std::optional<int> number_at_end(std::string_view text)
{
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() ||
        text.front() == '-') {
        return std::nullopt;
    }
    return number;
}

std::optional<std::string> read_link_at(int folder, const std::string& name)
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// True when `name` names this process in /proc: "self", "thread-self" or its own id, which
// /proc/self leads to.
bool names_this_process(std::string_view name)
{
    if (name == "self" || name == "thread-self") {
        return true;
    }
    return number_at_end(name) && read_link_at(AT_FDCWD, "/proc/self") == name;
}

// The descriptor that `path` names when it is one of the names the system gives this process's
// own open descriptors: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, and /proc/P/fd/N or
// /proc/P/task/T/fd/N where P is "self", "thread-self" or this process's id.
std::optional<int> own_descriptor_named(std::string_view path)
{
    constexpr std::string_view standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (path == standard[descriptor]) {
            return descriptor;
        }
    }
    if (path.starts_with("/dev/fd/")) {
        return number_at_end(path.substr(8));
    }
    if (!path.starts_with("/proc/")) {
        return std::nullopt;
    }
    path.remove_prefix(6);
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos || !names_this_process(path.substr(0, slash))) {
        return std::nullopt;
    }
    path.remove_prefix(slash);
    if (path.starts_with("/task/")) {
        const std::size_t end = path.find('/', 6);
        if (end == std::string_view::npos || !number_at_end(path.substr(6, end - 6))) {
            return std::nullopt;
        }
        path.remove_prefix(end);
    }
    return path.starts_with("/fd/") ? number_at_end(path.substr(4)) : std::nullopt;
}

// The descriptor through which names in `folder` are reached: the current folder's where it
// is not open.
int at(const std::shared_ptr<const Handle>& folder)
{
    return folder && folder->is_open() ? descriptor_of(folder->get()) : AT_FDCWD;
}

// Who owns a name, and its folder, as the rules for shared folders look at them.
Ownership ownership_of(uid_t owner, const FolderStatus& folder)
{
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    return {owner, folder.owner, (folder.mode & shared) == shared};
}

Identity identity_of(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Kind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode)) {
        return Kind::regular;
    }
    if (S_ISDIR(mode)) {
        return Kind::folder;
    }
    return S_ISSOCK(mode) ? Kind::socket : Kind::device;
}

// True when this process may write the existing file at the end of `target`; `follow` where
// the system resolves its name.
bool is_writable(const Examined& target, bool follow)
{
    return faccessat(at(target.folder), target.name.c_str(), W_OK,
                     AT_EACCESS | (follow ? 0 : AT_SYMLINK_NOFOLLOW)) == 0;
}

// Fills in what `status` tells of the existing file at the end of `target`.
void describe(Examined& target, const struct stat& status)
{
    target.kind = kind_of_mode(status.st_mode);
    target.fifo = S_ISFIFO(status.st_mode);
    target.identity = identity_of(status);
    target.size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
    target.stamp = posix::stamp_of(status);
}

// Fills in what the folder holding the end of `target` allows, given the owner of the file at
// the end (nothing for a file not there yet).
void examine_folder(Examined& target, std::optional<uid_t> owner)
{
    const int folder = at(target.folder);
    const std::optional<FolderStatus> status = folder_status(folder);
    if (!status || !S_ISDIR(status->mode)) {
        return;
    }
    target.folder_stamp = status->stamp;
    if (owner) {
        target.end = ownership_of(*owner, *status);
    }
    target.folder_takes_new_files =
        faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0 && !status->locked;
}

// The device that /proc is on, whose links (a process's descriptors, its folders) only the
// kernel can follow: their text may name no file at all ("pipe:[5]", "/memfd:x (deleted)").
std::optional<dev_t> system_links_device()
{
    struct stat proc {};
    if (fstatat(AT_FDCWD, "/proc", &proc, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return proc.st_dev;
}

// A path on its way through the walk: the folder reached so far, open, with its path as text,
// and what is left to walk from there.
struct Walk {
    std::shared_ptr<const Handle> folder; // empty for the current folder
    std::string folder_text;              // with its final slash; empty for the current folder
    std::string rest;
    int links = 0;

    // Starts the rest of the walk at `path`, from the root folder where it is absolute.
    bool start(std::string_view path)
    {
        if (path.starts_with('/')) {
            const int root = open("/", posix::folder_open_flags());
            if (root < 0) {
                return false;
            }
            folder = std::make_shared<const Handle>(root);
            folder_text.assign(1, '/');
        }
        const std::size_t first = path.find_first_not_of('/');
        rest = first == std::string_view::npos ? std::string() : std::string(path.substr(first));
        return true;
    }

    // The next part of the rest, taken from it; `last` when no slash follows it.
    std::string next_part(bool& last)
    {
        const std::size_t slash = rest.find('/');
        last = slash == std::string::npos;
        std::string part = rest.substr(0, slash);
        const std::size_t after = last ? std::string::npos : rest.find_first_not_of('/', slash);
        rest = after == std::string::npos ? std::string() : rest.substr(after);
        return part;
    }

    // Goes into the folder `part`, which is open as `opened`.
    void enter(int opened, const std::string& part)
    {
        folder = std::make_shared<const Handle>(opened);
        folder_text += part;
        folder_text += '/';
    }
};

// Ends `target` at the folder that `walk` has reached, the end of a path such as "dir/".
std::optional<Examined> end_at_folder(Examined& target, const Walk& walk)
{
    struct stat status {};
    if (fstatat(at(walk.folder), ".", &status, 0) != 0) {
        return std::nullopt;
    }
    target.path = walk.folder_text.empty() ? std::string(".") : walk.folder_text;
    target.kind = Kind::folder;
    target.identity = identity_of(status);
    return target;
}

// Whether `size` bytes could go to a file from `offset` under the file size limit, which would
// otherwise stop the write midway.
bool within_file_size_limit(std::uint64_t offset, std::uint64_t size)
{
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           offset + size <= static_cast<std::uint64_t>(limit.rlim_cur);
}

// The descriptor through which names in `folder` are reached.
int descriptor_of_folder(const Folder& folder)
{
    return folder.handle.is_open() ? descriptor_of(folder.handle.get()) : AT_FDCWD;
}

// The standard descriptors that are closed, one bit each.
unsigned closed_standard_descriptors()
{
    unsigned closed = 0;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            closed |= 1U << static_cast<unsigned>(descriptor);
        }
    }
    return closed;
}

} // namespace

bool Handle::close()
{
    return native_ == NONE || ::close(descriptor_of(std::exchange(native_, NONE))) == 0;
}

void prepare_process()
{
    const unsigned closed = closed_standard_descriptors();
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if ((closed & (1U << static_cast<unsigned>(descriptor))) != 0) {
            // open() takes the lowest free descriptor, which is this one: those below it are
            // open by now.
            if (open("/dev/null", O_RDWR) != descriptor) {
                std::abort();
            }
        }
    }
    closed_at_start = closed;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool was_closed_at_start(int descriptor)
{
    return descriptor >= 0 && descriptor <= 2 &&
           (closed_at_start & (1U << static_cast<unsigned>(descriptor))) != 0;
}

std::optional<unsigned> random_number()
{
    unsigned number = 0;
    if (!fill_random({reinterpret_cast<std::uint8_t*>(&number), sizeof number})) {
        return std::nullopt;
    }
    return number;
}

void hold_ending_signals()
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &mask_before_hold);
}

void release_ending_signals()
{
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

namespace {

// Examines `path` as examine does; only what reading needs unless `to_write`: the end, and the
// owners met on the way.
std::optional<Examined> walk_along(const std::string& path, bool to_write)
{
    Examined target;
    target.path = path;
    target.follower = geteuid();
    if (const std::optional<int> descriptor = own_descriptor_named(path)) {
        target.descriptor = descriptor;
        return target;
    }
    // One part at a time from an open folder, never following a link but by its text, so
    // that every link met is seen, with its owner, where it lies, and what is examined at the
    // end is what the folder held open there holds.
    Walk walk;
    if (path.empty() || !walk.start(path)) {
        return std::nullopt;
    }
    std::optional<std::optional<dev_t>> system_links;
    for (;;) {
        if (walk.rest.empty()) {
            return end_at_folder(target, walk);
        }
        bool last = false;
        const std::string part = walk.next_part(last);
        if (part == ".") {
            continue;
        }
        const int folder = at(walk.folder);
        if (!last || part == "..") {
            const int opened =
                openat(folder, part.c_str(), posix::folder_open_flags() | O_NOFOLLOW);
            if (opened >= 0) {
                walk.enter(opened, part);
                continue;
            }
            if (errno != ELOOP && errno != ENOTDIR) {
                return std::nullopt;
            }
        }
        struct stat status {};
        if (fstatat(folder, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last) {
                return std::nullopt;
            }
            // Nothing there yet: a new file would be made in this folder.
            target.folder = walk.folder;
            target.name = part;
            target.path = walk.folder_text + part;
            if (to_write) {
                examine_folder(target, std::nullopt);
            }
            return target;
        }
        if (!S_ISLNK(status.st_mode)) {
            if (!last) {
                if (!S_ISDIR(status.st_mode) || ++walk.links > MOST_LINKS) {
                    return std::nullopt;
                }
                // A link when it was opened, a folder now: taken again from there.
                walk.rest = part + '/' + walk.rest;
                continue;
            }
            target.folder = walk.folder;
            target.name = part;
            target.path = walk.folder_text + part;
            describe(target, status);
            if (to_write) {
                target.writable = is_writable(target, false);
                examine_folder(target, status.st_uid);
            }
            return target;
        }
        if (++walk.links > MOST_LINKS) {
            return std::nullopt;
        }
        const std::optional<FolderStatus> holder = folder_status(folder);
        if (!holder) {
            return std::nullopt;
        }
        target.links.push_back(ownership_of(status.st_uid, *holder));
        if (!system_links) {
            system_links = system_links_device();
        }
        if (*system_links && status.st_dev == **system_links) {
            // Opened through the kernel, which knows where it leads, even where no path does.
            if (!last) {
                const int opened = openat(folder, part.c_str(), posix::folder_open_flags());
                if (opened < 0) {
                    return std::nullopt;
                }
                walk.enter(opened, part);
                continue;
            }
            target.system_named = true;
            target.folder = walk.folder;
            target.name = part;
            target.path = walk.folder_text + part;
            if (fstatat(folder, part.c_str(), &status, 0) != 0) {
                return std::nullopt;
            }
            describe(target, status);
            target.writable = to_write && is_writable(target, true);
            return target;
        }
        const std::optional<std::string> text = read_link_at(folder, part);
        if (!text || text->empty()) {
            return std::nullopt;
        }
        const bool absolute = text->starts_with('/');
        if (last) {
            // A link to one of the process's own descriptors, as /dev/stdout is.
            const std::string followed = absolute ? *text : walk.folder_text + *text;
            if (const std::optional<int> descriptor = own_descriptor_named(followed)) {
                target.path = followed;
                target.descriptor = descriptor;
                return target;
            }
        }
        // A relative link is read from the folder that holds it.
        std::string rest = last ? *text : *text + '/' + walk.rest;
        if (absolute) {
            if (!walk.start(rest)) {
                return std::nullopt;
            }
        } else {
            walk.rest = std::move(rest);
        }
    }
}

} // namespace

std::optional<Examined> examine(const std::string& path)
{
    return walk_along(path, true);
}

std::optional<Examined> examine_for_reading(const std::string& path)
{
    return walk_along(path, false);
}

bool look_again(const std::string& /*path*/, const Examined& first, Handle& file)
{
    // Only a path that led to its file with no link: a link on the way could lead elsewhere
    // now, and only following it again can tell.
    if (first.kind != Kind::regular || first.system_named || first.descriptor ||
        !first.links.empty() || !first.stamp || !first.folder_stamp) {
        return false;
    }
    Handle opened;
    if (open_for_reading(first, opened) != Status::done) {
        return false;
    }
    struct stat status {};
    if (fstat(descriptor_of(opened.get()), &status) != 0 || !S_ISREG(status.st_mode) ||
        posix::stamp_of(status) != *first.stamp ||
        static_cast<std::uint64_t>(status.st_size) != first.size) {
        return false;
    }
    // The folder held open: the same permissions, owner and attributes, so that what it
    // allowed and refused holds still.
    const std::optional<FolderStatus> folder = folder_status(at(first.folder));
    if (!folder || folder->stamp != first.folder_stamp) {
        return false;
    }
    file = std::move(opened);
    return true;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<Stat> stat(Handle::Native file)
{
    struct stat status {};
    if (fstat(descriptor_of(file), &status) != 0) {
        return std::nullopt;
    }
    return Stat{kind_of_mode(status.st_mode), identity_of(status),
                S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0};
}

Status open_folder_of(const Examined& target, Folder& folder)
{
    folder.path = std::string(folder_part(target.path));
    if (!target.folder || !target.folder->is_open()) {
        // The current folder is the process's own, which nothing can swap under it.
        return Status::done;
    }
    const int opened = fcntl(descriptor_of(target.folder->get()), F_DUPFD_CLOEXEC, 0);
    if (opened < 0) {
        return posix::status_of(errno);
    }
    folder.handle = Handle(opened);
    return Status::done;
}

Status create_new_file(const Folder& folder, const std::string& name, Access access, Handle& file)
{
    // With 0666 the kernel applies the folder's default ACL, or else the umask, as it does
    // for any new file: nothing changed afterwards could give the same.
    const mode_t mode = access == Access::owner ? S_IRUSR | S_IWUSR : 0666;
    const int opened = openat(descriptor_of_folder(folder), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (opened < 0) {
        return posix::status_of(errno);
    }
    file = Handle(opened);
    return Status::done;
}

Status give_metadata_of(const Examined& old, Handle::Native old_file, Handle::Native file)
{
    const int descriptor = descriptor_of(file);
    struct stat given {};
    if (!old.stamp || fstat(descriptor, &given) != 0) {
        return Status::failed;
    }
    // As the examination just before found them: it is what the source was meant to replace.
    const Stamp& status = *old.stamp;
    // Owner and group first: changing them clears the set-user-ID and set-group-ID bits, and
    // file capabilities.
    if ((given.st_uid != status.owner || given.st_gid != status.group) &&
        fchown(descriptor, status.owner, status.group) != 0) {
        return Status::refused;
    }
    if (const Status attributes =
            posix::give_attributes_of(old, descriptor_of(old_file), descriptor);
        attributes != Status::done) {
        return attributes;
    }
    // Last, as an ACL sets the permission bits too; with one, the group bits are its mask.
    return fchmod(descriptor, status.mode & 07777U) == 0 ? Status::done : Status::refused;
}

Status rename_new_file(const Folder& folder, Handle& file, const std::string& name,
                       const std::string& target_name)
{
    // Closed first: a write that the file system delays reports its failure here.
    if (!file.close()) {
        return posix::status_of(errno) == Status::no_room ? Status::no_room : Status::failed;
    }
    const int at = descriptor_of_folder(folder);
    return status_after(renameat(at, name.c_str(), at, target_name.c_str()) == 0);
}

Status remove_new_file(const Folder& folder, Handle& file, const std::string& name)
{
    const int saved = errno;
    file.close();
    const bool removed = unlinkat(descriptor_of_folder(folder), name.c_str(), 0) == 0;
    errno = saved;
    return removed ? Status::done : Status::failed;
}

// Opens the end of `target` with `flags` into `file`, through the folder that its examination
// held open, not following a link at its end unless the system resolves the name.
int open_end(const Examined& target, int flags)
{
    return openat(at(target.folder), target.name.c_str(),
                  target.system_named ? flags : flags | O_NOFOLLOW);
}

Status open_end_of_chain(const Examined& target, int flags, Handle& file)
{
    const int opened = open_end(target, flags);
    if (opened < 0) {
        return posix::status_of(errno);
    }
    file = Handle(opened);
    return Status::done;
}

Status open_for_update(const Examined& target, Handle& file)
{
    return open_end_of_chain(target, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, file);
}

Status open_for_reading(const Examined& target, Handle& file)
{
    return open_end_of_chain(target, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, file);
}

common::File open_stream(const char* path, const std::optional<Examined>& target)
{
    if (target && target->descriptor) {
        return common::File(path, "rb");
    }
    if (!target || target->name.empty()) {
        errno = ENOENT;
        return {};
    }
    const int opened = open_end(*target, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        return {};
    }
    std::FILE* stream = fdopen(opened, "rb");
    if (stream == nullptr) {
        const int error = errno;
        ::close(opened);
        errno = error;
    }
    return common::File(stream);
}

Status open_device(const Examined& target, Handle& file)
{
    return open_end_of_chain(target, O_WRONLY | O_NOCTTY | O_CLOEXEC, file);
}

Handle::Native native_of_descriptor(int descriptor)
{
    return descriptor;
}

bool is_open_for_writing(int descriptor)
{
    const int flags = fcntl(descriptor, F_GETFL);
    return flags != -1 && !posix::is_path_only(flags) && (flags & O_ACCMODE) != O_RDONLY;
}

Status lock(Handle::Native file, std::chrono::milliseconds most)
{
    // Short pauses at first, as another run holds the lock for milliseconds, counted up to the
    // deadline: the attempts themselves take microseconds.
    std::chrono::milliseconds pause{1};
    for (std::chrono::milliseconds waited{0};; waited += pause) {
        if (flock(descriptor_of(file), LOCK_EX | LOCK_NB) == 0) {
            return Status::done;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return posix::status_of(errno);
        }
        if (waited >= most) {
            return Status::busy;
        }
        pause = std::min({pause * 2, std::chrono::milliseconds{50}, most - waited});
        const timespec interval{static_cast<time_t>(pause.count() / 1000),
                                static_cast<long>(pause.count() % 1000) * 1'000'000};
        nanosleep(&interval, nullptr);
    }
}

Status allocate(Handle::Native file, std::uint64_t offset, std::uint64_t size)
{
    if (!within_file_size_limit(offset, size)) {
        return Status::no_room;
    }
    if (size == 0) {
        return Status::done;
    }
    return posix::allocate_room(descriptor_of(file), offset, size);
}

Status read_at(Handle::Native file, std::uint64_t offset, std::span<char> bytes)
{
    while (!bytes.empty()) {
        const ssize_t got =
            pread(descriptor_of(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? Status::failed : posix::status_of(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return Status::done;
}

Status write_at(Handle::Native file, std::uint64_t offset, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written =
            pwrite(descriptor_of(file), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written == 0 ? Status::failed : posix::status_of(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return Status::done;
}

Status write_all(Handle::Native file, std::string_view bytes)
{
    return status_after(common::write_all(descriptor_of(file), bytes));
}

std::optional<std::uint64_t> write_offset(Handle::Native file)
{
    const int descriptor = descriptor_of(file);
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags != -1 && (flags & O_APPEND) != 0) {
        struct stat status {};
        return fstat(descriptor, &status) == 0
                   ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(status.st_size))
                   : std::nullopt;
    }
    const off_t offset = lseek(descriptor, 0, SEEK_CUR);
    return offset < 0 ? std::nullopt
                      : std::optional<std::uint64_t>(static_cast<std::uint64_t>(offset));
}

Status truncate(Handle::Native file, std::uint64_t length)
{
    int result = 0;
    do {
        result = ftruncate(descriptor_of(file), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return status_after(result == 0);
}

Status sync(Handle::Native file)
{
    const int descriptor = descriptor_of(file);
    int result = 0;
    do {
        result = fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return posix::status_of(errno);
    }
    // A file system may report a failed write-back only when a descriptor of the file closes;
    // the file stays open on `descriptor`, so that the bytes can still be put back.
    const int duplicate = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        return posix::status_of(errno);
    }
    return status_after(::close(duplicate) == 0);
}

} // namespace dclembed::driver::host
