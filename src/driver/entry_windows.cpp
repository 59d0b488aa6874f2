// The entry point on Windows: the arguments taken in UTF-16, as the system holds them, and
// handed on in WTF-8, so that each converts back to exactly the name typed, even one that no
// code page (nor UTF-8) can hold. (mingw-w64 needs -municode to call wmain.)
#include "common/wide.hpp"
#include "driver/entry.hpp"

#include <cstddef>
#include <string>
#include <vector>

int wmain(int argc, wchar_t* argv[])
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(dclembed::common::narrowed(argv[i]));
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    return dclembed::driver::start(pointers);
}
