#include "driver/names.hpp"

namespace dclembed::driver {
namespace {

// `name` up to its first dot, or all of it.
std::string_view stem_of(std::string_view name)
{
    return name.substr(0, name.find('.'));
}

// ASCII upper case: only a to z change, whatever the locale; bytes 128 to 255 stay as they are.
std::string upper_case(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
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
    names.base_name = upper_case(stem_of(input_file));
    names.input_name = upper_case(input_file);
    names.output_name = upper_case(file_name_of(output_path));
}

} // namespace dclembed::driver
