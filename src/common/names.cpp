#include "common/names.hpp"

#include "common/ascii.hpp"

#include <algorithm>

namespace dclembed::common {
namespace {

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
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string take_program_name(std::string_view invocation_path)
{
    return std::string(stem_of(file_name_of(invocation_path)));
}

void derive_names(Names& names, std::string_view dcl_path, std::string_view output_path)
{
    const std::string_view input_file = file_name_of(dcl_path);
    names.base_name = ascii_upper_case(stem_of(input_file));
    names.input_name = ascii_upper_case(input_file);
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
