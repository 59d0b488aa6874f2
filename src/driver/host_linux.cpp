// Linux: its own calls beneath the POSIX host. Folders opened only for their names (O_PATH),
// the status with the attributes that lock a folder (statx, or the inode flags), stamps to the
// nanosecond, allocated room (fallocate), extended attributes and ACLs, the random source
// without a file (getrandom).
#include "driver/host_system.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace dclembed::driver::host {
namespace {

// True when the open folder `folder` is immutable or append-only, by its inode flags.
bool has_locking_flags(int folder)
{
    const int opened = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) {
        return false;
    }
    int flags = 0;
    const bool locked = ioctl(opened, FS_IOC_GETFLAGS, &flags) == 0 &&
                        (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    close(opened);
    return locked;
}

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
    return "/proc/self/fd/" + std::to_string(target.folder->get()) + '/' + target.name;
}

// The inode flags that a file's owner may set with chattr and that say how its bytes are kept:
// no-dump (d), no-atime (A), synchronous (S), compressed (c), not compressed (m) and
// no-copy-on-write (C).
constexpr int KEPT_INODE_FLAGS =
    FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL;

// True when `error`, from an inode flag ioctl, says that the file system keeps no such flags.
bool keeps_no_flags(int error)
{
    return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

// A file's inode flags, all of them, and its project ID, zero where its file system keeps
// none.
struct InodeFlags {
    int flags = 0;
    std::optional<fsxattr> extended; // where the file system has them, the project ID among them

    [[nodiscard]] std::uint32_t project() const { return extended ? extended->fsx_projid : 0; }
    [[nodiscard]] bool keeps_as(const InodeFlags& other) const
    {
        return (flags & KEPT_INODE_FLAGS) == (other.flags & KEPT_INODE_FLAGS) &&
               project() == other.project();
    }
};

// The inode flags of `file`; nothing when they cannot be read.
std::optional<InodeFlags> inode_flags_of(int file)
{
    InodeFlags found;
    if (ioctl(file, FS_IOC_GETFLAGS, &found.flags) != 0) {
        if (!keeps_no_flags(errno)) {
            return std::nullopt;
        }
        found.flags = 0;
    }
    fsxattr extended{};
    if (ioctl(file, FS_IOC_FSGETXATTR, &extended) == 0) {
        found.extended = extended;
    } else if (!keeps_no_flags(errno)) {
        return std::nullopt;
    }
    return found;
}

// Gives `file` the kept inode flags and the project ID of `wanted`, and reads them back: a file
// system may take a flag without keeping it.
Status give_inode_flags(int file, const InodeFlags& wanted)
{
    std::optional<InodeFlags> given = inode_flags_of(file);
    if (!given) {
        return Status::refused;
    }
    if (given->keeps_as(wanted)) {
        return Status::done;
    }
    int flags = (given->flags & ~KEPT_INODE_FLAGS) | (wanted.flags & KEPT_INODE_FLAGS);
    if (flags != given->flags && ioctl(file, FS_IOC_SETFLAGS, &flags) != 0) {
        return Status::refused;
    }
    if (given->project() != wanted.project()) {
        if (!given->extended) {
            return Status::refused;
        }
        given->extended->fsx_projid = wanted.project();
        if (ioctl(file, FS_IOC_FSSETXATTR, &*given->extended) != 0) {
            return Status::refused;
        }
    }
    const std::optional<InodeFlags> kept = inode_flags_of(file);
    return kept && kept->keeps_as(wanted) ? Status::done : Status::refused;
}

} // namespace

// Each attribute of the old file copied, the access ACL (system.posix_acl_access) among them,
// and each one that the folder gave the new file and the old file has not taken away.
Status posix::give_attributes_of(const Examined& target, int old_file, int file)
{
    const std::string old = through_folder(target);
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

int posix::folder_open_flags()
{
    return O_PATH | O_DIRECTORY | O_CLOEXEC;
}

bool posix::is_path_only(int flags)
{
    return (flags & O_PATH) != 0;
}

std::optional<Stamp> posix::stamp_of(const struct stat& status)
{
    return Stamp{
        {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
        status.st_mode,
        status.st_uid,
        status.st_gid,
        status.st_ctim.tv_sec,
        status.st_ctim.tv_nsec};
}

std::optional<posix::FolderStatus> posix::folder_status(int folder)
{
    // One call where the file system tells the folder's attributes with its status.
    struct statx extended {};
    constexpr unsigned stamped = STATX_INO | STATX_GID | STATX_CTIME;
    if (statx(folder, ".", 0, STATX_TYPE | STATX_MODE | STATX_UID | stamped, &extended) == 0) {
        FolderStatus found{extended.stx_mode, extended.stx_uid, false, std::nullopt};
        constexpr std::uint64_t locking = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
        found.locked = (extended.stx_attributes_mask & locking) == locking
                           ? (extended.stx_attributes & locking) != 0
                           : has_locking_flags(folder);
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
    // A kernel older than statx.
    struct stat status {};
    if (fstatat(folder, ".", &status, 0) != 0) {
        return std::nullopt;
    }
    return FolderStatus{status.st_mode, status.st_uid, has_locking_flags(folder), stamp_of(status)};
}

Status posix::allocate_room(int file, std::uint64_t offset, std::uint64_t size)
{
    int result = 0;
    do {
        result = fallocate(file, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                           static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return Status::done;
    }
    return status_of(errno) == Status::no_room ? Status::no_room : Status::unsupported;
}

bool copies_all_metadata()
{
    return true;
}

Status give_flags_of(const Examined& old, Handle::Native old_file, Handle::Native file)
{
    // An ioctl needs a descriptor that reads or writes; opened for reading only, the old file
    // shows a watcher no write.
    Handle opened;
    if (old_file == Handle::NONE && open_for_reading(old, opened) != Status::done) {
        return Status::refused;
    }
    const Handle::Native old_open = old_file == Handle::NONE ? opened.get() : old_file;
    const std::optional<InodeFlags> wanted = inode_flags_of(static_cast<int>(old_open));
    return wanted ? give_inode_flags(static_cast<int>(file), *wanted) : Status::refused;
}

bool fill_random(std::span<std::uint8_t> bytes)
{
    return getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) ==
           static_cast<ssize_t>(bytes.size());
}

} // namespace dclembed::driver::host
