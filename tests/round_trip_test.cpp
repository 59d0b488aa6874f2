// The strongest test of the tool: its output compiled by the real C and C++ compilers, under
// every standard a user could pick and a strict warning set (clang's with -Weverything), linked
// two files at a time into a program that checks what the four functions give back against the
// DCL files.

#include "support.hpp"

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed {
namespace {

namespace fs = testing::fs;

const std::vector<std::string> COMMON_WARNINGS{
    "-Wall",    "-Wextra",     "-Wpedantic",   "-Werror", "-Wconversion",   "-Wsign-conversion",
    "-Wshadow", "-Wcast-qual", "-Wcast-align", "-Wundef", "-Wwrite-strings"};
const std::vector<std::string> C_WARNINGS{"-Wmissing-prototypes", "-Wstrict-prototypes",
                                          "-Wold-style-definition"};
const std::vector<std::string> CXX_WARNINGS{"-Wmissing-declarations", "-Wold-style-cast",
                                            "-Wzero-as-null-pointer-constant"};

struct Compiler {
    std::string name;           // names the test
    std::string generated_with; // compiler of the generated files
    std::string standard;
    std::string check_with; // compiler of the checking program, and linker
    std::string check_standard;
    bool run = true; // false: the program is built for a machine the tests cannot run
};

#ifdef DCLEMBED_WINDOWS_ROUND_TRIP
// Windows programs: linked with everything in them, so that they run with no DLL beside them.
const std::string CHECK_PROGRAM = "check.exe";
const std::vector<std::string> LINK_FLAGS{"-static"};
#else
const std::string CHECK_PROGRAM = "check";
const std::vector<std::string> LINK_FLAGS{};
#endif

// Names a case in test listings by its short name.
void PrintTo(const Compiler& compiler, std::ostream* out)
{
    *out << compiler.name;
}

bool is_cxx(const std::string& compiler)
{
    return compiler.ends_with("++");
}

fs::path find_program(const std::string& name)
{
    std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string directory; std::getline(path, directory, ':');) {
        const fs::path candidate = fs::path(directory) / name;
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

bool is_clang(const std::string& compiler)
{
    return compiler.starts_with("clang");
}

std::vector<std::string> flags_for(const std::string& compiler, const std::string& standard)
{
    std::vector<std::string> flags{compiler, "-std=" + standard};
    flags.insert(flags.end(), COMMON_WARNINGS.begin(), COMMON_WARNINGS.end());
    const auto& extra = is_cxx(compiler) ? CXX_WARNINGS : C_WARNINGS;
    flags.insert(flags.end(), extra.begin(), extra.end());
    if (is_clang(compiler)) {
        // Every warning clang has, under every standard: the files need no exception but the
        // one below, not even -Wno-c++98-compat for C++11 and later.
        flags.emplace_back("-Weverything");
    }
    if (standard == "c90") {
        // The one warning C90 allows: a string above the 509 characters it promises, which the
        // record of a DCL file above 460 bytes cannot meet.
        flags.emplace_back("-Wno-overlength-strings");
    }
    flags.emplace_back("-DFIRST=ALPHA");
    flags.emplace_back("-DSECOND=BETA");
    if (is_cxx(compiler)) {
        flags.emplace_back("-x");
        flags.emplace_back("c++");
    }
    return flags;
}

// Runs a compiler in `dir`; fails the test with its messages when it does not succeed.
void compile(std::vector<std::string> arguments, const fs::path& dir)
{
    const fs::path program = find_program(arguments[0]);
    ASSERT_FALSE(program.empty()) << arguments[0] << " is not installed";
    const testing::ProcessResult result = testing::run_process(program, arguments, dir);
    std::string command;
    for (const std::string& argument : arguments) {
        command += argument + " ";
    }
    ASSERT_EQ(result.status, 0) << command << "\n" << result.out << result.err;
}

struct DclFile {
    const char* name;
    std::string bytes;
};

std::vector<DclFile> dcl_files()
{
    const std::string all_values = testing::every_byte_value();
    std::string counting;
    for (int i = 0; i < 300; ++i) {
        counting += static_cast<char>('a' + i % 26);
    }
    return {
        {"empty", ""},
        {"one byte", "x"},
        {"15 bytes, one line with a last separator", std::string(15, '\xFF')},
        {"16 bytes", "0123456789abcdef"},
        {"300 bytes", counting},
        {"1024 bytes", all_values + all_values + all_values + all_values},
        {"every byte value", all_values},
        {"bytes 0, 26 and 255", std::string("\0\x1A\xFF\0\x1A\xFF", 6)},
    };
}

class RoundTrip : public ::testing::TestWithParam<Compiler> {};

TEST_P(RoundTrip, GivesBackTheBytesOfEachFile)
{
    const Compiler& compiler = GetParam();
    const fs::path check_source = fs::path(ROUND_TRIP_DIR) / "check.c";
    for (const DclFile& dcl : dcl_files()) {
        SCOPED_TRACE(dcl.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "alpha.dcl", dcl.bytes);
        testing::write_file(dir / "beta.dcl", std::string(dcl.bytes.rbegin(), dcl.bytes.rend()));
        for (const char* base : {"alpha", "beta"}) {
            const std::string dcl_name = std::string(base) + ".dcl";
            ASSERT_EQ(
                testing::run_tool({"dclembed", dcl_name, std::string(base) + ".c"}, dir.path())
                    .status,
                0);
        }

        std::vector<std::string> link{compiler.check_with};
        if (compiler.generated_with == compiler.check_with) {
            std::vector<std::string> all = flags_for(compiler.generated_with, compiler.standard);
            all.insert(all.end(),
                       {"alpha.c", "beta.c", check_source.string(), "-o", CHECK_PROGRAM});
            all.insert(all.end(), LINK_FLAGS.begin(), LINK_FLAGS.end());
            compile(all, dir.path());
        } else {
            for (const char* base : {"alpha", "beta"}) {
                std::vector<std::string> one =
                    flags_for(compiler.generated_with, compiler.standard);
                one.insert(one.end(),
                           {"-c", std::string(base) + ".c", "-o", std::string(base) + ".o"});
                compile(one, dir.path());
            }
            std::vector<std::string> main = flags_for(compiler.check_with, compiler.check_standard);
            main.insert(main.end(), {check_source.string(), "-x", "none", "alpha.o", "beta.o", "-o",
                                     CHECK_PROGRAM});
            main.insert(main.end(), LINK_FLAGS.begin(), LINK_FLAGS.end());
            compile(main, dir.path());
        }
        if (HasFatalFailure() || !compiler.run) {
            return;
        }
        const testing::ProcessResult result = testing::run_target_program(
            dir / CHECK_PROGRAM, {"check", "alpha.dcl", "beta.dcl", "saved.dcl"}, dir.path());
        EXPECT_EQ(result.status, 0) << result.out << result.err;
    }
}

#ifdef DCLEMBED_WINDOWS_ROUND_TRIP

// The cross compilers of mingw-w64 for 64-bit Windows, whose programs run under wine, and for
// 32-bit Windows, whose programs are built but not run (wine here runs 64-bit programs only).
std::vector<Compiler> compilers()
{
    const std::string gcc = "x86_64-w64-mingw32-gcc";
    const std::string gxx = "x86_64-w64-mingw32-g++";
    const std::string gcc32 = "i686-w64-mingw32-gcc";
    std::vector<Compiler> all;
    for (const std::string standard : {"c90", "c99", "c11", "c17", "c2x"}) {
        all.push_back({"mingw64_gcc_" + standard, gcc, standard, gcc, standard});
    }
    for (const std::string standard : {"c++98", "c++11", "c++14", "c++17", "c++20", "c++2b"}) {
        all.push_back({"mingw64_gxx_" + standard.substr(3), gxx, standard, gxx, standard});
    }
    all.push_back({"mingw64_gcc_c11_called_from_gxx", gcc, "c11", gxx, "c++17"});
    for (const std::string standard : {"c90", "c99", "c11", "c17", "c2x"}) {
        all.push_back(
            {"mingw32_gcc_" + standard + "_built_only", gcc32, standard, gcc32, standard, false});
    }
    return all;
}

#else

std::vector<Compiler> compilers()
{
    std::vector<Compiler> all;
    for (const std::string c : {"gcc", "clang"}) {
        for (const std::string standard : {"c90", "c99", "c11", "c17", "c2x"}) {
            all.push_back({c + "_" + standard, c, standard, c, standard});
        }
    }
    for (const std::string cxx : {"g++", "clang++"}) {
        for (const std::string standard : {"c++98", "c++11", "c++14", "c++17", "c++20", "c++2b"}) {
            std::string name = cxx.substr(0, cxx.size() - 2) + "xx_" + standard.substr(3);
            all.push_back({name, cxx, standard, cxx, standard});
        }
    }
    // Compiled as C, called from C++: the functions have C linkage either way.
    all.push_back({"gcc_c11_called_from_gxx", "gcc", "c11", "g++", "c++17"});
    all.push_back({"clang_c99_called_from_clangxx", "clang", "c99", "clang++", "c++20"});
    return all;
}

#endif

INSTANTIATE_TEST_SUITE_P(Compilers, RoundTrip, ::testing::ValuesIn(compilers()),
                         [](const ::testing::TestParamInfo<Compiler>& instance) {
                             return instance.param.name;
                         });

} // namespace
} // namespace dclembed
