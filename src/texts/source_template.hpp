// The template of the generated source (generated_source.c.in): the header and trailer written
// once, with named places for the names and their paddings. Splitting it gives the fragments
// that the tool carries scrambled and the pieces that tell the emitter what to write between
// them. Only the build-time scrambler and the tests use it; the tool gets both through
// builtin_texts.
#pragma once

#include "texts/builtin_texts.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dclembed::texts {

// A template that cannot be split into the fragments of the table.
struct TemplateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SplitTemplate {
    std::vector<std::string> header_fragments;  // HEADER_1 first, lines ending in CR LF
    std::vector<std::string> trailer_fragments; // TRAILER_1 first, lines ending in CR LF
    std::vector<SourcePiece> header;            // header_pieces(), as the template gives them
    std::vector<SourcePiece> trailer;           // trailer_pieces()
};

// Splits `text` at its places: a fragment is each stretch of text between them, and a run of
// places follows the fragment before it; @SPLIT@ ends a fragment where the next one follows it
// directly. Drops the lines that start with "@@", puts `version`
// for @VERSION@ and ends every line in CR LF. Throws TemplateError, naming the line, for an
// unknown or unclosed place, a padding or space that ends a line, a run of places with no text
// before it, or fragment counts other than the table's 20 and 10.
SplitTemplate split_source_template(std::string_view text, std::string_view version);

// The template built into this program, split.
const SplitTemplate& source_template();

} // namespace dclembed::texts
