#include "support.hpp"
#include "texts/builtin_texts.hpp"
#include "texts/wording.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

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
        const std::string text = testing::capture(
            [&](std::FILE* stream) { write_text_record(stream, builtin_text(slot(i))); });
        EXPECT_EQ(text, plain_text(slot(i))) << "slot " << i;
    }
}

TEST(BuiltinTexts, SlotsFollowTheStoredOrder)
{
    EXPECT_EQ(static_cast<int>(Text::HELP_1), 0);
    EXPECT_EQ(static_cast<int>(Text::TOO_BIG_3), 5);
    EXPECT_EQ(static_cast<int>(Text::HEADER_1), 6);
    EXPECT_EQ(static_cast<int>(Text::HEADER_17), 16);
    EXPECT_EQ(static_cast<int>(Text::HEADER_5), 17);
    EXPECT_EQ(static_cast<int>(Text::HEADER_20), 25);
    EXPECT_EQ(static_cast<int>(Text::TRAILER_1), 26);
    EXPECT_EQ(static_cast<int>(Text::TRAILER_10), 35);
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

} // namespace
} // namespace dclembed::texts
