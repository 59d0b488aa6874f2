#include "convert/emitter.hpp"

#include "texts/builtin_texts.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace dclembed::convert {
namespace {

// Closes one literal piece of a data line and opens the next on a new line.
constexpr std::string_view LINE_SEPARATOR = "\"\r\n    \"";
// A backslash and three octal digits.
constexpr std::size_t ESCAPE_SIZE = 4;

using Escape = std::array<char, ESCAPE_SIZE>;

// Writes the escape of `byte` into `escape`: a backslash and the byte's three octal digits,
// most significant first, so that 0 is \000 and 255 is \377.
constexpr void write_octal_byte(Escape& escape, std::uint8_t byte)
{
    escape = {'\\', static_cast<char>('0' + (byte >> 6U)),
              static_cast<char>('0' + ((byte >> 3U) & 7U)), static_cast<char>('0' + (byte & 7U))};
}

// The escapes of all byte values, written when the tool is compiled: the data lines copy
// them, four characters at a time.
constexpr auto ESCAPES = [] {
    std::array<Escape, 256> escapes{};
    for (std::size_t byte = 0; byte < escapes.size(); ++byte) {
        write_octal_byte(escapes[byte], static_cast<std::uint8_t>(byte));
    }
    return escapes;
}();

// The UTF-8 forms of the characters that a comment must not show as they are, beside the
// ASCII controls: the bidirectional controls U+061C, U+200E, U+200F, U+202A to U+202E and
// U+2066 to U+2069, which can make a comment read as code; the line and paragraph separators
// U+2028 and U+2029, which some editors and languages take for line ends.
constexpr std::string_view HIDDEN_CHARACTERS[] = {
    "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB",
    "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7",
    "\xE2\x81\xA8", "\xE2\x81\xA9", "\xE2\x80\xA8", "\xE2\x80\xA9"};

bool is_continuation_byte(unsigned char byte)
{
    return (byte & 0xC0U) == 0x80U;
}

// How many bytes at the start of `rest` a comment shows as one `?`; 0 when it shows the first
// byte as it is. An ASCII control; a C1 control (U+0080 to U+009F, U+0085 and a terminal's
// CSI U+009B among them); a character of HIDDEN_CHARACTERS; a surrogate in UTF-8's form (ED A0
// to ED BF), which no valid UTF-8 holds but which stands for an unpaired UTF-16 surrogate of a
// Windows name: one character there, so one `?` here.
std::size_t hidden_length(std::string_view rest)
{
    const auto first = static_cast<unsigned char>(rest.front());
    // ASCII, which is nearly every name, is hidden only as a control.
    if (first < 0x80U) {
        return first < 0x20U || first == 0x7FU ? 1 : 0;
    }
    const auto second = rest.size() > 1 ? static_cast<unsigned char>(rest[1]) : 0U;
    if (first == 0xC2U && second >= 0x80U && second <= 0x9FU) {
        return 2;
    }
    if (first == 0xEDU && second >= 0xA0U && second <= 0xBFU && rest.size() > 2 &&
        is_continuation_byte(static_cast<unsigned char>(rest[2]))) {
        return 3;
    }
    const auto hidden = std::ranges::find_if(
        HIDDEN_CHARACTERS, [&](std::string_view form) { return rest.starts_with(form); });
    return hidden == std::end(HIDDEN_CHARACTERS) ? 0 : hidden->size();
}

// The length of the valid UTF-8 character at the start of `rest`, 1 to 4 bytes; 0 when none
// starts there: a continuation byte, C0, C1 or F5 to FF, or a sequence cut short, overlong,
// a surrogate or above U+10FFFF. Compilers reject a comment that holds one (clang's
// -Winvalid-utf8).
std::size_t utf8_length(std::string_view rest)
{
    const auto first = static_cast<unsigned char>(rest.front());
    if (first < 0x80U) {
        return 1;
    }
    // The sequence's length and the range of its second byte, which rules out the overlong
    // forms, the surrogates and what lies above U+10FFFF; the bytes after it are any
    // continuation byte.
    struct Lead {
        unsigned char first_low, first_high, second_low, second_high;
        std::size_t length;
    };
    constexpr Lead LEADS[] = {
        {0xC2U, 0xDFU, 0x80U, 0xBFU, 2}, {0xE0U, 0xE0U, 0xA0U, 0xBFU, 3},
        {0xE1U, 0xECU, 0x80U, 0xBFU, 3}, {0xEDU, 0xEDU, 0x80U, 0x9FU, 3},
        {0xEEU, 0xEFU, 0x80U, 0xBFU, 3}, {0xF0U, 0xF0U, 0x90U, 0xBFU, 4},
        {0xF1U, 0xF3U, 0x80U, 0xBFU, 4}, {0xF4U, 0xF4U, 0x80U, 0x8FU, 4},
    };
    const auto* lead = std::ranges::find_if(
        LEADS, [&](const Lead& l) { return first >= l.first_low && first <= l.first_high; });
    if (lead == std::end(LEADS) || rest.size() < lead->length) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(rest[1]);
    if (second < lead->second_low || second > lead->second_high) {
        return 0;
    }
    const bool continued = std::all_of(
        rest.begin() + 2, rest.begin() + static_cast<std::ptrdiff_t>(lead->length),
        [](char byte) { return is_continuation_byte(static_cast<unsigned char>(byte)); });
    return continued ? lead->length : 0;
}

// The names as the generated source writes them: every one through comment_safe().
common::Names comment_safe_names(const common::Names& names)
{
    return {convert::comment_safe(names.program_name), convert::comment_safe(names.base_name),
            convert::comment_safe(names.input_name), convert::comment_safe(names.output_name)};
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

// The spaces that bring `name` up to the width of its kind; none for a name as long or longer.
std::size_t padding_of(const common::Names& names, texts::SourceName which)
{
    const std::size_t length = name_of(names, which).size();
    const std::size_t width = width_of(which);
    return length < width ? width - length : 0;
}

// Writes the pieces in order, with names that comment_safe() has made safe, padded by their
// length there.
void write_pieces(std::string& source, std::span<const texts::SourcePiece> pieces,
                  const common::Names& safe_names)
{
    for (const texts::SourcePiece& piece : pieces) {
        switch (piece.kind) {
        case texts::SourcePiece::Kind::fragment:
            texts::write_builtin_text(source, piece.fragment);
            break;
        case texts::SourcePiece::Kind::name:
            source += name_of(safe_names, piece.name);
            break;
        case texts::SourcePiece::Kind::padding:
            source.append(padding_of(safe_names, piece.name), ' ');
            break;
        }
    }
}

// The bytes that write_pieces appends for `pieces` and `names`.
std::size_t size_of_pieces(std::span<const texts::SourcePiece> pieces, const common::Names& names)
{
    std::size_t size = 0;
    for (const texts::SourcePiece& piece : pieces) {
        switch (piece.kind) {
        case texts::SourcePiece::Kind::fragment:
            size += texts::builtin_text(piece.fragment).length();
            break;
        case texts::SourcePiece::Kind::name:
            size += name_of(names, piece.name).size();
            break;
        case texts::SourcePiece::Kind::padding:
            size += padding_of(names, piece.name);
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

std::string comment_safe(std::string_view name)
{
    std::string safe;
    safe.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        const std::string_view rest = name.substr(at);
        if (const std::size_t hidden = hidden_length(rest); hidden > 0) {
            safe += '?';
            at += hidden;
        } else if (const std::size_t length = utf8_length(rest); length > 0) {
            safe += rest.substr(0, length);
            at += length;
        } else {
            // Each byte that starts no valid character on its own, so that what follows it is
            // read afresh.
            safe += '?';
            ++at;
        }
    }
    return safe;
}

void write_header(std::string& source, const common::Names& names)
{
    write_pieces(source, texts::header_pieces(), comment_safe_names(names));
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
    write_pieces(source, texts::trailer_pieces(), comment_safe_names(names));
}

std::string compose_source(const common::Names& names, std::span<const std::uint8_t> record)
{
    std::string source;
    // Room for all of it, reckoned with the names as given, so that the source is never moved
    // while it grows: comment_safe() never lengthens a name, and each name is written at least
    // as often as it is padded, so the reckoning is never short.
    source.reserve(size_of_pieces(texts::header_pieces(), names) +
                   size_of_data_lines(record.size()) +
                   size_of_pieces(texts::trailer_pieces(), names));
    write_header(source, names);
    write_data_lines(source, record);
    write_trailer(source, names);
    return source;
}

std::string compose_header_file(const common::Names& names, std::string_view dcl_file_name)
{
    const std::string base_name = comment_safe(names.base_name);
    const std::string file_name = comment_safe(dcl_file_name);
    const std::span<const texts::HeaderFileName> between = texts::header_file_names();
    std::string header;
    for (std::size_t i = 0; i < texts::header_file_fragment_count(); ++i) {
        texts::write_text_record(header, texts::header_file_fragment(i));
        if (i < between.size()) {
            header += between[i] == texts::HeaderFileName::base ? base_name : file_name;
        }
    }
    return header;
}

} // namespace dclembed::convert
