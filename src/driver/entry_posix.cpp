// The entry point on POSIX systems: the arguments are the bytes given.
#include "driver/entry.hpp"

#include <cstddef>

int main(int argc, char* argv[])
{
    // An empty argument vector (possible through execve) runs as if no argument were given.
    return dclembed::driver::start(
        std::span<char* const>(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0));
}
