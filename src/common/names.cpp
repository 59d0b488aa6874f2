#include "common/names.hpp"

#include "common/ascii.hpp"

#include <algorithm>

namespace dclembed::common {
namespace {

// Whether this build runs on Windows, whose paths and names follow rules of their own.
constexpr bool ON_WINDOWS =
#ifdef _WIN32
    true;
#else
    false;
#endif

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// `name` up to its first dot, or all of it.
std::string_view stem_of(std::string_view name)
{
    return name.substr(0, name.find('.'));
}

} // namespace

std::string_view file_name_of(std::string_view path)
{
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string_view::npos) {
        return path.substr(separator + 1);
    }
    if (ON_WINDOWS && path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])) {
        return path.substr(2);
    }
    return path;
}

bool names_reserved_device(std::string_view path)
{
    // Behind \\?\ or \\.\ a name is a device only right after the prefix, where the
    // system's table of devices holds it: \\?\C:\dir\aux.dcl is a file like any other.
    if ((path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) &&
        path.find_first_of("\\/", 4) != std::string_view::npos) {
        return false;
    }
    // Windows reads a device name up to the first dot or colon, without the spaces before it.
    std::string_view name = file_name_of(path);
    name = name.substr(0, name.find_first_of(".:"));
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    if (equal_ignoring_ascii_case(name, "AUX") || equal_ignoring_ascii_case(name, "PRN")) {
        return true;
    }
    for (const std::string_view port : {"COM", "LPT"}) {
        if (!equal_ignoring_ascii_case(name.substr(0, port.size()), port)) {
            continue;
        }
        // A digit from 1 to 9, or a superscript one, two or three in UTF-8.
        const std::string_view number = name.substr(port.size());
        if ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
            number == "\xC2\xB2" || number == "\xC2\xB3") {
            return true;
        }
    }
    return false;
}

std::string_view program_name_in(std::string_view invocation_path)
{
    return stem_of(file_name_of(invocation_path));
}

std::string take_program_name(std::string_view invocation_path)
{
    return std::string(program_name_in(invocation_path));
}

void derive_names(Names& names, std::string_view dcl_path, std::string_view output_path)
{
    const std::string_view input_file = file_name_of(dcl_path);
    names.base_name = ascii_upper_case(stem_of(input_file));
    names.input_name = ascii_upper_case(input_file);
    names.output_name = ascii_upper_case(file_name_of(output_path));
}

void derive_names_for(Names& names, std::string_view chosen_name, std::string_view output_path)
{
    names.base_name = ascii_upper_case(chosen_name);
    names.input_name = names.base_name + ".DCL";
    names.output_name = ascii_upper_case(file_name_of(output_path));
}

bool makes_c_names(std::string_view base_name)
{
    const auto continues_name = [](char c) {
        return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
    };
    return !base_name.empty() && is_ascii_letter(base_name.front()) &&
           std::ranges::all_of(base_name, continues_name) && !base_name.ends_with('_') &&
           base_name.find("__") == std::string_view::npos;
}

} // namespace dclembed::common
