// What the tool needs of the operating system beyond the C library: the process's standard
// descriptors and signals, what a path names, and the ways of putting a finished source in
// place. One implementation per system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dclembed::driver::host {

// Readies the process before anything else: opens the null device on each standard descriptor
// that is closed, so that no file the tool opens takes its place; has a broken pipe or a file
// size limit come back as a write error rather than end the process; and has an interrupt,
// hang-up, quit or termination remove a new file of the tool's before it ends the process.
void prepare_process();

// A number from the operating system's random source; nothing where it has none.
std::optional<unsigned> random_number();

// What a path names, after following its symbolic links.
enum class PathKind {
    missing,   // nothing, or nothing that can be reached
    regular,   // a regular file
    directory, // a directory
    other,     // a device, a FIFO, a socket
};
PathKind kind_of(const std::string& path);

// True when the paths `a` and `b` both name one existing file, by any path or link: the same
// device and inode, or the same volume and file index.
bool same_file(const std::string& a, const std::string& b);

// Where an output path leads, and how the finished source gets there.
struct OutputTarget {
    enum class Way {
        replace,    // a regular file or none yet: a new file beside it, renamed over it
        in_place,   // an existing regular file that cannot be replaced but may be written
        descriptor, // a name of one of the process's open descriptors: written through it
        device,     // a device or FIFO: opened and written, never replaced
    };
    Way way = Way::replace;
    std::string path;    // the end of the path's chain of symbolic links
    int descriptor = -1; // the descriptor, for Way::descriptor
    bool exists = false; // for Way::replace: a file is there to be replaced
};

// Examines the output path `path` without changing anything: nothing when the output can be
// neither replaced nor written (a missing or unwritable directory, a directory or socket, a
// file without write permission, a descriptor that is not open for writing).
std::optional<OutputTarget> examine_output(const std::string& path);

// How an attempt to replace the output ended. Whatever the outcome, no new file is left.
enum class Replaced {
    done,    // the output now holds the source
    refused, // the directory refused the new file, or refused the rename over the output
    no_room, // no space, inode or quota was left for the new file
    failed,  // any other failure
};

// Writes `bytes` to a new file beside `target.path` and renames it over `target.path`; the new
// file gets the permission bits, owner and group of the file it replaces, or 0666 less the
// umask when there is none.
Replaced replace_file(const OutputTarget& target, std::string_view bytes);

// Writes `bytes` over the existing regular file `path`, under an exclusive lock so that runs
// at once take turns: reserves the room for them first, writes them from the start and cuts
// the file to their length. Where the file system cannot reserve room, goes on without unless
// `reservation_required`. False on failure; the file is unchanged when the failure comes
// before the write, as a full disk or a file size limit does.
bool overwrite_in_place(const std::string& path, std::string_view bytes, bool reservation_required);

// Writes `bytes` through the open descriptor `descriptor`, at its offset (or at its end, when
// it appends). False on failure.
bool write_to_descriptor(int descriptor, std::string_view bytes);

// Opens the device or FIFO `path` for writing and writes `bytes` to it; nothing when it cannot
// be opened, false when the write fails.
std::optional<bool> write_to_device(const std::string& path, std::string_view bytes);

} // namespace dclembed::driver::host
