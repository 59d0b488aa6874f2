// The calls beneath host_posix.cpp that not every POSIX system has: Linux's own in
// host_linux.cpp, and plain POSIX counterparts in host_portable.cpp (the `portable` preset),
// where a port to another system starts. The build links in one of the two.
#pragma once

#include "driver/host.hpp"

#include <cstdint>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace dclembed::driver::host::posix {

// The class of the error `error` (an errno value), in host_posix.cpp.
Status status_of(int error);

// The flags with which the walk opens a folder: for its names only where the system can, so
// that a folder that may be searched but not read is walked through.
int folder_open_flags();

// True when the open flags `flags` (F_GETFL) are those of a descriptor that opens nothing for
// reading or writing, only names a file (Linux's O_PATH).
bool is_path_only(int flags);

// The stamp of a file whose status is `status`; nothing where the status keeps no time of its
// last change that a second look could compare.
std::optional<Stamp> stamp_of(const struct stat& status);

// What the examination needs of a folder.
struct FolderStatus {
    mode_t mode = 0;
    uid_t owner = 0;
    // Immutable or append-only, so that a new file there could be neither renamed nor removed.
    bool locked = false;
    std::optional<Stamp> stamp;
};

// The status of the open folder `folder` (AT_FDCWD: the current folder).
std::optional<FolderStatus> folder_status(int folder);

// Allocates the room for `size` bytes (not 0) from `offset` in the regular file `file`, leaving
// its size as it is. Status::no_room when there is none; Status::unsupported where the file
// system cannot tell before the write.
Status allocate_room(int file, std::uint64_t offset, std::uint64_t size);

// Gives the new file `file` the extended attributes of the existing file at the end of `old`,
// its access ACL among them, and takes away those that the folder gave it and `old` has not.
// `old` is read through `old_file` where it is open (not -1). Status::refused when any of them
// cannot be read, given or taken away.
Status give_attributes_of(const Examined& old, int old_file, int file);

} // namespace dclembed::driver::host::posix
