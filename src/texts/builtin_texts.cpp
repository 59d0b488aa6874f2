#include "texts/builtin_texts.hpp"

#include <array>

namespace dclembed::texts {
namespace {

// Defines `record_bytes`, the records one after another: the 36 built-in texts in slot order,
// the version line, and the header file's fragments in order; and `record_offsets`, where each
// record starts (plus the end of the last one). Made at build time from the plain wording,
// which is not part of the tool.
#include "builtin_records.inc"

// Defines `header_piece_table` and `trailer_piece_table`, made at build time from the template
// of the generated source, and `header_file_name_table` from the header template.
#include "source_pieces.inc"

constexpr std::size_t VERSION_SLOT = BUILTIN_TEXT_COUNT;
constexpr std::size_t FIRST_HEADER_FILE_SLOT = VERSION_SLOT + 1;

static_assert(record_offsets.size() ==
              FIRST_HEADER_FILE_SLOT + header_file_name_table.size() + 1 + 1);

TextRecord record_at(std::size_t slot)
{
    const std::uint32_t begin = record_offsets[slot];
    const std::uint32_t end = record_offsets[slot + 1];
    return TextRecord{std::span<const std::uint8_t>(record_bytes).subspan(begin, end - begin)};
}

} // namespace

std::span<const HeaderFileName> header_file_names()
{
    return header_file_name_table;
}

std::size_t header_file_fragment_count()
{
    return header_file_name_table.size() + 1;
}

TextRecord builtin_text(Text role)
{
    return record_at(static_cast<std::size_t>(role));
}

TextRecord header_file_fragment(std::size_t index)
{
    return record_at(FIRST_HEADER_FILE_SLOT + index);
}

TextRecord version_line()
{
    return record_at(VERSION_SLOT);
}

std::span<const SourcePiece> header_pieces()
{
    return header_piece_table;
}

std::span<const SourcePiece> trailer_pieces()
{
    return trailer_piece_table;
}

void write_builtin_text(std::string& text, Text role)
{
    write_text_record(text, builtin_text(role));
}

std::string unscrambled_text(Text role)
{
    std::string text;
    write_builtin_text(text, role);
    return text;
}

std::string unscrambled_version_line()
{
    std::string text;
    write_text_record(text, version_line());
    return text;
}

} // namespace dclembed::texts
