#include "convert/emitter.hpp"

#include "texts/builtin_texts.hpp"
#include "texts/put_byte.hpp"

#include <string_view>

namespace dclembed::convert {
namespace {

using texts::Text;

// Closes one literal piece of a data line and opens the next on a new line.
constexpr std::string_view LINE_SEPARATOR = "\"\r\n    \"";

void write_string(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

void write_spaces(std::FILE* stream, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        texts::put_byte(stream, ' ');
    }
}

// The spaces that bring `name` up to `width`; none for a name as long or longer.
std::size_t padding(std::string_view name, std::size_t width)
{
    return name.size() < width ? width - name.size() : 0;
}

} // namespace

void write_header(std::FILE* stream, const common::Names& names)
{
    const std::size_t output_padding = padding(names.output_name, FILE_NAME_WIDTH);
    const std::size_t program_padding = padding(names.program_name, STEM_WIDTH);
    const std::size_t base_padding = padding(names.base_name, STEM_WIDTH);
    const std::size_t input_padding = padding(names.input_name, FILE_NAME_WIDTH);

    texts::write_builtin_text(stream, Text::HEADER_1);
    write_string(stream, names.output_name);
    write_spaces(stream, output_padding);
    texts::write_builtin_text(stream, Text::HEADER_2);
    write_string(stream, names.program_name);
    write_spaces(stream, program_padding);
    texts::write_builtin_text(stream, Text::HEADER_3);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::HEADER_4);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::HEADER_5);
    write_spaces(stream, 2 * base_padding);
    texts::write_builtin_text(stream, Text::HEADER_6);
    write_string(stream, names.input_name);
    texts::write_builtin_text(stream, Text::HEADER_7);
    write_spaces(stream, input_padding);
    texts::write_builtin_text(stream, Text::HEADER_8);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::HEADER_9);
    write_spaces(stream, base_padding);
    texts::write_builtin_text(stream, Text::HEADER_10);
    write_string(stream, names.input_name);
    texts::write_builtin_text(stream, Text::HEADER_11);
    write_spaces(stream, input_padding);
    texts::write_builtin_text(stream, Text::HEADER_12);
    write_string(stream, names.input_name);
    texts::write_builtin_text(stream, Text::HEADER_13);
    write_spaces(stream, input_padding);
    texts::write_builtin_text(stream, Text::HEADER_14);
    write_string(stream, names.input_name);
    write_spaces(stream, input_padding);
    texts::write_builtin_text(stream, Text::HEADER_15);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::HEADER_16);
    write_spaces(stream, base_padding);
    texts::write_builtin_text(stream, Text::HEADER_17);
    texts::write_builtin_text(stream, Text::HEADER_18);
    texts::write_builtin_text(stream, Text::HEADER_19);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::HEADER_20);
}

void write_data_lines(std::FILE* stream, std::span<const std::uint8_t> record)
{
    std::size_t line_count = 0;
    for (const std::uint8_t byte : record) {
        write_octal_byte(stream, byte);
        if (++line_count == BYTES_PER_LINE) {
            write_string(stream, LINE_SEPARATOR);
            line_count = 0;
        }
    }
}

void write_trailer(std::FILE* stream, const common::Names& names)
{
    const std::size_t output_padding = padding(names.output_name, FILE_NAME_WIDTH);

    texts::write_builtin_text(stream, Text::TRAILER_1);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::TRAILER_2);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::TRAILER_3);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::TRAILER_4);
    write_string(stream, names.input_name);
    texts::write_builtin_text(stream, Text::TRAILER_5);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::TRAILER_6);
    write_string(stream, names.base_name);
    texts::write_builtin_text(stream, Text::TRAILER_7);
    write_string(stream, names.input_name);
    texts::write_builtin_text(stream, Text::TRAILER_8);
    write_string(stream, names.input_name);
    texts::write_builtin_text(stream, Text::TRAILER_9);
    write_string(stream, names.output_name);
    write_spaces(stream, output_padding);
    texts::write_builtin_text(stream, Text::TRAILER_10);
}

int write_octal_byte(std::FILE* stream, std::uint8_t byte)
{
    texts::put_byte(stream, '\\');
    texts::put_byte(stream, '0' + (byte >> 6U));
    texts::put_byte(stream, '0' + ((byte >> 3U) & 7U));
    texts::put_byte(stream, '0' + (byte & 7U));
    return 0;
}

} // namespace dclembed::convert
