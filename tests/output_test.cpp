// Nothing is lost: a run that fails leaves every file as it was, a run that succeeds puts its
// whole source in place at once, concurrent runs never mix, and the DCL file is read once, so
// pipes and FIFOs work.

#include "support.hpp"
#include "texts/wording.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
const std::string KEPT = "an existing output, to be left alone\n";

testing::ProcessOptions limited_to(unsigned long bytes)
{
    testing::ProcessOptions options;
    options.file_size_limit = bytes;
    return options;
}

unsigned permissions_of(const fs::path& path)
{
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

TEST(NothingIsLost, SwappedArgumentsLeaveBothFiles)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    ASSERT_EQ(testing::run_tool({"dclembed", "menu.dcl", "menu.c"}, dir.path()).status, 0);
    const std::string source = testing::read_file(dir / "menu.c");

    const testing::ProcessResult slip =
        testing::run_tool({"dclembed", "menu.c", "menu.dcl"}, dir.path());
    EXPECT_EQ(slip.status, 1);
    EXPECT_EQ(slip.err, testing::console_text(banner("dclembed") + plain_text(Text::TOO_BIG_1) +
                                              "dclembed" + plain_text(Text::TOO_BIG_2) + "MENU.C" +
                                              plain_text(Text::TOO_BIG_3)));
    EXPECT_EQ(testing::read_file(dir / "menu.dcl"), DCL_BYTES);
    EXPECT_EQ(testing::read_file(dir / "menu.c"), source);
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"menu.c", "menu.dcl"}));
}

TEST(NothingIsLost, EveryFailureLeavesTheOutputAsItWas)
{
    struct Case {
        const char* name;
        std::string dcl_path;
        std::string message;
        testing::ProcessOptions options = {};
        bool posix_only = false;
    };
    const Case cases[] = {
        {"too large", "big.dcl",
         plain_text(Text::TOO_BIG_1) + "dclembed" + plain_text(Text::TOO_BIG_2) + "BIG.DCL" +
             plain_text(Text::TOO_BIG_3)},
        {"a read error",
         "/proc/self/mem",
         "\ndclembed:  Error extracting data from /proc/self/mem.",
         {},
         true},
        {"a name that cannot make C names", "about-box.dcl",
         "\ndclembed:  DCL file name about-box.dcl does not make C names: up to its first dot it "
         "must hold only letters, digits and underscores, and start with a letter."},
        {"a write error past the file size limit", "menu.dcl",
         "\ndclembed:  Error writing output file out.c.", limited_to(1000), true},
    };
    for (const Case& c : cases) {
        if (c.posix_only && testing::ON_WINDOWS) {
            continue;
        }
        for (const bool output_exists : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (output_exists ? ", output exists" : ", no output"));
            const testing::ScratchDirectory dir;
            testing::write_file(dir / "menu.dcl", DCL_BYTES);
            testing::write_file(dir / "about-box.dcl", DCL_BYTES);
            testing::write_file(dir / "big.dcl", std::string(1025, 'x'));
            if (output_exists) {
                testing::write_file(dir / "out.c", KEPT);
                fs::permissions(dir / "out.c", fs::perms(0640));
            }
            const unsigned permissions = output_exists ? permissions_of(dir / "out.c") : 0;
            const std::vector<std::string> before = testing::list_directory(dir.path());

            const testing::ProcessResult result =
                testing::run_tool({"dclembed", c.dcl_path, "out.c"}, dir.path(), c.options);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, testing::console_text(banner("dclembed") + c.message));
            EXPECT_EQ(testing::list_directory(dir.path()), before) << "a file was made or lost";
            if (output_exists) {
                EXPECT_EQ(testing::read_file(dir / "out.c"), KEPT);
                EXPECT_EQ(permissions_of(dir / "out.c"), permissions);
            }
        }
    }
}

#ifdef _WIN32

// A file that another program holds open cannot be replaced: the run fails, and the file keeps
// its bytes.
TEST(NothingIsLost, AnOutputHeldOpenIsAWriteErrorNeverALostFile)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    testing::write_file(dir / "out.c", KEPT);
    const HANDLE held = CreateFileW((dir / "out.c").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path());
    CloseHandle(held);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, testing::console_text(banner("dclembed") +
                                                "\ndclembed:  Error writing output file out.c."));
    EXPECT_EQ(testing::read_file(dir / "out.c"), KEPT);
    EXPECT_EQ(testing::list_directory(dir.path()), (std::vector<std::string>{"menu.dcl", "out.c"}));
}

TEST(NothingIsLost, PosixOnlyCases)
{
    GTEST_SKIP() << "runs started together on one error pipe, FIFOs, a pipe as /dev/stdin, file "
                    "size limits, permission bits, symbolic links, immutable directories and "
                    "closed descriptors are tested on POSIX systems";
}

#else

// A fixed seed, so that a run's output can be compared with that of another run.
testing::ProcessOptions with_epoch(const std::string& seconds = "1700000000")
{
    testing::ProcessOptions options;
    options.environment = {{"SOURCE_DATE_EPOCH", seconds}};
    return options;
}

// What the tool writes for `dcl_name` holding `bytes`, typed as `output_name`: a plain run in
// a directory of its own, with the seed of with_epoch(`seconds`).
std::string reference_output(const std::string& dcl_name, const std::string& bytes,
                             const std::string& output_name,
                             const std::string& seconds = "1700000000")
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / dcl_name, bytes);
    fs::create_directories((dir / output_name).parent_path());
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", dcl_name, output_name}, dir.path(), with_epoch(seconds));
    EXPECT_EQ(result.status, 0) << result.err;
    return testing::read_file(dir / output_name);
}

TEST(NothingIsLost, ConcurrentRunsOntoOneOutputLeaveOneWholeSource)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    constexpr int RUNS = 16;
    std::set<std::string> complete;
    std::vector<testing::Run> runs;
    for (int run = 0; run < RUNS; ++run) {
        const std::string seconds = std::to_string(1700000000 + run);
        complete.insert(reference_output("menu.dcl", DCL_BYTES, "menu.c", seconds));
        runs.push_back({{"dclembed", "menu.dcl", "menu.c"}, {{"SOURCE_DATE_EPOCH", seconds}}});
    }
    ASSERT_EQ(complete.size(), static_cast<std::size_t>(RUNS));
    for (int round = 0; round < 3; ++round) {
        const auto [statuses, err] = testing::run_together(testing::tool_path(), runs, dir.path());
        EXPECT_EQ(statuses, std::vector<int>(RUNS, 0));
        EXPECT_TRUE(complete.contains(testing::read_file(dir / "menu.c")))
            << "round " << round << ": the output is no single run's source";
        EXPECT_EQ(testing::list_directory(dir.path()),
                  (std::vector<std::string>{"menu.c", "menu.dcl"}));
    }
}

TEST(NothingIsLost, ReadsTheDclFileFromPipesAndFifos)
{
    const std::string expected = reference_output("menu", DCL_BYTES, "menu.c");

    const testing::ScratchDirectory fifo_dir;
    const fs::path fifo = fifo_dir / "menu";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { testing::write_file(fifo, DCL_BYTES); });
    const testing::ProcessResult from_fifo =
        testing::run_tool({"dclembed", "menu", "menu.c"}, fifo_dir.path(), with_epoch());
    writer.join();
    EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;
    EXPECT_EQ(testing::read_file(fifo_dir / "menu.c"), expected) << "a FIFO as DCL file";

    const testing::ScratchDirectory pipe_dir;
    testing::ProcessOptions piped = with_epoch();
    piped.standard_input = DCL_BYTES;
    const testing::ProcessResult from_pipe =
        testing::run_tool({"dclembed", "/dev/stdin", "menu.c"}, pipe_dir.path(), piped);
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(testing::read_file(pipe_dir / "menu.c"),
              reference_output("stdin", DCL_BYTES, "menu.c"))
        << "a pipe as /dev/stdin";
}

TEST(NothingIsLost, WritesFifosInPlaceAndKeepsThem)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    const fs::path fifo = dir / "menu.c";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = testing::read_file(fifo); });
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", "menu.dcl", "menu.c"}, dir.path(), with_epoch());
    reader.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(received, reference_output("menu.dcl", DCL_BYTES, "menu.c"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"menu.c", "menu.dcl"}));
}

TEST(NothingIsLost, KeepsLinksAndPermissionBits)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> setup;
        std::string written;                 // the file that must hold the source
        unsigned permissions;                // its permission bits afterwards
        std::vector<std::string> links = {}; // paths that must still be symbolic links
        unsigned umask = 022;
    };
    const auto existing = [](const std::string& name, unsigned permissions) {
        return [=](const fs::path& dir) {
            testing::write_file(dir / name, KEPT);
            fs::permissions(dir / name, fs::perms(permissions));
        };
    };
    const Case cases[] = {
        {"a new output gets 0666 less the umask", nullptr, "out.c", 0644},
        {"a new output under umask 077", nullptr, "out.c", 0600, {}, 077},
        {"an existing output keeps 0640", existing("out.c", 0640), "out.c", 0640},
        {"an existing output keeps 0755", existing("out.c", 0755), "out.c", 0755},
        {"a symbolic link stays a link, its target gets the source",
         [&](const fs::path& dir) {
             existing("real.c", 0604)(dir);
             fs::create_symlink("real.c", dir / "out.c");
         },
         "real.c",
         0604,
         {"out.c"}},
        {"a chain of links across directories",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "gen");
             existing("gen/real.c", 0644)(dir);
             fs::create_symlink("real.c", dir / "gen/middle.c");
             fs::create_symlink("gen/middle.c", dir / "out.c");
         },
         "gen/real.c",
         0644,
         {"out.c", "gen/middle.c"}},
        {"a dangling link gets its target made",
         [](const fs::path& dir) {
             fs::create_directory(dir / "gen");
             fs::create_symlink("gen/new.c", dir / "out.c");
         },
         "gen/new.c",
         0644,
         {"out.c"}},
    };
    const std::string expected = reference_output("menu.dcl", DCL_BYTES, "out.c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        if (c.setup) {
            c.setup(dir.path());
        }
        testing::ProcessOptions options = with_epoch();
        options.umask = c.umask;
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(testing::read_file(dir / c.written), expected);
        EXPECT_EQ(permissions_of(dir / c.written), c.permissions);
        for (const std::string& link : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        }
    }
}

// A directory in which no new file can be made, while the files in it stay writable: without
// write permission for a user, immutable for root, who needs no permission.
class LockedDirectory {
public:
    explicit LockedDirectory(fs::path path) : path_(std::move(path))
    {
        if (geteuid() != 0) {
            fs::permissions(path_, fs::perms(0555));
            locked_ = true;
            return;
        }
        const int descriptor = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        locked_ = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
                  (flags |= FS_IMMUTABLE_FL, ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0);
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
    LockedDirectory(const LockedDirectory&) = delete;
    LockedDirectory& operator=(const LockedDirectory&) = delete;
    ~LockedDirectory()
    {
        const int descriptor = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
            (flags & FS_IMMUTABLE_FL) != 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
        }
        if (descriptor >= 0) {
            close(descriptor);
        }
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    [[nodiscard]] bool locked() const { return locked_; }

private:
    fs::path path_;
    bool locked_ = false;
};

TEST(NothingIsLost, WritesInPlaceWhereNoFileCanBeMadeBeside)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    fs::create_directory(dir / "locked");
    testing::write_file(dir / "locked/out.c", KEPT);
    const LockedDirectory locked(dir / "locked");
    if (!locked.locked()) {
        GTEST_SKIP() << "this file system cannot make a directory immutable";
    }
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", "menu.dcl", "locked/out.c"}, dir.path(), with_epoch());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testing::read_file(dir / "locked/out.c"),
              reference_output("menu.dcl", DCL_BYTES, "locked/out.c"));
    EXPECT_EQ(testing::list_directory(dir / "locked"), std::vector<std::string>{"out.c"});

    const testing::ProcessResult new_output =
        testing::run_tool({"dclembed", "menu.dcl", "locked/new.c"}, dir.path());
    EXPECT_EQ(new_output.status, 1);
    EXPECT_EQ(new_output.err,
              banner("dclembed") + "\ndclembed:  Can't open output file locked/new.c.");
}

// A closed standard descriptor is not handed to a file the tool opens, where its messages
// would land.
TEST(NothingIsLost, ClosedStandardDescriptorsTakeNoFile)
{
    struct Case {
        const char* name;
        std::vector<int> closed;
        std::string dcl_path;
        int status;
    };
    const Case cases[] = {
        {"all three closed, a conversion", {0, 1, 2}, "menu.dcl", 0},
        {"standard error closed, a conversion", {2}, "menu.dcl", 0},
        {"standard error closed, a refused name", {2}, "about-box.dcl", 1},
        {"standard error closed, a file too large", {2}, "big.dcl", 1},
    };
    const std::string expected = reference_output("menu.dcl", DCL_BYTES, "out.c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        testing::write_file(dir / "about-box.dcl", DCL_BYTES);
        testing::write_file(dir / "big.dcl", std::string(1025, 'x'));
        testing::write_file(dir / "out.c", KEPT);
        testing::ProcessOptions options = with_epoch();
        options.closed_descriptors = c.closed;
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", c.dcl_path, "out.c"}, dir.path(), options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(testing::read_file(dir / "out.c"), c.status == 0 ? expected : KEPT);
        EXPECT_EQ(testing::read_file(dir / "menu.dcl"), DCL_BYTES);
    }
}

#endif

} // namespace
} // namespace dclembed
