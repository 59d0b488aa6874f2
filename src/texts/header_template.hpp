// The template of the header that declares a DCL file's four functions, DclembedHeader.h.in:
// dclembed_add_sources fills it in with configure_file, and the tool's --header writes the
// same text with the same names, from fragments it carries scrambled. Splitting it gives those
// fragments and the names between them. Only the build-time scrambler and the tests use it;
// the tool gets both through builtin_texts.
#pragma once

#include "texts/builtin_texts.hpp"
#include "texts/source_template.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace dclembed::texts {

struct SplitHeaderTemplate {
    std::vector<std::string> fragments; // as the template holds them, one more than the names
    std::vector<HeaderFileName> names;  // names[i] follows fragments[i]
};

// Splits `text` at its places, @DCLEMBED_BASE@ and @DCLEMBED_FILE@. Throws TemplateError,
// naming the line, for any other place that configure_file would fill (an @, then letters,
// digits and _/.+-, then an @) and for a #cmakedefine line: the tool could not fill them.
SplitHeaderTemplate split_header_template(std::string_view text);

// The header template built into this program, split.
const SplitHeaderTemplate& header_template();

} // namespace dclembed::texts
