// Plain POSIX counterparts of the Linux calls beneath the POSIX host, built by the `portable`
// preset as a port to macOS or a BSD would start: folders opened for reading, no stamps (so
// that every second look is a whole examination), no allocation before a write, the random
// source as a file, and no reading of ACLs or extended attributes.
#include "driver/host_system.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dclembed::driver::host {

int posix::folder_open_flags()
{
    return O_RDONLY | O_DIRECTORY | O_CLOEXEC;
}

bool posix::is_path_only(int /*flags*/)
{
    return false;
}

std::optional<Stamp> posix::stamp_of(const struct stat& /*status*/)
{
    return std::nullopt;
}

std::optional<posix::FolderStatus> posix::folder_status(int folder)
{
    struct stat status {};
    if (fstatat(folder, ".", &status, 0) != 0) {
        return std::nullopt;
    }
    FolderStatus found{status.st_mode, status.st_uid, false, std::nullopt};
#if defined(UF_APPEND) && defined(SF_APPEND)
    // The BSDs tell a folder's flags with its status.
    found.locked = (status.st_flags & (UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND)) != 0;
#endif
    return found;
}

Status posix::allocate_room(int /*file*/, std::uint64_t /*offset*/, std::uint64_t /*size*/)
{
    return Status::unsupported;
}

Status posix::give_attributes_of(const Examined& /*old*/, int /*old_file*/, int /*file*/)
{
    return Status::refused;
}

bool copies_all_metadata()
{
    // POSIX has no call that reads ACLs or extended attributes.
    return false;
}

Status give_flags_of(const Examined& /*old*/, Handle::Native /*old_file*/, Handle::Native /*file*/)
{
    // A port reads and sets its system's file flags (chflags on the BSDs) here.
    return Status::done;
}

bool fill_random(std::span<std::uint8_t> bytes)
{
    const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        return false;
    }
    const bool filled =
        read(source, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(source);
    return filled;
}

} // namespace dclembed::driver::host
