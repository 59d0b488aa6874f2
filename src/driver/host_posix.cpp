// POSIX: the calls of any POSIX system, and, where DCLEMBED_LINUX_EXTRAS is set, Linux's own:
// the system's random source without a file, folders opened only for their names, attributes
// that lock a folder, reserved room, extended attributes and ACLs.
#include "common/file.hpp"
#include "driver/host.hpp"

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

#if DCLEMBED_LINUX_EXTRAS
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#endif

namespace dclembed::driver::host {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int MOST_LINKS = 40;

// The standard descriptors that were closed at start, one bit each.
unsigned closed_at_start = 0;
// The signal mask from before hold_ending_signals.
sigset_t mask_before_hold;

Status status_of(int error)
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

Status status_after(bool succeeded)
{
    return succeeded ? Status::done : status_of(errno);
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

#if DCLEMBED_LINUX_EXTRAS
// Folders are opened for their names only: a folder that may be searched but not read is
// walked through all the same.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int FOLDER_FLAGS = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The descriptor through which names in `folder` are reached: the current folder's where it
// is not open.
int at(const std::shared_ptr<const Handle>& folder)
{
    return folder && folder->is_open() ? descriptor_of(folder->get()) : AT_FDCWD;
}

#if DCLEMBED_LINUX_EXTRAS
Stamp stamp_of(const struct stat& status)
{
    return {{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
            status.st_mode,
            status.st_uid,
            status.st_gid,
            status.st_ctim.tv_sec,
            status.st_ctim.tv_nsec};
}
#endif

// What the examination needs of a folder.
struct FolderStatus {
    mode_t mode = 0;
    uid_t owner = 0;
    // Immutable or append-only, so that a new file there could be neither renamed nor
    // removed; nothing where the status does not tell.
    std::optional<bool> locked;
    std::optional<Stamp> stamp;
};

// The status of the open folder `folder` (or the current folder, AT_FDCWD).
std::optional<FolderStatus> folder_status(int folder)
{
#if DCLEMBED_LINUX_EXTRAS
    // One call where the file system tells the folder's attributes with its status.
    struct statx extended {};
    constexpr unsigned stamped = STATX_INO | STATX_GID | STATX_CTIME;
    if (statx(folder, ".", 0, STATX_TYPE | STATX_MODE | STATX_UID | stamped, &extended) == 0) {
        FolderStatus found{extended.stx_mode, extended.stx_uid, std::nullopt, std::nullopt};
        constexpr std::uint64_t locking = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
        if ((extended.stx_attributes_mask & locking) == locking) {
            found.locked = (extended.stx_attributes & locking) != 0;
        }
        if ((extended.stx_mask & stamped) == stamped) {
            found.stamp =
                Stamp{{(std::uint64_t{extended.stx_dev_major} << 32U) | extended.stx_dev_minor,
                       extended.stx_ino},
                      extended.stx_mode,
                      extended.stx_uid,
                      extended.stx_gid,
                      extended.stx_ctime.tv_sec,
                      extended.stx_ctime.tv_nsec};
        }
        return found;
    }
    if (errno != ENOSYS) {
        return std::nullopt;
    }
#endif
    struct stat status {};
    if (fstatat(folder, ".", &status, 0) != 0) {
        return std::nullopt;
    }
    FolderStatus found{status.st_mode, status.st_uid, std::nullopt, std::nullopt};
#if DCLEMBED_LINUX_EXTRAS
    found.stamp = stamp_of(status);
#endif
#if !DCLEMBED_LINUX_EXTRAS && defined(UF_APPEND) && defined(SF_APPEND)
    found.locked = (status.st_flags & (UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND)) != 0;
#endif
    return found;
}

// Who owns a name, and its folder, as the rules for shared folders look at them.
Ownership ownership_of(uid_t owner, const FolderStatus& folder)
{
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    return {owner, folder.owner, (folder.mode & shared) == shared};
}

// True when the open folder `folder` refuses new names whatever its permission bits say: it
// is immutable, or append-only.
bool is_locked_folder(int folder, const FolderStatus& status)
{
    if (status.locked) {
        return *status.locked;
    }
#if DCLEMBED_LINUX_EXTRAS
    const int opened = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) {
        return false;
    }
    int flags = 0;
    const bool locked = ioctl(opened, FS_IOC_GETFLAGS, &flags) == 0 &&
                        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    close(opened);
    return locked;
#else
    static_cast<void>(folder);
    return false;
#endif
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

// Fills in what `status` tells of the existing file at the end of `target`; `follow` where
// the system resolves its name.
void describe(Examined& target, const struct stat& status, bool follow)
{
    target.kind = kind_of_mode(status.st_mode);
    target.fifo = S_ISFIFO(status.st_mode);
    target.identity = identity_of(status);
    target.size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
    target.writable = faccessat(at(target.folder), target.name.c_str(), W_OK,
                                AT_EACCESS | (follow ? 0 : AT_SYMLINK_NOFOLLOW)) == 0;
#if DCLEMBED_LINUX_EXTRAS
    target.stamp = stamp_of(status);
#endif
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
        faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0 && !is_locked_folder(folder, *status);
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
            const int root = open("/", FOLDER_FLAGS);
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

mode_t current_umask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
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

#if DCLEMBED_LINUX_EXTRAS
// The names of the extended attributes that `list` fills in (a path's or a descriptor's), an
// empty list where the file system keeps none; nothing on failure.
template <typename List>
std::optional<std::vector<std::string>> attribute_names(List list)
{
    std::vector<char> buffer;
    for (;;) {
        const ssize_t needed = list(nullptr, 0);
        if (needed <= 0) {
            return needed == 0 || errno == ENOTSUP
                       ? std::optional<std::vector<std::string>>(std::in_place)
                       : std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(needed));
        const ssize_t got = list(buffer.data(), buffer.size());
        if (got >= 0) {
            buffer.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    std::vector<std::string> names;
    for (std::size_t start = 0; start < buffer.size();) {
        const std::string_view name(buffer.data() + start);
        names.emplace_back(name);
        start += name.size() + 1;
    }
    return names;
}

// The value of an extended attribute that `get` reads; nothing when it is not there.
template <typename Get>
std::optional<std::string> attribute_value(Get get, bool& failed)
{
    for (;;) {
        const ssize_t needed = get(nullptr, 0);
        if (needed < 0) {
            failed = errno != ENODATA;
            return std::nullopt;
        }
        std::string value(static_cast<std::size_t>(needed), '\0');
        const ssize_t got = get(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            failed = true;
            return std::nullopt;
        }
    }
}

// A path to the end of `target` through the folder that its examination held open, for the
// calls that take only a path.
std::string through_folder(const Examined& target)
{
    if (!target.folder || !target.folder->is_open()) {
        return target.name;
    }
    return "/proc/self/fd/" + std::to_string(descriptor_of(target.folder->get())) + '/' +
           target.name;
}

// Makes the extended attributes of the new file `file`, its access ACL among them
// (system.posix_acl_access), those of the old file: each one copied, each one that the folder
// gave the new file and the old file has not taken away. The old file is read through
// `old_file` where it is open (not -1), by its path `old` otherwise.
Status give_attributes_of(const std::string& old, int old_file, int file)
{
    const auto list_old = [&](char* list, std::size_t size) {
        return old_file >= 0 ? flistxattr(old_file, list, size)
                             : llistxattr(old.c_str(), list, size);
    };
    const auto get_old = [&](const std::string& name, void* value, std::size_t size) {
        return old_file >= 0 ? fgetxattr(old_file, name.c_str(), value, size)
                             : lgetxattr(old.c_str(), name.c_str(), value, size);
    };
    const auto old_names = attribute_names(list_old);
    const auto new_names =
        attribute_names([&](char* list, std::size_t size) { return flistxattr(file, list, size); });
    if (!old_names || !new_names) {
        return Status::refused;
    }
    for (const std::string& name : *old_names) {
        bool failed = false;
        const std::optional<std::string> value = attribute_value(
            [&](void* bytes, std::size_t size) { return get_old(name, bytes, size); }, failed);
        bool absent = false;
        const std::optional<std::string> given = attribute_value(
            [&](void* bytes, std::size_t size) {
                return fgetxattr(file, name.c_str(), bytes, size);
            },
            absent);
        if (failed || !value) {
            return Status::refused;
        }
        if (given != value && fsetxattr(file, name.c_str(), value->data(), value->size(), 0) != 0) {
            return Status::refused;
        }
    }
    for (const std::string& name : *new_names) {
        if (std::find(old_names->begin(), old_names->end(), name) == old_names->end() &&
            fremovexattr(file, name.c_str()) != 0) {
            return Status::refused;
        }
    }
    return Status::done;
}
#endif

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

bool fill_random(std::span<std::uint8_t> bytes)
{
#if DCLEMBED_LINUX_EXTRAS
    return getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) ==
           static_cast<ssize_t>(bytes.size());
#else
    const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return false;
    }
    const bool filled =
        read(source, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(source);
    return filled;
#endif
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

std::optional<Examined> examine(const std::string& path)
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
            const int opened = openat(folder, part.c_str(), FOLDER_FLAGS | O_NOFOLLOW);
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
            examine_folder(target, std::nullopt);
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
            describe(target, status, false);
            examine_folder(target, status.st_uid);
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
                const int opened = openat(folder, part.c_str(), FOLDER_FLAGS);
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
            describe(target, status, true);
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

std::optional<Examined> examine_for_reading(const std::string& path)
{
    return examine(path);
}

bool look_again(const std::string& /*path*/, const Examined& first, Handle& file)
{
#if DCLEMBED_LINUX_EXTRAS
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
        stamp_of(status) != *first.stamp ||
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
#else
    static_cast<void>(first);
    static_cast<void>(file);
    return false;
#endif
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
        return status_of(errno);
    }
    folder.handle = Handle(opened);
    return Status::done;
}

Status create_new_file(const Folder& folder, const std::string& name, Handle& file)
{
    const int opened =
        openat(descriptor_of_folder(folder), name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (opened < 0) {
        return status_of(errno);
    }
    file = Handle(opened);
    return Status::done;
}

Status give_metadata_of(const Examined& old, Handle::Native old_file, Handle::Native file)
{
#if !DCLEMBED_LINUX_EXTRAS
    // POSIX has no call that reads ACLs or extended attributes: whether the old file has any
    // cannot be told, so no new file takes its place, which could widen who may use it.
    static_cast<void>(old);
    static_cast<void>(old_file);
    static_cast<void>(file);
    return Status::refused;
#else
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
            give_attributes_of(through_folder(old), descriptor_of(old_file), descriptor);
        attributes != Status::done) {
        return attributes;
    }
    // Last, as an ACL sets the permission bits too; with one, the group bits are its mask.
    return fchmod(descriptor, status.mode & 07777U) == 0 ? Status::done : Status::refused;
#endif
}

Status give_default_metadata(Handle::Native file)
{
    return status_after(fchmod(descriptor_of(file), 0666U & ~current_umask()) == 0);
}

Status rename_new_file(const Folder& folder, Handle& file, const std::string& name,
                       const std::string& target_name)
{
    // Closed first: a write that the file system delays reports its failure here.
    if (!file.close()) {
        return status_of(errno) == Status::no_room ? Status::no_room : Status::failed;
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
        return status_of(errno);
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
#ifdef O_PATH
    if (flags != -1 && (flags & O_PATH) != 0) {
        return false;
    }
#endif
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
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
            return status_of(errno);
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
#if DCLEMBED_LINUX_EXTRAS
    int result = 0;
    do {
        result = fallocate(descriptor_of(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                           static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return Status::done;
    }
    return status_of(errno) == Status::no_room ? Status::no_room : Status::unsupported;
#else
    static_cast<void>(file);
    return Status::unsupported;
#endif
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
            return got == 0 ? Status::failed : status_of(errno);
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
            return written == 0 ? Status::failed : status_of(errno);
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

} // namespace dclembed::driver::host
