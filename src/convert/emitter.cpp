#include "convert/emitter.hpp"

#include "texts/builtin_texts.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace dclembed::convert {
namespace {

// Closes one literal piece of a data line and opens the next on a new line.
constexpr std::string_view LINE_SEPARATOR = "\"\r\n    \"";
// A backslash and three octal digits.
constexpr std::size_t ESCAPE_SIZE = 4;

// The spaces that bring `name` up to `width`; none for a name as long or longer.
std::size_t padding(std::string_view name, std::size_t width)
{
    return name.size() < width ? width - name.size() : 0;
}

const std::string& name_of(const common::Names& names, texts::SourceName which)
{
    switch (which) {
    case texts::SourceName::program:
        return names.program_name;
    case texts::SourceName::base:
        return names.base_name;
    case texts::SourceName::input:
        return names.input_name;
    case texts::SourceName::output:
        return names.output_name;
    }
    return names.program_name;
}

// File names are padded to FILE_NAME_WIDTH, the stems to STEM_WIDTH.
std::size_t width_of(texts::SourceName which)
{
    return which == texts::SourceName::input || which == texts::SourceName::output ? FILE_NAME_WIDTH
                                                                                   : STEM_WIDTH;
}

// Writes the pieces in order, each name as comment_safe() gives it, padded by its length there.
void write_pieces(std::string& source, std::span<const texts::SourcePiece> pieces,
                  const common::Names& names)
{
    for (const texts::SourcePiece& piece : pieces) {
        switch (piece.kind) {
        case texts::SourcePiece::Kind::fragment:
            texts::append_builtin_text(source, piece.fragment);
            break;
        case texts::SourcePiece::Kind::name:
            source += comment_safe(name_of(names, piece.name));
            break;
        case texts::SourcePiece::Kind::padding:
            source.append(padding(comment_safe(name_of(names, piece.name)), width_of(piece.name)),
                          ' ');
            break;
        }
    }
}

// The UTF-8 forms of the Unicode bidirectional controls: U+061C, U+200E, U+200F, U+202A to
// U+202E and U+2066 to U+2069.
constexpr std::string_view BIDIRECTIONAL_CONTROLS[] = {
    "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC",
    "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};

bool is_control_character(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

std::string comment_safe(std::string_view name)
{
    std::string safe;
    safe.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        const std::string_view rest = name.substr(at);
        const auto control = std::ranges::find_if(
            BIDIRECTIONAL_CONTROLS, [&](std::string_view form) { return rest.starts_with(form); });
        if (control != std::end(BIDIRECTIONAL_CONTROLS)) {
            safe += '?';
            at += control->size();
        } else {
            safe += is_control_character(name[at]) ? '?' : name[at];
            ++at;
        }
    }
    return safe;
}

void write_header(std::string& source, const common::Names& names)
{
    write_pieces(source, texts::header_pieces(), names);
}

void write_data_lines(std::string& source, std::span<const std::uint8_t> record)
{
    source.reserve(source.size() + record.size() * ESCAPE_SIZE +
                   record.size() / BYTES_PER_LINE * LINE_SEPARATOR.size());
    std::size_t line_count = 0;
    for (const std::uint8_t byte : record) {
        write_octal_byte(source, byte);
        if (++line_count == BYTES_PER_LINE) {
            source += LINE_SEPARATOR;
            line_count = 0;
        }
    }
}

void write_trailer(std::string& source, const common::Names& names)
{
    write_pieces(source, texts::trailer_pieces(), names);
}

int write_octal_byte(std::string& source, std::uint8_t byte)
{
    const char escape[ESCAPE_SIZE] = {'\\', static_cast<char>('0' + (byte >> 6U)),
                                      static_cast<char>('0' + ((byte >> 3U) & 7U)),
                                      static_cast<char>('0' + (byte & 7U))};
    source.append(escape, ESCAPE_SIZE);
    return 0;
}

std::string compose_source(const common::Names& names, std::span<const std::uint8_t> record)
{
    std::string source;
    write_header(source, names);
    write_data_lines(source, record);
    write_trailer(source, names);
    return source;
}

} // namespace dclembed::convert
