/*
 * Cuts a template into literal fragments and the names that go between them. The text is taken
 * line by line, so that an error can carry its line number, and each line adds to the same growing
 * result: literal text goes onto the last fragment, and a known place adds a name and opens the
 * next fragment. The built-in template goes through the same split once, on first use.
 */
#include "texts/header_template.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace dclembed::texts {
namespace {

// The text of DclembedHeader.h.in, as the build embeds it.
constexpr std::string_view TEMPLATE_TEXT =
#include "generated_header_text.inc"
    ;

struct Place {
    std::string_view spelling;
    HeaderFileName name;
};

constexpr std::array<Place, 2> PLACES{{
    {"DCLEMBED_BASE", HeaderFileName::base},
    {"DCLEMBED_FILE", HeaderFileName::file},
}};

// The characters that configure_file takes for a variable's name between two @.
bool names_variable(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_/.+-").find(c) != std::string_view::npos;
}

// The length of the place that starts at `text`'s first @, both @ included; nothing when
// configure_file would leave that @ as it is.
std::optional<std::size_t> place_length(std::string_view text)
{
    const std::size_t close = text.find('@', 1);
    // For "@@" `close` is 1, an empty name, so the first @ stays literal.
    if (close == std::string_view::npos || close == 1 ||
        !std::all_of(text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(close),
                     names_variable)) {
        return std::nullopt;
    }
    return close + 1;
}

void split_line(std::string_view line, SplitHeaderTemplate& split)
{
    if (line.find("#cmakedefine") != std::string_view::npos) {
        throw TemplateError("#cmakedefine, which the tool cannot fill");
    }
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t mark = line.find('@', at);
        if (mark == std::string_view::npos) {
            split.fragments.back() += line.substr(at);
            return;
        }
        const std::optional<std::size_t> length = place_length(line.substr(mark));
        if (!length) {
            // Only this @ is passed over, since the one that closed the failed match may open a
            // real place: in "a@b c@DCLEMBED_BASE@" the first @ is kept as text and the second
            // starts the place.
            split.fragments.back() += line.substr(at, mark + 1 - at);
            at = mark + 1;
            continue;
        }
        split.fragments.back() += line.substr(at, mark - at);
        // The length counts both @: "@DCLEMBED_BASE@" gives 15, and its spelling the 13 between
        // them.
        const std::string_view spelling = line.substr(mark + 1, *length - 2);
        const auto* place = std::ranges::find(PLACES, spelling, &Place::spelling);
        if (place == PLACES.end()) {
            throw TemplateError("@" + std::string(spelling) + "@, which the tool cannot fill");
        }
        split.names.push_back(place->name);
        // Opened even when nothing follows, so adjacent places or one at the very end leave an
        // empty fragment and the counts still agree.
        split.fragments.emplace_back();
        at = mark + *length;
    }
}

} // namespace

SplitHeaderTemplate split_header_template(std::string_view text)
{
    SplitHeaderTemplate split;
    // split_line appends to the last fragment, so one must exist before the first line.
    split.fragments.emplace_back();
    std::size_t line_number = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        ++line_number;
        const std::size_t newline = text.find('\n', begin);
        // The line feed stays with its line and so reaches the fragment; a last line without one
        // ends at the text's end.
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        try {
            split_line(text.substr(begin, end - begin), split);
        } catch (const TemplateError& error) {
            throw TemplateError("line " + std::to_string(line_number) + ": " + error.what());
        }
        begin = end;
    }
    return split;
}

const SplitHeaderTemplate& header_template()
{
    // When the split throws, the static stays uninitialised and the next call tries again.
    static const SplitHeaderTemplate split = split_header_template(TEMPLATE_TEXT);
    return split;
}

} // namespace dclembed::texts
