/*
 * Turns the template of the generated source into the fragments and pieces of a header and a
 * trailer. split_source_template walks the text line by line, and split_line cuts each kept line
 * at its @...@ places and feeds text and places to the current PartBuilder. The header builder is
 * current first; @RECORD@ makes the trailer builder current for the rest of the text. Each builder
 * hands over its result only through finish, which checks the fragment count. source_template does
 * this once for the embedded text and keeps the result.
 */
#include "texts/source_template.hpp"

#include <array>
#include <optional>

#ifndef DCLEMBED_VERSION
#error "DCLEMBED_VERSION must name the tool's version"
#endif

namespace dclembed::texts {
namespace {

// The text of generated_source.c.in, as the build embeds it.
constexpr std::string_view TEMPLATE_TEXT =
#include "generated_source_text.inc"
    ;

// Tested before a line is split, so a leading "@@" is not taken for a place with an empty name.
// Further along a line, "@@" is such a place and is refused as unknown.
constexpr std::string_view COMMENT_LINE = "@@";
constexpr char PLACE_MARK = '@';

struct PlaceName {
    std::string_view spelling;
    SourcePiece piece;
};

// Text::HELP_1 only fills the fragment field of pieces that stand for no fragment. The tests
// expect the same filler.
constexpr std::array<PlaceName, 8> PLACES{{
    {"PROGRAM_NAME", {SourcePiece::Kind::name, Text::HELP_1, SourceName::program}},
    {"PROGRAM_PADDING", {SourcePiece::Kind::padding, Text::HELP_1, SourceName::program}},
    {"BASE_NAME", {SourcePiece::Kind::name, Text::HELP_1, SourceName::base}},
    {"BASE_PADDING", {SourcePiece::Kind::padding, Text::HELP_1, SourceName::base}},
    {"INPUT_NAME", {SourcePiece::Kind::name, Text::HELP_1, SourceName::input}},
    {"INPUT_PADDING", {SourcePiece::Kind::padding, Text::HELP_1, SourceName::input}},
    {"OUTPUT_NAME", {SourcePiece::Kind::name, Text::HELP_1, SourceName::output}},
    {"OUTPUT_PADDING", {SourcePiece::Kind::padding, Text::HELP_1, SourceName::output}},
}};
constexpr std::string_view VERSION_PLACE = "VERSION";
constexpr std::string_view RECORD_PLACE = "RECORD";
// Ends a fragment where the next follows with nothing written between them.
constexpr std::string_view SPLIT_PLACE = "SPLIT";

// VERSION, RECORD and SPLIT give nullopt as well, since they make no piece; split_line handles
// them before it asks here.
std::optional<SourcePiece> piece_named(std::string_view spelling)
{
    for (const PlaceName& place : PLACES) {
        if (place.spelling == spelling) {
            return place.piece;
        }
    }
    return std::nullopt;
}

// Builds the fragments and pieces of one part, the header or the trailer, from its text and
// places in order.
class PartBuilder {
public:
    // Both arguments are kept as views and must outlive the builder. The size of `roles` is the
    // exact number of fragments the part must have.
    PartBuilder(std::string_view name, std::span<const Text> roles) : name_(name), roles_(roles) {}

    void add_text(std::string_view text)
    {
        // Without this, two places side by side would get an empty fragment between them and use
        // up a role.
        if (text.empty()) {
            return;
        }
        // A fragment is opened by its first text, not by the place before it, so text from several
        // lines gathers in one fragment until a place ends it.
        if (!in_fragment_) {
            // Must come before the lookup below, which would otherwise read past the end of
            // `roles_`.
            if (fragments_.size() == roles_.size()) {
                throw TemplateError(std::string(name_) + " has more than " +
                                    std::to_string(roles_.size()) + " fragments");
            }
            pieces_.push_back({SourcePiece::Kind::fragment, roles_[fragments_.size()]});
            fragments_.emplace_back();
            in_fragment_ = true;
        }
        fragments_.back() += text;
    }

    // In a run of places, the calls after the first find the fragment already ended and only
    // append their piece.
    void add_place(const SourcePiece& piece)
    {
        end_fragment();
        pieces_.push_back(piece);
    }

    // Ends the fragment that is being made, so that the next text makes a new one.
    void end_fragment()
    {
        // Each builder has its own fragments, so the trailer too needs text between @RECORD@ and
        // its first place.
        if (fragments_.empty()) {
            throw TemplateError("a place with no text before it");
        }
        in_fragment_ = false;
    }

    void finish(std::vector<std::string>& fragments, std::vector<SourcePiece>& pieces) const
    {
        // Only too few fragments can be found here, as add_text has already refused one too many.
        if (fragments_.size() != roles_.size()) {
            throw TemplateError(std::string(name_) + " has " + std::to_string(fragments_.size()) +
                                " fragments, not " + std::to_string(roles_.size()));
        }
        fragments = fragments_;
        pieces = pieces_;
    }

private:
    std::string_view name_;
    std::span<const Text> roles_;
    std::vector<std::string> fragments_;
    std::vector<SourcePiece> pieces_;
    bool in_fragment_ = false;
};

// Splits one line (without its line end) into the part builders; switches to the trailer at
// @RECORD@.
void split_line(std::string_view line, std::string_view version, PartBuilder*& part,
                PartBuilder& trailer)
{
    // True while the last thing read on the line is a padding place; any text, name or other place
    // behind it clears it.
    bool ends_in_padding = false;
    std::string text;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t mark = line.find(PLACE_MARK, at);
        // With no further mark, `mark` is npos and substr cuts the count down to the rest of the
        // line.
        text += line.substr(at, mark - at);
        if (mark == std::string_view::npos) {
            ends_in_padding = false;
            break;
        }
        const std::size_t close = line.find(PLACE_MARK, mark + 1);
        if (close == std::string_view::npos) {
            throw TemplateError("a place is not closed");
        }
        const std::string_view spelling = line.substr(mark + 1, close - mark - 1);
        at = close + 1;
        if (spelling == VERSION_PLACE) {
            // The version joins the pending text without ending the fragment: "version @VERSION@"
            // with version 9.9 becomes the plain text "version 9.9".
            text += version;
            ends_in_padding = false;
            continue;
        }
        // The text before a place has to reach the builder first: it opens the fragment that the
        // place follows, and at @RECORD@ it still belongs to the header.
        part->add_text(text);
        text.clear();
        if (spelling == RECORD_PLACE) {
            if (part == &trailer) {
                throw TemplateError("a second @RECORD@");
            }
            // `part` refers to the caller's pointer, so the switch also holds for the lines that
            // follow.
            part = &trailer;
            ends_in_padding = false;
            continue;
        }
        if (spelling == SPLIT_PLACE) {
            // No piece is added, so the next fragment's piece comes directly after this one's.
            part->end_fragment();
            ends_in_padding = false;
            continue;
        }
        const std::optional<SourcePiece> piece = piece_named(spelling);
        if (!piece) {
            throw TemplateError("unknown place @" + std::string(spelling) + "@");
        }
        part->add_place(*piece);
        ends_in_padding = piece->kind == SourcePiece::Kind::padding;
    }
    if (ends_in_padding) {
        throw TemplateError("a padding ends the line");
    }
    // `text` now holds only what came after the last place that ended or switched a fragment.
    if (!text.empty() && text.back() == ' ') {
        throw TemplateError("a space ends the line");
    }
    part->add_text(text);
}

} // namespace

SplitTemplate split_source_template(std::string_view text, std::string_view version)
{
    PartBuilder header("the header", HEADER_FRAGMENTS);
    PartBuilder trailer("the trailer", TRAILER_FRAGMENTS);
    PartBuilder* part = &header;
    // Counts from 1 and includes the dropped lines, so that messages match the template as an
    // editor shows it. Zero means that no single line is to blame.
    std::size_t line_number = 0;
    try {
        std::size_t begin = 0;
        while (begin < text.size()) {
            ++line_number;
            const std::size_t newline = text.find('\n', begin);
            // A last line without a line feed ends at the end of the text; `begin` then passes the
            // size and the loop stops.
            const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
            std::string_view line = text.substr(begin, end - begin);
            begin = end + 1;
            // A template with CR LF line ends thus splits exactly like one with bare line feeds.
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            if (line.starts_with(COMMENT_LINE)) {
                continue;
            }
            split_line(line, version, part, trailer);
            // The line end is added as text of its own. If the line ended in a name, it opens the
            // next fragment: "a@BASE_NAME@" and a line feed give the fragments "a" and "\r\n".
            if (newline != std::string_view::npos) {
                part->add_text("\r\n");
            }
        }
        // The errors from here on concern the whole template and must pass the handler without a
        // line number.
        line_number = 0;
        if (part != &trailer) {
            throw TemplateError("no @RECORD@");
        }
        SplitTemplate split;
        header.finish(split.header_fragments, split.header);
        trailer.finish(split.trailer_fragments, split.trailer);
        return split;
    } catch (const TemplateError& error) {
        if (line_number == 0) {
            throw;
        }
        throw TemplateError("line " + std::to_string(line_number) + ": " + error.what());
    }
}

const SplitTemplate& source_template()
{
    // Split on the first call; the reference stays valid until the program ends. If the split
    // throws, the next call tries again.
    static const SplitTemplate split = split_source_template(TEMPLATE_TEXT, DCLEMBED_VERSION);
    return split;
}

} // namespace dclembed::texts
