// The run from its start to its end, which the system's entry point calls: main on POSIX
// systems (entry_posix.cpp), wmain on Windows (entry_windows.cpp).
#pragma once

#include <span>

namespace dclembed::driver {

// Runs the tool with `arguments` (element 0 included) and returns its exit status. Each
// argument is a null-terminated string of the bytes given, on Windows the UTF-16 given in WTF-8.
int run(std::span<char* const> arguments);

} // namespace dclembed::driver
