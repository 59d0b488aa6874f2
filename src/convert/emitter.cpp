#include "convert/emitter.hpp"

#include "texts/builtin_texts.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace dclembed::convert {
namespace {

using texts::Text;

// Closes one literal piece of a data line and opens the next on a new line.
constexpr std::string_view LINE_SEPARATOR = "\"\r\n    \"";
// A backslash and three octal digits.
constexpr std::size_t ESCAPE_SIZE = 4;

using Escape = std::array<char, ESCAPE_SIZE>;

// The escape of `byte`: a backslash and its three octal digits, most significant first.
constexpr Escape octal_escape(std::uint8_t byte)
{
    return {'\\', static_cast<char>('0' + (byte >> 6U)),
            static_cast<char>('0' + ((byte >> 3U) & 7U)), static_cast<char>('0' + (byte & 7U))};
}

// The escapes of all byte values, made when the tool is compiled.
constexpr auto ESCAPES = [] {
    std::array<Escape, 256> escapes{};
    for (std::size_t byte = 0; byte < escapes.size(); ++byte) {
        escapes[byte] = octal_escape(static_cast<std::uint8_t>(byte));
    }
    return escapes;
}();

// The spaces that bring `name` up to `width`; none for a name as long or longer.
std::size_t padding(std::string_view name, std::size_t width)
{
    return name.size() < width ? width - name.size() : 0;
}

using Name = std::string common::Names::*;

// One piece of the header or trailer: a fragment, a name, or the padding of a name to a width,
// once or more.
struct Piece {
    enum class Kind : std::uint8_t { fragment, name, padding };
    Kind kind;
    Text fragment = Text::HELP_1;
    Name name = nullptr;
    std::size_t width = 0;
    std::size_t times = 1;
};

constexpr Piece fragment(Text role)
{
    return {Piece::Kind::fragment, role};
}

constexpr Piece name(Name which)
{
    return {Piece::Kind::name, Text::HELP_1, which};
}

constexpr Piece pad(Name which, std::size_t width, std::size_t times = 1)
{
    return {Piece::Kind::padding, Text::HELP_1, which, width, times};
}

constexpr Name OUTPUT = &common::Names::output_name;
constexpr Name PROGRAM = &common::Names::program_name;
constexpr Name BASE = &common::Names::base_name;
constexpr Name INPUT = &common::Names::input_name;

// One table row per fragment, with what follows it.
// clang-format off
constexpr Piece HEADER[] = {
    fragment(Text::HEADER_1),  name(OUTPUT), pad(OUTPUT, FILE_NAME_WIDTH),
    fragment(Text::HEADER_2),  name(PROGRAM), pad(PROGRAM, STEM_WIDTH),
    fragment(Text::HEADER_3),  name(BASE),
    fragment(Text::HEADER_4),  name(BASE),
    fragment(Text::HEADER_5),  pad(BASE, STEM_WIDTH, 2),
    fragment(Text::HEADER_6),  name(INPUT),
    fragment(Text::HEADER_7),  pad(INPUT, FILE_NAME_WIDTH),
    fragment(Text::HEADER_8),  name(BASE),
    fragment(Text::HEADER_9),  pad(BASE, STEM_WIDTH),
    fragment(Text::HEADER_10), name(INPUT),
    fragment(Text::HEADER_11), pad(INPUT, FILE_NAME_WIDTH),
    fragment(Text::HEADER_12), name(INPUT),
    fragment(Text::HEADER_13), pad(INPUT, FILE_NAME_WIDTH),
    fragment(Text::HEADER_14), name(INPUT), pad(INPUT, FILE_NAME_WIDTH),
    fragment(Text::HEADER_15), name(BASE),
    fragment(Text::HEADER_16), pad(BASE, STEM_WIDTH),
    fragment(Text::HEADER_17),
    fragment(Text::HEADER_18),
    fragment(Text::HEADER_19), name(BASE),
    fragment(Text::HEADER_20),
};

constexpr Piece TRAILER[] = {
    fragment(Text::TRAILER_1), name(BASE),
    fragment(Text::TRAILER_2), name(BASE),
    fragment(Text::TRAILER_3), name(BASE),
    fragment(Text::TRAILER_4), name(INPUT),
    fragment(Text::TRAILER_5), name(BASE),
    fragment(Text::TRAILER_6), name(BASE),
    fragment(Text::TRAILER_7), name(INPUT),
    fragment(Text::TRAILER_8), name(INPUT),
    fragment(Text::TRAILER_9), name(OUTPUT), pad(OUTPUT, FILE_NAME_WIDTH),
    fragment(Text::TRAILER_10),
};
// clang-format on

void write_pieces(std::string& source, std::span<const Piece> pieces, const common::Names& names)
{
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
        case Piece::Kind::fragment:
            texts::append_builtin_text(source, piece.fragment);
            break;
        case Piece::Kind::name:
            source += names.*piece.name;
            break;
        case Piece::Kind::padding:
            source.append(piece.times * padding(names.*piece.name, piece.width), ' ');
            break;
        }
    }
}

// The bytes that write_pieces appends for `pieces`.
std::size_t size_of_pieces(std::span<const Piece> pieces, const common::Names& names)
{
    std::size_t size = 0;
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
        case Piece::Kind::fragment:
            size += texts::builtin_text(piece.fragment).length();
            break;
        case Piece::Kind::name:
            size += (names.*piece.name).size();
            break;
        case Piece::Kind::padding:
            size += piece.times * padding(names.*piece.name, piece.width);
            break;
        }
    }
    return size;
}

std::size_t size_of_data_lines(std::size_t record_size)
{
    return record_size * ESCAPE_SIZE + record_size / BYTES_PER_LINE * LINE_SEPARATOR.size();
}

} // namespace

void write_header(std::string& source, const common::Names& names)
{
    write_pieces(source, HEADER, names);
}

void write_data_lines(std::string& source, std::span<const std::uint8_t> record)
{
    // Most of the bytes a run writes: each line is made in place, then appended whole.
    std::array<char, BYTES_PER_LINE * ESCAPE_SIZE + LINE_SEPARATOR.size()> line{};
    std::copy(LINE_SEPARATOR.begin(), LINE_SEPARATOR.end(), line.end() - LINE_SEPARATOR.size());
    while (!record.empty()) {
        const std::size_t count = std::min(record.size(), BYTES_PER_LINE);
        for (std::size_t i = 0; i < count; ++i) {
            std::copy(ESCAPES[record[i]].begin(), ESCAPES[record[i]].end(),
                      line.begin() + static_cast<std::ptrdiff_t>(i * ESCAPE_SIZE));
        }
        // A line of 16 escapes closes its literal piece and opens the next, the last one too.
        source.append(line.data(), count == BYTES_PER_LINE ? line.size() : count * ESCAPE_SIZE);
        record = record.subspan(count);
    }
}

void write_trailer(std::string& source, const common::Names& names)
{
    write_pieces(source, TRAILER, names);
}

int write_octal_byte(std::string& source, std::uint8_t byte)
{
    const Escape escape = octal_escape(byte);
    source.append(escape.begin(), escape.end());
    return 0;
}

std::string compose_source(const common::Names& names, std::span<const std::uint8_t> record)
{
    std::string source;
    source.reserve(size_of_pieces(HEADER, names) + size_of_data_lines(record.size()) +
                   size_of_pieces(TRAILER, names));
    write_header(source, names);
    write_data_lines(source, record);
    write_trailer(source, names);
    return source;
}

} // namespace dclembed::convert
