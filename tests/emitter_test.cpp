#include "convert/emitter.hpp"
#include "support.hpp"
#include "texts/wording.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed::convert {
namespace {

using texts::plain_text;
using texts::Text;

const std::string SEPARATOR = "\"\r\n    \"";

// The escapes of `bytes` as printf spells octal: an independent account of the format.
std::string escapes(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\%03o", bytes[i]);
        text += escape;
        if (i % 16 == 15) {
            text += SEPARATOR;
        }
    }
    return text;
}

std::size_t count_of(const std::string& text, const std::string& piece)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

std::string header_of(const common::Names& names)
{
    std::string source;
    write_header(source, names);
    return source;
}

std::string trailer_of(const common::Names& names)
{
    std::string source;
    write_trailer(source, names);
    return source;
}

std::string data_lines_of(const std::vector<std::uint8_t>& record)
{
    std::string source;
    write_data_lines(source, record);
    return source;
}

TEST(WriteOctalByte, WritesThreeDigitsForEveryValue)
{
    struct Case {
        std::uint8_t byte;
        const char* escape;
    };
    const Case cases[] = {{0, "\\000"},   {7, "\\007"},   {65, "\\101"}, {127, "\\177"},
                          {128, "\\200"}, {200, "\\310"}, {255, "\\377"}};
    for (const Case& c : cases) {
        std::string written = "before ";
        EXPECT_EQ(write_octal_byte(written, c.byte), 0);
        EXPECT_EQ(written, std::string("before ") + c.escape);
    }
    const auto from_signed_char = static_cast<std::uint8_t>(static_cast<signed char>(-128));
    std::string written;
    write_octal_byte(written, from_signed_char);
    EXPECT_EQ(written, "\\200");
}

TEST(WriteDataLines, SplitsTheRecordIntoLinesOf16)
{
    struct Case {
        const char* name;
        std::size_t record_size;
        std::size_t separators;
        const char* tail; // what follows the last separator
    };
    const Case cases[] = {
        {"empty DCL file: three full lines and one escape", 49, 3, "\\377"},
        {"15-byte DCL file: four full lines and a last separator", 64, 4, ""},
        {"1024-byte DCL file: 67 full lines and one escape", 1073, 67, "\\377"},
        {"a short line", 20, 1, "\\374\\375\\376\\377"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> record(c.record_size);
        for (std::size_t i = 0; i < record.size(); ++i) {
            record[i] = static_cast<std::uint8_t>(256 - record.size() + i);
        }
        const std::string lines = data_lines_of(record);
        EXPECT_EQ(lines, escapes(record)) << c.name;
        EXPECT_EQ(count_of(lines, SEPARATOR), c.separators) << c.name;
        EXPECT_EQ(lines.substr(lines.rfind(SEPARATOR) + SEPARATOR.size()), c.tail) << c.name;
    }
}

TEST(WriteDataLines, StartsWithTheLengthLittleEndian)
{
    std::vector<std::uint8_t> record(300 + 49);
    record[0] = 0x2C; // 300 = 0x012C
    record[1] = 0x01;
    EXPECT_EQ(data_lines_of(record).substr(0, 16), "\\054\\001\\000\\000");
}

TEST(WriteHeader, SetsTheNamesBetweenTheFragmentsInOrder)
{
    const common::Names names{"dclembed", "MENU", "MENU.DCL", "MENU_DCL.C"};
    const auto text = [](Text role) { return plain_text(role); };
    const std::string expected =
        text(Text::HEADER_1) + "MENU_DCL.C" + "  " + text(Text::HEADER_2) + "dclembed" +
        text(Text::HEADER_3) + "MENU" + text(Text::HEADER_4) + "MENU" + text(Text::HEADER_5) +
        std::string(8, ' ') + text(Text::HEADER_6) + "MENU.DCL" + text(Text::HEADER_7) + "    " +
        text(Text::HEADER_8) + "MENU" + text(Text::HEADER_9) + "    " + text(Text::HEADER_10) +
        "MENU.DCL" + text(Text::HEADER_11) + "    " + text(Text::HEADER_12) + "MENU.DCL" +
        text(Text::HEADER_13) + "    " + text(Text::HEADER_14) + "MENU.DCL" + "    " +
        text(Text::HEADER_15) + "MENU" + text(Text::HEADER_16) + "    " + text(Text::HEADER_17) +
        text(Text::HEADER_18) + text(Text::HEADER_19) + "MENU" + text(Text::HEADER_20);
    EXPECT_EQ(header_of(names), expected);
}

TEST(WriteTrailer, SetsTheNamesBetweenTheFragmentsInOrder)
{
    const common::Names names{"dclembed", "MENU", "MENU.DCL", "MENU_DCL.C"};
    const auto text = [](Text role) { return plain_text(role); };
    const std::string expected =
        text(Text::TRAILER_1) + "MENU" + text(Text::TRAILER_2) + "MENU" + text(Text::TRAILER_3) +
        "MENU" + text(Text::TRAILER_4) + "MENU.DCL" + text(Text::TRAILER_5) + "MENU" +
        text(Text::TRAILER_6) + "MENU" + text(Text::TRAILER_7) + "MENU.DCL" +
        text(Text::TRAILER_8) + "MENU.DCL" + text(Text::TRAILER_9) + "MENU_DCL.C" + "  " +
        text(Text::TRAILER_10);
    EXPECT_EQ(trailer_of(names), expected);
}

TEST(Padding, FillsNamesUpToTheirWidthAndNeverPastIt)
{
    struct Case {
        const char* name;
        common::Names names;
        std::string expected_piece;
    };
    const auto text = [](Text role) { return plain_text(role); };
    const Case cases[] = {
        {"output name of 12: none",
         {"dclembed", "MENU", "MENU.DCL", "MYDIALOG.DCL"},
         "MYDIALOG.DCL" + text(Text::HEADER_2)},
        {"output name of 13: none",
         {"dclembed", "MENU", "MENU.DCL", "ABCDEFGHI.DCL"},
         "ABCDEFGHI.DCL" + text(Text::HEADER_2)},
        {"program name TOOL: 4",
         {"TOOL", "MENU", "MENU.DCL", "MENU.C"},
         "TOOL    " + text(Text::HEADER_3)},
        {"base name MENU: 8 at the double padding",
         {"dclembed", "MENU", "MENU.DCL", "MENU.C"},
         "MENU" + text(Text::HEADER_5) + "        " + text(Text::HEADER_6)},
        {"base name of 8: HEADER_5 meets HEADER_6",
         {"dclembed", "MYDIALOG", "MYDIALOG.DCL", "MENU.C"},
         text(Text::HEADER_5) + text(Text::HEADER_6)},
        {"base name of 9: none",
         {"dclembed", "MYDIALOGS", "MYDIALOGS.DCL", "MENU.C"},
         "MYDIALOGS" + text(Text::HEADER_16) + text(Text::HEADER_17)},
        {"a per-cent sign is written as it is",
         {"dclembed", "50%OFF", "50%OFF.DCL", "MENU.C"},
         text(Text::HEADER_3) + "50%OFF" + text(Text::HEADER_4)},
    };
    for (const Case& c : cases) {
        EXPECT_NE(header_of(c.names).find(c.expected_piece), std::string::npos) << c.name;
    }
    const common::Names long_output{"dclembed", "MENU", "MENU.DCL", "ABCDEFGHI.DCL"};
    EXPECT_TRUE(trailer_of(long_output).ends_with("ABCDEFGHI.DCL" + text(Text::TRAILER_10)));
}

} // namespace
} // namespace dclembed::convert
