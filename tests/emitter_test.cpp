#include "convert/emitter.hpp"
#include "support.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed::convert {
namespace {

namespace fs = testing::fs;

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

std::string data_lines_of(const std::vector<std::uint8_t>& record)
{
    std::string source;
    write_data_lines(source, record);
    return source;
}

TEST(WriteDataLines, WritesThreeOctalDigitsForEveryValue)
{
    struct Case {
        std::uint8_t byte;
        const char* escape;
    };
    const auto from_signed_char = static_cast<std::uint8_t>(static_cast<signed char>(-128));
    const Case cases[] = {
        {0, "\\000"},   {7, "\\007"},   {65, "\\101"},  {127, "\\177"},
        {128, "\\200"}, {200, "\\310"}, {255, "\\377"}, {from_signed_char, "\\200"}};
    for (const Case& c : cases) {
        std::string written = "before ";
        write_data_lines(written, std::vector<std::uint8_t>{c.byte});
        EXPECT_EQ(written, std::string("before ") + c.escape) << int{c.byte};
    }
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

// The whole output for one small DCL file, keyed by a fixed SOURCE_DATE_EPOCH: every change of
// the generated source shows as a change of tests/golden/menu.c. To take one, run in
// tests/golden: SOURCE_DATE_EPOCH=1700000000 <build>/src/dclembed menu.dcl menu.c
TEST(GeneratedSource, IsTheGoldenFile)
{
    const fs::path golden(DCLEMBED_GOLDEN_DIR);
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", testing::read_file(golden / "menu.dcl"));
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", "menu.dcl", "menu.c"}, dir.path(),
                          testing::Environment{{"SOURCE_DATE_EPOCH", "1700000000"}});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string expected = testing::read_file(golden / "menu.c");
    std::string written = testing::read_file(dir / "menu.c");
#ifndef __GLIBC__
    // The key comes from the C library's generator, and the golden file's from glibc's: compare
    // the text around the data lines only.
    for (std::string* source : {&expected, &written}) {
        const std::size_t begin = source->find("record[] =\r\n");
        const std::size_t end = source->find("\";\r\n", begin);
        ASSERT_NE(end, std::string::npos);
        source->erase(begin, end - begin);
    }
#endif
    EXPECT_EQ(written, expected);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos;
         end = text.find("\r\n", begin)) {
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 2;
    }
    lines.push_back(text.substr(begin));
    return lines;
}

// The paddings keep the header's columns: its first lines and every line that closes a comment
// keep their length for names of any length within their widths.
TEST(Padding, KeepsTheColumnsForNamesWithinTheirWidths)
{
    const common::Names widths[] = {
        {"T", "B", "I", "O"},
        {"dclembed", "MENU", "MENU.DCL", "MENU.C"},
        {"PROGRAMS", "BASENAME", "INPUTNAM.DCL", "OUTPUTNA.OUT"},
    };
    const std::vector<std::string> reference = lines_of(header_of(widths[0]));
    for (const common::Names& names : widths) {
        const std::vector<std::string> lines = lines_of(header_of(names));
        ASSERT_EQ(lines.size(), reference.size()) << names.base_name;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i < 4 || lines[i].ends_with("*/")) {
                EXPECT_EQ(lines[i].size(), reference[i].size())
                    << names.base_name << ": \"" << lines[i] << "\"";
            }
        }
    }
}

// Replaces every whole occurrence of each `from` in `text` with its `to`, in one pass.
std::string substituted(const std::string& text,
                        const std::vector<std::pair<std::string, std::string>>& names)
{
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        for (const auto& [from, to] : names) {
            if (text.compare(at, from.size(), from) == 0) {
                result += to;
                at += from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            result += text[at++];
        }
    }
    return result;
}

// A name as long as its width gets no padding, and a longer one none either: the source for
// longer names is the source for names at their widths with the names changed, and nothing else.
TEST(Padding, GivesNamesAtOrPastTheirWidthsNone)
{
    const common::Names at_width{"PPPPPPPP", "BBBBBBBB", "IIIIIIII.DCL", "OOOOOOOO.OUT"};
    const common::Names past_width{"PPPPPPPPPPP", "BBBBBBBBB", "IIIIIIIII.DCL", "OOOOOOOOOO.OUT"};
    const std::vector<std::uint8_t> record(60, 0x41);
    EXPECT_EQ(compose_source(past_width, record),
              substituted(compose_source(at_width, record),
                          {{at_width.input_name, past_width.input_name},
                           {at_width.output_name, past_width.output_name},
                           {at_width.program_name, past_width.program_name},
                           {at_width.base_name, past_width.base_name}}));
}

TEST(CommentSafe, WritesControlsAsQuestionMarks)
{
    struct Case {
        const char* name;
        std::string given;
        std::string written;
    };
    const Case cases[] = {
        {"plain ASCII", "MENU.DCL", "MENU.DCL"},
        {"a per-cent sign", "50%OFF.DCL", "50%OFF.DCL"},
        {"a line feed and a carriage return", "A\nB\rC", "A?B?C"},
        {"NUL, tab, unit separator and DEL", std::string("\0\t\x1F\x7F", 4), "????"},
        {"a space and a tilde", " ~", " ~"},
        {"U+061C arabic letter mark",
         "A\xD8\x9C"
         "B",
         "A?B"},
        {"U+200E and U+200F", "\xE2\x80\x8E\xE2\x80\x8F", "??"},
        {"U+202A to U+202E", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
         "?????"},
        {"U+2066 to U+2069", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "????"},
        {"their neighbours U+200D, U+202F and U+206A stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA",
         "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA"},
        {"C1 controls U+0080, U+0085 (next line), U+009B (CSI) and U+009F",
         "A\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F"
         "B",
         "A????B"},
        {"their neighbours U+007E and U+00A0 stay", "~\xC2\xA0", "~\xC2\xA0"},
        {"U+2028 and U+2029, the line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "??"},
        {"surrogates in UTF-8's form, U+D800 and U+DFFF",
         "O\xED\xA0\x80.\xED\xBF\xBF"
         "C",
         "O?.?C"},
        {"U+D7FF, below the surrogates, stays", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"a u with diaeresis stays", "AUSGABE-\xC3\xBC.C", "AUSGABE-\xC3\xBC.C"},
        {"the ends of each length stay: U+0800, U+FFFF, U+10000 and U+10FFFF",
         "\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"bytes that are no UTF-8, each its own", "O\xFF\xC0x.C", "O??x.C"},
        {"a lone continuation byte",
         "A\x80"
         "B",
         "A?B"},
        {"a surrogate cut short", "O\xED\xA0", "O??"},
        {"a control cut short", "MENU.\xE2\x80", "MENU.??"},
        {"a sequence cut short by ASCII", "\xE2\x80.C", "??.C"},
        {"a sequence cut short by the start of another", "\xE2\xC3\xBC", "?\xC3\xBC"},
        {"overlong forms of '/' and of U+07FF", "\xC0\xAF\xE0\x9F\xBF", "?????"},
        {"above U+10FFFF, and F5 to FF", "\xF4\x90\x80\x80\xF5\xFE", "??????"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(comment_safe(c.given), c.written) << c.name;
    }
}

// Whatever bytes the names hold, the source holds no control character but the CR LF line
// ends, and no bidirectional control; the paddings count the names as written.
TEST(CommentSafe, KeepsEveryNameOfTheSourceSafe)
{
    const common::Names names{"dcl\nembed\x1B", "MENU", "MENU.\xE2\x80\xAE.DCL\n",
                              "AUSGABE-\xC3\xBC\r.C"};
    const std::string source = compose_source(names, std::vector<std::uint8_t>(49, 0x0A));
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto byte = static_cast<unsigned char>(source[i]);
        if (byte == '\r') {
            EXPECT_EQ(source.substr(i, 2), "\r\n") << "at " << i;
        } else if (byte == '\n') {
            EXPECT_TRUE(i > 0 && source[i - 1] == '\r') << "a bare line feed at " << i;
        } else {
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int{byte} << " at " << i;
        }
    }
    for (const char* control : {"\xE2\x80\xAE", "\xE2\x80\x8E", "\xD8\x9C"}) {
        EXPECT_EQ(source.find(control), std::string::npos);
    }
    EXPECT_NE(source.find(" * Output file:  AUSGABE-\xC3\xBC?.C  Generated"), std::string::npos);
    EXPECT_NE(source.find(" * Written by:   dcl?embed?"), std::string::npos);
    EXPECT_NE(source.find("of MENU.?.DCL?, unchanged:"), std::string::npos);
}

// The header file sets the base name and the DCL file's own name, case kept, where the header
// template has its places; the name goes into comments, so its controls become '?' as in the
// source.
TEST(HeaderFile, FillsTheTemplateWithTheNames)
{
    const struct {
        const char* name;
        std::string file_name;
        std::string written_as;
    } cases[] = {
        {"a plain name", "Menu.dcl", "Menu.dcl"},
        {"a line feed and U+202E after the dot", "menu.\n\xE2\x80\xAE.dcl", "menu.??.dcl"},
        {"a name of 300 characters", "menu." + std::string(295, 'x'),
         "menu." + std::string(295, 'x')},
    };
    for (const auto& c : cases) {
        const common::Names names{"dclembed", "MENU", "", ""};
        EXPECT_EQ(compose_header_file(names, c.file_name),
                  testing::header_from_template("MENU", c.written_as))
            << c.name;
    }
}

} // namespace
} // namespace dclembed::convert
