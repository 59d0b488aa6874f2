// The tool under valgrind on its success path and each error path: no memory error, no leak,
// and no file left open at exit.

#include "support.hpp"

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

TEST(Memcheck, EveryPathEndsCleanly)
{
#ifdef DCLEMBED_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a tool built with AddressSanitizer";
#endif
    if (testing::ON_WINDOWS) {
        GTEST_SKIP() << "valgrind runs Linux programs only";
    }
    const fs::path valgrind = "/usr/bin/valgrind";
    ASSERT_TRUE(fs::exists(valgrind)) << "valgrind is not installed";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {"conversion", {"menu.dcl", "menu.c"}, 0},
        {"help", {"-h"}, 1},
        {"usage", {}, 1},
        {"too many arguments", {"menu.dcl", "a.c", "b.c"}, 1},
        {"missing DCL file", {"missing.dcl", "menu.c"}, 1},
        {"output cannot be opened", {"menu.dcl", "missing/menu.c"}, 1},
        {"output is the DCL file", {"menu.dcl", "menu.dcl"}, 1},
        {"DCL file too large", {"big.dcl", "menu.c"}, 1},
        {"DCL name that makes no C names", {"about-box.dcl", "menu.c"}, 1},
        {"write error", {"menu.dcl", "/dev/full"}, 1},
    };
    for (const Case& c : cases) {
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", "menu : dialog { ok_only; }\n");
        testing::write_file(dir / "big.dcl", std::string(2000, 'x'));
        testing::write_file(dir / "about-box.dcl", "about : dialog { ok_only; }\n");
        std::vector<std::string> arguments{"valgrind",
                                           "--error-exitcode=99",
                                           "--leak-check=full",
                                           "--track-fds=yes",
                                           "--log-file=" + (dir / "valgrind.log").string(),
                                           testing::tool_path().string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const testing::ProcessResult result = testing::run_process(valgrind, arguments, dir.path());
        const std::string log = testing::read_file(dir / "valgrind.log");
        EXPECT_EQ(result.status, c.status) << c.name << "\n" << log;
        EXPECT_TRUE(only_inherited_descriptors(log)) << c.name << "\n" << log;
    }
}

} // namespace
} // namespace dclembed
