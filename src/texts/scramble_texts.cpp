// Build-time tool: scrambles the plain wording of the built-in texts (the console texts of
// wording.cpp, the fragments that the template of the generated source splits into, and those
// of the header template) into text records, and writes them as a C++ fragment for the tool to
// include, with a second one that holds the templates' tables of pieces and names. Each record
// gets a key of its own, drawn from a fixed sequence, so two builds of the same wording are
// byte for byte the same.
//
// Usage: scramble_texts RECORDS_OUTPUT PIECES_OUTPUT

#include "texts/builtin_texts.hpp"
#include "texts/header_template.hpp"
#include "texts/source_template.hpp"
#include "texts/text_record.hpp"
#include "texts/wording.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace {

using dclembed::texts::BUILTIN_TEXT_COUNT;
using dclembed::texts::HeaderFileName;
using dclembed::texts::SourceName;
using dclembed::texts::SourcePiece;
using dclembed::texts::Text;

// The key area behind every built-in record, and the range of the key length within it.
constexpr std::size_t KEY_AREA_SIZE = 65;
constexpr std::size_t KEY_LENGTH_BASE = 32;
constexpr std::size_t KEY_LENGTH_SPAN = 16;

// splitmix64: a small, well-mixed sequence, fixed by its seed.
class KeySequence {
public:
    explicit KeySequence(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15U);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
        return z ^ (z >> 31U);
    }

private:
    std::uint64_t state_;
};

std::vector<std::uint8_t> make_builtin_record(const std::string& text, std::size_t slot)
{
    KeySequence keys(0xDC1E3BEDU + slot);
    const std::size_t key_length = KEY_LENGTH_BASE + keys.next() % KEY_LENGTH_SPAN;
    std::array<std::uint8_t, KEY_AREA_SIZE> key{};
    for (std::uint8_t& byte : key) {
        byte = static_cast<std::uint8_t>(keys.next());
    }

    std::vector<std::uint8_t> record(dclembed::texts::LENGTH_FIELD_SIZE + text.size() + 1 +
                                     KEY_AREA_SIZE);
    dclembed::texts::store_length(std::span(record).first<dclembed::texts::LENGTH_FIELD_SIZE>(),
                                  static_cast<std::uint32_t>(text.size()));
    const auto body = std::span(record).subspan(dclembed::texts::LENGTH_FIELD_SIZE, text.size());
    std::copy(text.begin(), text.end(), body.begin());
    dclembed::texts::scramble(body, key, key_length);
    record[dclembed::texts::LENGTH_FIELD_SIZE + text.size()] =
        static_cast<std::uint8_t>(key_length);
    std::copy(key.begin(), key.end(), record.end() - KEY_AREA_SIZE);
    return record;
}

// Every text the tool carries, in the order of its records: the 36 slots of the table, the
// version line, then the header file's fragments.
std::vector<std::string> texts_in_record_order()
{
    std::vector<std::string> texts;
    for (std::size_t slot = 0; slot < BUILTIN_TEXT_COUNT; ++slot) {
        texts.push_back(dclembed::texts::plain_text(static_cast<Text>(slot)));
    }
    texts.push_back(dclembed::texts::plain_version_line());
    const auto& fragments = dclembed::texts::header_template().fragments;
    texts.insert(texts.end(), fragments.begin(), fragments.end());
    return texts;
}

bool write_records(std::FILE* out)
{
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> offsets;
    const std::vector<std::string> texts = texts_in_record_order();
    for (std::size_t slot = 0; slot < texts.size(); ++slot) {
        offsets.push_back(bytes.size());
        const auto record = make_builtin_record(texts[slot], slot);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    offsets.push_back(bytes.size());

    std::fprintf(out, "// Made by scramble_texts from wording.cpp, generated_source.c.in and "
                      "DclembedHeader.h.in: edit the wording there.\n");
    std::fprintf(out, "constexpr std::array<std::uint8_t, %zu> record_bytes{", bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::fprintf(out, "%s0x%02X,", i % 16 == 0 ? "\n    " : " ", bytes[i]);
    }
    std::fprintf(out, "\n};\n");
    std::fprintf(out, "constexpr std::array<std::uint32_t, %zu> record_offsets{", offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        std::fprintf(out, "%s%zu,", i % 8 == 0 ? "\n    " : " ", offsets[i]);
    }
    std::fprintf(out, "\n};\n");
    return std::ferror(out) == 0;
}

const char* spelling(SourceName name)
{
    switch (name) {
    case SourceName::program:
        return "program";
    case SourceName::base:
        return "base";
    case SourceName::input:
        return "input";
    case SourceName::output:
        return "output";
    }
    return "";
}

void write_piece_table(std::FILE* out, const char* table, std::span<const SourcePiece> pieces,
                       const char* fragment_prefix)
{
    std::fprintf(out, "constexpr SourcePiece %s[] = {\n", table);
    std::size_t fragment = 0;
    for (const SourcePiece& piece : pieces) {
        switch (piece.kind) {
        case SourcePiece::Kind::fragment:
            std::fprintf(out, "    {SourcePiece::Kind::fragment, Text::%s%zu},\n", fragment_prefix,
                         ++fragment);
            break;
        case SourcePiece::Kind::name:
            std::fprintf(out, "    {SourcePiece::Kind::name, Text::HELP_1, SourceName::%s},\n",
                         spelling(piece.name));
            break;
        case SourcePiece::Kind::padding:
            std::fprintf(out, "    {SourcePiece::Kind::padding, Text::HELP_1, SourceName::%s},\n",
                         spelling(piece.name));
            break;
        }
    }
    std::fprintf(out, "};\n");
}

void write_header_file_names(std::FILE* out)
{
    const auto& names = dclembed::texts::header_template().names;
    std::fprintf(out, "constexpr std::array<HeaderFileName, %zu> header_file_name_table{",
                 names.size());
    for (const HeaderFileName name : names) {
        std::fprintf(out, "\n    HeaderFileName::%s,",
                     name == HeaderFileName::base ? "base" : "file");
    }
    std::fprintf(out, "\n};\n");
}

bool write_pieces(std::FILE* out)
{
    const dclembed::texts::SplitTemplate& split = dclembed::texts::source_template();
    std::fprintf(out, "// Made by scramble_texts from generated_source.c.in and "
                      "DclembedHeader.h.in: edit the templates there.\n");
    write_piece_table(out, "header_piece_table", split.header, "HEADER_");
    write_piece_table(out, "trailer_piece_table", split.trailer, "TRAILER_");
    write_header_file_names(out);
    return std::ferror(out) == 0;
}

// Writes `path` with `write`; removes it again when that fails.
bool write_output(const char* path, const std::function<bool(std::FILE*)>& write)
{
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        std::perror(path);
        return false;
    }
    const bool written = write(out);
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "scramble_texts: cannot write %s\n", path);
        std::remove(path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: scramble_texts RECORDS_OUTPUT PIECES_OUTPUT\n");
        return 1;
    }
    try {
        dclembed::texts::source_template();
    } catch (const dclembed::texts::TemplateError& error) {
        std::fprintf(stderr, "scramble_texts: generated_source.c.in: %s\n", error.what());
        return 1;
    }
    try {
        dclembed::texts::header_template();
    } catch (const dclembed::texts::TemplateError& error) {
        std::fprintf(stderr, "scramble_texts: DclembedHeader.h.in: %s\n", error.what());
        return 1;
    }
    return write_output(argv[1], write_records) && write_output(argv[2], write_pieces) ? 0 : 1;
}
