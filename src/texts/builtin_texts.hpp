// The tool's own texts: the banner and help, the size-limit message, the fragments of the
// generated source, the version line and the fragments of the header file. They are carried
// only as scrambled text records and unscrambled only while they are written out.
#pragma once

#include "texts/text_record.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dclembed::texts {

// The role of each built-in text, valued by its slot in the stored table. The header fragments
// are numbered in the order they are written, and lie in the table in two runs.
enum class Text : std::uint8_t {
    HELP_1,
    HELP_2,
    HELP_3,
    TOO_BIG_1,
    TOO_BIG_2,
    TOO_BIG_3,
    HEADER_1,
    HEADER_2,
    HEADER_3,
    HEADER_4,
    HEADER_6,
    HEADER_8,
    HEADER_10,
    HEADER_12,
    HEADER_14,
    HEADER_15,
    HEADER_17,
    HEADER_5,
    HEADER_7,
    HEADER_9,
    HEADER_11,
    HEADER_13,
    HEADER_16,
    HEADER_18,
    HEADER_19,
    HEADER_20,
    TRAILER_1,
    TRAILER_2,
    TRAILER_3,
    TRAILER_4,
    TRAILER_5,
    TRAILER_6,
    TRAILER_7,
    TRAILER_8,
    TRAILER_9,
    TRAILER_10,
};

// The number of slots in the table.
inline constexpr std::size_t BUILTIN_TEXT_COUNT = 36;

// The first slot that holds a fragment of the generated source; the slots before it are
// console texts.
inline constexpr Text FIRST_FRAGMENT = Text::HEADER_1;

// The fragments of the generated source in the order they are written: the header's, then
// the trailer's.
inline constexpr std::array<Text, 20> HEADER_FRAGMENTS{
    Text::HEADER_1,  Text::HEADER_2,  Text::HEADER_3,  Text::HEADER_4,  Text::HEADER_5,
    Text::HEADER_6,  Text::HEADER_7,  Text::HEADER_8,  Text::HEADER_9,  Text::HEADER_10,
    Text::HEADER_11, Text::HEADER_12, Text::HEADER_13, Text::HEADER_14, Text::HEADER_15,
    Text::HEADER_16, Text::HEADER_17, Text::HEADER_18, Text::HEADER_19, Text::HEADER_20};
inline constexpr std::array<Text, 10> TRAILER_FRAGMENTS{
    Text::TRAILER_1, Text::TRAILER_2, Text::TRAILER_3, Text::TRAILER_4, Text::TRAILER_5,
    Text::TRAILER_6, Text::TRAILER_7, Text::TRAILER_8, Text::TRAILER_9, Text::TRAILER_10};

// The names the emitter sets between the fragments of the generated source.
enum class SourceName : std::uint8_t { program, base, input, output };

// One piece of the generated source's header or trailer: a fragment, a name, or the spaces
// that pad a name to its width.
struct SourcePiece {
    enum class Kind : std::uint8_t { fragment, name, padding };
    Kind kind;
    Text fragment = Text::HELP_1;          // for a fragment
    SourceName name = SourceName::program; // for a name or a padding

    friend bool operator==(const SourcePiece&, const SourcePiece&) = default;
};

// The pieces of the header and of the trailer, in the order they are written. Made at build
// time from the template of the generated source, as the fragments are.
std::span<const SourcePiece> header_pieces();
std::span<const SourcePiece> trailer_pieces();

// The names that the header file (--header) sets between its fragments: the base name, and
// the DCL file's name as given, case kept.
enum class HeaderFileName : std::uint8_t { base, file };

// The names between the header file's fragments: names()[i] follows fragment i, and the last
// fragment follows the last name. Made at build time from the header template.
std::span<const HeaderFileName> header_file_names();

// The number of the header file's fragments: one more than its names.
std::size_t header_file_fragment_count();

// The scrambled record of a built-in text.
TextRecord builtin_text(Text role);

// The scrambled record of the header file's fragment `index`, from 0.
TextRecord header_file_fragment(std::size_t index);

// The scrambled record of the version line: "dclembed", a space, the version, a line feed.
TextRecord version_line();

// Writes a built-in text, unscrambled, at the end of `text`.
void write_builtin_text(std::string& text, Text role);

// A built-in text, unscrambled, to be composed into a message.
std::string unscrambled_text(Text role);

// The version line, unscrambled.
std::string unscrambled_version_line();

} // namespace dclembed::texts
