/*
 * Checks that the texts the tool carries match their plain sources, and that the two template
 * splitters cut and refuse as they should. The BuiltinTexts tests mostly work through
 * carried_texts, which pairs each scrambled record with the text it must give, and look at
 * content, layout, keys, line ends and readability in the tool's file. The SourceTemplate tests
 * compare the tool's pieces with the real template, then split small templates made by
 * template_with. The HeaderTemplate tests do the same with short literal texts.
 */
#include "support.hpp"
#include "texts/builtin_texts.hpp"
#include "texts/header_template.hpp"
#include "texts/source_template.hpp"
#include "texts/wording.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed::texts {
namespace {

// Relies on the numeric values of Text being the indexes of the table, as the loops over
// BUILTIN_TEXT_COUNT do.
Text slot(std::size_t index)
{
    return static_cast<Text>(index);
}

// Every record the tool carries, with the text it must give: the 36 slots of the table, the
// version line and the header file's fragments.
struct CarriedText {
    // Only used in failure messages, to tell which record went wrong.
    std::string name;
    // A view, so copies of a CarriedText still point at the tool's own bytes. The test of how the
    // records lie in memory depends on that.
    TextRecord record;
    std::string plain;
};

// The order is part of the result: the slots, the version line, then the header file's fragments.
// The test that records lie one after another expects them in memory in this same order.
std::vector<CarriedText> carried_texts()
{
    std::vector<CarriedText> texts;
    for (std::size_t i = 0; i < BUILTIN_TEXT_COUNT; ++i) {
        texts.push_back({"slot " + std::to_string(i), builtin_text(slot(i)), plain_text(slot(i))});
    }
    texts.push_back({"the version line", version_line(), plain_version_line()});
    for (std::size_t i = 0; i < header_file_fragment_count(); ++i) {
        // at() throws if the template gives fewer fragments than the tool carries, which fails the
        // test instead of reading past the end.
        texts.push_back({"header file fragment " + std::to_string(i), header_file_fragment(i),
                         header_template().fragments.at(i)});
    }
    return texts;
}

TEST(BuiltinTexts, EachRecordUnscramblesToItsWording)
{
    for (const CarriedText& text : carried_texts()) {
        // Fresh for each record, because write_text_record appends to what the string already
        // holds.
        std::string written;
        write_text_record(written, text.record);
        EXPECT_EQ(written, text.plain) << text.name;
    }
}

// The header file's fragments and names are the header template's, which dclembed_add_sources
// fills in; the version line is the one the project's version makes.
TEST(BuiltinTexts, CarryTheHeaderTemplateAndTheVersion)
{
    EXPECT_EQ(unscrambled_version_line(), "dclembed " DCLEMBED_VERSION "\n");
    const SplitHeaderTemplate& split = header_template();
    EXPECT_EQ(std::vector<HeaderFileName>(header_file_names().begin(), header_file_names().end()),
              split.names);
    EXPECT_EQ(header_file_fragment_count(), split.fragments.size());
    // Puts the template together again from its parts and compares it with the file, which shows
    // that the split lost and changed nothing. Fragments and names alternate, so two names need
    // three fragments: f0 n0 f1 n1 f2.
    std::string joined;
    for (std::size_t i = 0; i < split.fragments.size(); ++i) {
        joined += split.fragments[i];
        // The last fragment has no name behind it.
        if (i < split.names.size()) {
            joined +=
                split.names[i] == HeaderFileName::base ? "@DCLEMBED_BASE@" : "@DCLEMBED_FILE@";
        }
    }
    EXPECT_EQ(joined, testing::read_file(DCLEMBED_HEADER_TEMPLATE));
    // A template that used only one of the names would still pass the comparisons above, so both
    // are asked for here.
    EXPECT_NE(std::ranges::find(split.names, HeaderFileName::base), split.names.end());
    EXPECT_NE(std::ranges::find(split.names, HeaderFileName::file), split.names.end());
}

TEST(BuiltinTexts, RecordsLieOneAfterAnotherEachWithAKeyOfItsOwn)
{
    const std::vector<CarriedText> texts = carried_texts();
    std::set<std::string> keys;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const TextRecord& record = texts[i].record;
        // The length is read as a signed byte, so a stored value of 128 or more would show up as
        // negative and fail here.
        EXPECT_GE(record.key_length(), 1) << texts[i].name;
        EXPECT_GE(record.key().size(), static_cast<std::size_t>(record.key_length()));
        // The whole key area goes into the set, with any bytes behind the used key length. The set
        // drops duplicates, so its size equals the number of texts only if no two areas are alike.
        keys.emplace(record.key().begin(), record.key().end());
        if (i + 1 < texts.size()) {
            // The end of one record must be the start of the next, with no gap or overlap. The
            // last record has no successor to compare with.
            EXPECT_EQ(record.bytes().data() + record.bytes().size(),
                      texts[i + 1].record.bytes().data())
                << texts[i].name;
        }
    }
    EXPECT_EQ(keys.size(), texts.size());
}

TEST(BuiltinTexts, FragmentLinesEndInCarriageReturnAndLineFeed)
{
    // Starts at the first fragment because the console texts before it end their lines in a bare
    // line feed.
    for (std::size_t i = static_cast<std::size_t>(FIRST_FRAGMENT); i < BUILTIN_TEXT_COUNT; ++i) {
        const std::string text = plain_text(slot(i));
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1)) {
            // The test for `at > 0` comes first, so that a line feed at the very start of a
            // fragment fails without reading before the text.
            ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "slot " << i;
        }
        EXPECT_EQ(text.find(" \r\n"), std::string::npos)
            << "slot " << i << " ends a line in a space";
    }
}

// No piece of any built-in text can be found in plain form in the tool's file: every line of
// sixteen characters or more is searched for (shorter ones, such as "unsigned long ", are
// common enough to turn up in any binary).
TEST(BuiltinTexts, AreNotReadableInTheTool)
{
    const std::string binary = testing::read_file(testing::tool_path());
    for (const CarriedText& carried : carried_texts()) {
        const std::string& text = carried.plain;
        std::size_t begin = 0;
        while (begin < text.size()) {
            // find gives npos, the largest value, when no line feed is left, so the minimum is
            // then the end of the text.
            const std::size_t end = std::min(text.find('\n', begin), text.size());
            const std::string line = text.substr(begin, end - begin);
            begin = end + 1;
            // Lines of fragments keep their carriage return here and it counts: 15 visible
            // characters and the return make 16, and the line is searched for.
            if (line.size() < 16) {
                continue;
            }
            // The searcher prepares its skip tables from the line, so that the search can pass
            // over stretches of the file without looking at every byte.
            const auto found = std::search(binary.begin(), binary.end(),
                                           std::boyer_moore_searcher(line.begin(), line.end()));
            EXPECT_EQ(found, binary.end()) << carried.name << " shows \"" << line << "\"";
        }
    }
}

// The tool's table of pieces is the one its template gives.
TEST(SourceTemplate, GivesTheToolItsPieces)
{
    const SplitTemplate& split = source_template();
    EXPECT_EQ(std::vector<SourcePiece>(header_pieces().begin(), header_pieces().end()),
              split.header);
    EXPECT_EQ(std::vector<SourcePiece>(trailer_pieces().begin(), trailer_pieces().end()),
              split.trailer);
}

// The header writes HEADER_1 to HEADER_20 and the trailer TRAILER_1 to TRAILER_10, each once and
// in the order of their numbers, whatever order the table stores them in.
TEST(SourceTemplate, WritesEachFragmentOnceInTheOrderOfItsNumber)
{
    const auto fragments_of = [](std::span<const SourcePiece> pieces) {
        std::vector<Text> fragments;
        for (const SourcePiece& piece : pieces) {
            // The kind has to be checked first: name and padding pieces carry HELP_1 as a filler
            // in `fragment`, which would otherwise end up in the list.
            if (piece.kind == SourcePiece::Kind::fragment) {
                fragments.push_back(piece.fragment);
            }
        }
        return fragments;
    };
    EXPECT_EQ(fragments_of(header_pieces()),
              std::vector<Text>(HEADER_FRAGMENTS.begin(), HEADER_FRAGMENTS.end()));
    EXPECT_EQ(fragments_of(trailer_pieces()),
              std::vector<Text>(TRAILER_FRAGMENTS.begin(), TRAILER_FRAGMENTS.end()));
}

// A template of `header` and `trailer` places, each followed by a short text: enough for the
// 20 fragments of the header (the text before the first place is the first) and the 10 of the
// trailer.
std::string template_with(const std::string& header_place, const std::string& trailer_place)
{
    std::string text = "@@ a line left out\nh0";
    // Each round puts the place before its text: "h0", place, "h1", line end, place, "h2" and so
    // on. The 19 rounds and h0 make 20 fragments.
    for (int i = 1; i < 20; ++i) {
        text += header_place + "h" + std::to_string(i) + "\n";
    }
    text += "@RECORD@t0";
    for (int i = 1; i < 10; ++i) {
        text += trailer_place + "t" + std::to_string(i) + "\n";
    }
    return text;
}

TEST(SourceTemplate, SplitsAtItsPlaces)
{
    // The added version line has no place that cuts the text, so it continues the last trailer
    // fragment instead of starting an eleventh.
    const SplitTemplate split = split_source_template(
        template_with("@BASE_NAME@", "@INPUT_NAME@@INPUT_PADDING@") + "version @VERSION@\n", "9.9");
    ASSERT_EQ(split.header_fragments.size(), 20U);
    ASSERT_EQ(split.trailer_fragments.size(), 10U);
    // No line end, because a place follows h0 on the same line; h1 has one, because the next place
    // only comes on the line after it.
    EXPECT_EQ(split.header_fragments[0], "h0");
    EXPECT_EQ(split.header_fragments[1], "h1\r\n");
    EXPECT_EQ(split.header_fragments[19], "h19\r\n");
    EXPECT_EQ(split.trailer_fragments[0], "t0");
    EXPECT_EQ(split.trailer_fragments[9], "t9\r\nversion 9.9\r\n");
    // 20 fragments with one name in each of the 19 gaps between them make 39 pieces.
    ASSERT_EQ(split.header.size(), 39U);
    EXPECT_EQ(split.header[0], (SourcePiece{SourcePiece::Kind::fragment, Text::HEADER_1}));
    EXPECT_EQ(split.header[1],
              (SourcePiece{SourcePiece::Kind::name, Text::HELP_1, SourceName::base}));
    EXPECT_EQ(split.header[38], (SourcePiece{SourcePiece::Kind::fragment, Text::HEADER_20}));
    // 10 fragments with a name and a padding in each of the 9 gaps make 28 pieces.
    ASSERT_EQ(split.trailer.size(), 28U);
    EXPECT_EQ(split.trailer[2],
              (SourcePiece{SourcePiece::Kind::padding, Text::HELP_1, SourceName::input}));
    EXPECT_EQ(split.trailer[27], (SourcePiece{SourcePiece::Kind::fragment, Text::TRAILER_10}));
}

// @SPLIT@ ends a fragment where the next follows it with nothing between them.
TEST(SourceTemplate, SplitsBetweenFragmentsThatFollowEachOther)
{
    std::string text = template_with("@BASE_NAME@", "@BASE_NAME@");
    text.replace(text.find("h19"), 3, "h1@SPLIT@9");
    text.replace(text.find("h18"), 3, "h18\n@SPLIT@");
    // Both splits add to the 20 fragments. The line end after the second @SPLIT@ already takes the
    // twentieth role, so "h1" on the next line asks for a twenty-first and the builder throws.
    EXPECT_THROW(split_source_template(text, "1"), TemplateError) << "21 fragments";
    text = template_with("@BASE_NAME@", "@BASE_NAME@");
    // The split takes the place of a name, so the count stays at 20. The 14 characters replaced
    // are "@BASE_NAME@" and "h19".
    text.replace(text.find("@BASE_NAME@h19"), 14, "@SPLIT@h19");
    const SplitTemplate split = split_source_template(text, "1");
    ASSERT_EQ(split.header_fragments.size(), 20U);
    EXPECT_EQ(split.header_fragments[18], "h18\r\n");
    EXPECT_EQ(split.header_fragments[19], "h19\r\n");
    // HEADER_19 is the last piece but one, directly before HEADER_20, since a split leaves no
    // piece between them.
    EXPECT_EQ(split.header[split.header.size() - 2],
              (SourcePiece{SourcePiece::Kind::fragment, Text::HEADER_19}));
}

TEST(SourceTemplate, RefusesATemplateThatCannotBeSplit)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Splits without error as it stands, so each case built on it fails only for what is added. A
    // full line put in front moves its own lines down by one.
    const std::string good = template_with("@BASE_NAME@", "@BASE_NAME@");
    const Case cases[] = {
        {"an unknown place", template_with("@BASE@", "@BASE_NAME@"),
         "line 2: unknown place @BASE@"},
        {"a place not closed", "h0 @BASE_NAME\n" + good, "line 1: a place is not closed"},
        {"a padding that ends a line", "h0 @BASE_PADDING@\n" + good,
         "line 1: a padding ends the line"},
        {"a space that ends a line", "h0 \n" + good, "line 1: a space ends the line"},
        {"a place with no text before it", "@BASE_NAME@" + good,
         "line 1: a place with no text before it"},
        {"21 header fragments", "h @BASE_NAME@ x\n" + good,
         "line 21: the header has more than 20 fragments"},
        {"9 trailer fragments", template_with("@BASE_NAME@", "") + "\n",
         "the trailer has 1 fragments, not 10"},
        {"no record", "h0\n", "no @RECORD@"},
        {"two records", good + "@RECORD@\n", "line 30: a second @RECORD@"},
        {"a split with no text before it", "@SPLIT@" + good,
         "line 1: a place with no text before it"},
    };
    for (const Case& c : cases) {
        try {
            split_source_template(c.text, "1");
            // Reached only when the split did not throw.
            ADD_FAILURE() << c.name << ": split";
        } catch (const TemplateError& error) {
            // Only the start is compared, but it includes the line number where there is one.
            EXPECT_TRUE(std::string(error.what()).starts_with(c.error))
                << c.name << ": " << error.what();
        }
    }
}

TEST(HeaderTemplate, SplitsAtTheNamesConfigureFileWouldFill)
{
    // An "@" that encloses no variable name stays as plain text, as in "@ a@b @@ ". Two names side
    // by side get an empty fragment between them, unlike in the source template, so that there is
    // always one fragment more than names: here four and three. Line feeds stay as they are,
    // without a carriage return.
    const SplitHeaderTemplate split =
        split_header_template("/* @DCLEMBED_FILE@ */\n@ a@b @@ @DCLEMBED_BASE@@DCLEMBED_BASE@_x");
    EXPECT_EQ(split.fragments, (std::vector<std::string>{"/* ", " */\n@ a@b @@ ", "", "_x"}));
    EXPECT_EQ(split.names, (std::vector<HeaderFileName>{HeaderFileName::file, HeaderFileName::base,
                                                        HeaderFileName::base}));
}

TEST(HeaderTemplate, RefusesWhatTheToolCannotFill)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // The second case starts with a name that can be filled, so the error must point at the other
    // one. #cmakedefine has no "@" but is refused too, since configure_file would rewrite that
    // line.
    const Case cases[] = {
        {"another variable", "x\n#ifdef @EXPORT_MACRO@\n", "line 2: @EXPORT_MACRO@"},
        {"a variable with a dot", "@DCLEMBED_BASE@ @a.b@\n", "line 1: @a.b@"},
        {"#cmakedefine", "\n\n#cmakedefine DCLEMBED_SHARED\n", "line 3: #cmakedefine"},
    };
    for (const Case& c : cases) {
        try {
            split_header_template(c.text);
            ADD_FAILURE() << c.name << ": split";
        } catch (const TemplateError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.error))
                << c.name << ": " << error.what();
        }
    }
}

} // namespace
} // namespace dclembed::texts
