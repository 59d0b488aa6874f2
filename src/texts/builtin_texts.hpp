// The tool's own texts: the banner and help, the size-limit message and the fragments of the
// generated source. They are carried only as scrambled text records and unscrambled only while
// they are written out.
#pragma once

#include "texts/text_record.hpp"

#include <cstddef>
#include <cstdint>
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

// The scrambled record of a built-in text.
TextRecord builtin_text(Text role);

// Appends a built-in text, unscrambled, to `text`.
void append_builtin_text(std::string& text, Text role);

// A built-in text, unscrambled, to be composed into a message.
std::string unscrambled_text(Text role);

} // namespace dclembed::texts
