// Compares what the embedded menu.dcl gives back with the file at DCL_PATH.

#include "menu.dcl.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main()
{
    // Binary mode keeps Windows from translating CR LF, which would change the count.
    std::ifstream in(DCL_PATH, std::ios::binary);
    if (!in) {
        return 2;
    }
    const std::vector<char> original{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    std::vector<char> embedded(MENU_dcl_size());
    // The copy has to stand left of the ||: it fills embedded, which the right side then compares.
    if (MENU_dcl_copy(embedded.data(), embedded.size()) != original.size() ||
        embedded != original) {
        std::cerr << "the embedded bytes differ from " << DCL_PATH << "\n";
        return 1;
    }
    return 0;
}
