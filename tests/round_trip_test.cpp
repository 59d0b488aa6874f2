// The strongest test of the tool: its output compiled by the real C and C++ compilers under
// every standard and optimisation level a user could pick, with a strict warning set (clang's
// with -Weverything), without a word from the compiler, linked two files at a time into a
// program that checks what the four functions give back against the DCL files.
//
// One matrix: each row a compiler, with the standards and levels it is tried with; each
// standard and level is a test of its own, so that CTest spreads them. A compiler that is not
// installed skips its tests, naming it, unless every compiler is required (as in CI).

#include "support.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed {
namespace {

namespace fs = testing::fs;

constexpr bool REQUIRE_ALL_COMPILERS = DCLEMBED_REQUIRE_ALL_COMPILERS;

const std::vector<std::string> COMMON_WARNINGS{
    "-Wall",    "-Wextra",     "-Wpedantic",   "-Werror", "-Wconversion",   "-Wsign-conversion",
    "-Wshadow", "-Wcast-qual", "-Wcast-align", "-Wundef", "-Wwrite-strings"};
// -Wc++-compat: C that is also C++, as a project that compiles its C with g++ too expects.
const std::vector<std::string> C_WARNINGS{"-Wmissing-prototypes", "-Wstrict-prototypes",
                                          "-Wold-style-definition", "-Wc++-compat"};
const std::vector<std::string> CXX_WARNINGS{"-Wmissing-declarations", "-Wold-style-cast",
                                            "-Wzero-as-null-pointer-constant"};

const std::vector<std::string> ALL_LEVELS{"-O0", "-O1", "-O2", "-O3", "-Os"};
const std::vector<std::string> C_STANDARDS{"c90", "c99", "c11", "c17", "c2x"};
const std::vector<std::string> CXX_STANDARDS{"c++98", "c++11", "c++14", "c++17", "c++20", "c++2b"};

#ifdef DCLEMBED_WINDOWS_ROUND_TRIP
// Windows programs: linked with everything in them, so that they run with no DLL beside them.
const std::string CHECK_PROGRAM = "check.exe";
const std::vector<std::string> LINK_FLAGS{"-static"};
#else
const std::string CHECK_PROGRAM = "check";
const std::vector<std::string> LINK_FLAGS{};
#endif

bool is_clang(const std::string& compiler)
{
    return compiler.starts_with("clang");
}

// `compiler` with the strict warning set, for C or (`cxx`) C++.
std::vector<std::string> strict(const std::string& compiler, bool cxx)
{
    std::vector<std::string> flags{compiler};
    flags.insert(flags.end(), COMMON_WARNINGS.begin(), COMMON_WARNINGS.end());
    const auto& extra = cxx ? CXX_WARNINGS : C_WARNINGS;
    flags.insert(flags.end(), extra.begin(), extra.end());
    if (is_clang(compiler)) {
        // With no exception, not even the -Wno-c++98-compat that C++ users of -Weverything add.
        flags.emplace_back("-Weverything");
    }
    if (cxx) {
        flags.insert(flags.end(), {"-x", "c++"});
    }
    return flags;
}

// How far a row's tests go with what they compile.
enum class Reach {
    compiled, // the generated files only: for a compiler that checks and makes no object
    linked,   // with the checking program too, for a machine the tests cannot run
    run,      // and the checking program run
};

struct MatrixRow {
    std::string name;
    std::vector<std::string> compiler;  // the program and the flags every compile takes
    std::vector<std::string> standards; // "-std=" values; empty for the compiler's own
    std::vector<std::string> levels;    // optimisation flags; empty for none
    Reach reach = Reach::run;
    // The checking program's compiler and standard, when it is not the generated files' own:
    // a C file called from C++.
    std::vector<std::string> check_with = {};
    std::string check_standard = {};
    // A folder of C headers that the compiler needs: mingw-w64's, for clang-cl.
    std::string headers = {};
};

#ifdef DCLEMBED_WINDOWS_ROUND_TRIP

// The cross compilers of mingw-w64 for 64-bit Windows, whose programs run under wine, and for
// 32-bit Windows, whose programs are built but not run (wine here runs 64-bit programs only).
std::vector<MatrixRow> matrix_rows()
{
    const std::string gcc = "x86_64-w64-mingw32-gcc";
    const std::string gxx = "x86_64-w64-mingw32-g++";
    return {
        {"mingw64_gcc", strict(gcc, false), C_STANDARDS, ALL_LEVELS},
        {"mingw64_gxx", strict(gxx, true), CXX_STANDARDS, ALL_LEVELS},
        {"mingw64_gcc_called_from_gxx",
         strict(gcc, false),
         {"c11"},
         {"-O2"},
         Reach::run,
         strict(gxx, true),
         "c++17"},
        {"mingw32_gcc", strict("i686-w64-mingw32-gcc", false), C_STANDARDS, ALL_LEVELS,
         Reach::linked},
    };
}

#else

std::vector<MatrixRow> matrix_rows()
{
    return {
        {"gcc", strict("gcc", false), C_STANDARDS, ALL_LEVELS},
        {"gxx", strict("g++", true), CXX_STANDARDS, ALL_LEVELS},
        {"clang", strict("clang", false), C_STANDARDS, ALL_LEVELS},
        {"clangxx", strict("clang++", true), CXX_STANDARDS, ALL_LEVELS},
        // A newer clang, whose -Weverything holds more: -Wunsafe-buffer-usage, -Winvalid-utf8.
        {"clang16", strict("clang-16", false), C_STANDARDS, ALL_LEVELS},
        {"clangxx16", strict("clang++-16", true), CXX_STANDARDS, ALL_LEVELS},
        // Compiled as C, called from C++: the functions have C linkage either way.
        {"gcc_called_from_gxx",
         strict("gcc", false),
         {"c11"},
         {"-O2"},
         Reach::run,
         strict("g++", true),
         "c++17"},
        {"clang_called_from_clangxx",
         strict("clang", false),
         {"c99"},
         {"-O2"},
         Reach::run,
         strict("clang++", true),
         "c++20"},
        {"tcc", {"tcc", "-Wall", "-Werror"}, {}, {}},
        {"pcc", {"pcc", "-Wall", "-Werror"}, {}, {"-O0", "-O"}},
        // MSVC's view of C: _MSC_VER is defined, so the lines for MSVC are compiled too.
        {"clang_cl",
         {DCLEMBED_CLANG_CL, "/Zs", "/W4", "/WX", "/TC", "-imsvc", DCLEMBED_MINGW_INCLUDE},
         {},
         {},
         Reach::compiled,
         {},
         {},
         DCLEMBED_MINGW_INCLUDE},
    };
}

#endif

struct MatrixCell {
    std::string name;
    MatrixRow row;
    std::string standard;
    std::string level;
};

void PrintTo(const MatrixCell& cell, std::ostream* out)
{
    *out << cell.name;
}

std::vector<MatrixCell> matrix_cells()
{
    std::vector<MatrixCell> cells;
    for (const MatrixRow& row : matrix_rows()) {
        const std::vector<std::string> standards =
            row.standards.empty() ? std::vector<std::string>{""} : row.standards;
        const std::vector<std::string> levels =
            row.levels.empty() ? std::vector<std::string>{""} : row.levels;
        for (const std::string& standard : standards) {
            for (const std::string& level : levels) {
                std::string name = row.name;
                for (const std::string& part : {standard, level}) {
                    if (!part.empty()) {
                        name += "_" + part;
                    }
                }
                std::erase_if(name, [](char c) { return c == '-' || c == '+'; });
                cells.push_back({name, row, standard, level});
            }
        }
    }
    return cells;
}

// The program `name` as a compile runs it: a path as it is, else the first found on PATH;
// nothing when it is not installed.
std::optional<fs::path> find_program(const std::string& name)
{
    if (fs::path(name).is_absolute()) {
        return fs::exists(name) ? std::optional<fs::path>(name) : std::nullopt;
    }
    std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string directory; std::getline(path, directory, ':');) {
        const fs::path candidate = fs::path(directory) / name;
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Why the row's tests cannot run here: what is not installed. Nothing when all is.
std::optional<std::string> missing_tool(const MatrixRow& row)
{
    for (const std::vector<std::string>* compiler : {&row.compiler, &row.check_with}) {
        if (!compiler->empty() && !find_program(compiler->front())) {
            return compiler->front() + " is not installed";
        }
    }
    if (!row.headers.empty() && !fs::is_directory(row.headers)) {
        return "mingw-w64's headers are not installed in " + row.headers;
    }
    return std::nullopt;
}

// What a compile may say besides succeeding: the generated files must draw no word; the link
// of the checking program may draw the linker's about the system's own files (pcc's crtend.o
// lacks a note that ld asks for), which are no fault of the source.
enum class Words { none, allowed };

// Runs a compiler in `dir`; fails the test unless it succeeds, with no word unless `words`
// allows one.
void compile(const std::vector<std::string>& arguments, const fs::path& dir, Words words)
{
    const std::optional<fs::path> program = find_program(arguments.front());
    ASSERT_TRUE(program) << arguments.front() << " is not installed";
    const testing::ProcessResult result = testing::run_process(*program, arguments, dir);
    std::string command;
    for (const std::string& argument : arguments) {
        command += argument + " ";
    }
    ASSERT_EQ(result.status, 0) << command << "\n" << result.out << result.err;
    if (words == Words::none) {
        ASSERT_EQ(result.out + result.err, "") << command;
    }
}

// The DCL file of `size` bytes that the matrix converts: every byte value, over and over.
std::string matrix_bytes(std::size_t size, unsigned step)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes += static_cast<char>((i * step + 11) % 256);
    }
    return bytes;
}

// `flags` with the standard and the level of `cell`, for a DCL file of `size` bytes.
std::vector<std::string> with_standard_and_level(std::vector<std::string> flags,
                                                 const std::string& standard,
                                                 const std::string& level, std::size_t size)
{
    if (!standard.empty()) {
        flags.push_back("-std=" + standard);
    }
    if (!level.empty()) {
        flags.push_back(level);
    }
    if (standard == "c90" && size > 460) {
        // A string above the 509 characters that C90 promises, as README tells.
        flags.emplace_back("-Wno-overlength-strings");
    }
    return flags;
}

// Writes `unit`, in `dir`, that compiles the generated sources `sources` (named after their
// DCL files) as one, as dclembed_add_sources writes it.
void write_unit(const std::string& unit, const std::vector<std::string>& sources,
                const fs::path& dir)
{
    std::string includes;
    std::string bases;
    for (const std::string& source : sources) {
        const std::string separator = includes.empty() ? "" : ";";
        includes += separator + source;
        std::string base = source.substr(0, source.find('.'));
        std::transform(base.begin(), base.end(), base.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        bases += separator + base;
    }
    const testing::ProcessResult result =
        testing::run_process(DCLEMBED_CMAKE,
                             {"cmake", "-DOUTPUT=" + unit, "-DINCLUDES=" + includes,
                              "-DBASES=" + bases, "-P", DCLEMBED_UNITS_SCRIPT},
                             dir);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
}

class CompileMatrix : public ::testing::TestWithParam<MatrixCell> {};

// The DCL file sizes where the generated source changes its shape: empty, one byte, a record
// that ends with a whole line (15 bytes), the largest that C90 takes as one string (460), one
// more, and the largest (1024, where every byte value occurs).
TEST_P(CompileMatrix, CompilesWithoutAWordAndGivesTheBytesBack)
{
    const MatrixCell& cell = GetParam();
    const MatrixRow& row = cell.row;
    if (const std::optional<std::string> missing = missing_tool(row)) {
        if (REQUIRE_ALL_COMPILERS) {
            FAIL() << *missing << ", and every compiler is required";
        }
        GTEST_SKIP() << *missing;
    }
    const fs::path check_source = fs::path(ROUND_TRIP_DIR) / "check.c";
    for (const std::size_t size : {0U, 1U, 15U, 460U, 461U, 1024U}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "alpha.dcl", matrix_bytes(size, 37));
        testing::write_file(dir / "beta.dcl", matrix_bytes(size, 101));
        testing::write_file(dir / "gamma.dcl", matrix_bytes(size, 53));
        for (const char* base : {"alpha", "beta", "gamma"}) {
            const testing::ProcessResult converted = testing::run_tool(
                {"dclembed", std::string(base) + ".dcl", std::string(base) + ".c"}, dir.path());
            ASSERT_EQ(converted.status, 0)
                << converted.out << converted.err << "\n"
                << base << ".c "
                << (fs::exists(dir / (std::string(base) + ".c")) ? "made" : "not made");
        }
        // The checking program declares the functions through the headers, and checks their
        // C++ view too where it is compiled as C++.
        for (const auto& [base, header] :
             {std::pair{"alpha", "first.h"}, std::pair{"beta", "second.h"}}) {
            const testing::ProcessResult written = testing::run_tool(
                {"dclembed", "--quiet", "--header", std::string(base) + ".dcl", header},
                dir.path());
            ASSERT_EQ(written.status, 0) << written.out << written.err;
        }

        std::vector<std::string> generated =
            with_standard_and_level(row.compiler, cell.standard, cell.level, size);
        if (row.reach != Reach::compiled) {
            generated.emplace_back("-c");
        }
        // Each source alone, and the three as one unit as dclembed_add_sources compiles them;
        // the program that checks the bytes is linked with the unit.
        generated.insert(generated.end(), {"alpha.c", "beta.c", "gamma.c"});
        compile(generated, dir.path(), Words::none);
        if (HasFatalFailure()) {
            return;
        }
        write_unit("unit.c", {"alpha.c", "beta.c", "gamma.c"}, dir.path());
        generated.resize(generated.size() - 3);
        // A unit takes a target's own options, and needs no -Wno-overlength-strings for C90.
        std::erase(generated, "-Wno-overlength-strings");
        generated.emplace_back("unit.c");
        compile(generated, dir.path(), Words::none);
        if (HasFatalFailure()) {
            return;
        }
        if (row.reach == Reach::compiled) {
            continue;
        }
        std::vector<std::string> check =
            row.check_with.empty()
                ? with_standard_and_level(row.compiler, cell.standard, cell.level, size)
                : with_standard_and_level(row.check_with, row.check_standard, cell.level, size);
        check.insert(check.end(), {"-DFIRST=ALPHA", "-DSECOND=BETA", "-I.", check_source.string()});
        // Objects after a source taken as C++ are objects again; tcc and pcc know no -x.
        if (std::find(check.begin(), check.end(), "-x") != check.end()) {
            check.insert(check.end(), {"-x", "none"});
        }
        check.insert(check.end(), {"unit.o", "-o", CHECK_PROGRAM});
        check.insert(check.end(), LINK_FLAGS.begin(), LINK_FLAGS.end());
        compile(check, dir.path(), Words::allowed);
        if (HasFatalFailure()) {
            return;
        }
        if (row.reach == Reach::linked) {
            continue;
        }
        const testing::ProcessResult result = testing::run_target_program(
            dir / CHECK_PROGRAM, {"check", "alpha.dcl", "beta.dcl", "saved.dcl"}, dir.path());
        EXPECT_EQ(result.status, 0) << result.out << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, CompileMatrix, ::testing::ValuesIn(matrix_cells()),
                         [](const ::testing::TestParamInfo<MatrixCell>& instance) {
                             return instance.param.name;
                         });

// Small stacks: for the largest DCL file, every function of the generated source keeps a frame
// under 256 bytes, as embedded projects with stack limits under -Werror demand, with gcc and
// clang, as C and as C++, unoptimised, optimised (where the functions themselves are compiled
// without optimisation) and optimised through and through. The compilers' own checks say so
// (-Wframe-larger-than, and gcc's -Wstack-usage), and the frames they report (-fstack-usage)
// are read back.

struct StackCase {
    std::string name;
    std::vector<std::string> compiler; // the program and its strict flags
    std::vector<std::string> level;    // optimisation flags
};

void PrintTo(const StackCase& stack_case, std::ostream* out)
{
    *out << stack_case.name;
}

std::vector<StackCase> stack_cases()
{
    std::vector<StackCase> cases;
    const std::pair<const char*, std::vector<std::string>> levels[] = {
        {"O0", {"-O0"}},
        {"O2", {"-O2"}},
        {"O2_optimised_functions", {"-O2", "-DDCLEMBED_UNOPTIMIZED="}},
    };
#ifdef DCLEMBED_WINDOWS_ROUND_TRIP
    const std::pair<const char*, std::string> compilers[] = {
        {"mingw64_gcc", "x86_64-w64-mingw32-gcc"}, {"mingw64_gxx", "x86_64-w64-mingw32-g++"}};
#else
    const std::pair<const char*, std::string> compilers[] = {
        {"gcc", "gcc"}, {"gxx", "g++"}, {"clang", "clang"}, {"clangxx", "clang++"}};
#endif
    for (const auto& [compiler_name, compiler] : compilers) {
        for (const auto& [level_name, level] : levels) {
            std::vector<std::string> flags = strict(compiler, compiler.ends_with("++"));
            flags.emplace_back("-Wframe-larger-than=256");
            if (!is_clang(compiler)) {
                flags.emplace_back("-Wstack-usage=256");
            }
            cases.push_back({std::string(compiler_name) + "_" + level_name, flags, level});
        }
    }
    return cases;
}

class StackUse : public ::testing::TestWithParam<StackCase> {};

TEST_P(StackUse, KeepsEveryFrameUnder256Bytes)
{
    const StackCase& stack_case = GetParam();
    if (!find_program(stack_case.compiler.front())) {
        if (REQUIRE_ALL_COMPILERS) {
            FAIL() << stack_case.compiler.front()
                   << " is not installed, and every compiler is required";
        }
        GTEST_SKIP() << stack_case.compiler.front() << " is not installed";
    }
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", matrix_bytes(1024, 37));
    ASSERT_EQ(testing::run_tool({"dclembed", "menu.dcl", "menu.c"}, dir.path()).status, 0);
    std::vector<std::string> flags = stack_case.compiler;
    flags.insert(flags.end(), stack_case.level.begin(), stack_case.level.end());
    flags.insert(flags.end(), {"-fstack-usage", "-c", "menu.c", "-o", "menu.o"});
    compile(flags, dir.path(), Words::none);
    if (HasFatalFailure()) {
        return;
    }
    // One line a function: "file:line[:column]:function<TAB>bytes<TAB>qualifiers", where g++
    // gives the function with its signature.
    std::istringstream lines(testing::read_file(dir / "menu.su"));
    std::string functions;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first_tab = line.find('\t');
        const std::size_t second_tab = line.find('\t', first_tab + 1);
        ASSERT_NE(second_tab, std::string::npos) << line;
        const std::string function = line.substr(0, first_tab);
        const unsigned long bytes =
            std::stoul(line.substr(first_tab + 1, second_tab - first_tab - 1));
        EXPECT_LT(bytes, 256U) << function;
        EXPECT_EQ(line.substr(second_tab + 1), "static") << function << ": a frame that varies";
        functions += function + "\n";
    }
    for (const std::string function :
         {"MENU_dcl_size", "MENU_dcl_copy", "MENU_dcl_write", "MENU_dcl_save"}) {
        EXPECT_TRUE(functions.find(function + "\n") != std::string::npos ||
                    functions.find(function + "(") != std::string::npos)
            << function << " is not in the stack report:\n"
            << functions;
    }
}

INSTANTIATE_TEST_SUITE_P(Compilers, StackUse, ::testing::ValuesIn(stack_cases()),
                         [](const ::testing::TestParamInfo<StackCase>& instance) {
                             return instance.param.name;
                         });

// The compilers that judge the comments: gcc warns of bidirectional controls by default,
// clang 16 under -Weverything of bytes that are not UTF-8 (-Winvalid-utf8).
struct CommentCompiler {
    std::string name;
    std::vector<std::string> compiler; // the program with its strict flags and standard
};

void PrintTo(const CommentCompiler& compiler, std::ostream* out)
{
    *out << compiler.name;
}

#ifdef DCLEMBED_WINDOWS_ROUND_TRIP
constexpr bool TOOL_ON_WINDOWS = true;

std::vector<CommentCompiler> comment_compilers()
{
    std::vector<std::string> gcc = strict("x86_64-w64-mingw32-gcc", false);
    gcc.insert(gcc.end(), {"-std=c11", "-O2"});
    return {{"mingw64_gcc", gcc}};
}
#else
constexpr bool TOOL_ON_WINDOWS = false;

std::vector<CommentCompiler> comment_compilers()
{
    std::vector<std::string> gcc = strict("gcc", false);
    gcc.insert(gcc.end(), {"-std=c11", "-O2"});
    std::vector<std::string> clang = strict("clang-16", false);
    clang.emplace_back("-std=c11");
    std::vector<std::string> clangxx = strict("clang++-16", true);
    clangxx.emplace_back("-std=c++17");
    return {{"gcc", gcc}, {"clang16", clang}, {"clangxx16", clangxx}};
}
#endif

class Comments : public ::testing::TestWithParam<CommentCompiler> {};

// Names whose bytes would otherwise put a bidirectional control, a bare line feed or bytes that
// are not UTF-8 into a comment: the source holds none of them, only CR LF line ends, and
// compiles under -Werror with the header that --header writes; other bytes of the names stay.
TEST_P(Comments, KeepControlsAndBytesThatAreNoUtf8OutOfTheSource)
{
    struct Case {
        const char* name;
        std::string program;
        std::string dcl_file;
        std::string output;
        std::string kept; // found in the source as it is
        bool on_windows;  // a Windows file name or command line can hold it
    };
    const Case cases[] = {
        {"a DCL name holding U+202E", "dclembed", "menu.\xE2\x80\xAE.dcl", "menu.c", "MENU.?.DCL",
         true},
        {"an output name holding U+2066", "dclembed", "menu.dcl", "out\xE2\x81\xA6.c", "OUT?.C",
         true},
        {"a line feed after the first dot", "dclembed", "menu.\n.dcl", "menu.c", "MENU.?.DCL",
         false},
        {"a line feed in the program name", "dcl\nembed", "menu.dcl", "menu.c", "dcl?embed", false},
        {"a non-ASCII output name", "dclembed", "menu.dcl", "ausgabe-\xC3\xBC.c",
         "AUSGABE-\xC3\xBC.C", true},
        {"an output name holding a terminal's CSI, U+009B", "dclembed", "menu.dcl",
         "out\xC2\x9B"
         "31m.c",
         "OUT?31M.C", true},
        {"a DCL name holding U+2028 and U+0085", "dclembed", "menu.\xE2\x80\xA8\xC2\x85.dcl",
         "menu.c", "MENU.??.DCL", true},
        {"an output name of bytes that are no UTF-8", "dclembed", "menu.dcl", "o\xFF\xC0x.c",
         "O??X.C", false},
        {"a DCL name cut short in a character", "dclembed", "menu.\xE2\x80", "menu.c", "MENU.??",
         false},
    };
    const std::vector<std::string>& compiler = GetParam().compiler;
    if (!find_program(compiler.front())) {
        if (REQUIRE_ALL_COMPILERS) {
            FAIL() << compiler.front() << " is not installed, and every compiler is required";
        }
        GTEST_SKIP() << compiler.front() << " is not installed";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (TOOL_ON_WINDOWS && !c.on_windows) {
            continue;
        }
        const testing::ScratchDirectory dir;
        testing::write_file(dir / c.dcl_file, "menu : dialog { ok_only; }\n");
        ASSERT_EQ(testing::run_tool({c.program, c.dcl_file, c.output}, dir.path()).status, 0);
        const std::string source = testing::read_file(dir / c.output);
        for (std::size_t i = 0; i < source.size(); ++i) {
            const auto byte = static_cast<unsigned char>(source[i]);
            if (byte == '\r' || byte == '\n') {
                ASSERT_EQ(source.substr(byte == '\r' ? i : i - 1, 2), "\r\n") << "at " << i;
            } else {
                ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int{byte} << " at " << i;
            }
        }
        for (const char* control :
             {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xC2\x9B", "\xE2\x80\xA8", "\xC2\x85"}) {
            EXPECT_EQ(source.find(control), std::string::npos);
        }
        EXPECT_NE(source.find(c.kept), std::string::npos) << c.kept;
        // The header names the DCL file in its comments too: it is compiled with the source.
        // Plain names for the compiler's sake: the texts are compiled, not their file names.
        ASSERT_EQ(
            testing::run_tool({c.program, "--header", c.dcl_file, "header.h"}, dir.path()).status,
            0);
        testing::write_file(dir / "copy.c", source);
        testing::write_file(dir / "unit.c", "#include \"header.h\"\n#include \"copy.c\"\n");
        std::vector<std::string> flags = compiler;
        flags.insert(flags.end(), {"-c", "unit.c"});
        compile(flags, dir.path(), Words::none);
    }
}

#ifdef DCLEMBED_WINDOWS_ROUND_TRIP
const std::string STRICT_C_COMPILER = "x86_64-w64-mingw32-gcc";
#else
const std::string STRICT_C_COMPILER = "gcc";
#endif

// A batch with --name: the functions take the names given, whatever the DCL files are called,
// and each gives back its own file's bytes.
TEST(GeneratedSource, GivesTheBytesBackUnderTheNamesGiven)
{
    if (!find_program(STRICT_C_COMPILER)) {
        if (REQUIRE_ALL_COMPILERS) {
            FAIL() << STRICT_C_COMPILER << " is not installed, and every compiler is required";
        }
        GTEST_SKIP() << STRICT_C_COMPILER << " is not installed";
    }
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "about-box.dcl", matrix_bytes(300, 37));
    testing::write_file(dir / "2nd.dcl", matrix_bytes(1024, 101));
    const testing::ProcessResult converted = testing::run_tool(
        {"dclembed",  "-q",       "--batch",       "--name",  "about_box", "about-box.dcl",
         "about.c",   "--name",   "Second",        "2nd.dcl", "second.c",  "--name",
         "about_box", "--header", "about-box.dcl", "first.h", "--name",    "Second",
         "--header",  "2nd.dcl",  "second.h"},
        dir.path());
    ASSERT_EQ(converted.status, 0) << converted.err;
    ASSERT_EQ(converted.err, "");

    std::vector<std::string> flags = strict(STRICT_C_COMPILER, false);
    flags.insert(flags.end(), {"-std=c11", "-O2"});
    std::vector<std::string> sources = flags;
    sources.insert(sources.end(), {"-c", "about.c", "second.c"});
    compile(sources, dir.path(), Words::none);
    if (HasFatalFailure()) {
        return;
    }
    const fs::path check_source = fs::path(ROUND_TRIP_DIR) / "check.c";
    flags.insert(flags.end(), {"-DFIRST=ABOUT_BOX", "-DSECOND=SECOND", "-I.", check_source.string(),
                               "about.o", "second.o", "-o", CHECK_PROGRAM});
    flags.insert(flags.end(), LINK_FLAGS.begin(), LINK_FLAGS.end());
    compile(flags, dir.path(), Words::allowed);
    if (HasFatalFailure()) {
        return;
    }
    const testing::ProcessResult result = testing::run_target_program(
        dir / CHECK_PROGRAM, {"check", "about-box.dcl", "2nd.dcl", "saved.dcl"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
}
INSTANTIATE_TEST_SUITE_P(Compilers, Comments, ::testing::ValuesIn(comment_compilers()),
                         [](const ::testing::TestParamInfo<CommentCompiler>& instance) {
                             return instance.param.name;
                         });

} // namespace
} // namespace dclembed
