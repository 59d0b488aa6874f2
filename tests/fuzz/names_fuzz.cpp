// Names: the program-name rule and derive_names on any byte strings never crash, never keep a
// directory separator, and leave no lower-case ASCII letter where upper case is due.

#include "common/names.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace dclembed;

namespace {

bool has_separator(std::string_view name)
{
    return name.find_first_of("\\/") != std::string_view::npos;
}

bool has_lower_case(std::string_view name)
{
    for (const char c : name) {
        if (c >= 'a' && c <= 'z') {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The input splits at its first zero byte into a DCL path and an output path.
    const std::size_t split = input.find('\0');
    const std::string dcl_path = input.substr(0, split);
    const std::string output_path = split == std::string::npos ? "" : input.substr(split + 1);

    common::Names names;
    names.program_name = common::take_program_name(dcl_path);
    common::derive_names(names, dcl_path, output_path);

    if (has_separator(names.program_name) || names.program_name.find('.') != std::string::npos) {
        std::abort();
    }
    for (const std::string* name : {&names.base_name, &names.input_name, &names.output_name}) {
        if (has_separator(*name) || has_lower_case(*name)) {
            std::abort();
        }
    }
    if (names.base_name.find('.') != std::string::npos ||
        names.input_name.compare(0, names.base_name.size(), names.base_name) != 0) {
        std::abort();
    }
    return 0;
}
