#include "support.hpp"
#include "texts/builtin_texts.hpp"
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

Text slot(std::size_t index)
{
    return static_cast<Text>(index);
}

TEST(BuiltinTexts, EachSlotUnscramblesToItsWording)
{
    for (std::size_t i = 0; i < BUILTIN_TEXT_COUNT; ++i) {
        std::string text;
        write_builtin_text(text, slot(i));
        EXPECT_EQ(text, plain_text(slot(i))) << "slot " << i;
    }
}

TEST(BuiltinTexts, RecordsLieOneAfterAnotherEachWithAKeyOfItsOwn)
{
    std::set<std::string> keys;
    for (std::size_t i = 0; i < BUILTIN_TEXT_COUNT; ++i) {
        const TextRecord record = builtin_text(slot(i));
        EXPECT_GE(record.key_length(), 1) << "slot " << i;
        EXPECT_GE(record.key().size(), static_cast<std::size_t>(record.key_length()));
        keys.emplace(record.key().begin(), record.key().end());
        if (i + 1 < BUILTIN_TEXT_COUNT) {
            EXPECT_EQ(record.bytes().data() + record.bytes().size(),
                      builtin_text(slot(i + 1)).bytes().data())
                << "slot " << i;
        }
    }
    EXPECT_EQ(keys.size(), BUILTIN_TEXT_COUNT);
}

TEST(BuiltinTexts, FragmentLinesEndInCarriageReturnAndLineFeed)
{
    for (std::size_t i = static_cast<std::size_t>(FIRST_FRAGMENT); i < BUILTIN_TEXT_COUNT; ++i) {
        const std::string text = plain_text(slot(i));
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1)) {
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
    for (std::size_t i = 0; i < BUILTIN_TEXT_COUNT; ++i) {
        const std::string text = plain_text(slot(i));
        std::size_t begin = 0;
        while (begin < text.size()) {
            const std::size_t end = std::min(text.find('\n', begin), text.size());
            const std::string line = text.substr(begin, end - begin);
            begin = end + 1;
            if (line.size() < 16) {
                continue;
            }
            const auto found = std::search(binary.begin(), binary.end(),
                                           std::boyer_moore_searcher(line.begin(), line.end()));
            EXPECT_EQ(found, binary.end()) << "slot " << i << " shows \"" << line << "\"";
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
    const SplitTemplate split = split_source_template(
        template_with("@BASE_NAME@", "@INPUT_NAME@@INPUT_PADDING@") + "version @VERSION@\n", "9.9");
    ASSERT_EQ(split.header_fragments.size(), 20U);
    ASSERT_EQ(split.trailer_fragments.size(), 10U);
    EXPECT_EQ(split.header_fragments[0], "h0");
    EXPECT_EQ(split.header_fragments[1], "h1\r\n");
    EXPECT_EQ(split.header_fragments[19], "h19\r\n");
    EXPECT_EQ(split.trailer_fragments[0], "t0");
    EXPECT_EQ(split.trailer_fragments[9], "t9\r\nversion 9.9\r\n");
    ASSERT_EQ(split.header.size(), 39U);
    EXPECT_EQ(split.header[0], (SourcePiece{SourcePiece::Kind::fragment, Text::HEADER_1}));
    EXPECT_EQ(split.header[1],
              (SourcePiece{SourcePiece::Kind::name, Text::HELP_1, SourceName::base}));
    EXPECT_EQ(split.header[38], (SourcePiece{SourcePiece::Kind::fragment, Text::HEADER_20}));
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
    EXPECT_THROW(split_source_template(text, "1"), TemplateError) << "21 fragments";
    text = template_with("@BASE_NAME@", "@BASE_NAME@");
    text.replace(text.find("@BASE_NAME@h19"), 14, "@SPLIT@h19");
    const SplitTemplate split = split_source_template(text, "1");
    ASSERT_EQ(split.header_fragments.size(), 20U);
    EXPECT_EQ(split.header_fragments[18], "h18\r\n");
    EXPECT_EQ(split.header_fragments[19], "h19\r\n");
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
            ADD_FAILURE() << c.name << ": split";
        } catch (const TemplateError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.error))
                << c.name << ": " << error.what();
        }
    }
}

} // namespace
} // namespace dclembed::texts
