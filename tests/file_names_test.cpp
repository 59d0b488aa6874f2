// File names beyond ASCII, as the tool takes and names them: on Windows they reach it in
// UTF-16 and go to the system's wide-character calls as they came, so that a folder whose name
// no single ANSI code page holds works as well as any other.

#include "support.hpp"
#include "texts/wording.hpp"

#ifdef _WIN32
#include "common/wide.hpp"

#include <optional>
#endif

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace dclembed {
namespace {

namespace fs = testing::fs;
using testing::banner;

// German and Russian letters: Windows-1252 holds only the first, Windows-1251 only the others.
constexpr std::u8string_view FOLDER = u8"Dialoge-ü-Диалоги";
const std::string DCL_BYTES = "menu : dialog { label = \"Men\xC3\xBC\"; ok_only; }\r\n";

std::string utf8(std::u8string_view text)
{
    return {text.begin(), text.end()};
}

// The folder and a file in it, as typed on the command line.
std::string in_folder(std::string_view file_name)
{
    return utf8(FOLDER) + (testing::ON_WINDOWS ? "\\" : "/") + std::string(file_name);
}

TEST(FileNames, ConvertsADclFileInAFolderBeyondAnyCodePage)
{
    const testing::ScratchDirectory dir;
    fs::create_directory(dir.path() / FOLDER);
    testing::write_file(dir.path() / FOLDER / "menu.dcl", DCL_BYTES);
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", in_folder("menu.dcl"), in_folder("menu.c")}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, testing::console_text(banner("dclembed")));
    ASSERT_TRUE(fs::is_regular_file(dir.path() / FOLDER / "menu.c"));
    EXPECT_TRUE(testing::read_file(dir.path() / FOLDER / "menu.c")
                    .starts_with(texts::plain_text(texts::Text::HEADER_1) + "MENU.C"));
}

// Runs the tool on `dcl_path` and `output_path` in a directory holding FOLDER/menu.dcl, and checks
// that it fails with `message` and leaves the DCL file alone.
void expect_refused(const std::string& dcl_path, const std::string& output_path,
                    const std::string& message)
{
    const testing::ScratchDirectory dir;
    fs::create_directory(dir.path() / FOLDER);
    testing::write_file(dir.path() / FOLDER / "menu.dcl", DCL_BYTES);
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", dcl_path, output_path}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              testing::console_text(banner("dclembed") + "\ndclembed:  " + message + "\n"));
    EXPECT_EQ(testing::read_file(dir.path() / FOLDER / "menu.dcl"), DCL_BYTES);
}

TEST(FileNames, NamesFilesBeyondAnyCodePageAsTyped)
{
    struct Case {
        const char* name;
        std::string dcl_path;
        std::string output_path;
        std::string message;
    };
    const Case cases[] = {
        {"a missing DCL file", in_folder("missing.dcl"), "out.c",
         "Can't open DCL file " + in_folder("missing.dcl") + "."},
        {"an output in a missing folder", in_folder("menu.dcl"), in_folder("nowhere/out.c"),
         "Can't open output file " + in_folder("nowhere/out.c") + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.dcl_path, c.output_path, c.message);
    }
}

TEST(FileNames, RefusesTheDclFileByAnotherPathAsOutput)
{
    const std::string output_path = in_folder("..") + "/" + in_folder("menu.dcl");
    expect_refused(in_folder("menu.dcl"), output_path,
                   "Output file " + output_path + " is the DCL file itself.");
}

#ifdef _WIN32

// Every UTF-16 name has one WTF-8 form, which converts back to it exactly; bytes that are no
// WTF-8 convert to nothing; for people, each unpaired surrogate shows as '?'.
TEST(FileNames, CarriesEveryUtf16NameInWtf8)
{
    struct Case {
        const char* name;
        std::wstring wide;
        std::string wtf8;
        std::string shown;
    };
    const Case cases[] = {
        {"ASCII", L"menu.dcl", "menu.dcl", "menu.dcl"},
        {"two and three bytes", L"\u00FC\u0414\uFFFD", "\xC3\xBC\xD0\x94\xEF\xBF\xBD",
         "\xC3\xBC\xD0\x94\xEF\xBF\xBD"},
        {"a pair, in four bytes", L"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"an unpaired high surrogate", L"o\xD800.c", "o\xED\xA0\x80.c", "o?.c"},
        {"an unpaired low surrogate", L"o\xDC00.c", "o\xED\xB0\x80.c", "o?.c"},
        {"a low one before a high one", L"\xDFFF\xDBFF", "\xED\xBF\xBF\xED\xAF\xBF", "??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::narrowed(c.wide), c.wtf8);
        EXPECT_EQ(common::widened(c.wtf8), c.wide);
        EXPECT_EQ(common::displayable(c.wtf8), c.shown);
    }
    for (const char* bad :
         {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\x80"}) {
        EXPECT_EQ(common::widened(bad), std::nullopt) << ::testing::PrintToString(bad);
    }
}

#endif

} // namespace
} // namespace dclembed
