// Writing one character to a stream, the hot path of every run.
#pragma once

#include <cstdio>

namespace dclembed::texts {

// Writes `byte` to `stream` as one character. The tool is single-threaded, so on POSIX systems
// the stream's lock is not taken for every character: glibc then writes inline into the
// stream's buffer, at a fraction of putc's cost.
inline void put_byte(std::FILE* stream, int byte)
{
#if defined(__unix__) || defined(__APPLE__)
    putc_unlocked(byte, stream);
#else
    std::putc(byte, stream);
#endif
}

} // namespace dclembed::texts
