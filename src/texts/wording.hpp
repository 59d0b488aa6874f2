// The plain wording of the built-in texts. Only the build-time scrambler and the tests use it;
// the tool itself carries the texts scrambled.
#pragma once

#include "texts/builtin_texts.hpp"

#include <string>

namespace dclembed::texts {

// The text of `role` byte for byte as the tool writes it: console texts end their lines with a
// line feed, fragments of the generated source with a carriage return and a line feed.
std::string plain_text(Text role);

// The version line as the tool writes it for --version: "dclembed", a space, the version and a
// line feed.
std::string plain_version_line();

} // namespace dclembed::texts
