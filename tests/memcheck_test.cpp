// The tool under valgrind on its success path and each error path: no memory error, no leak,
// and no file left open at exit. Each path is a test of its own, so that they run in parallel.

#include "support.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed {
namespace {

namespace fs = testing::fs;

// Valgrind lists each descriptor open at exit, with the line after it saying where it came
// from; every one must be inherited from the test, none opened by the tool.
bool only_inherited_descriptors(const std::string& log)
{
    const std::string marker = "Open file descriptor ";
    for (std::size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
        const std::size_t next_line = log.find('\n', at) + 1;
        const std::size_t next_end = log.find('\n', next_line);
        if (next_line == 0 ||
            log.substr(next_line, next_end - next_line).find("<inherited from parent>") ==
                std::string::npos) {
            return false;
        }
    }
    return true;
}

struct Path {
    const char* name; // a test name: letters, digits and underscores
    std::vector<std::string> arguments;
    int status;
};

// Names the path in the test's listing, instead of a dump of its bytes.
void PrintTo(const Path& path, std::ostream* out)
{
    *out << path.name;
}

const Path paths[] = {
    {"conversion", {"menu.dcl", "menu.c"}, 0},
    {"help", {"-h"}, 1},
    {"usage", {}, 1},
    {"too_many_arguments", {"menu.dcl", "a.c", "b.c"}, 1},
    {"missing_DCL_file", {"missing.dcl", "menu.c"}, 1},
    {"output_cannot_be_opened", {"menu.dcl", "missing/menu.c"}, 1},
    {"output_is_the_DCL_file", {"menu.dcl", "menu.dcl"}, 1},
    {"DCL_file_too_large", {"big.dcl", "menu.c"}, 1},
    {"DCL_name_that_makes_no_C_names", {"about-box.dcl", "menu.c"}, 1},
    {"write_error", {"menu.dcl", "full"}, 1},
    {"quiet_conversion", {"--quiet", "menu.dcl", "menu.c"}, 0},
    {"version", {"--version"}, 0},
    {"header", {"-q", "--header", "menu.dcl", "menu.dcl.h"}, 0},
    {"header_write_error", {"--header", "menu.dcl", "full"}, 1},
    {"batch",
     {"-q", "--batch", "menu.dcl", "a.c", "--header", "menu.dcl", "a.h", "--name", "box",
      "about-box.dcl", "b.c"},
     0},
    {"batch_with_failed_entries",
     {"--batch", "missing.dcl", "a.c", "big.dcl", "b.c", "menu.dcl", "full", "--name", "x-y",
      "menu.dcl", "c.c", "menu.dcl", "d.c"},
     1},
    {"incomplete_batch", {"--batch", "menu.dcl", "a.c", "--name"}, 1},
};

class Memcheck : public ::testing::TestWithParam<Path> {};

TEST_P(Memcheck, PathEndsCleanly)
{
#ifdef DCLEMBED_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a tool built with AddressSanitizer";
#endif
    if (testing::ON_WINDOWS) {
        GTEST_SKIP() << "valgrind runs Linux programs only";
    }
    const fs::path valgrind = "/usr/bin/valgrind";
    ASSERT_TRUE(fs::exists(valgrind))
        << "valgrind is not installed (Debian: apt-get install valgrind)";
    const Path& path = GetParam();
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", "menu : dialog { ok_only; }\n");
    testing::write_file(dir / "big.dcl", std::string(2000, 'x'));
    testing::write_file(dir / "about-box.dcl", "about : dialog { ok_only; }\n");
    testing::make_device(dir / "full", testing::Device::full);
    std::vector<std::string> arguments{"valgrind",
                                       "--error-exitcode=99",
                                       "--leak-check=full",
                                       "--track-fds=yes",
                                       "--log-file=" + (dir / "valgrind.log").string(),
                                       testing::tool_path().string()};
    arguments.insert(arguments.end(), path.arguments.begin(), path.arguments.end());
    const testing::ProcessResult result = testing::run_process(valgrind, arguments, dir.path());
    const std::string log = testing::read_file(dir / "valgrind.log");
    EXPECT_EQ(result.status, path.status) << log;
    EXPECT_TRUE(only_inherited_descriptors(log)) << log;
}

INSTANTIATE_TEST_SUITE_P(Paths, Memcheck, ::testing::ValuesIn(paths),
                         [](const ::testing::TestParamInfo<Path>& instance) {
                             return std::string(instance.param.name);
                         });

} // namespace
} // namespace dclembed
