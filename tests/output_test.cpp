// Nothing is lost: a run that fails leaves every file as it was, a run that succeeds puts its
// whole source in place at once, concurrent runs never mix, and the DCL file is read once, so
// pipes and FIFOs work.

#include "support.hpp"
#include "texts/wording.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <algorithm>
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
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
         "must start with a letter and hold only letters, digits and underscores, with no two "
         "underscores together and none at its end."},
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

const testing::Environment EPOCH = {{"SOURCE_DATE_EPOCH", "1700000000"}};

// What the tool writes for menu.dcl holding DCL_BYTES into `output_name`, with the seed of EPOCH.
std::string windows_reference(const std::string& output_name)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", "menu.dcl", output_name}, dir.path(), EPOCH);
    EXPECT_EQ(result.status, 0) << result.err;
    return testing::read_file(dir / output_name);
}

// Another program holds the output open. Where it lets others write the file but not replace
// it, the source is written in place; where it lets nobody write, the run fails and the file
// keeps its bytes. Either way no other file is left.
TEST(NothingIsLost, AnOutputHeldOpenIsWrittenInPlaceOrLeftAlone)
{
    struct Case {
        const char* name;
        DWORD share; // what the holder lets others do
        bool written;
    };
    const Case cases[] = {
        {"held for reading, shared for reading only", FILE_SHARE_READ, false},
        {"held for reading, shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE,
         true},
    };
    const std::string expected = windows_reference("out.c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        testing::write_file(dir / "out.c", KEPT);
        const HANDLE held = CreateFileW((dir / "out.c").c_str(), GENERIC_READ, c.share, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), EPOCH);
        CloseHandle(held);
        EXPECT_EQ(result.status, c.written ? 0 : 1);
        EXPECT_EQ(result.err,
                  testing::console_text(
                      banner("dclembed") +
                      (c.written ? "" : "\ndclembed:  Error writing output file out.c.")));
        EXPECT_EQ(testing::read_file(dir / "out.c"), c.written ? expected : KEPT);
        EXPECT_EQ(testing::list_directory(dir.path()),
                  (std::vector<std::string>{"menu.dcl", "out.c"}));
    }
}

// `parent` with folders added below it until its path is `length` characters long.
fs::path folder_of_length(const fs::path& parent, std::size_t length)
{
    fs::path folder = parent;
    while (folder.native().size() < length) {
        // Each folder costs a backslash and its name, of at most 100 characters; the last one
        // must have room for a name.
        const std::size_t left = length - folder.native().size();
        std::size_t name_length = std::min<std::size_t>(100, left - 1);
        if (left - 1 - name_length == 1) {
            --name_length;
        }
        folder /= std::string(name_length, static_cast<char>('a' + folder.native().size() % 26));
    }
    fs::create_directories(folder);
    return folder;
}

// Folders whose paths reach and pass the classic limit of 260 characters: a new file beside
// the output has a longer path than the output, and paths over 260 need the wide calls with
// the \\?\ prefix. Conversions work, failures leave the output as it was, and no run leaves a
// file behind.
TEST(NothingIsLost, WorksInFoldersOfAnyLength)
{
    struct Case {
        const char* name;
        std::size_t folder_length;
        std::string prefix; // typed before the folder's path
    };
    const Case cases[] = {
        {"a folder of 241 characters", 241, ""},
        {"a folder of 242 characters", 242, ""},
        {"a folder of 300 characters", 300, ""},
        {"a folder of 300 characters behind \\\\?\\", 300, "\\\\?\\"},
    };
    const std::string expected = windows_reference("out.c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        const fs::path folder = folder_of_length(dir.path(), c.folder_length);
        ASSERT_EQ(folder.native().size(), c.folder_length);
        testing::write_file(folder / "menu.dcl", DCL_BYTES);
        testing::write_file(folder / "big.dcl", std::string(1025, 'x'));
        const std::string typed = c.prefix + folder.string() + "\\";

        const testing::ProcessResult converted =
            testing::run_tool({"dclembed", typed + "menu.dcl", typed + "out.c"}, dir.path(), EPOCH);
        EXPECT_EQ(converted.status, 0) << converted.err;
        EXPECT_EQ(testing::read_file(folder / "out.c"), expected);
        const std::vector<std::string> listing{"big.dcl", "menu.dcl", "out.c"};
        EXPECT_EQ(testing::list_directory(folder), listing);

        const testing::ProcessResult refused =
            testing::run_tool({"dclembed", typed + "big.dcl", typed + "out.c"}, dir.path());
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(testing::read_file(folder / "out.c"), expected);
        EXPECT_EQ(testing::list_directory(folder), listing);
    }
}

// A replaced output keeps its Hidden and System attributes, and gets the Archive attribute, as
// any file whose bytes change does.
TEST(NothingIsLost, KeepsTheOutputsAttributes)
{
    struct Case {
        const char* name;
        DWORD attributes; // before the run; the same after it, with FILE_ATTRIBUTE_ARCHIVE
    };
    const Case cases[] = {
        {"none", 0},
        {"hidden", FILE_ATTRIBUTE_HIDDEN},
        {"system", FILE_ATTRIBUTE_SYSTEM},
        {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    const std::string expected = windows_reference("out.c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        testing::write_file(dir / "out.c", KEPT);
        const fs::path out = dir / "out.c";
        ASSERT_NE(SetFileAttributesW(out.c_str(),
                                     c.attributes == 0 ? FILE_ATTRIBUTE_NORMAL : c.attributes),
                  0);
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), EPOCH);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(testing::read_file(out), expected);
        EXPECT_EQ(GetFileAttributesW(out.c_str()), c.attributes | FILE_ATTRIBUTE_ARCHIVE);
        EXPECT_EQ(testing::list_directory(dir.path()),
                  (std::vector<std::string>{"menu.dcl", "out.c"}));
    }
}

// A symbolic link as output stays a link, and the file at the end of its chain gets the source.
TEST(NothingIsLost, WritesThroughSymbolicLinksToTheirTarget)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link, then where it leads
        std::string written;                                    // the file that gets the source
    };
    const Case cases[] = {
        {"a link", {{"out.c", "real.c"}}, "real.c"},
        {"a chain of links across folders",
         {{"gen/middle.c", "real.c"}, {"out.c", "gen/middle.c"}},
         "gen/real.c"},
    };
    const std::string expected = windows_reference("out.c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        fs::create_directory(dir / "gen");
        testing::write_file(dir / c.written, KEPT);
        for (const auto& [link, target] : c.links) {
            if (const std::optional<std::string> why =
                    testing::make_symbolic_link(target, dir / link)) {
                GTEST_SKIP() << "no symbolic link can be made here: " << *why;
            }
        }
        const std::vector<std::string> before = testing::list_directory(dir.path());
        const std::vector<std::string> before_in_gen = testing::list_directory(dir / "gen");
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), EPOCH);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(testing::read_file(dir / c.written), expected);
        EXPECT_EQ(testing::final_path(dir / "out.c"), testing::final_path(dir / c.written))
            << "out.c is no longer a link to " << c.written;
        EXPECT_EQ(testing::list_directory(dir.path()), before);
        EXPECT_EQ(testing::list_directory(dir / "gen"), before_in_gen);
    }
}

TEST(NothingIsLost, PosixOnlyCases)
{
    GTEST_SKIP() << "runs started together on one error pipe, FIFOs, a pipe as /dev/stdin, file "
                    "size limits, permission bits, immutable directories, full disks, signals "
                    "and closed descriptors are tested on POSIX systems";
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

// How runs onto one output are started together.
struct RunsAtOnce {
    std::string output;                // as typed, from the directory of the runs
    std::vector<std::string> listing;  // the names in the output's directory afterwards
    std::string dcl_bytes = DCL_BYTES; // what each run's DCL file holds
    int runs = 16;
    int rounds = 3;
    std::optional<unsigned> user = {};
};

// How long a test waits for the tool to open the other end of a FIFO: a run that never does
// fails its test within seconds.
constexpr auto FIFO_PATIENCE = std::chrono::seconds(10);

// The end of a test's wait for the other end of a FIFO: FIFO_PATIENCE from now, or sooner,
// once the runs that would open it have ended.
class FifoWait {
public:
    void runs_ended() { ended_ = true; }
    [[nodiscard]] bool over() const
    {
        return ended_ || std::chrono::steady_clock::now() > deadline_;
    }

private:
    std::atomic<bool> ended_ = false;
    std::chrono::steady_clock::time_point deadline_ =
        std::chrono::steady_clock::now() + FIFO_PATIENCE;
};

// Opens the FIFO `path` for writing once its reader has it open; -1 once `wait` is over.
int open_fifo_writer(const fs::path& path, const FifoWait& wait)
{
    while (!wait.over()) {
        // Not inherited by the runs forked meanwhile, whose copies would hold back its reader's
        // end.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) & ~O_NONBLOCK);
            return writer;
        }
        usleep(100);
    }
    return -1;
}

// Writes `bytes` into the FIFO `path` once its reader has it open, and closes it; nothing
// once `wait` is over.
void feed_fifo(const fs::path& path, std::string_view bytes, const FifoWait& wait)
{
    const int writer = open_fifo_writer(path, wait);
    if (writer >= 0) {
        EXPECT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(writer);
    }
}

// What a writer of the FIFO `path` writes into it, up to its close; what came once `wait` is
// over and no writer holds it open.
std::string drain_fifo(const fs::path& path, const FifoWait& wait)
{
    // Opened without waiting for a writer; poll() tells of one's bytes, and of its close.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) {
        return {};
    }
    std::string received;
    char buffer[4096];
    for (;;) {
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 10) > 0) {
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0 || errno != EAGAIN) {
                break;
            }
        } else if (wait.over()) {
            break;
        }
    }
    close(reader);
    return received;
}

// Starts the runs at once, round after round: each round leaves one run's whole source and no
// other file. Each run reads its DCL file from a FIFO of its own, in/<run>/menu.dcl, and all
// of them are fed at the same moment, so that the runs reach their outputs as nearly together
// as they can.
void expect_one_whole_source_from(const fs::path& dir, const RunsAtOnce& at_once)
{
    std::set<std::string> complete;
    std::vector<testing::Run> runs;
    std::vector<fs::path> fifos;
    const std::string& output = at_once.output;
    for (int run = 0; run < at_once.runs; ++run) {
        const std::string seconds = std::to_string(1700000000 + run);
        complete.insert(reference_output("menu.dcl", at_once.dcl_bytes, output, seconds));
        const std::string dcl_path = "in/" + std::to_string(run) + "/menu.dcl";
        fs::create_directories((dir / dcl_path).parent_path());
        ASSERT_EQ(mkfifo((dir / dcl_path).c_str(), 0600), 0);
        fifos.push_back(dir / dcl_path);
        runs.push_back(
            {{"dclembed", dcl_path, output}, {{"SOURCE_DATE_EPOCH", seconds}}, at_once.user});
    }
    testing::hand_over(dir / "in", at_once.user);
    ASSERT_EQ(complete.size(), static_cast<std::size_t>(at_once.runs));
    for (int round = 0; round < at_once.rounds; ++round) {
        FifoWait wait;
        // The runs are forked while the feeder works, so it allocates nothing: a child forked
        // while another thread holds the allocator's lock (AddressSanitizer's, say) would wait
        // for it for ever.
        std::vector<int> writers;
        writers.reserve(fifos.size());
        std::thread feeder([&] {
            for (const fs::path& fifo : fifos) {
                writers.push_back(open_fifo_writer(fifo, wait));
            }
            for (const int writer : writers) {
                if (writer >= 0) {
                    EXPECT_GT(write(writer, at_once.dcl_bytes.data(), at_once.dcl_bytes.size()), 0);
                    close(writer);
                }
            }
        });
        const auto [statuses, err] = testing::run_together(testing::tool_path(), runs, dir);
        wait.runs_ended();
        feeder.join();
        EXPECT_EQ(statuses, std::vector<int>(static_cast<std::size_t>(at_once.runs), 0)) << err;
        ASSERT_TRUE(complete.contains(testing::read_file(dir / output)))
            << "round " << round << ": the output is no single run's source";
        EXPECT_EQ(testing::list_directory((dir / output).parent_path()), at_once.listing);
    }
}

TEST(NothingIsLost, ConcurrentRunsOntoOneOutputLeaveOneWholeSource)
{
    const testing::ScratchDirectory dir;
    expect_one_whole_source_from(dir.path(), {"menu.c", {"in", "menu.c"}});
}

TEST(NothingIsLost, ReadsTheDclFileFromPipesAndFifos)
{
    const std::string expected = reference_output("menu", DCL_BYTES, "menu.c");

    const testing::ScratchDirectory fifo_dir;
    const fs::path fifo = fifo_dir / "menu";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    FifoWait wait;
    std::thread writer([&] { feed_fifo(fifo, DCL_BYTES, wait); });
    const testing::ProcessResult from_fifo =
        testing::run_tool({"dclembed", "menu", "menu.c"}, fifo_dir.path(), with_epoch());
    wait.runs_ended();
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
    FifoWait wait;
    std::thread reader([&] { received = drain_fifo(fifo, wait); });
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", "menu.dcl", "menu.c"}, dir.path(), with_epoch());
    wait.runs_ended();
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

// A small file system of its own, mounted for a test and unmounted after it (root only).
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& path, const std::string& options) : path_(path)
    {
        fs::create_directory(path_);
        mounted_ = geteuid() == 0 && testing::run_process("/bin/mount",
                                                          {"mount", "-t", "tmpfs", "-o", options,
                                                           "tmpfs", path_.string()},
                                                          path_.parent_path())
                                             .status == 0;
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem()
    {
        if (mounted_) {
            testing::run_process("/bin/umount", {"umount", path_.string()}, path_.parent_path());
        }
    }
    [[nodiscard]] bool mounted() const { return mounted_; }

private:
    fs::path path_;
    bool mounted_ = false;
};

// Fills the file system that holds `directory` to its last block with one file.
void fill_up(const fs::path& directory)
{
    const int descriptor = open((directory / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(descriptor, 0);
    const std::string block(4096, 'f');
    while (write(descriptor, block.data(), block.size()) > 0) {
    }
    close(descriptor);
}

// Where no new file can replace the output, the source is written in place, but only once
// its room is certain: a full disk or a file size limit is reported before a byte of the
// output changes. No file is left behind either way.
TEST(NothingIsLost, WritesInPlaceOnlyWhereTheRoomIsCertain)
{
    const std::optional<testing::OtherUsers> users = testing::other_users();
    const std::optional<unsigned> user =
        users ? std::optional<unsigned>(users->first) : std::nullopt;
    const std::string big(1024, 'b');
    const std::string no_room = "\ndclembed:  Error writing output file out/out.c.";
    struct Case {
        const char* name;
        std::string dcl_bytes;
        bool full_disk;          // else a read-only directory and a file size limit of 1024 bytes
        bool ignore_size_signal; // SIGXFSZ ignored, else at its default
        std::string message;     // after the banner; empty for success
    };
    const Case cases[] = {
        {"no inode and no block left, the source fits the file's own blocks", DCL_BYTES, true, true,
         ""},
        {"no inode and no block left, the source needs more", big, true, true, no_room},
        {"a read-only directory and a file size limit, SIGXFSZ ignored", DCL_BYTES, false, true,
         no_room},
        {"a read-only directory and a file size limit, SIGXFSZ at its default", DCL_BYTES, false,
         false, no_room},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", c.dcl_bytes);
        testing::ProcessOptions options = with_epoch();
        const fs::path out = dir / "out/out.c";
        // Two pages on the full disk: room for the source of a small DCL file, not of a large one.
        const std::string old_bytes = c.full_disk ? std::string(8192, 'o') : KEPT;
        std::optional<SmallFileSystem> small;
        if (c.full_disk) {
            small.emplace(dir / "out", "size=16k,nr_inodes=3");
            if (!small->mounted()) {
                std::cout << "skipped: " << c.name << ": no tmpfs can be mounted here\n";
                continue;
            }
            testing::write_file(out, old_bytes);
            fill_up(dir / "out");
        } else {
            if (const std::optional<std::string> reason = testing::why_other_users_cannot_run()) {
                std::cout << "skipped: " << c.name << ": " << *reason << "\n";
                continue;
            }
            fs::create_directory(dir / "out");
            testing::write_file(out, old_bytes);
            testing::hand_over(dir.path(), user);
            fs::permissions(dir / "out", fs::perms(0555));
            options.user = user;
            options.file_size_limit = 1024;
            options.file_size_signal_ignored = c.ignore_size_signal;
        }
        const std::vector<std::string> before = testing::list_directory(dir / "out");

        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "out/out.c"}, dir.path(), options);
        EXPECT_EQ(result.status, c.message.empty() ? 0 : 1);
        EXPECT_EQ(result.err, banner("dclembed") + c.message);
        EXPECT_EQ(testing::read_file(out), c.message.empty()
                                               ? reference_output("menu.dcl", c.dcl_bytes, "out.c")
                                               : old_bytes);
        EXPECT_EQ(testing::list_directory(dir / "out"), before) << "a file was made or lost";
    }
}

// Outputs that a new file beside them could not replace as they are: each gets the source,
// keeping its owner, group and permission bits, and nothing else is left.
TEST(NothingIsLost, ReachesOutputsThatNoNewFileCouldReplace)
{
    const std::optional<testing::OtherUsers> users = testing::other_users();
    struct Case {
        const char* name;
        std::string output;
        std::function<void(const fs::path&)> setup; // makes the output, as it was before
        std::optional<unsigned> user;               // who runs the tool
        std::optional<unsigned> owner;              // who owns the output before and after
        unsigned permissions;
        bool needs_root;
    };
    // Directories of 250-byte names, 16 deep: the output's path is short enough, but a new
    // file's path beside it would be longer than a path may be.
    std::string deep;
    for (int level = 0; level < 16; ++level) {
        deep += std::string(250, static_cast<char>('a' + level)) + "/";
    }
    const Case cases[] = {
        {"a path too long for a new file's name beside it", deep + "out.c",
         [&](const fs::path& dir) {
             fs::create_directories(dir / deep);
             testing::write_file(dir / deep / "out.c", KEPT);
             fs::permissions(dir / deep / "out.c", fs::perms(0640));
         },
         std::nullopt, std::nullopt, 0640, false},
        {"another user's file that anyone may write, in a sticky directory", "sticky/out.c",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "sticky");
             testing::write_file(dir / "sticky/out.c", KEPT);
             testing::hand_over(dir, std::nullopt);
             testing::hand_over(dir / "sticky/out.c", users->first);
             fs::permissions(dir / "sticky", fs::perms(01777));
             fs::permissions(dir / "sticky/out.c", fs::perms(0666));
         },
         users ? std::optional<unsigned>(users->second) : std::nullopt,
         users ? std::optional<unsigned>(users->first) : std::nullopt, 0666, true},
        {"another user's file, replaced by root", "owned/out.c",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "owned");
             testing::write_file(dir / "owned/out.c", KEPT);
             testing::hand_over(dir / "owned/out.c", users->first);
             fs::permissions(dir / "owned/out.c", fs::perms(0640));
         },
         std::nullopt, users ? std::optional<unsigned>(users->first) : std::nullopt, 0640, true},
    };
    const std::string expected = reference_output("menu.dcl", DCL_BYTES, "out.c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !users) {
            std::cout << "skipped: " << c.name << ": needs root to make another user's file\n";
            continue;
        }
        const std::optional<std::string> reason = testing::why_other_users_cannot_run();
        if (c.user && reason) {
            std::cout << "skipped: " << c.name << ": " << *reason << "\n";
            continue;
        }
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        c.setup(dir.path());
        const fs::path out = dir / c.output;
        const std::vector<std::string> before = testing::list_directory(out.parent_path());
        testing::ProcessOptions options = with_epoch();
        options.user = c.user;
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", c.output}, dir.path(), options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(testing::read_file(out), expected);
        EXPECT_EQ(permissions_of(out), c.permissions);
        EXPECT_EQ(testing::list_directory(out.parent_path()), before);
        struct stat status {};
        ASSERT_EQ(stat(out.c_str(), &status), 0);
        const unsigned owner = c.owner.value_or(geteuid());
        EXPECT_EQ(status.st_uid, owner);
        EXPECT_EQ(status.st_gid, c.owner.value_or(getegid()));
    }
}

TEST(NothingIsLost, RunsAtOnceInPlaceTakeTurns)
{
    if (const std::optional<std::string> reason = testing::why_other_users_cannot_run()) {
        GTEST_SKIP() << *reason;
    }
    const std::optional<testing::OtherUsers> users = testing::other_users();
    const std::optional<unsigned> user =
        users ? std::optional<unsigned>(users->first) : std::nullopt;
    // A source of several kilobytes, so that each run writes it in more than one piece.
    const std::string dcl_bytes = testing::every_byte_value() + testing::every_byte_value() +
                                  testing::every_byte_value() + testing::every_byte_value();
    const testing::ScratchDirectory dir;
    fs::create_directory(dir / "read-only");
    testing::write_file(dir / "read-only/menu.c", KEPT);
    testing::hand_over(dir.path(), user);
    fs::permissions(dir / "read-only", fs::perms(0555));
    expect_one_whole_source_from(dir.path(),
                                 {"read-only/menu.c", {"menu.c"}, dcl_bytes, 50, 20, user});
}

// A path that names one of the process's open descriptors is written through it: an append
// stays an append, what the shell writes around the run stays in order, and nothing is made.
TEST(NothingIsLost, WritesThroughOpenDescriptors)
{
    struct Case {
        const char* name;
        std::string script; // $0 is the tool
        std::string result; // the file that the script leaves
        std::string expected;
        std::vector<std::string> listing;
    };
    const auto source_for = [](const std::string& output_name) {
        return reference_output("menu.dcl", DCL_BYTES, output_name);
    };
    const Case cases[] = {
        {"/dev/stdout appended to a log",
         "echo earlier >build.log && \"$0\" menu.dcl /dev/stdout >>build.log 2>/dev/null",
         "build.log",
         "earlier\n" + source_for("stdout"),
         {"build.log", "menu.dcl"}},
        {"/dev/fd/1 inside a redirected group",
         "{ echo HEADER && \"$0\" menu.dcl /dev/fd/1 && echo FOOTER; } >group.txt 2>/dev/null",
         "group.txt",
         "HEADER\n" + source_for("1") + "FOOTER\n",
         {"group.txt", "menu.dcl"}},
        {"a descriptor on a deleted file",
         "exec 5>gone.txt 6<gone.txt && rm gone.txt && "
         "\"$0\" menu.dcl /proc/self/fd/5 2>/dev/null && cat <&6 >got.txt",
         "got.txt",
         source_for("5"),
         {"got.txt", "menu.dcl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        const testing::ProcessResult result =
            testing::run_process("/bin/sh", {"sh", "-c", c.script, testing::tool_path().string()},
                                 dir.path(), with_epoch());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(testing::read_file(dir / c.result), c.expected);
        EXPECT_EQ(testing::list_directory(dir.path()), c.listing);
    }
}

// A signal that ends a run while it reads the DCL file (here a FIFO whose writer is slow)
// leaves every file as it was, and ends the run as the signal does.
TEST(NothingIsLost, SignalsWhileTheDclFileIsReadLeaveEveryFile)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const testing::ScratchDirectory dir;
        ASSERT_EQ(mkfifo((dir / "menu.dcl").c_str(), 0600), 0);
        testing::write_file(dir / "out.c", KEPT);
        testing::BackgroundProcess run(testing::tool_path(), {"dclembed", "menu.dcl", "out.c"},
                                       dir.path());
        // The open succeeds once the tool has the FIFO open for reading.
        const int writer = open_fifo_writer(dir / "menu.dcl", FifoWait());
        ASSERT_GE(writer, 0) << "the run never opened its DCL file";
        ASSERT_EQ(write(writer, "menu :", 6), 6);
        run.send(signal_number);
        EXPECT_EQ(run.wait(), std::nullopt);
        EXPECT_EQ(run.ending_signal(), signal_number);
        close(writer);
        EXPECT_EQ(testing::read_file(dir / "out.c"), KEPT);
        EXPECT_EQ(testing::list_directory(dir.path()),
                  (std::vector<std::string>{"menu.dcl", "out.c"}));
    }
}

// A run ended by a signal at any moment, while it writes included, leaves the output either
// as it was or holding the whole source, and no other file: when the source replaces the
// output, and when it is written in place.
TEST(NothingIsLost, SignalsAtAnyMomentLeaveNoNewFile)
{
    const std::optional<testing::OtherUsers> users = testing::other_users();
    const std::optional<unsigned> user =
        users ? std::optional<unsigned>(users->first) : std::nullopt;
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "written in place" : "replaced");
        const std::optional<std::string> reason = testing::why_other_users_cannot_run();
        if (in_place && reason) {
            std::cout << "skipped: written in place: " << *reason << "\n";
            continue;
        }
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        fs::create_directory(dir / "out");
        testing::write_file(dir / "out/out.c", KEPT);
        if (in_place) {
            testing::hand_over(dir.path(), user);
            fs::permissions(dir / "out", fs::perms(0555));
        }
        const std::string expected = reference_output("menu.dcl", DCL_BYTES, "out/out.c");
        for (int run = 0; run < 200; ++run) {
            testing::write_file(dir / "out/out.c", KEPT);
            testing::BackgroundProcess started(
                testing::tool_path(), {"dclembed", "menu.dcl", "out/out.c"}, dir.path(),
                {{"SOURCE_DATE_EPOCH", "1700000000"}}, in_place ? user : std::nullopt);
            // From at once to well past the end of a run, in steps of 10 microseconds.
            usleep(static_cast<useconds_t>(run % 100 * 10));
            started.send(run % 2 == 0 ? SIGTERM : SIGINT);
            started.wait();
            const std::string left = testing::read_file(dir / "out/out.c");
            ASSERT_TRUE(left == KEPT || left == expected)
                << "run " << run << " left a broken output";
            ASSERT_EQ(testing::list_directory(dir / "out"), std::vector<std::string>{"out.c"})
                << "run " << run;
        }
    }
}

// Standard error a pipe that nobody reads: the messages are lost, the run is not.
TEST(NothingIsLost, ABrokenStandardErrorEndsNoRun)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    testing::write_file(dir / "big.dcl", std::string(1025, 'x'));
    testing::ProcessOptions options = with_epoch();
    options.standard_error_broken = true;
    const testing::ProcessResult converted =
        testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), options);
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(testing::read_file(dir / "out.c"), reference_output("menu.dcl", DCL_BYTES, "out.c"));
    const testing::ProcessResult refused =
        testing::run_tool({"dclembed", "big.dcl", "big.c"}, dir.path(), options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"big.dcl", "menu.dcl", "out.c"}));
}

#endif

} // namespace
} // namespace dclembed
