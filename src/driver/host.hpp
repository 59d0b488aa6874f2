// What the tool needs of the operating system beyond the C library, as primitives: the process
// and its signals, what a path leads to, and the calls that put a finished source in place. One
// implementation per system (host_posix.cpp, host_windows.cpp); every decision about which way
// the source takes, each fallback and each message lives above, in output_file.cpp.
#pragma once

#include "common/file.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dclembed::driver::host {

// ---- The process

// Readies the process before anything else: opens the null device on each standard descriptor
// that is closed, so that no file the tool opens takes its place, remembering which were; has a
// broken pipe or a file size limit come back as a write error rather than end the process.
void prepare_process();

// True when the standard descriptor `descriptor` was closed when the process started, so that
// it holds only the null device that prepare_process put there.
bool was_closed_at_start(int descriptor);

// A number from the operating system's random source; nothing where it has none.
std::optional<unsigned> random_number();

// Fills `bytes` from the operating system's random source; false where it has none.
bool fill_random(std::span<std::uint8_t> bytes);

// Holds off every signal or event that would end the process (not those that cannot be held,
// such as SIGKILL), from hold to release: one that comes meanwhile takes effect on release, as
// it would have. Not nested.
void hold_ending_signals();
void release_ending_signals();

// ---- Open files

// An open file, folder or device: a descriptor, or a Windows handle. Closed when it goes.
class Handle {
public:
    using Native = std::intptr_t;
    static constexpr Native NONE = -1;

    Handle() = default;
    explicit Handle(Native native) : native_(native) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : native_(std::exchange(other.native_, NONE)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        Handle moved(std::move(other));
        std::swap(native_, moved.native_);
        return *this;
    }
    ~Handle() { close(); }

    [[nodiscard]] bool is_open() const { return native_ != NONE; }
    [[nodiscard]] Native get() const { return native_; }
    // Closes it; false when the close reports an error, such as a delayed write.
    bool close();

private:
    Native native_ = NONE;
};

// How a primitive ended, in the classes the output policy tells apart.
enum class Status {
    done,
    exists,      // the name is taken
    refused,     // permission, a read-only or locked folder or file, an attribute not copied
    no_room,     // no space, inode or quota; a file size limit
    busy,        // in use: a mount point, another program's handle, map or lock
    unsupported, // the file system cannot do it
    failed,      // anything else
};

// ---- What a path leads to

enum class Kind {
    missing, // nothing there yet
    regular, // a regular file
    folder,  // a folder
    device,  // a character or block device, a FIFO, a console
    socket,  // a socket, which cannot be opened
};

// What tells one file from another: the device and inode, or the volume and file index.
struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// What tells, on a second look, that a file or folder is as it was: its identity, permission
// bits, owner and group, and the time of its last change, which every change of them, of an
// ACL or of an attribute moves.
struct Stamp {
    Identity identity;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Who owns a link met on a path, or the file at its end, and the folder that holds it: what
// the rules for shared folders decide on.
struct Ownership {
    std::uint32_t owner = 0;
    std::uint32_t folder_owner = 0;
    // The folder is shared as /tmp is: anyone may make names there (world-writable), and only
    // a name's owner or the folder's may remove it (sticky).
    bool folder_shared = false;
};

// The facts about a path that the policy decides on. Examining changes nothing.
struct Examined {
    Kind kind = Kind::missing;
    // The end of the path's chain of symbolic links: the file that writing there writes, or
    // where it would be made. For a name that only the system can resolve, the name as given.
    std::string path;
    // Where the system resolves paths through open folders (POSIX): the folder that holds the
    // end, open as the walk along the path reached it, and the end's name in it. Every later
    // look, open, new file and rename goes through it, never through the path again. Empty
    // for the process's current folder.
    std::shared_ptr<const Handle> folder;
    std::string name;
    // The process's own open descriptor that the path names (/dev/stdout, /dev/fd/1, ...).
    std::optional<int> descriptor;
    // A name that only the system resolves, such as another process's /proc/PID/fd/N: the
    // file it leads to may have no path; it is opened through the name, never replaced.
    bool system_named = false;
    Identity identity;      // for an existing file
    std::uint64_t size = 0; // for a regular file
    bool writable = false;  // an existing file that this process may open for writing
    // A new file can be made in the folder that holds `path`, renamed there and removed.
    bool folder_takes_new_files = false;
    bool fifo = false; // a device that is a FIFO
    // The user whose rights this process has on files, and the owners met on the way: of each
    // symbolic link followed, in order, and of an existing file at the end, with their folders.
    std::uint32_t follower = 0;
    std::vector<Ownership> links;
    std::optional<Ownership> end;
    std::optional<Stamp> stamp;        // of the existing file at `path`, where told
    std::optional<Stamp> folder_stamp; // of the folder that holds `path`, where told
};

// Examines `path`, following its symbolic links, each one as it is met. Nothing when the chain
// loops or cannot be read, or when a path with no file name at its end ("dir/", ".", "..")
// leads to no folder.
std::optional<Examined> examine(const std::string& path);

// Examines the path of a file to read as examine does, where the system resolves paths through
// open folders (POSIX), but for whether it or its folder may be written, which reading needs
// not. Nothing where the system resolves paths through handles (Windows): open_stream then
// opens the path itself, and examining it could open a device.
std::optional<Examined> examine_for_reading(const std::string& path);

// Looks again, without following a link, at the regular file that `first` found at the end of
// `path` when no link led there: true when `path` still names that very file in that very
// folder, neither of them changed since, and then `file` holds it open for reading. False
// whenever that cannot be told so cheaply (a link was followed, another kind of file, a system
// that keeps no stamps): the path must then be examined anew.
bool look_again(const std::string& path, const Examined& first, Handle& file);

// True when the paths `a` and `b` both name one existing file, by any path or link.
bool same_file(const std::string& a, const std::string& b);

// The kind, identity and size of what `file` has open, as fstat tells them.
struct Stat {
    Kind kind = Kind::missing;
    Identity identity;
    std::uint64_t size = 0;
};
std::optional<Stat> stat(Handle::Native file);

// ---- The new file beside the output

// The folder that holds a path, ready for names to be made, renamed and removed in it.
struct Folder {
    Handle handle;    // where the system works on names through an open folder
    std::string path; // the folder as a path, with its final separator; empty for the current one
};

// Opens the folder that holds the end of `target`, the one its examination reached.
Status open_folder_of(const Examined& target, Folder& folder);

// Who may open a new file from its creation on.
enum class Access {
    owner,  // its owner alone: it is to take an existing file's metadata before its rename
    folder, // what any new file gets there: on POSIX, what open(O_CREAT, 0666) gives (the
            // folder's default ACL, or the umask)
};

// Makes the file `name` in `folder`, open for writing, with `access`; never follows a link and
// never opens an existing file (Status::exists).
Status create_new_file(const Folder& folder, const std::string& name, Access access, Handle& file);

// True when give_metadata_of can read and give all that a file has beyond its bytes, its ACLs
// and extended attributes among them: where it cannot, a new file in the old one's place could
// let in someone whom the old one kept out.
bool copies_all_metadata();

// Gives the new, still empty file `file` the flags of the existing file `old` that say how its
// bytes are kept, which some systems take only before the first byte: on Linux the inode flags
// that an owner may set (no-dump, no-atime, synchronous, compression, no-copy-on-write) and
// the project ID. `old_file` holds `old` open for reading, or is Handle::NONE. Status::refused
// when one cannot be read or given; done where the system keeps none.
Status give_flags_of(const Examined& old, Handle::Native old_file, Handle::Native file);

// Gives the new file `file` what the existing file `old` has beyond its bytes: owner, group,
// permission bits, access ACL and extended attributes (on Windows, its kept attributes), and
// takes away what the folder gave the new file that `old` has not. `old_file` holds `old` open
// for reading, as look_again left it, or is Handle::NONE. Status::refused when any of them
// cannot be given or taken away.
Status give_metadata_of(const Examined& old, Handle::Native old_file, Handle::Native file);

// Renames the new file `name` (open on `file`) over `target_name` in `folder`, closing `file`
// first or after as the system needs (a delayed write error reported by the close fails it).
// On failure the file is still there under `name`, for remove_new_file.
Status rename_new_file(const Folder& folder, Handle& file, const std::string& name,
                       const std::string& target_name);

// Removes the new file `name` in `folder`, closing `file` first when it is still open. Called
// as a run unwinds, memory having run out perhaps: it allocates nothing where it can help it.
Status remove_new_file(const Folder& folder, Handle& file, const std::string& name);

// ---- Writing

// Opens the existing regular file that `target` names for reading and writing, without
// following a link at its end (a name the system resolves is followed), without waiting on a
// FIFO and without making it a controlling terminal.
Status open_for_update(const Examined& target, Handle& file);

// Opens the existing regular file that `target` names for reading only, as open_for_update
// does otherwise: a watcher of the file sees no write.
Status open_for_reading(const Examined& target, Handle& file);

// Opens the file that `target` leads to, examined from `path`, for reading as a stream, as
// the DCL file is read (a FIFO waits for its writer); an empty stream, with errno set, when it
// cannot be opened. Where the system resolves names itself (a descriptor's name, Windows),
// through `path`.
common::File open_stream(const char* path, const std::optional<Examined>& target);

// Opens the device or FIFO that `target` names for writing (a FIFO waits for its reader).
Status open_device(const Examined& target, Handle& file);

// The native handle of the process's open descriptor `descriptor`, which stays the process's.
Handle::Native native_of_descriptor(int descriptor);

// True when the process's descriptor `descriptor` is open for writing.
bool is_open_for_writing(int descriptor);

// Takes an exclusive lock on the whole of `file`, waiting at most `most` while another holds
// one: Status::busy when the wait ran out.
Status lock(Handle::Native file, std::chrono::milliseconds most);

// Allocates the room for `size` bytes from `offset` in the regular file `file`, leaving its
// size and bytes as they are, or says that the file size limit leaves no room for them.
// Status::unsupported where the file system cannot tell before the write.
Status allocate(Handle::Native file, std::uint64_t offset, std::uint64_t size);

// Reads all of `bytes` from `file` at `offset`; Status::failed when the file ends first.
Status read_at(Handle::Native file, std::uint64_t offset, std::span<char> bytes);

// Writes all of `bytes` to `file` at `offset`.
Status write_at(Handle::Native file, std::uint64_t offset, std::string_view bytes);

// Writes all of `bytes` to `file` at its own offset (or its end, when it appends).
Status write_all(Handle::Native file, std::string_view bytes);

// The offset at which a write to `file` lands: its own, or its size where it appends.
std::optional<std::uint64_t> write_offset(Handle::Native file);

// Truncates (or extends) the regular file `file` to `length` bytes.
Status truncate(Handle::Native file, std::uint64_t length);

// Makes what was written to `file` reach the file system, and takes while `file` stays open
// the errors that it reports late: a delayed write, or a flush that fails on closing (FUSE,
// NFS), which a duplicate's close brings out on POSIX.
Status sync(Handle::Native file);

} // namespace dclembed::driver::host
