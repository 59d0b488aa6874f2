// The tool as a process: the exact bytes of standard output, standard error, the exit status
// and the files on disk, with a chosen argv[0].

#include "driver/key_seed.hpp"
#include "support.hpp"
#include "texts/wording.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace dclembed {
namespace {

using testing::banner;
namespace fs = testing::fs;
using texts::plain_text;
using texts::Text;

const std::string DCL_BYTES = "menu : dialog { label = \"Menu\"; ok_only; }\n";
// Stands in an output file before a run. It differs from anything a conversion writes, so finding
// it afterwards proves that the failed run neither replaced nor truncated the file.
const std::string KEPT = "an existing file, to be left alone\n";
// The last message of a run that fails ends in a line end, which the message itself leaves off.
const std::string DCL_USAGE = "\nUsage:  dclembed  DCLFILE  OUTPUTFILE\n";

// Builds the expected help from the plain wording, so an edit of the wording needs no second edit
// here. The program name goes in four times: before each of the three texts and in the usage line.
std::string help(const std::string& program_name)
{
    // No blank is added between the name and the texts, because HELP_1, HELP_2 and HELP_3 each
    // begin with one.
    return program_name + plain_text(Text::HELP_1) + program_name + plain_text(Text::HELP_2) +
           program_name + plain_text(Text::HELP_3) + "Usage:  " + program_name +
           "  INPUTFILE  OUTPUTFILE\n";
}

// Takes `input_name` in the form that the message shows, not as typed: big.dcl is passed as
// BIG.DCL, and a device reached as zero as ZERO.
std::string too_big(const std::string& program_name, const std::string& input_name)
{
    // TOO_BIG_3 ends without a line feed, so the one that closes the message is added here.
    return plain_text(Text::TOO_BIG_1) + program_name + plain_text(Text::TOO_BIG_2) + input_name +
           plain_text(Text::TOO_BIG_3) + "\n";
}

// What a file on disk must hold after the run; nothing means it must not exist.
struct FileAfter {
    // Relative to the scratch directory of the case. Rows write folders with a forward slash, on
    // Windows as well, since the name is joined to an fs::path.
    std::string name;
    // An empty string is not the same as no value: it would ask for an existing file of zero
    // bytes.
    std::optional<std::string> bytes;
};

// One run of the tool and what must come of it. The rows fill it by position, so the order of the
// members matters: a new one in the middle would shift the values of the rows. The last three have
// defaults, which lets a row stop after `err`.
struct Case {
    const char* name;
    // The whole argument vector, argument zero included. An empty vector therefore starts the tool
    // without even a program name, as RunsWithNoArgumentsAtAll does.
    std::vector<std::string> arguments;
    int status;
    // Expected standard output, written with plain line feeds; run_cases passes it through
    // console_text before comparing, as it does with `err`. Rows must not convert the text
    // themselves.
    std::string out;
    std::string err;
    // Files to look at besides menu.dcl, which run_cases checks by itself. A file that is not
    // listed here goes unchecked unless its name begins with ".dclembed-".
    std::vector<FileAfter> files_after = {};
    // Called with the scratch directory after menu.dcl and kept.c are written and before the tool
    // starts, so it can add files beside them. May skip the test with GTEST_SKIP.
    std::function<void(const fs::path&)> setup = nullptr;
    testing::Environment environment = {};
};

// Every case runs in a directory that holds menu.dcl and kept.c.
void run_cases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // Declared inside the loop, so each case gets a directory of its own and no output of one
        // case can be mistaken for that of the next.
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        testing::write_file(dir / "kept.c", KEPT);
        if (c.setup) {
            c.setup(dir.path());
            // GTEST_SKIP inside a setup leaves that lambda and nothing more, so the skip has to be
            // asked for here; otherwise the tool would run without the file the setup could not
            // make. The return drops the remaining cases too, which is why a setup that may skip
            // belongs in a test of its own.
            if (::testing::Test::IsSkipped()) {
                return;
            }
        }
        const testing::ProcessResult result =
            testing::run_tool(c.arguments, dir.path(), c.environment);
        // The checks are EXPECT and not ASSERT: one failing case still reports its status, both
        // streams and its files, and the cases after it still run. The case name in each message
        // tells the rows apart.
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.out, testing::console_text(c.out)) << c.name;
        EXPECT_EQ(result.err, testing::console_text(c.err)) << c.name;
        // Holds for all cases, including those that name menu.dcl as their output: a refused run
        // must not have opened it for writing first.
        EXPECT_EQ(testing::read_file(dir / "menu.dcl"), DCL_BYTES) << c.name;
        // No name with this prefix may remain in the directory, whether the run succeeded or
        // failed at any stage.
        for (const std::string& name : testing::list_directory(dir.path())) {
            EXPECT_FALSE(name.starts_with(".dclembed-")) << c.name << ": " << name << " was left";
        }
        for (const FileAfter& file : c.files_after) {
            const fs::path path = dir / file.name;
            // Three outcomes: a file without expected bytes must not exist, a regular file is
            // compared byte for byte, and anything else is a failure. The test for a regular file
            // comes before read_file, so that a missing file or a folder gets a message of its
            // own.
            if (!file.bytes) {
                EXPECT_FALSE(fs::exists(path)) << c.name << ": " << file.name;
            } else if (fs::is_regular_file(path)) {
                EXPECT_EQ(testing::read_file(path), *file.bytes) << c.name << ": " << file.name;
            } else {
                ADD_FAILURE() << c.name << ": " << file.name << " is missing";
            }
        }
    }
}

// Help is an answer on standard output, without the banner but with status 1; wrong argument
// counts are errors on standard error, after the banner. A help switch counts as one only when it
// stands alone: with "out.c" behind it, "-h" is the DCL file that cannot be opened.
TEST(CommandLine, AnswersHelpAndRejectsWrongArgumentCounts)
{
    const std::string usage_error = banner("dclembed") + DCL_USAGE;
    // "Too many arguments" carries no line feed of its own, because DCL_USAGE begins with one.
    // Ending the first part in a line feed would ask for a blank line that the tool does not
    // write.
    const std::string too_many = banner("dclembed") + "\nToo many arguments" + DCL_USAGE;
    const FileAfter kept{"kept.c", KEPT};
    run_cases({
        {"no argument", {"dclembed"}, 1, "", usage_error, {kept}},
        {"one file argument", {"dclembed", "menu.dcl"}, 1, "", usage_error, {kept}},
        {"-help is no help switch", {"dclembed", "-help"}, 1, "", usage_error},
        {"-h", {"dclembed", "-h"}, 1, help("dclembed"), ""},
        {"-H", {"dclembed", "-H"}, 1, help("dclembed"), ""},
        {"/H", {"dclembed", "/H"}, 1, help("dclembed"), ""},
        {"/h", {"dclembed", "/h"}, 1, help("dclembed"), ""},
        {"-?", {"dclembed", "-?"}, 1, help("dclembed"), ""},
        {"/?", {"dclembed", "/?"}, 1, help("dclembed"), ""},
        {"a help switch with a second argument is a DCL path",
         {"dclembed", "-h", "out.c"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Can't open DCL file -h.\n",
         {{"out.c", std::nullopt}}},
        {"three file arguments",
         {"dclembed", "menu.dcl", "kept.c", "third"},
         1,
         "",
         too_many,
         {kept, {"third", std::nullopt}}},
        {"four file arguments",
         {"dclembed", "menu.dcl", "kept.c", "third", "fourth"},
         1,
         "",
         too_many,
         {kept}},
    });
}

// Options come before the files, in any order; --version and the help spellings answer only
// alone, as the help switches do, and are file names otherwise.
TEST(CommandLine, TakesOptionsBeforeTheFiles)
{
    // Spelled out with "dclembed" and not with the program name: the row started as /opt/TOOL.EXE
    // expects this same line, while help and error messages follow the name in argument zero.
    const std::string version = "dclembed " DCLEMBED_VERSION "\n";
    const std::string usage_error = banner("dclembed") + DCL_USAGE;
    // Without the banner, unlike the string of the same name in the test above: the row with -q
    // before the files expects it as it is, and the row with -q after them puts the banner in
    // front.
    const std::string too_many = "\nToo many arguments" + DCL_USAGE;
    // The first argument is the C name in upper case, the second the DCL file's name as the header
    // shows it. For sub/Main_Menu.x.dcl the pair is MAIN_MENU and Main_Menu.x.dcl: the folder is
    // dropped, and the C name ends at the first dot.
    const std::string menu_header = testing::header_from_template("MENU", "menu.dcl");
    const FileAfter kept{"kept.c", KEPT};
    const auto make_sub = [](const fs::path& dir) {
        fs::create_directory(dir / "sub");
        testing::write_file(dir / "sub" / "Main_Menu.x.dcl", DCL_BYTES);
    };
    // Letter case matters for some options and not for others: --HELP is help, but --VERSION is a
    // file name and, being one file alone, gives the usage message. -Q likewise becomes the first
    // of three files, hence "Too many arguments". After --quiet, -h no longer stands alone and
    // counts as a single file.
    run_cases({
        {"--version", {"dclembed", "--version"}, 0, version, ""},
        {"--version names dclembed, however started",
         {"/opt/TOOL.EXE", "--version"},
         0,
         version,
         ""},
        {"--VERSION is a file name", {"dclembed", "--VERSION"}, 1, "", usage_error},
        {"--version with a file is a DCL path",
         {"dclembed", "--version", "out.c"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Can't open DCL file --version.\n",
         {{"out.c", std::nullopt}}},
        {"--help", {"dclembed", "--help"}, 1, help("dclembed"), ""},
        {"--HELP", {"dclembed", "--HELP"}, 1, help("dclembed"), ""},
        {"-q", {"dclembed", "-q", "menu.dcl", "kept.c"}, 0, "", ""},
        {"--quiet", {"dclembed", "--quiet", "menu.dcl", "out.c"}, 0, "", ""},
        {"--quiet twice", {"dclembed", "--quiet", "-q", "menu.dcl", "out.c"}, 0, "", ""},
        {"--quiet alone", {"dclembed", "--quiet"}, 1, "", DCL_USAGE, {kept}},
        {"--quiet and a help switch", {"dclembed", "--quiet", "-h"}, 1, "", DCL_USAGE},
        {"--quiet with three files",
         {"dclembed", "-q", "menu.dcl", "kept.c", "third"},
         1,
         "",
         too_many,
         {kept, {"third", std::nullopt}}},
        {"--quiet after the files",
         {"dclembed", "menu.dcl", "kept.c", "-q"},
         1,
         "",
         banner("dclembed") + too_many,
         {kept}},
        {"--quiet keeps the messages",
         {"dclembed", "-q", "missing.dcl", "out.c"},
         1,
         "",
         "\ndclembed:  Can't open DCL file missing.dcl.\n",
         {{"out.c", std::nullopt}}},
        {"-Q is a file name",
         {"dclembed", "-Q", "menu.dcl", "out.c"},
         1,
         "",
         banner("dclembed") + "\nToo many arguments" + DCL_USAGE},
        {"--header",
         {"dclembed", "--header", "menu.dcl", "menu.dcl.h"},
         0,
         "",
         banner("dclembed"),
         {{"menu.dcl.h", menu_header}}},
        {"--quiet --header",
         {"dclembed", "--quiet", "--header", "menu.dcl", "menu.dcl.h"},
         0,
         "",
         "",
         {{"menu.dcl.h", menu_header}}},
        {"--header -q, over an existing file",
         {"dclembed", "--header", "-q", "menu.dcl", "kept.c"},
         0,
         "",
         "",
         {{"kept.c", menu_header}}},
        {"--header names the functions as a conversion does, the file as it is called",
         {"dclembed", "-q", "--header", "sub/Main_Menu.x.dcl", "sub/any.h"},
         0,
         "",
         "",
         {{"sub/any.h", testing::header_from_template("MAIN_MENU", "Main_Menu.x.dcl")}},
         make_sub},
        {"--header with one file", {"dclembed", "--header", "menu.dcl"}, 1, "", usage_error},
        {"--header for a missing DCL file",
         {"dclembed", "-q", "--header", "missing.dcl", "kept.c"},
         1,
         "",
         "\ndclembed:  Can't open DCL file missing.dcl.\n",
         {kept}},
        {"--header onto the DCL file",
         {"dclembed", "-q", "--header", "menu.dcl", "./menu.dcl"},
         1,
         "",
         "\ndclembed:  Output file ./menu.dcl is the DCL file itself.\n"},
        {"--header for a name that cannot make C names",
         {"dclembed", "-q", "--header", "about-box.dcl", "kept.c"},
         1,
         "",
         "\ndclembed:  DCL file name about-box.dcl does not make C names: up to its first dot it "
         "must start with a letter and hold only letters, digits and underscores, with no two "
         "underscores together and none at its end.\n",
         {kept},
         [](const fs::path& dir) { testing::write_file(dir / "about-box.dcl", DCL_BYTES); }},
        {"--header into a missing folder",
         {"dclembed", "-q", "--header", "menu.dcl", "nowhere/menu.dcl.h"},
         1,
         "",
         "\ndclembed:  Can't open output file nowhere/menu.dcl.h.\n"},
    });
}

// The name is what follows the last slash or backslash, without its extension. The extension is
// looked for in that part alone: C:\MY.DIR\TOOL.EXE gives TOOL and is not cut at the dot of the
// folder. Letter case stays as typed. Both separators are expected on all platforms.
TEST(CommandLine, TakesTheProgramNameFromArgumentZero)
{
    // A run without files shows the name twice, in the banner and in the usage line, so one
    // expected text checks both places.
    const auto usage = [](const std::string& name) {
        return banner(name) + "\nUsage:  " + name + "  DCLFILE  OUTPUTFILE\n";
    };
    // Longer than any fixed buffer of 4096 bytes could hold with its terminating zero. The name
    // must come back whole in both places, not cut.
    const std::string long_name(4096, 'L');
    run_cases({
        {"DOS path", {"C:\\BIN\\TOOL.EXE"}, 1, "", usage("TOOL")},
        {"lower case kept", {"C:\\BIN\\tool.exe"}, 1, "", usage("tool")},
        {"no directory", {"TOOL.EXE"}, 1, "", usage("TOOL")},
        {"dot in a directory", {"C:\\MY.DIR\\TOOL.EXE"}, 1, "", usage("TOOL")},
        {"no extension", {"C:\\BIN\\TOOL"}, 1, "", usage("TOOL")},
        {"POSIX path", {"./build/dclembed"}, 1, "", usage("dclembed")},
        {"empty argument zero", {""}, 1, "", usage("")},
        {"4096-byte argument zero", {"/bin/" + long_name}, 1, "", usage(long_name)},
        {"help names the tool as started", {"/opt/TOOL.EXE", "-?"}, 1, help("TOOL"), ""},
    });
}

TEST(CommandLine, RunsWithNoArgumentsAtAll)
{
    // Needs an argument vector of length zero, which is not the same as the row with an empty
    // argument zero in the test above.
    if (testing::ON_WINDOWS) {
        GTEST_SKIP() << "a Windows program always has argument 0: for an empty command line, "
                        "wine passes the program's name";
    }
    // The four blanks after "Usage:" are two before the program name and two after it; the name
    // between them is empty.
    run_cases({
        {"no arguments at all", {}, 1, "", banner("") + "\nUsage:    DCLFILE  OUTPUTFILE\n"},
    });
}

// The tool on the DOS design's home ground: drive letters, backslashes, and file names that
// ignore letter case, where the same file goes by many paths.
TEST(CommandLine, TakesWindowsPaths)
{
    if (!testing::ON_WINDOWS) {
        GTEST_SKIP() << "drive letters, backslashes and letter case are Windows matters";
    }
    // The start shared by the refusals below; a row adds the output path just as it was typed, in
    // its own letter case and with its "..".
    const std::string itself = banner("dclembed") + "\ndclembed:  Output file ";
    // Puts a second menu.dcl into a folder. run_cases looks after the top one alone, so the rows
    // that use this copy list sub/menu.dcl among their files to show that it was not changed.
    const auto make_sub = [](const fs::path& dir) {
        fs::create_directory(dir / "sub");
        testing::write_file(dir / "sub" / "menu.dcl", DCL_BYTES);
    };
    // The two refusals cannot rest on comparing text: menu.dcl and MENU.DCL, or sub\menu.dcl and
    // sub\..\SUB\Menu.Dcl, are different strings for one file. The converting row lists no bytes
    // for sub\menu.c, since its key is drawn anew at each run.
    run_cases({
        {"argv[0] with a drive and .EXE",
         {"C:\\TOOLS\\DCLEMBED.EXE"},
         1,
         "",
         banner("DCLEMBED") + "\nUsage:  DCLEMBED  DCLFILE  OUTPUTFILE\n"},
        {"backslash paths",
         {"dclembed", "sub\\menu.dcl", "sub\\menu.c"},
         0,
         "",
         banner("dclembed"),
         {{"sub/menu.dcl", DCL_BYTES}},
         make_sub},
        {"the output in another letter case is the DCL file",
         {"dclembed", "menu.dcl", "MENU.DCL"},
         1,
         "",
         itself + "MENU.DCL is the DCL file itself.\n"},
        {"the output by way of .. is the DCL file",
         {"dclembed", "sub\\menu.dcl", "sub\\..\\SUB\\Menu.Dcl"},
         1,
         "",
         itself + "sub\\..\\SUB\\Menu.Dcl is the DCL file itself.\n",
         {{"sub/menu.dcl", DCL_BYTES}},
         make_sub},
    });
}

#ifdef _WIN32

// Names that Windows gives to devices in every folder. AUX, PRN, COMn and LPTn, with or without
// an extension, are refused before anything is opened or made: reading one could wait for
// ever, and writing one sends the source out of a port. NUL and CON stay the devices they
// are: CON as output shows the source in the console, and as DCL file reads what is typed
// there up to Ctrl+Z (which no test can type); a process without a console can do neither.
TEST(CommandLine, TakesDeviceNamesAsWindowsDoes)
{
    const std::string dcl_refused = banner("dclembed") + "\ndclembed:  Can't open DCL file ";
    const std::string output_refused = banner("dclembed") + "\ndclembed:  Can't open output file ";
    // Has its own loop instead of run_cases, because a row here must fix the complete directory
    // listing and choose whether the tool gets a console.
    struct DeviceCase {
        const char* name;
        std::string dcl_path;
        std::string output_path;
        int status;
        std::string err;
        // The default is the directory as the loop below prepares it, for a run that must make no
        // file. The row that reads NUL replaces it to add out.c. Names stand in the order in which
        // list_directory gives them.
        std::vector<std::string> listing = {"kept.c", "menu.dcl", "sub"}; // afterwards
        bool console = true; // else the tool runs without one
    };
    // Refusal depends on the name before the first dot, without regard to letter case, folder or
    // blanks at its end: lpt9.x.dcl, sub\Com1.dcl and "aux  .dcl" are all refused. The bytes C2 B9
    // are the superscript one in UTF-8, which Windows also takes as a port number after COM.
    const DeviceCase cases[] = {
        {"AUX with an extension as DCL file", "aux.dcl", "out.c", 1, dcl_refused + "aux.dcl.\n"},
        {"PRN alone as DCL file", "PRN", "out.c", 1, dcl_refused + "PRN.\n"},
        {"COM1 in a folder as DCL file", "sub\\Com1.dcl", "out.c", 1,
         dcl_refused + "sub\\Com1.dcl.\n"},
        {"LPT9 with two extensions as DCL file", "lpt9.x.dcl", "out.c", 1,
         dcl_refused + "lpt9.x.dcl.\n"},
        {"AUX before spaces as DCL file", "aux  .dcl", "out.c", 1, dcl_refused + "aux  .dcl.\n"},
        {"COM\u00B9 as DCL file", "com\xC2\xB9.dcl", "out.c", 1,
         dcl_refused + "com\xC2\xB9.dcl.\n"},
        {"AUX with an extension as output", "menu.dcl", "aux.c", 1, output_refused + "aux.c.\n"},
        {"PRN in a folder as output", "menu.dcl", "sub/prn", 1, output_refused + "sub/prn.\n"},
        {"COM9 as output", "menu.dcl", "COM9.txt", 1, output_refused + "COM9.txt.\n"},
        {"LPT1 as output", "menu.dcl", "lpt1", 1, output_refused + "lpt1.\n"},
        {"NUL as DCL file reads as an empty file",
         "NUL",
         "out.c",
         0,
         banner("dclembed"),
         {"kept.c", "menu.dcl", "out.c", "sub"}},
        {"NUL as output takes the source", "menu.dcl", "NUL", 0, banner("dclembed")},
        {"CON as output", "menu.dcl", "CON", 0, banner("dclembed")},
        {"CON as DCL file, without a console",
         "CON.dcl",
         "out.c",
         1,
         dcl_refused + "CON.dcl.\n",
         {"kept.c", "menu.dcl", "sub"},
         false},
        {"CON as output, without a console",
         "menu.dcl",
         "CON",
         1,
         output_refused + "CON.\n",
         {"kept.c", "menu.dcl", "sub"},
         false},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        testing::write_file(dir / "kept.c", KEPT);
        fs::create_directory(dir / "sub");
        const std::vector<std::string> arguments{"dclembed", c.dcl_path, c.output_path};
        // Whether CON can be opened depends on the console the process has, so the two rows that
        // expect a refusal start the tool without one.
        const testing::ProcessResult result =
            c.console ? testing::run_tool(arguments, dir.path())
                      : testing::run_tool_without_console(arguments, dir.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, testing::console_text(c.err));
        // Compares the whole listing, not just the output: a device name that was wrongly treated
        // as an ordinary file would show up here as an extra entry.
        EXPECT_EQ(testing::list_directory(dir.path()), c.listing);
        // The rows that name a device inside the folder, sub\Com1.dcl and sub/prn, must leave
        // nothing there.
        EXPECT_EQ(testing::list_directory(dir / "sub"), std::vector<std::string>{});
        EXPECT_EQ(testing::read_file(dir / "kept.c"), KEPT);
        if (c.dcl_path == "NUL") {
            // NUL holds no bytes, yet it makes a complete source: an empty input is valid, and the
            // functions take their names from the device's name like from any other.
            EXPECT_NE(testing::read_file(dir / "out.c").find("NUL_dcl_size"), std::string::npos);
        }
    }
}

// A drive prefix without a folder ("C:menu.dcl", relative to the current folder of drive C)
// separates the folder from the name as a backslash does, in all three names.
TEST(CommandLine, TakesDriveRelativePaths)
{
    // A path such as "C:menu.dcl" is resolved against the current folder of that drive. It means
    // the file in the scratch directory only if the prefix names the drive on which that directory
    // lies, so the drive is taken from the temporary folder and not fixed as C.
    const std::string drive = fs::temp_directory_path().root_name().string();
    // Fixes the key. With a key drawn at random, the two outputs would differ even if their names
    // were handled alike.
    const testing::Environment epoch{{"SOURCE_DATE_EPOCH", "1700000000"}};
    std::string outputs[2];
    // The same conversion typed twice, first plainly and then with the drive before the program,
    // the DCL file and the output. A prefix kept in any of the three names would show in the
    // banner or in the source.
    const std::vector<std::string> typed[2] = {
        {"dclembed", "menu.dcl", "out.c"},
        {drive + "dclembed.exe", drive + "menu.dcl", drive + "out.c"},
    };
    for (int run = 0; run < 2; ++run) {
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        const testing::ProcessResult result = testing::run_tool(typed[run], dir.path(), epoch);
        EXPECT_EQ(result.status, 0) << typed[run][1];
        EXPECT_EQ(result.err, testing::console_text(banner("dclembed"))) << typed[run][1];
        EXPECT_EQ(testing::list_directory(dir.path()),
                  (std::vector<std::string>{"menu.dcl", "out.c"}));
        outputs[run] = testing::read_file(dir / "out.c");
    }
    // Checks the second run by itself: if both runs got the name wrong in the same way, comparing
    // them with each other would not notice.
    EXPECT_TRUE(outputs[1].starts_with(plain_text(Text::HEADER_1) + "OUT.C "));
    EXPECT_EQ(outputs[1], outputs[0]) << "the drive prefix reached a name";
}

#endif

// Messages repeat the path as typed, blanks and "./" included, and an empty path leaves nothing
// before the full stop. The hard link shares no part of its path with menu.dcl, so that row passes
// only if the tool compares the files themselves; link.c must still hold the DCL bytes afterwards.
TEST(CommandLine, ReportsFilesItCannotUse)
{
    const std::string dcl_missing = banner("dclembed") + "\ndclembed:  Can't open DCL file ";
    const std::string output_refused = banner("dclembed") + "\ndclembed:  Can't open output file ";
    const std::string itself = banner("dclembed") + "\ndclembed:  Output file ";
    // For the rows where a folder stands in place of a file. Both as input and as output it is
    // reported as a file that can't be opened, not as a read or write error.
    const auto make_directory = [](const fs::path& dir) { fs::create_directory(dir / "folder"); };
    run_cases({
        {"missing DCL file, named as typed",
         {"dclembed", "no such.dcl", "out.c"},
         1,
         "",
         dcl_missing + "no such.dcl.\n",
         {{"out.c", std::nullopt}}},
        {"a directory as DCL file",
         {"dclembed", "folder", "out.c"},
         1,
         "",
         dcl_missing + "folder.\n",
         {{"out.c", std::nullopt}},
         make_directory},
        {"output in a missing directory",
         {"dclembed", "menu.dcl", "nowhere/out.c"},
         1,
         "",
         output_refused + "nowhere/out.c.\n"},
        {"an empty output path", {"dclembed", "menu.dcl", ""}, 1, "", output_refused + ".\n"},
        {"a directory as output",
         {"dclembed", "menu.dcl", "folder"},
         1,
         "",
         output_refused + "folder.\n",
         {},
         make_directory},
        {"output is the DCL file by the same path",
         {"dclembed", "menu.dcl", "menu.dcl"},
         1,
         "",
         itself + "menu.dcl is the DCL file itself.\n"},
        {"output is the DCL file by another path",
         {"dclembed", "menu.dcl", "./menu.dcl"},
         1,
         "",
         itself + "./menu.dcl is the DCL file itself.\n"},

        {"output is a hard link to the DCL file",
         {"dclembed", "menu.dcl", "link.c"},
         1,
         "",
         itself + "link.c is the DCL file itself.\n",
         {{"link.c", DCL_BYTES}},
         [](const fs::path& dir) { fs::create_hard_link(dir / "menu.dcl", dir / "link.c"); }},
    });
}

// Apart from the other cases of output and input being one file, because making the link may be
// impossible on Windows, and a skip in a setup ends the whole run_cases call.
TEST(CommandLine, ReportsASymbolicLinkToTheDclFileAsOutput)
{
    run_cases({
        {"output is a symbolic link to the DCL file",
         {"dclembed", "menu.dcl", "symlink.c"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Output file symlink.c is the DCL file itself.\n",
         {},
         [](const fs::path& dir) {
#ifdef _WIN32
             // An engaged result is the reason why the link could not be made, and becomes the
             // skip message. No value means that the link stands and the case can run.
             if (const std::optional<std::string> why =
                     testing::make_symbolic_link("menu.dcl", dir / "symlink.c")) {
                 GTEST_SKIP() << *why;
             }
#else
             // The target is relative, and a symbolic link resolves it from the folder of the
             // link, so it leads to the menu.dcl beside it.
             fs::create_symlink("menu.dcl", dir / "symlink.c");
#endif
         }},
    });
}

TEST(CommandLine, RefusesASocketAsOutput)
{
#ifdef _WIN32
    GTEST_SKIP() << "a socket in the file system is a POSIX matter";
#else
    run_cases({
        {"a socket as output, before the DCL file is read",
         {"dclembed", "menu.dcl", "socket"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Can't open output file socket.\n",
         {},
         [](const fs::path& dir) {
             const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
             // The braces zero the whole structure. std::string::copy writes no terminating zero,
             // so the path in sun_path ends where these zeros begin.
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = (dir / "socket").string();
             // Strictly less, so that at least one zero byte stays behind the path. sun_path is
             // short, about a hundred bytes, and a deep temporary folder can exceed it; this stops
             // the setup before the copy would run past the array.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             // Binding is what creates the socket's entry in the file system; nothing has to
             // listen on it for the tool to meet it.
             ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                       0);
             // Closing the descriptor does not remove that entry, so the path is still a socket
             // when the tool starts.
             close(listening);
         }},
    });
#endif
}

// A full device opens without complaint and fails when written to, which gives "Error writing" and
// not "Can't open". The null device is accepted as input and output at once, although a regular
// file in both places is refused; it reads as an empty DCL file, which converts with status 0.
TEST(CommandLine, WritesDevicesInPlace)
{
    if (testing::ON_WINDOWS) {
        GTEST_SKIP() << "Windows has no full device, and no device nodes";
    }
    run_cases({
        {"a full disk",
         {"dclembed", "menu.dcl", "full"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Error writing output file full.\n",
         {},
         [](const fs::path& dir) { testing::make_device(dir / "full", testing::Device::full); }},
        {"a header onto a full disk",
         {"dclembed", "--header", "menu.dcl", "full"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Error writing output file full.\n",
         {},
         [](const fs::path& dir) { testing::make_device(dir / "full", testing::Device::full); }},
        {"the null device as both DCL file and output",
         {"dclembed", "null", "null"},
         0,
         "",
         banner("dclembed"),
         {},
         [](const fs::path& dir) { testing::make_device(dir / "null", testing::Device::null); }},
    });
}

TEST(CommandLine, RefusesDclFilesAboveTheLimit)
{
    const std::string refused = banner("dclembed") + too_big("dclembed", "BIG.DCL");
    // Makes a setup for a file of the given size. The inner lambda captures the size by value,
    // since it is called after big_file has returned. Resizing an empty file lengthens it without
    // writing its content, so 4 GiB need not be filled byte by byte.
    const auto big_file = [](std::uintmax_t size) {
        return [size](const fs::path& dir) {
            testing::write_file(dir / "big.dcl", "");
            fs::resize_file(dir / "big.dcl", size);
        };
    };
    // 1025 is the first size above the limit. The other one, 2^32 + 10, would become 10 if the
    // size were cut to 32 bits, and would then pass as a tiny file; it must be refused as well.
    run_cases({
        {"1025 bytes",
         {"dclembed", "big.dcl", "kept.c"},
         1,
         "",
         refused,
         {{"kept.c", KEPT}},
         big_file(1025)},
        {"4 GiB + 10 bytes, sparse",
         {"dclembed", "big.dcl", "out.c"},
         1,
         "",
         refused,
         {{"out.c", std::nullopt}},
         big_file((std::uintmax_t{1} << 32U) + 10)},
    });
}

// A device gives no useful size in advance and this one never ends, so the limit has to hold while
// reading: a tool that first read all its input would never finish.
TEST(CommandLine, RefusesAnEndlessDevice)
{
    if (testing::ON_WINDOWS) {
        GTEST_SKIP() << "Windows has no /dev/zero";
    }
    run_cases({
        {"an endless device, named in upper case without its directory",
         {"dclembed", "zero", "out.c"},
         1,
         "",
         banner("dclembed") + too_big("dclembed", "ZERO"),
         {{"out.c", std::nullopt}},
         [](const fs::path& dir) { testing::make_device(dir / "zero", testing::Device::zero); }},
        {"too large is told before a name that cannot make C names",
         {"dclembed", "big-file.dcl", "out.c"},
         1,
         "",
         banner("dclembed") + too_big("dclembed", "BIG-FILE.DCL"),
         {{"out.c", std::nullopt}},
         [](const fs::path& dir) {
             // Breaks two rules at once: 1025 bytes is one too many, and the hyphen cannot stand
             // in a C name. The expected message shows which of the two is checked first.
             testing::write_file(dir / "big-file.dcl", std::string(1025, 'x'));
         }},
    });
}

// Names the shell could hand over: they are used as bytes, never as formats or paths to
// anything but themselves.
TEST(CommandLine, TakesAnyBytesInNames)
{
    // With ".dcl" this makes 251 + 4 = 255 bytes, the longest file name that common file systems
    // take.
    const std::string long_stem(251, 'n');
    const auto make = [](const std::string& name) {
        return [name](const fs::path& dir) { testing::write_file(dir / name, DCL_BYTES); };
    };
    // Directives such as %s and %n must come back letter by letter. If a name were used as a
    // printf format, %s would read and %n would write through arguments that were never passed.
    run_cases({
        {"format directives in a missing DCL name",
         {"dclembed", "%s%n%x.dcl", "out.c"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Can't open DCL file %s%n%x.dcl.\n"},
        {"format directives in the program name",
         {"/bin/%s%n"},
         1,
         "",
         banner("%s%n") + "\nUsage:  %s%n  DCLFILE  OUTPUTFILE\n"},
        {"a 255-byte DCL file name is converted",
         {"dclembed", long_stem + ".dcl", "long.c"},
         0,
         "",
         banner("dclembed"),
         {},
         make(long_stem + ".dcl")},
        {"format directives in an output name are converted",
         {"dclembed", "menu.dcl", "%s%n.c"},
         0,
         "",
         banner("dclembed"),
         {}},
    });
}

// The bytes E9 and FF do not form UTF-8 here. The message must return them unchanged, neither
// dropped nor replaced, so that it still names the file that was typed.
TEST(CommandLine, TakesNamesThatAreNoText)
{
    if (testing::ON_WINDOWS) {
        GTEST_SKIP() << "a Windows command line is UTF-16 text: bytes that are not UTF-8 "
                        "cannot reach the tool";
    }
    run_cases({
        {"bytes above 127 in a missing DCL name",
         {"dclembed", "caf\xE9\xFF.dcl", "out.c"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Can't open DCL file caf\xE9\xFF.dcl.\n"},
    });
}

TEST(CommandLine, ConvertsWithOnlyTheBannerOnStandardError)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    // The output exists before the run, so this also covers the replacement of an old file by a
    // whole new one.
    testing::write_file(dir / "menu.c", KEPT);
    const testing::ProcessResult result =
        testing::run_tool({"./dclembed", "menu.dcl", "menu.c"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, testing::console_text(banner("dclembed")));
    const std::string source = testing::read_file(dir / "menu.c");
    EXPECT_TRUE(source.starts_with(plain_text(Text::HEADER_1) + "MENU.C"));
    // The trailer ends with the output's name in upper case, padded with blanks, before the last
    // fragment. MENU.C has 6 characters and is followed by 6 blanks, which makes a field of 12.
    EXPECT_TRUE(source.ends_with("MENU.C" + std::string(6, ' ') + plain_text(Text::TRAILER_10)));
}

TEST(CommandLine, DrawsANewKeyOnEveryRun)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    // A set keeps equal outputs once, so it reaches 20 entries only if no two runs wrote the same
    // source.
    std::set<std::string> outputs;
    // Back to back, many runs fall within one second of the clock.
    for (int run = 0; run < 20; ++run) {
        ASSERT_EQ(testing::run_tool({"dclembed", "menu.dcl", "menu.c"}, dir.path()).status, 0);
        // Must be read before the next turn of the loop, which overwrites menu.c.
        outputs.insert(testing::read_file(dir / "menu.c"));
    }
    EXPECT_EQ(outputs.size(), 20U);
}

TEST(CommandLine, RefusesDclNamesThatCannotMakeCNames)
{
    // The message names the path as typed, with its folder, although the rule looks at the file
    // name alone: sub/1st.dcl is reported whole.
    const auto refused = [](const std::string& path) {
        return banner("dclembed") + "\ndclembed:  DCL file name " + path +
               " does not make C names: up to its first dot it must start with a letter and "
               "hold only letters, digits and underscores, with no two underscores together "
               "and none at its end.\n";
    };
    // Makes the folders of the path as well. For a plain name the parent is the scratch directory
    // itself, which create_directories accepts as already there.
    const auto dcl_file = [](const std::string& path) {
        return [path](const fs::path& dir) {
            fs::create_directories((dir / path).parent_path());
            testing::write_file(dir / path, DCL_BYTES);
        };
    };
    std::vector<Case> cases;
    // Only the part between the last slash and the first dot has to make a C name. So x.__.dcl
    // counts as x, a-b/ok.dcl and a__b/ok.dcl count as ok, and a name without a dot, dlg, is taken
    // whole.
    for (const std::string valid :
         {"main_menu.dcl", "a1.dcl", "Menu.Dcl", "x.tar.dcl", "dlg", "Z.dcl", "sub/ok.dcl",
          "a-b/ok.dcl", "ok.my-ext", "a_b.dcl", "a_b_c.dcl", "x.__.dcl", "a__b/ok.dcl"}) {
        cases.push_back({valid.c_str(),
                         {"dclembed", valid, "out.c"},
                         0,
                         "",
                         banner("dclembed"),
                         {},
                         dcl_file(valid)});
    }
    // Breaks the rule one way at a time: a wrong first character, a wrong character further on,
    // two underscores together, one at the end. In .hidden.dcl nothing stands before the first
    // dot, so there is no letter to start with.
    for (const std::string invalid :
         {"about-box.dcl", "2nd.dcl", ".hidden.dcl", "_x.dcl", "a b.dcl", "a;b.dcl", "50%OFF.dcl",
          "caf\xE9.dcl", "tab\tname.dcl", "line\nfeed.dcl", "sub/1st.dcl", "menu_.dcl", "a__b.dcl",
          "x__.dcl", "a___b.dcl", "sub/ok_.dcl"}) {
        // A Windows file name holds no control character, and its command line only text.
        if (testing::ON_WINDOWS && invalid.find_first_of("\t\n\xE9") != std::string::npos) {
            continue;
        }
        cases.push_back({invalid.c_str(),
                         {"dclembed", invalid, "kept.c"},
                         1,
                         "",
                         refused(invalid),
                         {{"kept.c", KEPT}},
                         dcl_file(invalid)});
    }
    run_cases(cases);
}

// Thirty runs share one standard error, as in a parallel build: each message arrives whole.
TEST(CommandLine, WritesEachMessageWhole)
{
    if (testing::ON_WINDOWS) {
        GTEST_SKIP() << "runs started together on one error pipe are made with fork";
    }
    const testing::ScratchDirectory dir;
    // Each run has no file arguments and so writes two messages, the banner and the usage text,
    // and ends with status 1. That gives the pipe 60 messages in all.
    const std::vector<testing::Run> runs(30, testing::Run{{"dclembed"}, {}});
    const auto [statuses, err] = testing::run_together(testing::tool_path(), runs, dir.path());
    EXPECT_EQ(statuses, std::vector<int>(30, 1));
    const std::string messages[] = {banner("dclembed"), DCL_USAGE};
    std::size_t counts[] = {0, 0};
    std::string_view rest = err;
    // Takes the shared output apart from the front: what is left must begin with one complete
    // message, which is then removed. Messages of different runs may come in any order; a message
    // with another inside it matches neither text.
    while (!rest.empty()) {
        const auto whole = std::ranges::find_if(
            messages, [&](const std::string& message) { return rest.starts_with(message); });
        // Has to be an ASSERT: without a match, `whole` points past the array, and the two lines
        // below would use it as an index and read through it.
        ASSERT_NE(whole, std::end(messages)) << "a message was broken up: " << rest.substr(0, 80);
        ++counts[whole - std::begin(messages)];
        rest.remove_prefix(whole->size());
    }
    EXPECT_EQ(counts[0], 30U);
    EXPECT_EQ(counts[1], 30U);
}

} // namespace
} // namespace dclembed

namespace dclembed {
namespace {

// Two directories, so that the second run cannot find the first one's output. The input, the typed
// names and the seed are the same, and nothing else, such as the time of the run, may reach the
// source.
TEST(SourceDateEpoch, FixesTheKeySoTheOutputRepeats)
{
    const testing::ScratchDirectory first;
    const testing::ScratchDirectory second;
    const testing::Environment epoch{{"SOURCE_DATE_EPOCH", "1700000000"}};
    for (const auto* dir : {&first, &second}) {
        testing::write_file(*dir / "menu.dcl", DCL_BYTES);
        ASSERT_EQ(testing::run_tool({"dclembed", "menu.dcl", "menu.c"}, dir->path(), epoch).status,
                  0);
    }
    EXPECT_EQ(testing::read_file(first / "menu.c"), testing::read_file(second / "menu.c"));
}

// Any whole number is taken, modulo 2^32: a date past 2106, or far past, still seeds.
TEST(SourceDateEpoch, TakesAnyWholeNumberModulo2To32)
{
    // Gives the source written under one value of the variable. File names and input stay the same
    // between calls, so a difference between two results comes from the value alone.
    const auto output_with = [](const std::string& epoch) {
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        const testing::ProcessResult result = testing::run_tool(
            {"dclembed", "menu.dcl", "menu.c"}, dir.path(), {{"SOURCE_DATE_EPOCH", epoch}});
        EXPECT_EQ(result.status, 0) << epoch;
        EXPECT_EQ(result.err, testing::console_text(banner("dclembed"))) << epoch;
        return testing::read_file(dir / "menu.c");
    };
    // The reference for the three spellings below. 18446744073709551621 does not fit in 64 bits,
    // so the number must be reduced while its digits are read, not after; leading zeros change
    // nothing.
    const std::string five = output_with("5");
    EXPECT_EQ(output_with("18446744073709551621"), five); // 2^64 + 5
    EXPECT_EQ(output_with("4294967301"), five);           // 2^32 + 5
    EXPECT_EQ(output_with("00000000000000000000000000005"), five);
    // Without this, a tool that ignored the value altogether would pass the equalities above.
    EXPECT_NE(output_with("6"), five);
}

TEST(SourceDateEpoch, RefusesAnythingButWholeSeconds)
{
    const std::string refused =
        banner("dclembed") + "\ndclembed:  SOURCE_DATE_EPOCH is not a number of seconds.\n";
    std::vector<Case> cases;
    // The empty value is among them: a variable that is set but empty is refused, not treated as
    // unset. Signs, fractions, exponents, hexadecimal and blanks on either side are refused too,
    // instead of reading just the leading digits.
    for (const char* value : {"", "12.5", "-1", "1e9", " 1700000000", "1700000000 ", "0x10"}) {
        // The null setup is written out because the environment is the member after it and the
        // values are given by position.
        cases.push_back({value,
                         {"dclembed", "menu.dcl", "kept.c"},
                         1,
                         "",
                         refused,
                         {{"kept.c", KEPT}},
                         nullptr,
                         {{"SOURCE_DATE_EPOCH", value}}});
    }
    run_cases(cases);
}

} // namespace
} // namespace dclembed

namespace dclembed {
namespace {

// --batch: several conversions in one run, each written as a single run writes it.

const std::string EPOCH = "1700000000";
// Differs from DCL_BYTES, so an entry converted from its neighbour's input would not match the
// expected output.
const std::string OTHER_BYTES = "list : dialog { label = \"List\"; }\n";

// The files each batch starts among.
void make_batch_files(const fs::path& dir)
{
    // menu.dcl and list.dcl convert. about-box.dcl has a hyphen in its name and big.dcl is one
    // byte above the limit, so both fail unless, for the first, --name is given. The expected
    // outputs of single runs are made among the same files.
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    testing::write_file(dir / "list.dcl", OTHER_BYTES);
    testing::write_file(dir / "about-box.dcl", DCL_BYTES);
    testing::write_file(dir / "big.dcl", std::string(1025, 'x'));
    testing::write_file(dir / "kept.c", KEPT);
    fs::create_directory(dir / "sub");
}

// The seed that a batch run under SOURCE_DATE_EPOCH=EPOCH gives the output typed as `output`.
std::string batch_seed(const std::string& output)
{
    const auto epoch = static_cast<std::uint32_t>(std::stoul(EPOCH));
    // XORs the run's epoch with the FNV-1a hash of the output path as typed, so menu.c and
    // sub/menu.c get different seeds in one batch. Typing a path in another way, such as ./menu.c,
    // would change its seed. XOR with one fixed epoch keeps different hashes different.
    return std::to_string(epoch ^ driver::fnv1a_32(output));
}

// What a single run with `entry` (its options, then its two files) writes among the batch
// files, with SOURCE_DATE_EPOCH at the seed that a batch gives the entry's output.
std::string single_run_output(const std::vector<std::string>& entry)
{
    // Uses a directory of its own, so it neither finds nor disturbs the files of the batch it is
    // compared with.
    const testing::ScratchDirectory dir;
    make_batch_files(dir.path());
    std::vector<std::string> arguments{"dclembed", "-q"};
    // The entry is passed on as it is, which relies on a single run and a batch entry sharing one
    // form: options first, the output path last. entry.back() is that path.
    arguments.insert(arguments.end(), entry.begin(), entry.end());
    const testing::ProcessResult result =
        testing::run_tool(arguments, dir.path(), {{"SOURCE_DATE_EPOCH", batch_seed(entry.back())}});
    // Not an ASSERT, because those return without a value and this function has to return a
    // string.
    EXPECT_EQ(result.status, 0) << entry.back();
    EXPECT_EQ(result.err, "") << entry.back();
    return testing::read_file(dir / entry.back());
}

// Joins the entries with nothing between them. The tool finds where one ends by its form alone:
// its options, then two file names.
std::vector<std::string> batch_arguments(const std::vector<std::vector<std::string>>& entries)
{
    std::vector<std::string> arguments{"dclembed", "--batch"};
    for (const std::vector<std::string>& entry : entries) {
        arguments.insert(arguments.end(), entry.begin(), entry.end());
    }
    return arguments;
}

TEST(Batch, WritesEachEntryAsASingleRunWould)
{
    // Covers both orders of --name and --header, an output in a folder and one that replaces
    // kept.c. about-box.dcl could not be converted under its own name. menu.c and sub/menu.c share
    // both input and file name, so their keys are what can make them differ.
    const std::vector<std::vector<std::string>> entries = {
        {"menu.dcl", "menu.c"},
        {"--header", "menu.dcl", "menu.dcl.h"},
        {"list.dcl", "sub/list.c"},
        {"menu.dcl", "sub/menu.c"},
        {"--header", "list.dcl", "kept.c"},
        {"--name", "about_box", "about-box.dcl", "about_box.c"},
        {"--header", "--name", "about_box", "about-box.dcl", "about_box.dcl.h"},
        {"--name", "List2", "--header", "list.dcl", "sub/list2.h"},
    };
    const testing::ScratchDirectory dir;
    make_batch_files(dir.path());
    const testing::ProcessResult result =
        testing::run_tool(batch_arguments(entries), dir.path(), {{"SOURCE_DATE_EPOCH", EPOCH}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    // The banner appears once for the whole run, not once for each entry.
    EXPECT_EQ(result.err, testing::console_text(banner("dclembed")));
    for (const std::vector<std::string>& entry : entries) {
        EXPECT_EQ(testing::read_file(dir / entry.back()), single_run_output(entry)) << entry.back();
    }
    // One DCL file into two outputs: a key of each one's own.
    EXPECT_NE(testing::read_file(dir / "menu.c"), testing::read_file(dir / "sub/menu.c"));
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"about-box.dcl", "about_box.c", "about_box.dcl.h",
                                        "big.dcl", "kept.c", "list.dcl", "menu.c", "menu.dcl",
                                        "menu.dcl.h", "sub"}));
}

TEST(Batch, DrawsAKeyForEachEntry)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    // Runs without SOURCE_DATE_EPOCH, so the keys are drawn and not derived from the output paths
    // as in the test above.
    const testing::ProcessResult result = testing::run_tool(
        {"dclembed", "-q", "--batch", "menu.dcl", "a.c", "menu.dcl", "b.c"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string a = testing::read_file(dir / "a.c");
    std::string b = testing::read_file(dir / "b.c");
    // Named alike, the two differ only by their keys.
    for (std::size_t at = b.find("B.C"); at != std::string::npos; at = b.find("B.C", at)) {
        b.replace(at, 3, "A.C");
    }
    EXPECT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
}

// A failure in the middle reports itself as a single run would and leaves its file as it was;
// the entries before and after it are written whole, and the run ends with status 1.
TEST(Batch, GoesOnAfterAFailedEntry)
{
    const std::string names_refused =
        " does not make C names: up to its first dot it must start with a letter and hold only "
        "letters, digits and underscores, with no two underscores together and none at its "
        "end.\n";
    // One entry that must fail, placed between entries that succeed. `message` leaves out the
    // banner, which belongs to the run and is added in the comparison.
    struct FailingEntry {
        const char* name;
        std::vector<std::string> entry;
        std::string message;
        // For the row that needs a device node named full; Windows has none, so the loop passes
        // over that row there.
        bool needs_devices = false;
    };
    const FailingEntry failing[] = {
        {"a missing DCL file",
         {"missing.dcl", "kept.c"},
         "\ndclembed:  Can't open DCL file missing.dcl.\n"},
        {"a header for a missing DCL file",
         {"--header", "missing.dcl", "kept.c"},
         "\ndclembed:  Can't open DCL file missing.dcl.\n"},
        {"a name that makes no C names",
         {"about-box.dcl", "kept.c"},
         "\ndclembed:  DCL file name about-box.dcl" + names_refused},
        {"a header for a name that makes no C names",
         {"--header", "about-box.dcl", "kept.c"},
         "\ndclembed:  DCL file name about-box.dcl" + names_refused},
        {"a DCL file above the limit", {"big.dcl", "kept.c"}, too_big("dclembed", "BIG.DCL")},
        {"a name given that makes no C names",
         {"--name", "about-box", "menu.dcl", "kept.c"},
         "\ndclembed:  DCL file name about-box" + names_refused},
        {"an output in a missing folder",
         {"menu.dcl", "nowhere/menu.c"},
         "\ndclembed:  Can't open output file nowhere/menu.c.\n"},
        {"a folder as output", {"menu.dcl", "sub"}, "\ndclembed:  Can't open output file sub.\n"},
        {"the DCL file as output",
         {"list.dcl", "./list.dcl"},
         "\ndclembed:  Output file ./list.dcl is the DCL file itself.\n"},
        {"a full disk",
         {"menu.dcl", "full"},
         "\ndclembed:  Error writing output file full.\n",
         true},
    };
    const std::vector<std::vector<std::string>> before = {{"menu.dcl", "a.c"}};
    const std::vector<std::vector<std::string>> after = {{"--header", "list.dcl", "b.h"},
                                                         {"list.dcl", "c.c"}};
    // What the good entries must hold, in the order a.c, b.h, c.c. Worked out once, before the
    // loop, because a fixed epoch and unchanged paths give the same bytes in all rounds.
    std::vector<std::string> expected;
    for (const auto& entry : {before[0], after[0], after[1]}) {
        expected.push_back(single_run_output(entry));
    }
    for (const FailingEntry& c : failing) {
        SCOPED_TRACE(c.name);
        if (c.needs_devices && testing::ON_WINDOWS) {
            continue;
        }
        const testing::ScratchDirectory dir;
        make_batch_files(dir.path());
        if (c.needs_devices) {
            testing::make_device(dir / "full", testing::Device::full);
        }
        std::vector<std::vector<std::string>> entries = before;
        entries.push_back(c.entry);
        entries.insert(entries.end(), after.begin(), after.end());
        const testing::ProcessResult result =
            testing::run_tool(batch_arguments(entries), dir.path(), {{"SOURCE_DATE_EPOCH", EPOCH}});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // Exactly one message after the banner: the entries that succeed say nothing, and a failed
        // one does not lead to further messages in those after it.
        EXPECT_EQ(result.err, testing::console_text(banner("dclembed") + c.message));
        EXPECT_EQ(testing::read_file(dir / "kept.c"), KEPT);
        // list.dcl is the target of the row that names ./list.dcl as output, and the input of both
        // entries that follow. Damage to it would spoil them too.
        EXPECT_EQ(testing::read_file(dir / "list.dcl"), OTHER_BYTES);
        EXPECT_EQ(testing::read_file(dir / "a.c"), expected[0]);
        EXPECT_EQ(testing::read_file(dir / "b.h"), expected[1]);
        EXPECT_EQ(testing::read_file(dir / "c.c"), expected[2]);
        // A missing output folder is an error to report, not a folder to create.
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        for (const std::string& name : testing::list_directory(dir.path())) {
            EXPECT_FALSE(name.starts_with(".dclembed-")) << name << " was left";
        }
    }
}

// Messages come in the order of the entries, each with its own blank line before it. They use the
// name from argument zero, as single runs do: started as /opt/TOOL.EXE, the tool reports as TOOL.
TEST(Batch, ReportsEachFailedEntry)
{
    run_cases({
        {"two failures, each named, the entry between them written",
         {"dclembed", "--batch", "missing.dcl", "a.c", "menu.dcl", "b.c", "menu.dcl",
          "nowhere/c.c"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Can't open DCL file missing.dcl.\n" +
             "\ndclembed:  Can't open output file nowhere/c.c.\n",
         {{"a.c", std::nullopt}, {"kept.c", KEPT}}},
        {"quiet, and named as started",
         {"/opt/TOOL.EXE", "-q", "--batch", "menu.dcl", "a.c", "missing.dcl", "kept.c"},
         1,
         "",
         "\nTOOL:  Can't open DCL file missing.dcl.\n",
         {{"kept.c", KEPT}}},
    });
}

// The entries are read before any runs: a batch whose arguments break the rules is the usage
// message, and touches nothing.
TEST(Batch, RefusesIncompleteEntries)
{
    const std::string usage_error = banner("dclembed") + DCL_USAGE;
    const FileAfter kept{"kept.c", KEPT};
    // In many rows the entry that writes a.c is complete and could run. That the file is absent
    // shows that the arguments were checked to the end before any work began.
    const FileAfter no_a{"a.c", std::nullopt};
    // Entries are read strictly from left to right. In "--header menu.dcl menu.dcl a.c" the header
    // entry takes both menu.dcl as input and output, and a.c is left over as an entry of one file:
    // a usage error, found before menu.dcl could be touched. Behind --batch, -q and a second
    // --batch are no options and become DCL paths.
    run_cases({
        {"no entry", {"dclembed", "--batch"}, 1, "", usage_error, {kept}},
        {"no entry, quiet", {"dclembed", "-q", "--batch"}, 1, "", DCL_USAGE, {kept}},
        {"one file", {"dclembed", "--batch", "menu.dcl"}, 1, "", usage_error},
        {"a last entry of one file",
         {"dclembed", "--batch", "menu.dcl", "a.c", "menu.dcl"},
         1,
         "",
         usage_error,
         {no_a}},
        {"a last entry of options alone",
         {"dclembed", "--batch", "menu.dcl", "a.c", "--header"},
         1,
         "",
         usage_error,
         {no_a}},
        {"--header with one file",
         {"dclembed", "--batch", "--header", "menu.dcl", "menu.dcl", "a.c"},
         1,
         "",
         usage_error,
         {no_a}},
        {"--header before --batch",
         {"dclembed", "--header", "--batch", "menu.dcl", "a.c"},
         1,
         "",
         usage_error,
         {no_a}},
        {"--batch after the files",
         {"dclembed", "menu.dcl", "a.c", "--batch"},
         1,
         "",
         banner("dclembed") + "\nToo many arguments" + DCL_USAGE,
         {no_a}},
        {"-q in an entry is a DCL path",
         {"dclembed", "--batch", "-q", "a.c"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Can't open DCL file -q.\n",
         {no_a}},
        {"--batch twice: the second is a DCL path",
         {"dclembed", "--batch", "--batch", "a.c"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  Can't open DCL file --batch.\n",
         {no_a}},
        {"--name without its value",
         {"dclembed", "--batch", "menu.dcl", "a.c", "--name"},
         1,
         "",
         usage_error,
         {no_a}},
        {"--name and one file",
         {"dclembed", "--batch", "menu.dcl", "a.c", "--name", "x", "menu.dcl"},
         1,
         "",
         usage_error,
         {no_a}},
        {"--name twice in an entry",
         {"dclembed", "--batch", "--name", "x", "--name", "y", "menu.dcl", "a.c"},
         1,
         "",
         usage_error,
         {no_a}},
        {"--name before --batch",
         {"dclembed", "--name", "x", "--batch", "menu.dcl", "a.c"},
         1,
         "",
         usage_error,
         {no_a}},
        {"a DCL file named like an option, with its folder, and a name",
         {"dclembed", "-q", "--batch", "--name", "dash", "./--name", "a.c"},
         0,
         "",
         "",
         {},
         [](const fs::path& dir) { testing::write_file(dir / "--name", DCL_BYTES); }},
        {"a DCL file named like an option, with its folder, is read",
         {"dclembed", "-q", "--batch", "./--header", "a.c"},
         1,
         "",
         "\ndclembed:  DCL file name ./--header does not make C names: up to its first dot it "
         "must start with a letter and hold only letters, digits and underscores, with no two "
         "underscores together and none at its end.\n",
         {no_a},
         [](const fs::path& dir) { testing::write_file(dir / "--header", DCL_BYTES); }},
    });
}

// SOURCE_DATE_EPOCH is the run's: refused once, before any entry is touched. A batch of
// headers alone draws no key and does not read it.
TEST(Batch, RefusesABadEpochOnce)
{
    const testing::Environment bad{{"SOURCE_DATE_EPOCH", "soon"}};
    const std::string header = testing::header_from_template("MENU", "menu.dcl");
    // In the first row the header entry stands first and needs no key, yet a.h must be absent: the
    // bad value is found before the first entry runs, and is reported once although two entries
    // would need it. In the second row nothing needs a key, so the same value does no harm.
    run_cases({
        {"a conversion among the entries",
         {"dclembed", "--batch", "--header", "menu.dcl", "a.h", "menu.dcl", "a.c", "menu.dcl",
          "kept.c"},
         1,
         "",
         banner("dclembed") + "\ndclembed:  SOURCE_DATE_EPOCH is not a number of seconds.\n",
         {{"a.h", std::nullopt}, {"a.c", std::nullopt}, {"kept.c", KEPT}},
         nullptr,
         bad},
        {"headers alone",
         {"dclembed", "-q", "--batch", "--header", "menu.dcl", "a.h", "--header", "menu.dcl",
          "kept.c"},
         0,
         "",
         "",
         {{"a.h", header}, {"kept.c", header}},
         nullptr,
         bad},
    });
}

#ifndef _WIN32

// A signal while an entry's DCL file is read ends the run there: the entry before is whole, and
// that entry's output and the next one's are as they were.
TEST(Batch, ASignalBetweenEntriesLeavesEachFileWholeOrAsItWas)
{
    const testing::ScratchDirectory dir;
    make_batch_files(dir.path());
    // A FIFO serves as a DCL file whose reading the test can hold up: a reader gets no end of file
    // while a writer has it open. This keeps the run inside the second entry for as long as
    // needed.
    ASSERT_EQ(mkfifo((dir / "slow.dcl").c_str(), 0600), 0);
    // Gives the third output old content, so that "as it was" can be checked for an entry that was
    // never reached.
    testing::write_file(dir / "b.c", KEPT);
    const std::vector<std::vector<std::string>> entries = {
        {"menu.dcl", "a.c"}, {"slow.dcl", "kept.c"}, {"list.dcl", "b.c"}};
    const testing::Environment epoch{{"SOURCE_DATE_EPOCH", EPOCH}};
    testing::BackgroundProcess run(testing::tool_path(), batch_arguments(entries), dir.path(),
                                   epoch);
    // The open succeeds once the run has the FIFO open for reading, after the first entry.
    int writer = -1;
    for (int tries = 0; tries < 100000 && writer < 0; ++tries) {
        // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody has it open for
        // reading. Success is therefore the signal that the run has arrived at the second entry,
        // and the test cannot hang if it never does.
        writer = open((dir / "slow.dcl").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) {
            // With 100000 tries at 100 microseconds each, the loop waits at least 10 seconds
            // before it gives up.
            usleep(100);
        }
    }
    ASSERT_GE(writer, 0) << "the run never opened the second DCL file";
    // Sent while the writer is still open and has written nothing. Closing it first would give the
    // tool an end of file, and it could go on to convert an empty DCL file into kept.c.
    run.send(SIGTERM);
    // No exit status is expected, since the signal ends the process; the next check makes sure
    // that it was this signal.
    EXPECT_EQ(run.wait_at_most(20), std::nullopt);
    EXPECT_EQ(run.ending_signal(), SIGTERM);
    close(writer);
    EXPECT_EQ(testing::read_file(dir / "a.c"), single_run_output(entries[0]));
    EXPECT_EQ(testing::read_file(dir / "kept.c"), KEPT);
    EXPECT_EQ(testing::read_file(dir / "b.c"), KEPT);
    // The exact listing shows that the interrupted entry left no extra file beside the outputs.
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"a.c", "about-box.dcl", "b.c", "big.dcl", "kept.c",
                                        "list.dcl", "menu.dcl", "slow.dcl", "sub"}));
}

#if defined(DCLEMBED_FAILING_ALLOCATOR) && !defined(DCLEMBED_SANITIZED)

// Memory running out at any allocation of a batch: each output is whole or as it was, and no
// other file is made.
TEST(Batch, MemoryRunningOutAnywhereLeavesEachFileWholeOrAsItWas)
{
    const std::string message = "\ndclembed:  Error allocating memory.\n";
    const std::vector<std::vector<std::string>> entries = {
        {"menu.dcl", "a.c"}, {"--header", "--name", "box", "list.dcl", "b.h"}, {"list.dcl", "c.c"}};
    // Made before the failing allocator comes into play, by single runs under the seeds that the
    // batch will give its entries.
    std::vector<std::string> whole;
    for (const std::vector<std::string>& entry : entries) {
        whole.push_back(single_run_output(entry));
    }
    const testing::ScratchDirectory dir;
    make_batch_files(dir.path());
    // All three outputs exist from the start, so a failed run has something to leave alone, and
    // the tree must have the same names before and after each run, successful or not.
    for (const char* output : {"a.c", "b.h", "c.c"}) {
        testing::write_file(dir / output, KEPT);
    }
    const std::vector<std::string> before = testing::list_tree(dir.path());
    bool converted = false;
    // Raises the allowance by one from zero, so that the failure moves through the allocations of
    // the batch, until a run gets through. The directory is not reset in between: an output
    // written whole in one round stays so in later ones.
    for (int allowance = 0; allowance < 400 && !converted; ++allowance) {
        SCOPED_TRACE(std::to_string(allowance) + " allocations");
        testing::ProcessOptions options;
        options.environment = {{"SOURCE_DATE_EPOCH", EPOCH},
                               {"LD_PRELOAD", DCLEMBED_FAILING_ALLOCATOR},
                               {"FAIL_ALLOCATION_AFTER", std::to_string(allowance)}};
        const testing::ProcessResult result =
            testing::run_tool(batch_arguments(entries), dir.path(), options);
        converted = result.status == 0;
        if (!converted) {
            EXPECT_EQ(result.status, 1) << result.err;
            std::string_view err = result.err;
            // The banner is optional here: with very few allocations, memory can run out before it
            // is written.
            if (err.starts_with(banner("dclembed"))) {
                err.remove_prefix(banner("dclembed").size());
            }
            // At least one message must be there. More may follow, as several entries can fail in
            // one run, but nothing else may stand between or after them.
            EXPECT_TRUE(err.starts_with(message)) << result.err;
            while (err.starts_with(message)) {
                err.remove_prefix(message.size());
            }
            EXPECT_EQ(err, "") << result.err;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string now = testing::read_file(dir / entries[i].back());
            // Either content is right at any allowance, because an earlier round may already have
            // written the file. A part of the new text, or an empty file, is neither.
            EXPECT_TRUE(now == KEPT || now == whole[i]) << entries[i].back();
        }
        EXPECT_EQ(testing::list_tree(dir.path()), before);
    }
    // Makes sure that the loop ended in success. If 400 allocations stopped being enough, the
    // later failure points would otherwise go untested without notice.
    EXPECT_TRUE(converted) << "no batch converted with 400 allocations";
}

#endif
#endif

// --name: the output that a DCL file of that name would give, byte for byte.
TEST(Name, WritesAsForADclFileOfThatName)
{
    const testing::Environment epoch{{"SOURCE_DATE_EPOCH", EPOCH}};
    struct NameCase {
        const char* name;
        std::vector<std::string> options; // besides --name
        std::string chosen;
        std::string output;
        // Whether --name comes before the other options or after them; both orders must give the
        // same output.
        bool name_first = true;
    };
    const NameCase cases[] = {
        {"a source", {}, "about_box", "out.c"},
        {"a header", {"--header"}, "about_box", "out.h"},
        {"a header, --name after --header", {"--header"}, "Box2", "out.h", false},
        {"a name in mixed case, into a folder", {}, "Main_Menu", "sub/main.c"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        make_batch_files(dir.path());
        std::vector<std::string> named{"dclembed", "-q"};
        if (!c.name_first) {
            named.insert(named.end(), c.options.begin(), c.options.end());
        }
        named.insert(named.end(), {"--name", c.chosen});
        if (c.name_first) {
            named.insert(named.end(), c.options.begin(), c.options.end());
        }
        // about-box.dcl would be refused under its own name, so the success of this run already
        // shows that the chosen name took its place.
        named.insert(named.end(), {"about-box.dcl", c.output});
        const testing::ProcessResult result = testing::run_tool(named, dir.path(), epoch);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");

        // The same bytes in a file of that name, converted as any DCL file is.
        const testing::ScratchDirectory copy;
        fs::create_directory(copy / "sub");
        // The input of the comparison run: the same bytes in a file that bears the chosen name.
        // That run gets no --name, and the same output path and epoch, so the way the name was
        // given is the one thing that differs.
        testing::write_file(copy / (c.chosen + ".dcl"), DCL_BYTES);
        std::vector<std::string> copied{"dclembed", "-q"};
        copied.insert(copied.end(), c.options.begin(), c.options.end());
        copied.insert(copied.end(), {c.chosen + ".dcl", c.output});
        // Stops the test if the comparison run fails, as there would be no sound output to compare
        // with.
        ASSERT_EQ(testing::run_tool(copied, copy.path(), epoch).status, 0);
        EXPECT_EQ(testing::read_file(dir / c.output), testing::read_file(copy / c.output));
    }
}

TEST(Name, RefusesNamesThatMakeNoCNames)
{
    const auto refused = [](const std::string& name) {
        return "\ndclembed:  DCL file name " + name +
               " does not make C names: up to its first dot it must start with a letter and "
               "hold only letters, digits and underscores, with no two underscores together "
               "and none at its end.\n";
    };
    // The last name below is split into two literals because a hexadecimal escape takes in all
    // hexadecimal digits that follow it, and the letter e is one.
    std::vector<Case> cases;
    // The whole name is the base name: a dot or a folder in it is no part of a C name.
    for (const std::string bad :
         {"about-box", "2nd", "", "a.b", "sub/menu", "menu_", "a__b", "_x", "--header",
          "gr\xC3\xB6\xC3\x9F"
          "e"}) {
        // A header holds no key and no data, but it declares functions by the same names, so it
        // must refuse what a source refuses.
        for (const bool header : {false, true}) {
            std::vector<std::string> arguments{"dclembed", "-q"};
            if (header) {
                arguments.emplace_back("--header");
            }
            // The value goes directly behind --name, even when it is empty or looks like an
            // option. "--header" is then a bad name and not a switch, and the message quotes it as
            // given.
            arguments.insert(arguments.end(), {"--name", bad, "menu.dcl", "kept.c"});
            cases.push_back({"a bad name", arguments, 1, "", refused(bad), {{"kept.c", KEPT}}});
        }
    }
    run_cases(cases);
}

TEST(Name, TakesItsValueOrIsTheUsageMessage)
{
    const std::string usage_error = banner("dclembed") + DCL_USAGE;
    const FileAfter kept{"kept.c", KEPT};
    const FileAfter no_out{"out.c", std::nullopt};
    // --name takes the next argument without looking at it. In "--name -q menu.dcl kept.c" the
    // value is -q, so the run is not quiet: the banner appears, and -q is refused as a name. The
    // chosen name replaces the DCL file's name in the C names alone; messages about size or a
    // missing file still name the file that was read.
    run_cases({
        {"--name alone", {"dclembed", "--name"}, 1, "", usage_error},
        {"--name without its value, quiet", {"dclembed", "-q", "--name"}, 1, "", DCL_USAGE},
        {"--name and a value alone", {"dclembed", "--name", "x"}, 1, "", usage_error},
        {"--name and one file", {"dclembed", "--name", "x", "menu.dcl"}, 1, "", usage_error},
        {"--name twice",
         {"dclembed", "--name", "x", "--name", "y", "menu.dcl", "out.c"},
         1,
         "",
         usage_error,
         {no_out}},
        {"--name after the files",
         {"dclembed", "menu.dcl", "kept.c", "--name", "x"},
         1,
         "",
         banner("dclembed") + "\nToo many arguments" + DCL_USAGE,
         {kept}},
        {"--name takes the next argument whatever it is",
         {"dclembed", "--name", "-q", "menu.dcl", "kept.c"},
         1,
         "",
         banner("dclembed") +
             "\ndclembed:  DCL file name -q does not make C names: up to its first dot it must "
             "start with a letter and hold only letters, digits and underscores, with no two "
             "underscores together and none at its end.\n",
         {kept}},
        {"the DCL file's own name may be any",
         {"dclembed", "--name", "menu", "2nd.x-y", "out.c"},
         0,
         "",
         banner("dclembed"),
         {},
         [](const fs::path& dir) { testing::write_file(dir / "2nd.x-y", DCL_BYTES); }},
        {"the size message names the file read",
         {"dclembed", "-q", "--name", "box", "big-file.dcl", "out.c"},
         1,
         "",
         too_big("dclembed", "BIG-FILE.DCL"),
         {no_out},
         [](const fs::path& dir) {
             // One byte above the limit. The expected message says BIG-FILE.DCL and not BOX,
             // although box is the name given for the functions.
             testing::write_file(dir / "big-file.dcl", std::string(1025, 'x'));
         }},
        {"a missing DCL file is named as typed",
         {"dclembed", "-q", "--name", "box", "missing.dcl", "out.c"},
         1,
         "",
         "\ndclembed:  Can't open DCL file missing.dcl.\n",
         {no_out}},
    });
}

} // namespace
} // namespace dclembed
