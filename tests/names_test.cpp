/*
 * Checks, mostly through tables of inputs and expected results, how paths become program, base,
 * input and output names, which file names count as reserved devices, and how text becomes a
 * 32-bit number of seconds or a hash. The tests share no state and can run in any order. Paths are
 * plain strings and no file is opened, so both slash styles are tested on every platform; only the
 * drive-prefix rows depend on _WIN32.
 */
#include "common/names.hpp"
#include "driver/key_seed.hpp"

#include <string>

#include <gtest/gtest.h>

namespace dclembed::common {
namespace {

TEST(ProgramName, IsTheFileNameUpToItsFirstDot)
{
    struct Case {
        std::string invocation_path;
        std::string program_name;
    };
    // The folder part must go before the first dot is sought: in C:\MY.DIR\TOOL.EXE the first dot
    // of the whole path lies in the folder. Case is kept, and a name that starts with a dot gives
    // an empty result.
    const Case cases[] = {
        {"C:\\BIN\\TOOL.EXE", "TOOL"},
        {"C:\\BIN\\tool.exe", "tool"},
        {"TOOL.EXE", "TOOL"},
        {"C:\\MY.DIR\\TOOL.EXE", "TOOL"},
        {"C:\\BIN\\TOOL", "TOOL"},
        {"", ""},
        {"./build/dclembed", "dclembed"},
        {"/usr/local/bin/dclembed", "dclembed"},
        {"dclembed", "dclembed"},
        {"./.hidden", ""},
#ifdef _WIN32
        {"C:DCLEMBED.EXE", "DCLEMBED"},
#endif
        {"dir/", ""},
        {"tool.v2.exe", "tool"},
        {std::string(300, 'n') + ".exe", std::string(300, 'n')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(take_program_name(c.invocation_path), c.program_name) << c.invocation_path;
    }
}

TEST(DeriveNames, TakesTheFileNamesInUpperCase)
{
    struct Case {
        std::string dcl_path;
        std::string base_name;
        std::string input_name;
    };
    // The base name stops at the first dot while the input name keeps every extension, so
    // my.menu.dcl gives MY and MY.MENU.DCL. Only ASCII letters change case: bytes above 127 pass
    // through, valid UTF-8 or not.
    const Case cases[] = {
        {"C:\\WORK\\DIALOGS\\menu.dcl", "MENU", "MENU.DCL"},
        {"menu.dcl", "MENU", "MENU.DCL"},
        {"\\menu.dcl", "MENU", "MENU.DCL"},
#ifdef _WIN32
        // A drive prefix ends the folder part, as a backslash does.
        {"A:menu.dcl", "MENU", "MENU.DCL"},
        {"z:Menu.Dcl", "MENU", "MENU.DCL"},
#else
        {"A:menu.dcl", "A:MENU", "A:MENU.DCL"},
#endif
        {"sub/menu.dcl", "MENU", "MENU.DCL"},
        {"/home/user/dialogs/Menu.Dcl", "MENU", "MENU.DCL"},
        {"my.menu.dcl", "MY", "MY.MENU.DCL"},
        {"C:\\MY.DIR\\menu.dcl", "MENU", "MENU.DCL"},
        {"menu", "MENU", "MENU"},
        {"WORK\\", "", ""},
        {"work/", "", ""},
        {"50%off.dcl", "50%OFF", "50%OFF.DCL"},
        {"caf\xE9.dcl", "CAF\xE9", "CAF\xE9.DCL"},
        {"\xE0\xFF\x80z.dcl", "\xE0\xFF\x80Z", "\xE0\xFF\x80Z.DCL"},
        {std::string(300, 'd') + ".dcl", std::string(300, 'D'), std::string(300, 'D') + ".DCL"},
    };
    for (const Case& c : cases) {
        Names names;
        derive_names(names, c.dcl_path, "out.c");
        EXPECT_EQ(names.base_name, c.base_name) << c.dcl_path;
        EXPECT_EQ(names.input_name, c.input_name) << c.dcl_path;
    }
}

TEST(ReservedDeviceNames, AreTheNamesWindowsKeepsForDevicesInEveryFolder)
{
    // Case, extensions, trailing spaces and a final colon do not hide a device name, and the
    // superscript digits C2 B9 and C2 B3 count as 1 and 3.
    for (const char* reserved :
         {"AUX", "aux.dcl", "Prn.c", "sub\\COM1", "dir/lpt9.x.dcl", "com1  .dcl",
          "aux:", "com\xC2\xB9.dcl", "LPT\xC2\xB3", "\\\\.\\COM1", "\\\\?\\aux"}) {
        EXPECT_TRUE(names_reserved_device(reserved)) << reserved;
    }
    // Near misses: only the last path component counts, so a folder called aux is free, as are
    // COM10 and com0. NUL and CON are expected to be free here too.
    for (const char* free : {"NUL", "CON.dcl", "COM", "com0", "COM10", "lpt", "auxiliary.dcl",
                             "xaux.dcl", "aux\\menu.dcl", "menu.aux", "com\xC2\xB4", "",
                             "\\\\?\\C:\\dir\\aux.dcl", "\\\\.\\C:\\dir\\com1.c"}) {
        EXPECT_FALSE(names_reserved_device(free)) << free;
    }
}

TEST(DeriveNames, TakesTheOutputNameAndLeavesTheProgramName)
{
    Names names;
    names.program_name = "dclembed";
    derive_names(names, "menu.dcl", "C:\\OUT\\menu_dcl.c");
    EXPECT_EQ(names.output_name, "MENU_DCL.C");
    // The same object is reused, so the second call must overwrite the first output name.
    derive_names(names, "menu.dcl", "build/generated/Menu.c");
    EXPECT_EQ(names.output_name, "MENU.C");
    EXPECT_EQ(names.program_name, "dclembed");
}

} // namespace
} // namespace dclembed::common

namespace dclembed::driver {
namespace {

TEST(ParseSeconds, AcceptsOnlyWholeNonNegativeSeconds)
{
    EXPECT_EQ(parse_seconds("0"), 0U);
    EXPECT_EQ(parse_seconds("1700000000"), 1700000000U);
    EXPECT_EQ(parse_seconds("4294967295"), 4294967295U);
    EXPECT_EQ(parse_seconds("007"), 7U);
    // Any whole number, taken modulo 2^32.
    EXPECT_EQ(parse_seconds("4294967296"), 0U);
    // 4294967303 is 2^32 + 7, so 7 remains. The later rows exceed 64 bits, so the remainder has to
    // be right for numbers no built-in integer need hold.
    EXPECT_EQ(parse_seconds("4294967303"), 7U);
    EXPECT_EQ(parse_seconds("18446744073709551615"), 4294967295U);
    EXPECT_EQ(parse_seconds("18446744073709551621"), 5U);                    // 2^64 + 5
    EXPECT_EQ(parse_seconds("340282366920938463463374607431768211457"), 1U); // 2^128 + 1
    // The last entry is a non-ASCII digit in UTF-8, which must be refused like a letter.
    for (const char* bad : {"", "-1", "+1", "1.0", "1 ", "0x10", "one", "1e9", "\xd9\xa3"}) {
        EXPECT_EQ(parse_seconds(bad), std::nullopt) << '"' << bad << '"';
    }
}

// The published FNV-1a values, which a batch's seeds are made with.
TEST(Fnv1a, GivesThePublishedValues)
{
    // Empty input runs no round, so the starting value comes back; "a" then gives (0x811c9dc5 ^
    // 0x61) * 0x01000193 modulo 2^32, which is 0xe40c292c.
    EXPECT_EQ(fnv1a_32(""), 0x811c9dc5U);
    EXPECT_EQ(fnv1a_32("a"), 0xe40c292cU);
    EXPECT_EQ(fnv1a_32("foobar"), 0xbf9cf968U);
    // A byte above 127 counts as itself, not as a negative char.
    EXPECT_EQ(fnv1a_32("\xff"), 0x7a0b824eU);
}

} // namespace
} // namespace dclembed::driver
