#include "texts/builtin_texts.hpp"

#include <array>

namespace dclembed::texts {
namespace {

// Defines `record_bytes`, the 36 records one after another in slot order, and
// `record_offsets`, where each record starts (plus the end of the last one). Made at build time
// from the plain wording, which is not part of the tool.
#include "builtin_records.inc"

static_assert(record_offsets.size() == BUILTIN_TEXT_COUNT + 1);

// Defines `header_piece_table` and `trailer_piece_table`, made at build time from the template
// of the generated source.
#include "source_pieces.inc"

} // namespace

TextRecord builtin_text(Text role)
{
    const auto slot = static_cast<std::size_t>(role);
    const std::uint32_t begin = record_offsets[slot];
    const std::uint32_t end = record_offsets[slot + 1];
    return TextRecord{std::span<const std::uint8_t>(record_bytes).subspan(begin, end - begin)};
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

} // namespace dclembed::texts
