// What the tool needs of the operating system beyond the C library: the standard descriptors,
// what a path names, and making, replacing and removing files. One implementation per system.
#pragma once

#include "common/file.hpp"

#include <optional>
#include <string>

namespace dclembed::driver::host {

// Opens the null device on each standard descriptor (input, output, error) that is closed, so
// that no file the tool opens takes its place and no message can land in it.
void open_missing_standard_descriptors();

// What a path names, after following its symbolic links.
enum class PathKind {
    missing,   // nothing, or nothing that can be reached
    regular,   // a regular file
    directory, // a directory
    other,     // a device, a FIFO, a socket: written in place, never replaced
};
PathKind kind_of(const std::string& path);

// True when the paths `a` and `b` both name one existing file, by any path or link: the same
// device and inode, or the same volume and file index.
bool same_file(const std::string& a, const std::string& b);

// The file that writing to `path` writes: the end of its chain of symbolic links, which need
// not exist yet, or `path` itself. Nothing when the chain loops or cannot be read.
std::optional<std::string> final_target(const std::string& path);

// True when this process may write to the existing file `path`.
bool is_writable(const std::string& path);

// A new, empty file opened for writing in binary mode, with a name of its own in the directory
// that holds `target`; `path` receives its name. An empty File when none can be made there.
common::File create_file_beside(const std::string& target, std::string& path);

// The permission bits of the existing file `path`; nothing when they cannot be read.
std::optional<unsigned> permissions_of(const std::string& path);

// Gives the open file `stream` the permission bits `permissions`, or, for nothing, those a new
// file gets by default (0666 less the umask). Returns false when that fails.
bool set_permissions(std::FILE* stream, std::optional<unsigned> permissions);

// Puts the file `from` in the place of `to` in one step, replacing `to` when it exists.
// Returns false when that fails; both files are then as they were.
bool replace_file(const std::string& from, const std::string& to);

// Removes the file `path`, quietly.
void remove_file(const std::string& path);

} // namespace dclembed::driver::host
