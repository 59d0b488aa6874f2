// Windows only: the system's wide-character side. The system names files in UTF-16, which may
// hold a surrogate without its partner; the tool carries every such name in WTF-8, UTF-8 that
// gives an unpaired surrogate a three-byte form of its own, so that each name converts back to
// exactly the UTF-16 it came from. Paths of any length go to the system in the form given here.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace dclembed::common {

// `text`, in WTF-8, in UTF-16; nothing when it is not WTF-8.
std::optional<std::wstring> widened(std::string_view text);

// `text` in WTF-8, whatever UTF-16 it holds.
std::string narrowed(std::wstring_view text);

// `text`, in WTF-8, with each unpaired surrogate shown as `?`: the text in UTF-8, for people
// to read.
std::string displayable(std::string_view text);

// `path` as the wide-character calls take it: its full path in the form of long_path_form. A
// path already behind \\?\ or \\.\, and a name that Windows turns into a device (NUL, CON),
// stay as typed. Nothing for an empty path, or one that is not WTF-8.
std::optional<std::wstring> system_path(std::string_view path);

// The full path `full` as the wide-character calls take it at any length: as it is while it
// is within the classic limit of MAX_PATH, else behind the \\?\ prefix, which lifts the limit.
std::wstring long_path_form(std::wstring full);

// True when `path`, as system_path gives it, names a device rather than a file on a disk: it
// is behind \\.\ or \\?\ with no drive, UNC share or volume after the prefix (\\.\NUL,
// \\.\COM1, \\.\CONOUT$, \\.\pipe\name), or is a full path that the system turned into a
// device (NUL, CON).
bool is_device_path(std::wstring_view path);

// Opens `path` with `mode` as fopen does, at any length; opens nothing for a name kept for a
// device such as AUX or COM1 (see names_reserved_device), since a read could wait for ever.
std::FILE* open_file(const char* path, const char* mode);

// Writes `bytes` to the console that `descriptor` writes to, as UTF-16, each line feed as a
// carriage return and a line feed, as text mode has them: whether the write succeeded; nothing
// when the descriptor writes to no console, or `bytes` is not WTF-8.
std::optional<bool> write_to_console(int descriptor, std::string_view bytes);

} // namespace dclembed::common
