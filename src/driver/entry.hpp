// The start of a run, which the system's entry point calls: main on POSIX systems
// (entry_posix.cpp), wmain on Windows (entry_windows.cpp).
#pragma once

#include <span>

namespace dclembed::driver {

// Readies the process and runs the tool with `arguments` (element 0 included); returns its
// exit status. Each argument is a null-terminated string of the bytes given, on Windows the
// UTF-16 given, in WTF-8.
int start(std::span<char* const> arguments);

} // namespace dclembed::driver
