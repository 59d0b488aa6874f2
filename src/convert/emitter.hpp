// Composing the generated source: a header of built-in fragments with the names set between
// them, the packed record as lines of octal escapes, and a trailer made like the header. The
// source is built in memory, whole, before anything touches the output path.
#pragma once

#include "common/names.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dclembed::convert {

// Column widths that names are padded to: file names with extension, and stems.
inline constexpr std::size_t FILE_NAME_WIDTH = 12;
inline constexpr std::size_t STEM_WIDTH = 8;
// Octal escapes on each data line.
inline constexpr std::size_t BYTES_PER_LINE = 16;

// `name` as the generated source writes it in a comment: each control character (0x00 to 0x1F,
// 0x7F), each UTF-8 form of a C1 control (U+0080 to U+009F), of a Unicode bidirectional control
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), of U+2028 and U+2029, and of a
// surrogate (ED A0 xx to ED BF xx, a Windows name's unpaired UTF-16 surrogate) as '?', each
// byte that is not part of valid UTF-8 as '?' too, every other byte as it is. Every name in
// the source is written so, and padded by its length there.
std::string comment_safe(std::string_view name);

// Appends the header fragments with the names and their paddings, up to the opening of the
// first data line.
void write_header(std::string& source, const common::Names& names);

// Appends every byte of `record` as a four-character octal escape, closing the literal piece
// after every 16th escape and opening the next.
void write_data_lines(std::string& source, std::span<const std::uint8_t> record);

// Appends the trailer fragments with the names, from the close of the last data line to the
// end of the file.
void write_trailer(std::string& source, const common::Names& names);

// The whole generated source for `record`: header, data lines and trailer.
std::string compose_source(const common::Names& names, std::span<const std::uint8_t> record);

// The header file that declares the four functions of the source for the DCL file called
// `dcl_file_name` (its file name, case kept), whose base name is in `names`, and for C++ gives
// their bytes as a std::string: the text that dclembed_add_sources writes for it, with both
// names through comment_safe().
std::string compose_header_file(const common::Names& names, std::string_view dcl_file_name);

} // namespace dclembed::convert
