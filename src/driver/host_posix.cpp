#include "common/file.hpp"
#include "driver/host.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dclembed::driver::host {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int MOST_LINKS = 40;
// Attempts at a free name for a new file before giving up.
constexpr int MOST_ATTEMPTS = 100;
// The new file's name: this prefix, hidden from globs, and random letters and digits.
constexpr std::string_view NEW_FILE_PREFIX = ".dclembed-";
constexpr std::size_t NEW_FILE_RANDOM_LETTERS = 6;

// A descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    [[nodiscard]] int get() const { return descriptor_; }
    // Takes over `descriptor`, closing the one held.
    void reset(int descriptor)
    {
        close();
        descriptor_ = descriptor;
    }
    // Closes the descriptor; false when the close reports an error, such as a delayed write.
    bool close() { return descriptor_ < 0 || ::close(std::exchange(descriptor_, -1)) == 0; }

private:
    int descriptor_;
};

// The directory part of `path`, with its final slash; empty for a bare file name.
std::string_view directory_of(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

std::string_view name_of(std::string_view path)
{
    return path.substr(directory_of(path).size());
}

// The directory that holds `path`, as a path that can be opened.
std::string directory_holding(std::string_view path)
{
    const std::string_view directory = directory_of(path);
    return directory.empty() ? std::string(".") : std::string(directory);
}

// The descriptor that `path` names when it is one of the names the system gives the process's
// open descriptors: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N.
std::optional<int> descriptor_named(std::string_view path)
{
    constexpr std::string_view standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
        if (path == standard[descriptor]) {
            return descriptor;
        }
    }
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        if (!path.starts_with(folder)) {
            continue;
        }
        const std::string_view number = path.substr(folder.size());
        int descriptor = -1;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), descriptor);
        if (error == std::errc{} && end == number.data() + number.size() && !number.empty() &&
            number.front() != '-') {
            return descriptor;
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_link(const std::string& path)
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Follows the chain of symbolic links from `path` to the file that writing to it writes,
// which need not exist yet, stopping early at a name of an open descriptor. Nothing when the
// chain loops or cannot be read.
std::optional<OutputTarget> follow_links(const std::string& path)
{
    OutputTarget target;
    target.path = path;
    for (int links = 0; links <= MOST_LINKS; ++links) {
        if (const std::optional<int> descriptor = descriptor_named(target.path)) {
            target.way = OutputTarget::Way::descriptor;
            target.descriptor = *descriptor;
            return target;
        }
        struct stat status {};
        if (lstat(target.path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return target;
        }
        std::optional<std::string> link = read_link(target.path);
        if (!link) {
            return std::nullopt;
        }
        // A relative link is read from the directory that holds it.
        target.path =
            link->starts_with('/') ? *link : std::string(directory_of(target.path)) + *link;
    }
    return std::nullopt;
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

bool is_writable(const std::string& path)
{
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// True when the directory `directory` refuses new names whatever its permission bits say:
// it is immutable, or append-only, so that a new file could be neither renamed nor removed.
bool is_locked_directory(const std::string& directory)
{
    const Descriptor opened(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    return opened.get() >= 0 && ioctl(opened.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool is_member_of(gid_t group)
{
    if (group == getegid()) {
        return true;
    }
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) {
            return true;
        }
    }
    return false;
}

// True when a new file made by this process can be given the owner and group of `file`.
bool can_take_owner_of(const struct stat& file)
{
    return geteuid() == 0 || (file.st_uid == geteuid() && is_member_of(file.st_gid));
}

// True when this process may rename a file over `file` in `directory`: a sticky directory
// lets only the owners of the file or the directory do that.
bool may_rename_over(const struct stat& directory, const struct stat& file)
{
    return (directory.st_mode & S_ISVTX) == 0 || geteuid() == 0 || file.st_uid == geteuid() ||
           directory.st_uid == geteuid();
}

// True when a new file can be made in `directory` and renamed over `file` (when there is one)
// keeping its owner and group.
bool can_replace(const std::string& directory, const struct stat* file)
{
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
        is_locked_directory(directory)) {
        return false;
    }
    return file == nullptr || (may_rename_over(status, *file) && can_take_owner_of(*file));
}

mode_t current_umask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool write_all_at(int descriptor, std::string_view bytes, off_t offset)
{
    while (!bytes.empty()) {
        const ssize_t written = pwrite(descriptor, bytes.data(), bytes.size(), offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

// Whether `size` bytes could go to a file from `offset` under the file size limit, which would
// otherwise stop the write midway.
bool within_file_size_limit(off_t offset, std::size_t size)
{
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<rlim_t>(offset) + size <= limit.rlim_cur;
}

enum class Reservation {
    made,        // the blocks are there: a write into them cannot run out of room
    no_room,     // the disk, the quota or the file size limit has no room for the bytes
    unsupported, // the file system cannot tell before the write
};

// Reserves the blocks for `size` bytes from `offset` in the regular file open on `descriptor`,
// leaving its size and bytes as they are.
Reservation reserve_room(int descriptor, off_t offset, std::size_t size)
{
    if (!within_file_size_limit(offset, size)) {
        return Reservation::no_room;
    }
    if (size == 0) {
        return Reservation::made;
    }
    int result = 0;
    do {
        result = fallocate(descriptor, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return Reservation::made;
    }
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? Reservation::no_room
                                                                : Reservation::unsupported;
}

// The new file of this run, while it exists: a signal that ends the run removes it first.
// Signal handlers can reach only state such as this; it is changed with those signals blocked.
std::atomic<int> pending_directory{-1};
std::atomic<const char*> pending_name{nullptr};

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_new_file_and_end(int signal_number)
{
    const char* name = pending_name.load();
    if (name != nullptr) {
        unlinkat(pending_directory.load(), name, 0);
    }
    // The handler was reset to the default action on entry: raised again, the signal ends the
    // process as it would have, once this handler returns.
    raise(signal_number);
}

// Blocks the ending signals for as long as it lives.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal_number : ENDING_SIGNALS) {
            sigaddset(&set, signal_number);
        }
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;
    ~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

// A new file in a directory, open for writing, removed when it goes unless it was renamed into
// place; a signal that ends the run removes it too.
class NewFile {
public:
    // Makes the file in the directory open on `directory`; check is_open().
    explicit NewFile(int directory) : directory_(directory)
    {
        for (int attempt = 0; attempt < MOST_ATTEMPTS; ++attempt) {
            name_ = random_name(attempt);
            const EndingSignalsBlocked blocked;
            const int descriptor =
                openat(directory_, name_.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
            if (descriptor >= 0) {
                descriptor_.reset(descriptor);
                pending_directory.store(directory_);
                pending_name.store(name_.c_str());
                return;
            }
            if (errno != EEXIST) {
                return;
            }
        }
        errno = EEXIST;
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (!renamed_) {
            remove();
        }
    }

    [[nodiscard]] bool is_open() const { return descriptor_.get() >= 0; }
    [[nodiscard]] int descriptor() const { return descriptor_.get(); }
    bool close() { return descriptor_.close(); }

    // Renames the file over `name` in its directory. False when that fails (errno tells why);
    // the file is then removed.
    bool rename_over(const std::string& name)
    {
        const EndingSignalsBlocked blocked;
        if (renameat(directory_, name_.c_str(), directory_, name.c_str()) != 0) {
            return false;
        }
        renamed_ = true;
        forget();
        return true;
    }

private:
    // A name of its own for the new file; `attempt` counts the names already taken.
    static std::string random_name(int attempt)
    {
        constexpr std::string_view letters =
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        unsigned char random[NEW_FILE_RANDOM_LETTERS] = {};
        if (getrandom(random, sizeof random, GRND_NONBLOCK) !=
            static_cast<ssize_t>(sizeof random)) {
            // Without the system's random source, the time, where this process's stack lies
            // and the attempt tell the names apart.
            auto value = static_cast<unsigned long>(time(nullptr)) ^
                         reinterpret_cast<std::uintptr_t>(&random) ^
                         static_cast<unsigned long>(attempt) << 48U;
            for (unsigned char& byte : random) {
                value = value * 6364136223846793005UL + 1442695040888963407UL;
                byte = static_cast<unsigned char>(value >> 33U);
            }
        }
        std::string name(NEW_FILE_PREFIX);
        for (const unsigned char byte : random) {
            name += letters[byte % letters.size()];
        }
        return name;
    }

    void remove()
    {
        const int saved = errno;
        const EndingSignalsBlocked blocked;
        if (pending_name.load() == name_.c_str()) {
            descriptor_.close();
            unlinkat(directory_, name_.c_str(), 0);
            forget();
        }
        errno = saved;
    }

    static void forget()
    {
        pending_name.store(nullptr);
        pending_directory.store(-1);
    }

    int directory_;
    std::string name_;
    Descriptor descriptor_;
    bool renamed_ = false;
};

// Gives the new file the owner, group and permission bits of `old`, or, for none, the
// permission bits a new file gets by default.
bool copy_owner_and_mode(int descriptor, const struct stat* old)
{
    if (old == nullptr) {
        return fchmod(descriptor, 0666U & ~current_umask()) == 0;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    // Owner and group first: changing them clears the set-user-ID and set-group-ID bits.
    if ((status.st_uid != old->st_uid || status.st_gid != old->st_gid) &&
        fchown(descriptor, old->st_uid, old->st_gid) != 0) {
        return false;
    }
    return fchmod(descriptor, old->st_mode & 07777U) == 0;
}

Replaced replaced_after(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return Replaced::refused;
    case ENOSPC:
    case EDQUOT:
        return Replaced::no_room;
    default:
        return Replaced::failed;
    }
}

} // namespace

void prepare_process()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free descriptor, which is this one.
            if (open("/dev/null", O_RDWR) != descriptor) {
                std::abort();
            }
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
    for (const int signal_number : ENDING_SIGNALS) {
        struct sigaction action {};
        // A signal that the parent ignores stays ignored, as for nohup.
        if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            continue;
        }
        action = {};
        action.sa_handler = remove_new_file_and_end;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

std::optional<unsigned> random_number()
{
    unsigned number = 0;
    if (getrandom(&number, sizeof number, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof number)) {
        return std::nullopt;
    }
    return number;
}

PathKind kind_of(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return PathKind::missing;
    }
    if (S_ISREG(status.st_mode)) {
        return PathKind::regular;
    }
    return S_ISDIR(status.st_mode) ? PathKind::directory : PathKind::other;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<OutputTarget> examine_output(const std::string& path)
{
    std::optional<OutputTarget> target = follow_links(path);
    if (!target) {
        return std::nullopt;
    }
    if (target->way == OutputTarget::Way::descriptor) {
        return is_open_for_writing(target->descriptor) ? target : std::nullopt;
    }
    const std::string_view name = name_of(target->path);
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    const std::string directory = directory_holding(target->path);
    struct stat status {};
    if (stat(target->path.c_str(), &status) != 0) {
        if (errno != ENOENT || !can_replace(directory, nullptr)) {
            return std::nullopt;
        }
        target->way = OutputTarget::Way::replace;
        return target;
    }
    // A socket cannot be opened at all, only connected to.
    if (S_ISDIR(status.st_mode) || S_ISSOCK(status.st_mode) || !is_writable(target->path)) {
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        // Renaming over a device or FIFO would destroy it (as root even /dev/null).
        target->way = OutputTarget::Way::device;
        return target;
    }
    target->exists = true;
    target->way =
        can_replace(directory, &status) ? OutputTarget::Way::replace : OutputTarget::Way::in_place;
    return target;
}

Replaced replace_file(const OutputTarget& target, std::string_view bytes)
{
    const Descriptor directory(
        open(directory_holding(target.path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        return Replaced::failed;
    }
    struct stat old {};
    const bool has_old = target.exists && stat(target.path.c_str(), &old) == 0;

    NewFile file(directory.get());
    if (!file.is_open()) {
        return replaced_after(errno);
    }
    if (!common::write_all(file.descriptor(), bytes)) {
        return replaced_after(errno) == Replaced::no_room ? Replaced::no_room : Replaced::failed;
    }
    if (!copy_owner_and_mode(file.descriptor(), has_old ? &old : nullptr)) {
        return Replaced::failed;
    }
    if (!file.close()) {
        return replaced_after(errno) == Replaced::no_room ? Replaced::no_room : Replaced::failed;
    }
    if (!file.rename_over(std::string(name_of(target.path)))) {
        return errno == EACCES || errno == EPERM ? Replaced::refused : Replaced::failed;
    }
    return Replaced::done;
}

bool overwrite_in_place(const std::string& path, std::string_view bytes, bool reservation_required)
{
    Descriptor file(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    int locked = 0;
    do {
        locked = flock(file.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return false;
    }
    const Reservation reservation = reserve_room(file.get(), 0, bytes.size());
    if (reservation == Reservation::no_room ||
        (reservation == Reservation::unsupported && reservation_required)) {
        return false;
    }
    // No signal of the tool's own ends the run between the first byte and the last.
    const EndingSignalsBlocked blocked;
    return write_all_at(file.get(), bytes, 0) &&
           ftruncate(file.get(), static_cast<off_t>(bytes.size())) == 0 && file.close();
}

bool write_to_descriptor(int descriptor, std::string_view bytes)
{
    // A regular file behind the descriptor gets its room reserved first, where it can be.
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        const int flags = fcntl(descriptor, F_GETFL);
        const off_t offset = flags != -1 && (flags & O_APPEND) != 0
                                 ? status.st_size
                                 : lseek(descriptor, 0, SEEK_CUR);
        if (offset >= 0 && reserve_room(descriptor, offset, bytes.size()) == Reservation::no_room) {
            return false;
        }
    }
    return common::write_all(descriptor, bytes);
}

std::optional<bool> write_to_device(const std::string& path, std::string_view bytes)
{
    Descriptor device(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (device.get() < 0) {
        return std::nullopt;
    }
    return common::write_all(device.get(), bytes) && device.close();
}

} // namespace dclembed::driver::host
