// Nothing is lost: a run that fails leaves every file as it was, a run that succeeds puts its
// whole source in place at once, concurrent runs never mix, and the DCL file is read once, so
// pipes and FIFOs work.

#include "support.hpp"
#include "texts/wording.hpp"

#ifdef _WIN32
#include "common/names.hpp"
#include "common/wide.hpp"
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <aclapi.h>
#include <cstdint>
#include <sddl.h>
#include <stdexcept>
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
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

// Whether the tool takes Linux's own calls (DCLEMBED_LINUX_EXTRAS), or POSIX's alone.
#ifdef DCLEMBED_LINUX_EXTRAS
constexpr bool LINUX_EXTRAS = true;
#else
constexpr bool LINUX_EXTRAS = false;
#endif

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
                                              plain_text(Text::TOO_BIG_3) + "\n"));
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
             plain_text(Text::TOO_BIG_3) + "\n"},
        {"a read error",
         "/proc/self/mem",
         "\ndclembed:  Error extracting data from /proc/self/mem.\n",
         {},
         true},
        {"a name that cannot make C names", "about-box.dcl",
         "\ndclembed:  DCL file name about-box.dcl does not make C names: up to its first dot it "
         "must start with a letter and hold only letters, digits and underscores, with no two "
         "underscores together and none at its end.\n"},
        {"a write error past the file size limit", "menu.dcl",
         "\ndclembed:  Error writing output file out.c.\n", limited_to(1000), true},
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

// Another program holds the output open for the whole run. Where it lets others write the file
// but not replace it, the source is written in place; where it lets nobody write, the run waits
// for it a while, then fails and the file keeps its bytes. Either way no other file is left.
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
                      (c.written ? "" : "\ndclembed:  Error writing output file out.c.\n")));
        EXPECT_EQ(testing::read_file(dir / "out.c"), c.written ? expected : KEPT);
        EXPECT_EQ(testing::list_directory(dir.path()),
                  (std::vector<std::string>{"menu.dcl", "out.c"}));
    }
}

// The seed of run `run` of several.
testing::Environment seed_of_run(int run)
{
    return {{"SOURCE_DATE_EPOCH", std::to_string(1700000000 + run)}};
}

// Runs the tool once for each of `runs`, all at once, each from a thread of its own.
std::vector<testing::ProcessResult> run_at_once(const std::vector<testing::Environment>& runs,
                                                const fs::path& dir)
{
    std::vector<testing::ProcessResult> results(runs.size());
    std::vector<std::thread> threads;
    for (std::size_t run = 0; run < runs.size(); ++run) {
        threads.emplace_back([&, run] {
            results[run] = testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir, runs[run]);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return results;
}

// Runs started together onto an output that none of them finds: each one that sees another's
// file appear, or meets one whose file has just been put in place, looks again and takes its
// way anew. Every run succeeds, and one run's whole source is left, with no other file.
TEST(NothingIsLost, RunsAtOnceIntoAMissingOutputAllSucceed)
{
    constexpr int RUNS = 32;
    constexpr int ROUNDS = 3;
    std::vector<testing::Environment> seeds;
    for (int run = 0; run < RUNS; ++run) {
        seeds.push_back(seed_of_run(run));
    }
    // Each run's own source, made in folders of their own.
    std::vector<std::unique_ptr<testing::ScratchDirectory>> alone;
    std::vector<std::thread> threads;
    std::set<std::string> complete;
    for (std::size_t run = 0; run < seeds.size(); ++run) {
        alone.push_back(std::make_unique<testing::ScratchDirectory>());
        testing::write_file(*alone.back() / "menu.dcl", DCL_BYTES);
    }
    for (std::size_t run = 0; run < seeds.size(); ++run) {
        threads.emplace_back([&, run] {
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, alone[run]->path(), seeds[run]);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& dir : alone) {
        complete.insert(testing::read_file(*dir / "out.c"));
    }
    ASSERT_EQ(complete.size(), static_cast<std::size_t>(RUNS));

    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        for (const testing::ProcessResult& result : run_at_once(seeds, dir.path())) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, testing::console_text(banner("dclembed")));
        }
        EXPECT_TRUE(complete.contains(testing::read_file(dir / "out.c")))
            << "the output is no single run's source";
        EXPECT_EQ(testing::list_directory(dir.path()),
                  (std::vector<std::string>{"menu.dcl", "out.c"}));
    }
}

// Another program that opens the output about 40 times a second for a few milliseconds,
// sharing it for reading only, as a virus scanner or an indexer does: a run that meets it
// waits it out, and every run succeeds.
TEST(NothingIsLost, AProgramOpeningTheOutputBrieflyFailsNoRun)
{
    constexpr int RUNS = 12;
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    testing::write_file(dir / "out.c", KEPT);
    const fs::path out = dir / "out.c";
    std::atomic<bool> over = false;
    std::atomic<int> opens = 0;
    std::thread reader([&] {
        while (!over) {
            const HANDLE held = CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (held != INVALID_HANDLE_VALUE) {
                ++opens;
                Sleep(5);
                CloseHandle(held);
            }
            Sleep(20);
        }
    });
    std::string last;
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), seed_of_run(run));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, testing::console_text(banner("dclembed")));
    }
    over = true;
    reader.join();
    EXPECT_GT(opens, RUNS) << "the reader hardly ran";
    const testing::ScratchDirectory alone;
    testing::write_file(alone / "menu.dcl", DCL_BYTES);
    testing::run_tool({"dclembed", "menu.dcl", "out.c"}, alone.path(), seed_of_run(RUNS - 1));
    EXPECT_EQ(testing::read_file(out), testing::read_file(alone / "out.c"));
    EXPECT_EQ(testing::list_directory(dir.path()), (std::vector<std::string>{"menu.dcl", "out.c"}));
}

// The file `name` (WTF-8, so that it may hold an unpaired surrogate) in `dir`, behind \\?\,
// where a name such as aux.c is a file and no device.
fs::path named(const testing::ScratchDirectory& dir, const std::string& name)
{
    return L"\\\\?\\" + fs::absolute(dir.path()).native() + L"\\" + *common::widened(name);
}

// The tool's source for a DCL file named `dcl_name` holding DCL_BYTES, output as `output_name`
// (both behind \\?\: their names alone are in the source), with the seed of EPOCH: a plain run in a
// folder of its own.
std::string windows_reference(const std::string& dcl_name, const std::string& output_name)
{
    const testing::ScratchDirectory dir;
    const fs::path dcl = named(dir, dcl_name);
    testing::write_file(dcl, DCL_BYTES);
    const fs::path output = named(dir, output_name);
    const testing::ProcessResult result = testing::run_tool(
        {"dclembed", common::narrowed(dcl.native()), common::narrowed(output.native())}, dir.path(),
        EPOCH);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.status == 0 ? testing::read_file(output) : "";
}

// Whether the file system under the scratch folders takes a name that holds an unpaired
// surrogate. NTFS does; wine keeps names in UTF-8 on the Linux side, which has no form for one.
bool takes_unpaired_surrogates()
{
    const testing::ScratchDirectory dir;
    const HANDLE file = CreateFileW(named(dir, "probe\xED\xA0\x80").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

using Files = std::vector<std::pair<std::string, std::string>>; // name (WTF-8), bytes

// In a row's files after the run: the run's source.
const std::string SOURCE = "<the source>";
const std::string BIG(12000, 'x');
const std::string WRITING = "\ndclembed:  Error writing output file ";

// A run of the tool, through the holder or not, in a folder of its own holding menu.dcl.
struct HeldCase {
    const char* name;
    const char* hold; // what the holder does with `held` while the tool runs; nullptr: the tool
                      // is started directly, which costs wine one program less
    std::string held;
    std::string dcl_path;    // as typed; @DIR@ stands for the folder's full path
    std::string output_path; // likewise
    Files before;            // besides menu.dcl
    int status;
    std::string message; // after the banner
    Files after;         // besides menu.dcl
};

// Runs each case and checks the status, the message and every file, and that no other file is
// there. The holder holds a file while it starts the tool with exactly the UTF-16 arguments
// given.
void expect_held_cases(std::span<const HeldCase> cases)
{
    std::map<std::string, std::string> references; // by the DCL file's and the output's name
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        for (const auto& [name, bytes] : c.before) {
            testing::write_file(named(dir, name), bytes);
        }
        const auto typed = [&](std::string path) {
            if (const std::size_t at = path.find("@DIR@"); at != std::string::npos) {
                path.replace(at, 5, common::narrowed(fs::absolute(dir.path()).native()));
            }
            return path;
        };
        const std::vector<std::string> arguments{"dclembed", typed(c.dcl_path),
                                                 typed(c.output_path)};
        std::vector<std::string> holding;
        if (c.hold != nullptr) {
            holding = {"holder", c.hold, c.held.empty() ? "" : (dir / c.held).string(),
                       testing::tool_path().string()};
            holding.insert(holding.end(), arguments.begin(), arguments.end());
        }
        const testing::ProcessResult result =
            c.hold == nullptr
                ? testing::run_tool(arguments, dir.path(), EPOCH)
                : testing::run_target_program(DCLEMBED_HOLDER, holding, dir.path(), EPOCH);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, testing::console_text(banner("dclembed") + c.message));
        std::vector<std::string> listing{"menu.dcl"};
        for (const auto& [name, bytes] : c.after) {
            const std::string dcl_name(common::file_name_of(c.dcl_path));
            const std::string key = dcl_name + "|" + name;
            if (bytes == SOURCE && !references.contains(key)) {
                references[key] = windows_reference(dcl_name, name);
            }
            const std::string& expected = bytes == SOURCE ? references[key] : bytes;
            EXPECT_EQ(testing::read_file(named(dir, name)), expected) << name;
            listing.push_back(name);
        }
        std::sort(listing.begin(), listing.end());
        EXPECT_EQ(testing::list_directory(dir.path()), listing);
    }
}

// Names that differ only where one holds an unpaired surrogate (U+D800, U+DC00) and the other
// U+FFFD, which a code page makes of it; files named through the device namespace.
TEST(NothingIsLost, WindowsNamesAreTakenExactly)
{
    const bool surrogates = takes_unpaired_surrogates();
    const HeldCase cases[] = {
        {"an unpaired surrogate in the output's name is not U+FFFD",
         "none",
         "",
         "menu.dcl",
         "o\xED\xA0\x80.c",
         {{"o\xEF\xBF\xBD.c", KEPT}},
         surrogates ? 0 : 1,
         surrogates ? "" : WRITING + "o?.c.\n",
         surrogates ? Files{{"o\xED\xA0\x80.c", SOURCE}, {"o\xEF\xBF\xBD.c", KEPT}}
                    : Files{{"o\xEF\xBF\xBD.c", KEPT}}},
        {"an unpaired surrogate in the DCL file's name is not U+FFFD",
         "none",
         "",
         "m\xED\xB0\x80.dcl",
         "out.c",
         {{"m\xEF\xBF\xBD.dcl", DCL_BYTES}},
         1,
         "\ndclembed:  Can't open DCL file m?.dcl.\n",
         {{"m\xEF\xBF\xBD.dcl", DCL_BYTES}}},
        {"\\\\.\\ and a drive name an existing file, cut to the source",
         nullptr,
         "",
         "menu.dcl",
         "\\\\.\\@DIR@\\out.c",
         {{"out.c", BIG}},
         0,
         "",
         {{"out.c", SOURCE}}},
        {"\\\\.\\ and a drive name a new file",
         nullptr,
         "",
         "\\\\.\\@DIR@\\menu.dcl",
         "\\\\.\\@DIR@\\out.c",
         {},
         0,
         "",
         {{"out.c", SOURCE}}},
        {"\\\\?\\ before a drive makes aux.c an ordinary file",
         nullptr,
         "",
         "menu.dcl",
         "\\\\?\\@DIR@\\aux.c",
         {{"aux.c", KEPT}},
         0,
         "",
         {{"aux.c", SOURCE}}},
        {"\\\\?\\ before a drive makes aux.dcl an ordinary DCL file",
         nullptr,
         "",
         "\\\\?\\@DIR@\\aux.dcl",
         "out.c",
         {{"aux.dcl", DCL_BYTES}},
         0,
         "",
         {{"aux.dcl", DCL_BYTES}, {"out.c", SOURCE}}},
    };
    expect_held_cases(cases);
}

// Another program maps the output or locks a byte of it.
TEST(NothingIsLost, AnOutputThatAnotherProgramMapsOrLocks)
{
    const HeldCase cases[] = {
        {"mapped and longer than the source: the cut is refused, the old bytes go back",
         "map",
         "out.c",
         "menu.dcl",
         "out.c",
         {{"out.c", BIG}},
         1,
         WRITING + "out.c.\n",
         {{"out.c", BIG}}},
        {"mapped and shorter than the source: written in place",
         "map",
         "out.c",
         "menu.dcl",
         "out.c",
         {{"out.c", KEPT}},
         0,
         "",
         {{"out.c", SOURCE}}},
        {"a byte locked for longer than 10 s: nothing written",
         "lock",
         "out.c",
         "menu.dcl",
         "out.c",
         {{"out.c", KEPT}},
         1,
         WRITING + "out.c.\n",
         {{"out.c", KEPT}}},
        {"a byte locked for 2 s: written once it is free",
         "brief-lock",
         "out.c",
         "menu.dcl",
         "out.c",
         {{"out.c", BIG}},
         0,
         "",
         {{"out.c", SOURCE}}},
    };
    expect_held_cases(cases);
}

// Denies everyone the removal of files in the folder `folder` (FILE_DELETE_CHILD on it, DELETE
// on the files it holds and gets) for as long as it lives.
class RemovalsRefused {
public:
    explicit RemovalsRefused(const fs::path& folder) : folder_(folder.native())
    {
        PACL old_list = nullptr;
        if (GetNamedSecurityInfoW(folder_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &old_list, nullptr, &descriptor_) != 0) {
            throw std::runtime_error("cannot read the folder's access rights");
        }
        old_list_ = old_list;
        wchar_t everyone[] = L"EVERYONE";
        EXPLICIT_ACCESSW denied[2]{};
        const DWORD rights[2] = {FILE_DELETE_CHILD, DELETE};
        const DWORD inheritance[2] = {NO_INHERITANCE, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE};
        for (int i = 0; i < 2; ++i) {
            denied[i].grfAccessPermissions = rights[i];
            denied[i].grfAccessMode = DENY_ACCESS;
            denied[i].grfInheritance = inheritance[i];
            denied[i].Trustee.TrusteeForm = TRUSTEE_IS_NAME;
            denied[i].Trustee.ptstrName = everyone;
        }
        PACL list = nullptr;
        if (SetEntriesInAclW(2, denied, old_list, &list) != 0 ||
            SetNamedSecurityInfoW(folder_.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, list, nullptr) != 0) {
            throw std::runtime_error("cannot deny removals in the folder");
        }
        LocalFree(list);
    }
    RemovalsRefused(const RemovalsRefused&) = delete;
    RemovalsRefused& operator=(const RemovalsRefused&) = delete;
    ~RemovalsRefused()
    {
        SetNamedSecurityInfoW(folder_.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, old_list_, nullptr);
        LocalFree(descriptor_);
    }

private:
    std::wstring folder_;
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    PACL old_list_ = nullptr;
};

// A folder whose access rights take new files but refuse their removal: the output cannot be
// replaced, so it is written in place, and the new file goes all the same.
TEST(NothingIsLost, AFolderThatRefusesRemovalsKeepsNoNewFile)
{
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    fs::create_directory(dir / "kept");
    testing::write_file(dir / "kept" / "out.c", KEPT);
    testing::write_file(dir / "kept" / "probe", "");
    const RemovalsRefused refused(dir / "kept");
    if (DeleteFileW((dir / "kept" / "probe").c_str()) != 0) {
        GTEST_SKIP() << "this system does not keep a folder's access rights (wine keeps none: "
                        "its files have the Linux side's permissions only)";
    }
    const testing::ProcessResult result =
        testing::run_tool({"dclembed", "menu.dcl", "kept\\out.c"}, dir.path(), EPOCH);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, testing::console_text(banner("dclembed")));
    EXPECT_EQ(testing::read_file(dir / "kept" / "out.c"), windows_reference("menu.dcl", "out.c"));
    EXPECT_EQ(testing::list_directory(dir / "kept"), (std::vector<std::string>{"out.c", "probe"}));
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

// The access rights of `path` as text (SDDL), and its volume and file index; the file is opened
// for nothing but its information.
std::pair<std::string, std::uint64_t> access_rights_and_index(const fs::path& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    wchar_t* text = nullptr;
    std::string rights;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) != 0) {
        rights = common::narrowed(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return {rights, (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow};
}

// An output with access rights of its own (inheritance from the folder turned off, or entries
// of its own) is replaced by a file with the same rights, not those its folder gives new files,
// which could let in someone whom the old file kept out.
TEST(NothingIsLost, AReplacedOutputKeepsAccessRightsOfItsOwn)
{
    const char* const cases[] = {
        "D:P(A;;FA;;;SY)(A;;FR;;;WD)", // protected: the system, and everyone reading
        "D:(A;;FR;;;AN)",              // anonymous reading, besides what the folder gives
    };
    const std::string expected = windows_reference("menu.dcl", "out.c");
    for (const char* rights : cases) {
        SCOPED_TRACE(rights);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        testing::write_file(dir / "out.c", KEPT);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const std::wstring wide_rights = *common::widened(rights);
        ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
                      wide_rights.c_str(), SDDL_REVISION_1, &descriptor, nullptr),
                  0);
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL list = nullptr;
        GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
        std::wstring out = (dir / "out.c").native();
        const SECURITY_INFORMATION which =
            DACL_SECURITY_INFORMATION | (rights[2] == 'P' ? PROTECTED_DACL_SECURITY_INFORMATION
                                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
        ASSERT_EQ(SetNamedSecurityInfoW(out.data(), SE_FILE_OBJECT, which, nullptr, nullptr, list,
                                        nullptr),
                  ERROR_SUCCESS);
        LocalFree(descriptor);
        const auto [rights_before, index_before] = access_rights_and_index(dir / "out.c");
        testing::write_file(dir / "fresh.c", "");
        if (rights_before == access_rights_and_index(dir / "fresh.c").first) {
            GTEST_SKIP() << "this system does not keep a file's access rights as they are set "
                            "(wine derives them from the Linux side's permission bits)";
        }
        fs::remove(dir / "fresh.c");

        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), EPOCH);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, testing::console_text(banner("dclembed")));
        EXPECT_EQ(testing::read_file(dir / "out.c"), expected);
        const auto [rights_after, index_after] = access_rights_and_index(dir / "out.c");
        EXPECT_EQ(rights_after, rights_before);
        EXPECT_NE(index_after, index_before) << "written in place rather than replaced";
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
              banner("dclembed") + "\ndclembed:  Can't open output file locked/new.c.\n");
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
    const std::string no_room = "\ndclembed:  Error writing output file out/out.c.\n";
    struct Case {
        const char* name;
        std::string dcl_bytes;
        bool full_disk;          // else a read-only directory and a file size limit of 1024 bytes
        bool ignore_size_signal; // SIGXFSZ ignored, else at its default
        std::string message;     // after the banner; empty for success
    };
    // Without Linux's own calls the room cannot be reserved, and the in-place way is refused.
    const Case cases[] = {
        {"no inode and no block left, the source fits the file's own blocks", DCL_BYTES, true, true,
         LINUX_EXTRAS ? "" : no_room},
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
        {"another user's file that anyone may write, in a sticky folder of one group",
         "sticky/out.c",
         [&](const fs::path& dir) {
             // The runner may make files in the folder, but not rename over another's there.
             fs::create_directory(dir / "sticky");
             testing::write_file(dir / "sticky/out.c", KEPT);
             testing::hand_over(dir, std::nullopt);
             ASSERT_EQ(chown((dir / "sticky").c_str(), 0, users->second), 0);
             testing::hand_over(dir / "sticky/out.c", users->first);
             fs::permissions(dir / "sticky", fs::perms(01770));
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

// Runs the shell script `script`, with the tool as $0, in `dir` beside a menu.dcl of
// DCL_BYTES: for the cases whose descriptors only a shell sets up.
testing::ProcessResult run_script_beside_dcl(const testing::ScratchDirectory& dir,
                                             const std::string& script)
{
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    return testing::run_process("/bin/sh", {"sh", "-c", script, testing::tool_path().string()},
                                dir.path(), with_epoch());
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
        {"/proc/PID/fd/N with the tool's own process ID, appended to",
         "echo earlier >own.txt && exec 5>>own.txt && exec \"$0\" menu.dcl /proc/$$/fd/5 "
         "2>/dev/null",
         "own.txt",
         "earlier\n" + source_for("5"),
         {"menu.dcl", "own.txt"}},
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
        const testing::ProcessResult result = run_script_beside_dcl(dir, c.script);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(testing::read_file(dir / c.result), c.expected);
        EXPECT_EQ(testing::list_directory(dir.path()), c.listing);
    }
}

// A path that reaches the DCL file through one of the process's descriptors, or through a link
// that a shared folder refuses to follow, is still the DCL file: the run refuses it as such and
// leaves it as it was.
TEST(NothingIsLost, RefusesTheDclFileReachedByAnyName)
{
    struct Case {
        const char* name;
        std::string script; // $0 is the tool
        std::string output; // as the message names it
    };
    const Case cases[] = {
        {"/dev/stdout appending to it", "\"$0\" menu.dcl /dev/stdout >>menu.dcl", "/dev/stdout"},
        {"/proc/self/fd/N open on it", "exec 5<>menu.dcl && \"$0\" menu.dcl /proc/self/fd/5",
         "/proc/self/fd/5"},
        {"/dev/fd/N read from it", "\"$0\" menu.dcl /dev/fd/0 <menu.dcl", "/dev/fd/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        const testing::ProcessResult result = run_script_beside_dcl(dir, c.script);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, banner("dclembed") + "\ndclembed:  Output file " + c.output +
                                  " is the DCL file itself.\n");
        EXPECT_EQ(testing::read_file(dir / "menu.dcl"), DCL_BYTES);
        EXPECT_EQ(testing::list_directory(dir.path()), std::vector<std::string>{"menu.dcl"});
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

// Every signal whose default action ends a process, but those the tool ignores (PIPE and XFSZ,
// which come back as write errors), named for the trace.
std::vector<std::pair<int, std::string>> ending_signals()
{
    std::vector<std::pair<int, std::string>> signals = {
        {SIGHUP, "HUP"},   {SIGINT, "INT"},       {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},
        {SIGTRAP, "TRAP"}, {SIGABRT, "ABRT"},     {SIGBUS, "BUS"},   {SIGFPE, "FPE"},
        {SIGUSR1, "USR1"}, {SIGSEGV, "SEGV"},     {SIGUSR2, "USR2"}, {SIGALRM, "ALRM"},
        {SIGTERM, "TERM"}, {SIGSTKFLT, "STKFLT"}, {SIGXCPU, "XCPU"}, {SIGVTALRM, "VTALRM"},
        {SIGPROF, "PROF"}, {SIGIO, "IO"},         {SIGPWR, "PWR"},   {SIGSYS, "SYS"},
    };
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) {
        signals.emplace_back(real_time, "RTMIN+" + std::to_string(real_time - SIGRTMIN));
    }
    return signals;
}

// The signals of a fault, which the sanitizers catch, wherever they come from, to report it.
bool is_fault(int signal_number)
{
    return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
           signal_number == SIGILL;
}

#ifdef DCLEMBED_SANITIZED
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// A run ended by a signal at any moment, while it writes included, leaves the output either as
// it was or holding the whole source, and no other file, whatever the signal (every one that
// ends a process by default, and TERM twice, as timeout(1) sends it); the run ends as the signal
// ends a process, or, where it came after the end, with status 0. Both when the source replaces
// the output and when it is written in place.
TEST(NothingIsLost, SignalsAtAnyMomentLeaveNoNewFile)
{
    // No core files: the signals that dump one would leave it in the folder.
    const rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    const bool cores_piped = testing::read_file("/proc/sys/kernel/core_pattern").starts_with("|");
    std::vector<std::pair<int, std::string>> signals = ending_signals();
    if (SANITIZED) {
        // Their handlers report a fault, which is not safe at any moment: one can hang.
        std::cout << "skipped: SEGV, BUS, FPE and ILL: the sanitizers handle them\n";
        std::erase_if(signals, [](const auto& signal) { return is_fault(signal.first); });
    }
    if (cores_piped) {
        std::cout << "skipped: the signals that dump a core: core dumps go to a program here\n";
        std::erase_if(signals, [](const auto& signal) {
            return signal.first == SIGQUIT || signal.first == SIGILL || signal.first == SIGTRAP ||
                   signal.first == SIGABRT || signal.first == SIGBUS || signal.first == SIGFPE ||
                   signal.first == SIGSEGV || signal.first == SIGXCPU || signal.first == SIGSYS;
        });
    }
    constexpr int TERM_TWICE = 0;
    signals.emplace_back(TERM_TWICE, "TERM twice");
    std::mt19937 random(21);
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "written in place" : "replaced");
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        fs::create_directory(dir / "out");
        testing::write_file(dir / "out/out.c", KEPT);
        std::optional<LockedDirectory> locked;
        if (in_place) {
            locked.emplace(dir / "out");
            if (!locked->locked()) {
                std::cout << "skipped: in place: this file system cannot lock a directory\n";
                continue;
            }
        }
        const std::string expected = reference_output("menu.dcl", DCL_BYTES, "out/out.c");
        for (const auto& [signal_number, name] : signals) {
            // Fewer under the sanitizers, whose runs are slower.
            for (int run = 0; run < (SANITIZED ? 4 : 24); ++run) {
                testing::write_file(dir / "out/out.c", KEPT);
                testing::BackgroundProcess started(
                    testing::tool_path(), {"dclembed", "menu.dcl", "out/out.c"}, dir.path(),
                    {{"SOURCE_DATE_EPOCH", "1700000000"}});
                // From at once to past the end of a run.
                usleep(static_cast<useconds_t>(random() % 2000));
                if (signal_number == TERM_TWICE) {
                    started.send(SIGTERM);
                    usleep(static_cast<useconds_t>(random() % 50));
                    started.send(SIGTERM);
                } else {
                    started.send(signal_number);
                }
                const std::optional<int> status = started.wait_at_most(10);
                ASSERT_FALSE(started.timed_out()) << name << ", run " << run << ": never ended";
                const std::string left = testing::read_file(dir / "out/out.c");
                ASSERT_TRUE(left == KEPT || left == expected)
                    << name << ", run " << run << ": a broken output";
                ASSERT_EQ(testing::list_directory(dir / "out"), std::vector<std::string>{"out.c"})
                    << name << ", run " << run;
                if (status) {
                    ASSERT_EQ(*status, 0) << name << ", run " << run;
                    ASSERT_EQ(left, expected) << name << ", run " << run;
                } else {
                    ASSERT_EQ(started.ending_signal(),
                              signal_number == TERM_TWICE ? SIGTERM : signal_number)
                        << name << ", run " << run;
                }
            }
        }
    }
}

// Waits, for at most five seconds, until the process `pid` waits reading a pipe or FIFO: the
// tool then reads its DCL file, with the output examined. False when it never does.
bool waits_reading(int pid)
{
    const fs::path wchan = "/proc/" + std::to_string(pid) + "/wchan";
    for (int attempt = 0; attempt < 5000; ++attempt) {
        if (testing::read_file(wchan).ends_with("pipe_read")) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// What the output path leads to may change while the DCL file is read (a slow FIFO here): the
// path is examined again at the commit, and the source takes the way of what is there then,
// on the kernel's terms.
TEST(NothingIsLost, AnOutputChangedWhileTheDclFileIsReadIsExaminedAgain)
{
    const std::optional<testing::OtherUsers> users = testing::other_users();
    struct Case {
        const char* name;
        std::string output;
        std::function<void(const fs::path&)> before; // the output as it is at the start
        std::function<void(const fs::path&)> swap;   // and as it is once the DCL file is read
        std::string message;                         // after the banner; empty for success
        std::vector<std::pair<std::string, std::string>> files; // "" for the source
        bool needs_root = false;
        std::function<void(const fs::path&)> check = {}; // what else holds afterwards
    };
    const auto mode_of = [](const fs::path& file) {
        struct stat status {};
        EXPECT_EQ(stat(file.c_str(), &status), 0);
        return status.st_mode & 07777U;
    };
    const Case cases[] = {
        {"a FIFO that a 10000-byte file takes the place of: replaced, nothing of it left",
         "out.c",
         [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "out.c").c_str(), 0644), 0); },
         [](const fs::path& dir) {
             fs::remove(dir / "out.c");
             testing::write_file(dir / "out.c", std::string(10000, 'o'));
         },
         "",
         {{"out.c", ""}}},
        {"the runner's file in a shared folder that another user's link takes the place of",
         "shared/out.c",
         [](const fs::path& dir) {
             fs::create_directory(dir / "shared");
             fs::permissions(dir / "shared", fs::perms(01777));
             testing::write_file(dir / "shared/out.c", KEPT);
             testing::write_file(dir / "victim.c", KEPT);
         },
         [&](const fs::path& dir) {
             fs::remove(dir / "shared/out.c");
             fs::create_symlink(dir / "victim.c", dir / "shared/out.c");
             ASSERT_EQ(lchown((dir / "shared/out.c").c_str(), users->first, users->first), 0);
         },
         "\ndclembed:  Can't open output file shared/out.c.\n",
         {{"victim.c", KEPT}},
         true},
        {"the runner's file in a shared folder that another user's file takes the place of",
         "shared/out.c",
         [](const fs::path& dir) {
             fs::create_directory(dir / "shared");
             fs::permissions(dir / "shared", fs::perms(01777));
             testing::write_file(dir / "shared/out.c", KEPT);
         },
         [&](const fs::path& dir) {
             fs::remove(dir / "shared/out.c");
             testing::write_file(dir / "shared/out.c", std::string(KEPT.size(), 'p'));
             fs::permissions(dir / "shared/out.c", fs::perms(0666));
             ASSERT_EQ(lchown((dir / "shared/out.c").c_str(), users->first, users->first), 0);
         },
         "\ndclembed:  Can't open output file shared/out.c.\n",
         {{"shared/out.c", std::string(KEPT.size(), 'p')}},
         true},
        {"another user's file in a folder that becomes shared and sticky",
         "folder/out.c",
         [&](const fs::path& dir) {
             fs::create_directory(dir / "folder");
             testing::write_file(dir / "folder/out.c", KEPT);
             fs::permissions(dir / "folder/out.c", fs::perms(0666));
             ASSERT_EQ(lchown((dir / "folder/out.c").c_str(), users->first, users->first), 0);
         },
         [](const fs::path& dir) { fs::permissions(dir / "folder", fs::perms(01777)); },
         "\ndclembed:  Can't open output file folder/out.c.\n",
         {{"folder/out.c", KEPT}},
         true},
        {"a file whose permissions change: the new ones are kept",
         "out.c",
         [](const fs::path& dir) {
             testing::write_file(dir / "out.c", KEPT);
             fs::permissions(dir / "out.c", fs::perms(0644));
         },
         [](const fs::path& dir) { fs::permissions(dir / "out.c", fs::perms(0600)); },
         "",
         {{"out.c", ""}},
         false,
         [&](const fs::path& dir) { EXPECT_EQ(mode_of(dir / "out.c"), 0600U); }},
        {"a file that another one takes the place of, the same size: that one is replaced",
         "out.c",
         [](const fs::path& dir) {
             testing::write_file(dir / "out.c", KEPT);
             fs::permissions(dir / "out.c", fs::perms(0644));
         },
         [](const fs::path& dir) {
             testing::write_file(dir / "other.c", std::string(KEPT.size(), 'p'));
             fs::permissions(dir / "other.c", fs::perms(0640));
             fs::rename(dir / "other.c", dir / "out.c");
         },
         "",
         {{"out.c", ""}},
         false,
         [&](const fs::path& dir) { EXPECT_EQ(mode_of(dir / "out.c"), 0640U); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !users) {
            std::cout << "skipped: " << c.name << ": needs root to plant another user's link\n";
            continue;
        }
        const testing::ScratchDirectory dir;
        ASSERT_EQ(mkfifo((dir / "menu.dcl").c_str(), 0600), 0);
        c.before(dir.path());
        testing::BackgroundProcess run(testing::tool_path(), {"dclembed", "menu.dcl", c.output},
                                       dir.path(), {{"SOURCE_DATE_EPOCH", "1700000000"}});
        const int writer = open_fifo_writer(dir / "menu.dcl", FifoWait());
        ASSERT_GE(writer, 0);
        ASSERT_TRUE(waits_reading(run.pid())) << "the tool never read its DCL file";
        c.swap(dir.path());
        const std::vector<std::string> before = testing::list_tree(dir.path());
        EXPECT_EQ(write(writer, DCL_BYTES.data(), DCL_BYTES.size()),
                  static_cast<ssize_t>(DCL_BYTES.size()));
        close(writer);
        EXPECT_EQ(run.wait_at_most(10), c.message.empty() ? 0 : 1);
        EXPECT_FALSE(run.timed_out());
        for (const auto& [file, bytes] : c.files) {
            EXPECT_EQ(testing::read_file(dir / file),
                      bytes.empty() ? reference_output("menu.dcl", DCL_BYTES, c.output) : bytes)
                << file;
        }
        if (c.check) {
            c.check(dir.path());
        }
        EXPECT_EQ(testing::list_tree(dir.path()), before) << "a file was made or lost";
    }
}

// Memory that runs out at any allocation of a run, from the first of all (the C++ runtime's
// own, before main, for the pool that exceptions come from when memory runs out) to the last:
// "Error allocating memory.", status 1, every file as it was, no new file; never the runtime's
// abort.
TEST(NothingIsLost, MemoryRunningOutAnywhereTouchesNothing)
{
#ifdef DCLEMBED_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator cannot be preloaded over";
#else
    const std::string message = "\ndclembed:  Error allocating memory.\n";
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "written in place" : "replaced");
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        fs::create_directory(dir / "out");
        testing::write_file(dir / "out/out.c", KEPT);
        std::optional<LockedDirectory> locked;
        if (in_place) {
            locked.emplace(dir / "out");
            if (!locked->locked()) {
                std::cout << "skipped: in place: this file system cannot lock a directory\n";
                continue;
            }
        }
        const std::vector<std::string> before = testing::list_tree(dir.path());
        bool converted = false;
        for (int allowance = 0; allowance < 200 && !converted; ++allowance) {
            testing::ProcessOptions options = with_epoch();
            options.environment.emplace_back("LD_PRELOAD", DCLEMBED_FAILING_ALLOCATOR);
            options.environment.emplace_back("FAIL_ALLOCATION_AFTER", std::to_string(allowance));
            const testing::ProcessResult result =
                testing::run_tool({"dclembed", "menu.dcl", "out/out.c"}, dir.path(), options);
            converted = result.status == 0;
            if (!converted) {
                EXPECT_EQ(result.status, 1) << allowance << " allocations: " << result.err;
                EXPECT_TRUE(result.err == message || result.err == banner("dclembed") + message)
                    << allowance << " allocations: " << result.err;
                EXPECT_EQ(testing::read_file(dir / "out/out.c"), KEPT) << allowance;
                EXPECT_EQ(testing::list_tree(dir.path()), before) << allowance;
            }
        }
        EXPECT_TRUE(converted) << "no run converted with 200 allocations";
        EXPECT_EQ(testing::read_file(dir / "out/out.c"),
                  reference_output("menu.dcl", DCL_BYTES, "out/out.c"));
    }
#endif
}

// A process whose address space is too small, at every size from one that the program loader
// cannot start in to one that converts: the loader's own failure (status 127, before the tool
// runs), "Error allocating memory." and status 1, or the whole source; the output as it was
// but for the last, no other file, never the runtime's abort.
TEST(NothingIsLost, AnAddressSpaceTooSmallTouchesNothing)
{
#ifdef DCLEMBED_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#else
    const std::string message = "\ndclembed:  Error allocating memory.\n";
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    testing::write_file(dir / "out.c", KEPT);
    const std::vector<std::string> before = testing::list_tree(dir.path());
    // Pages of 4 KiB: every step gives the process one page more.
    constexpr unsigned long step = 4096;
    constexpr unsigned long most = 64UL << 20U;
    bool converted = false;
    for (unsigned long limit = 1UL << 20U; limit <= most && !converted; limit += step) {
        testing::ProcessOptions options = with_epoch();
        options.address_space_limit = limit;
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), options);
        converted = result.status == 0;
        if (!converted) {
            EXPECT_TRUE(result.status == 127 ||
                        (result.status == 1 &&
                         (result.err == message || result.err == banner("dclembed") + message)))
                << limit << " bytes: status " << result.status << ": " << result.err;
            EXPECT_EQ(testing::read_file(dir / "out.c"), KEPT) << limit;
            EXPECT_EQ(testing::list_tree(dir.path()), before) << limit;
        }
    }
    EXPECT_TRUE(converted) << "no run converted in " << most << " bytes";
    EXPECT_EQ(testing::read_file(dir / "out.c"), reference_output("menu.dcl", DCL_BYTES, "out.c"));
#endif
}

// An output that holds exactly the source already is left as it is, inode and time (so that a
// build that checks them compiles nothing again); one that differs, were it only in its key, is
// replaced.
TEST(NothingIsLost, AnOutputThatHoldsTheSourceIsLeftAlone)
{
    struct Case {
        const char* name;
        std::string seconds; // the second run's SOURCE_DATE_EPOCH
        bool left_alone;
    };
    const Case cases[] = {
        {"the same source", "1700000000", true},
        {"a source of the same size with another key", "1700000001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        ASSERT_EQ(
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), with_epoch()).status,
            0);
        const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / "out.c").c_str(), long_ago, 0), 0);
        struct stat before {};
        ASSERT_EQ(stat((dir / "out.c").c_str(), &before), 0);

        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "out.c"}, dir.path(), with_epoch(c.seconds));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, banner("dclembed"));
        EXPECT_EQ(testing::read_file(dir / "out.c"),
                  reference_output("menu.dcl", DCL_BYTES, "out.c", c.seconds));
        struct stat after {};
        ASSERT_EQ(stat((dir / "out.c").c_str(), &after), 0);
        // Rewritten, the file is replaced, or written in place where the host cannot replace it
        // keeping all it has (POSIX's calls alone): its time tells either way.
        if (c.left_alone || LINUX_EXTRAS) {
            EXPECT_EQ(after.st_ino == before.st_ino, c.left_alone);
        }
        EXPECT_EQ(after.st_mtim.tv_sec == before.st_mtim.tv_sec, c.left_alone);
        EXPECT_EQ(testing::list_directory(dir.path()),
                  (std::vector<std::string>{"menu.dcl", "out.c"}));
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

// What a row of the failure table plants, and how its run is started.
struct Scene {
    fs::path dir;
    testing::ProcessOptions options;
    std::vector<std::string> wrapper;        // a program that starts the tool, such as strace
    std::vector<std::function<void()>> undo; // run after the check, last first
};

// strace's arguments that make the rename over the output fail as over a mount point (EBUSY), so
// that the source is written in place, plus `more`.
std::vector<std::string> strace_in_place(std::initializer_list<std::string> more = {})
{
    std::vector<std::string> arguments = {
        "/usr/bin/strace", "-f", "-o",
        "/dev/null",       "-e", "inject=rename,renameat,renameat2:error=EBUSY"};
    arguments.insert(arguments.end(), more);
    return arguments;
}

// strace's arguments that make the `when`th read of the DCL file `dcl` fail as a signal
// interrupting it would (EINTR). The path is given whole, so that strace prints nothing of its
// own.
std::vector<std::string> strace_interrupting_read(const fs::path& dcl, const std::string& when)
{
    return {"/usr/bin/strace",
            "-f",
            "-o",
            "/dev/null",
            "-P",
            fs::canonical(dcl).string(),
            "-e",
            "inject=read:error=EINTR:when=" + when};
}

// Runs `command` (a shell command line); why it failed, or nothing.
std::optional<std::string> shell(const fs::path& dir, const std::string& command)
{
    const testing::ProcessResult result =
        testing::run_process("/bin/sh", {"sh", "-c", command}, dir);
    return result.status == 0 ? std::nullopt
                              : std::optional<std::string>(command + ": " + result.err);
}

// getfacl's view of `path`: its owner, group and ACL entries.
std::string acl_of(const fs::path& path)
{
    const testing::ProcessResult result =
        testing::run_process("/usr/bin/getfacl", {"getfacl", "-cp", path.string()}, "/");
    return result.status == 0 ? result.out : "getfacl failed: " + result.err;
}

// A descriptor of the test's own process, named for the tool by /proc/PID/fd/N: the tool sees
// another process's descriptor.
std::string named_descriptor(int descriptor)
{
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(descriptor);
}

std::string bytes_at(int descriptor)
{
    std::string bytes(1 << 16, '\0');
    const ssize_t got = pread(descriptor, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// The failure table: each row plants files, links, ACLs, locks or descriptors, runs the tool,
// and checks its status and message, the bytes of every file involved, and that no file was
// made or lost. Where the kernel or the shell would refuse (`echo > F`), the tool refuses before
// the DCL file is read; where they would write, it writes, and never more widely.
TEST(NothingIsLost, FailureTable)
{
    const std::optional<testing::OtherUsers> users = testing::other_users();
    const std::string cant_open = "\ndclembed:  Can't open output file ";
    const std::string error_writing = "\ndclembed:  Error writing output file ";
    const std::string big_old(10000, 'o');
    const std::string huge_old(5U << 20U, 'h'); // over the 4 MiB that the in-place way keeps
    int held = -1; // a descriptor the test holds for a row, named to the tool through /proc
    std::string acl_before;
    struct Row {
        const char* name;
        // Plants the row's files in the scene; why the row cannot run here, or nothing.
        std::function<std::optional<std::string>(Scene&)> plant;
        std::string output;  // as typed
        std::string message; // after the banner; empty for success
        // The files and what each holds afterwards: KEPT, big_old, or "" for the source
        // typed as `output`.
        std::vector<std::pair<std::string, std::string>> files;
        std::function<void(const Scene&)> check = {}; // what else holds afterwards
        std::string dcl = "menu.dcl";
    };
    // Starts the run with standard descriptor `descriptor` closed; with `output_kept`, out.c
    // holds KEPT.
    const auto closing = [](int descriptor, bool output_kept) {
        return [descriptor, output_kept](Scene& scene) {
            scene.options.closed_descriptors = {descriptor};
            if (output_kept) {
                testing::write_file(scene.dir / "out.c", KEPT);
            }
            return std::optional<std::string>();
        };
    };
    const auto planted_in_shared = [&](Scene& scene, const std::string& kind) {
        if (!users) {
            return std::optional<std::string>("needs root to plant another user's file");
        }
        fs::create_directory(scene.dir / "shared");
        fs::permissions(scene.dir / "shared", fs::perms(01777));
        testing::write_file(scene.dir / "victim.c", KEPT);
        const fs::path planted = scene.dir / "shared/out.c";
        if (kind == "link") {
            fs::create_symlink(scene.dir / "victim.c", planted);
        } else if (kind == "file") {
            testing::write_file(planted, KEPT);
            fs::permissions(planted, fs::perms(0666));
        } else {
            EXPECT_EQ(mkfifo(planted.c_str(), 0666), 0);
        }
        EXPECT_EQ(lchown(planted.c_str(), users->first, users->first), 0);
        return std::optional<std::string>();
    };
    const Row rows[] = {
        {"another user's link in a shared sticky folder",
         [&](Scene& scene) { return planted_in_shared(scene, "link"); },
         "shared/out.c",
         cant_open + "shared/out.c.\n",
         {{"victim.c", KEPT}},
         [](const Scene& scene) { EXPECT_TRUE(fs::is_symlink(scene.dir / "shared/out.c")); }},
        {"another user's link to the DCL file in a shared sticky folder",
         [&](Scene& scene) { return planted_in_shared(scene, "link"); },
         "shared/out.c",
         "\ndclembed:  Output file shared/out.c is the DCL file itself.\n",
         {{"victim.c", KEPT}},
         [](const Scene& scene) { EXPECT_TRUE(fs::is_symlink(scene.dir / "shared/out.c")); },
         "victim.c"},
        {"another user's file in a shared sticky folder",
         [&](Scene& scene) { return planted_in_shared(scene, "file"); },
         "shared/out.c",
         cant_open + "shared/out.c.\n",
         {{"shared/out.c", KEPT}}},
        {"another user's FIFO in a shared sticky folder",
         [&](Scene& scene) { return planted_in_shared(scene, "fifo"); },
         "shared/out.c",
         cant_open + "shared/out.c.\n",
         {}},
        {"another user's link to a folder on the way, in a shared sticky folder",
         [&](Scene& scene) {
             const std::optional<std::string> why = planted_in_shared(scene, "file");
             if (!why) {
                 fs::create_directory(scene.dir / "private");
                 testing::write_file(scene.dir / "private/out.c", KEPT);
                 fs::create_symlink(scene.dir / "private", scene.dir / "shared/build");
                 EXPECT_EQ(lchown((scene.dir / "shared/build").c_str(), users->first, users->first),
                           0);
             }
             return why;
         },
         "shared/build/out.c",
         cant_open + "shared/build/out.c.\n",
         {{"private/out.c", KEPT}}},
        {"the runner's own link in a shared sticky folder",
         [&](Scene& scene) {
             fs::create_directory(scene.dir / "shared");
             fs::permissions(scene.dir / "shared", fs::perms(01777));
             testing::write_file(scene.dir / "victim.c", KEPT);
             fs::create_symlink("../victim.c", scene.dir / "shared/out.c");
             return std::optional<std::string>();
         },
         "shared/out.c",
         "",
         {{"victim.c", ""}},
         [](const Scene& scene) { EXPECT_TRUE(fs::is_symlink(scene.dir / "shared/out.c")); }},
        {"the runner's own file in a shared sticky folder",
         [&](Scene& scene) {
             fs::create_directory(scene.dir / "shared");
             fs::permissions(scene.dir / "shared", fs::perms(01777));
             testing::write_file(scene.dir / "shared/out.c", KEPT);
             return std::optional<std::string>();
         },
         "shared/out.c",
         "",
         {{"shared/out.c", ""}}},
        {"a file with an access ACL keeps it, and its mode",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "out.c", KEPT);
             fs::permissions(scene.dir / "out.c", fs::perms(0600));
             const std::optional<std::string> why =
                 shell(scene.dir, "setfacl -m u:65534:rw,g::---,m::rw out.c");
             acl_before = acl_of(scene.dir / "out.c");
             return why;
         },
         "out.c",
         "",
         {{"out.c", ""}},
         [&](const Scene& scene) {
             EXPECT_EQ(acl_of(scene.dir / "out.c"), acl_before);
             EXPECT_EQ(permissions_of(scene.dir / "out.c"), 0660U);
         }},
        {"a file without an ACL in a folder with a default ACL gets none",
         [&](Scene& scene) {
             fs::create_directory(scene.dir / "shared");
             const std::optional<std::string> why =
                 shell(scene.dir, "setfacl -d -m u:65534:rwx,g::rwx,o::rwx shared");
             testing::write_file(scene.dir / "shared/out.c", KEPT);
             fs::permissions(scene.dir / "shared/out.c", fs::perms(0640));
             if (!why) {
                 static_cast<void>(shell(scene.dir, "setfacl -b shared/out.c"));
             }
             acl_before = acl_of(scene.dir / "shared/out.c");
             return why;
         },
         "shared/out.c",
         "",
         {{"shared/out.c", ""}},
         [&](const Scene& scene) {
             EXPECT_EQ(acl_of(scene.dir / "shared/out.c"), acl_before);
             EXPECT_EQ(permissions_of(scene.dir / "shared/out.c"), 0640U);
         }},
        {"a file with a user extended attribute keeps it",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "out.c", KEPT);
             return shell(scene.dir, "setfattr -n user.origin -v planted-by-test out.c");
         },
         "out.c",
         "",
         {{"out.c", ""}},
         [](const Scene& scene) {
             const testing::ProcessResult attribute = testing::run_process(
                 "/usr/bin/getfattr", {"getfattr", "--only-values", "-n", "user.origin", "out.c"},
                 scene.dir);
             EXPECT_EQ(attribute.out, "planted-by-test");
         }},
        {"/dev/stdout where standard output was closed",
         closing(1, false),
         "/dev/stdout",
         cant_open + "/dev/stdout.\n",
         {}},
        {"/dev/fd/1 where standard output was closed",
         closing(1, false),
         "/dev/fd/1",
         cant_open + "/dev/fd/1.\n",
         {}},
        {"/proc/self/fd/1 where standard output was closed",
         closing(1, false),
         "/proc/self/fd/1",
         cant_open + "/proc/self/fd/1.\n",
         {}},
        {"/dev/stderr where standard error was closed: refused, with nowhere to say so",
         closing(2, false),
         "/dev/stderr",
         cant_open + "/dev/stderr.\n",
         {}},
        {"/dev/stdin as the DCL file where standard input was closed",
         closing(0, true),
         "out.c",
         "\ndclembed:  Can't open DCL file /dev/stdin.\n",
         {{"out.c", KEPT}},
         {},
         "/dev/stdin"},
        {"/proc/self/fd/0 as the DCL file where standard input was closed",
         closing(0, true),
         "out.c",
         "\ndclembed:  Can't open DCL file /proc/self/fd/0.\n",
         {{"out.c", KEPT}},
         {},
         "/proc/self/fd/0"},
        {"a memfd that another process holds",
         [&](Scene&) {
             held = memfd_create("dclembed-test", MFD_CLOEXEC);
             EXPECT_EQ(write(held, big_old.data(), big_old.size()),
                       static_cast<ssize_t>(big_old.size()));
             return std::optional<std::string>();
         },
         "",
         "",
         {},
         [&](const Scene&) {
             EXPECT_EQ(bytes_at(held),
                       reference_output("menu.dcl", DCL_BYTES, std::to_string(held)));
             EXPECT_FALSE(fs::exists("/memfd:dclembed-test (deleted)"));
         }},
        {"a deleted file that another process holds",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "gone.c", big_old);
             held = open((scene.dir / "gone.c").c_str(), O_RDWR | O_CLOEXEC);
             fs::remove(scene.dir / "gone.c");
             return std::optional<std::string>();
         },
         "",
         "",
         {},
         [&](const Scene&) {
             EXPECT_EQ(bytes_at(held),
                       reference_output("menu.dcl", DCL_BYTES, std::to_string(held)));
         }},
        {"a pipe that another process holds",
         [&](Scene& scene) {
             int ends[2] = {-1, -1};
             EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
             held = ends[1];
             scene.undo.emplace_back([read_end = ends[0]] { close(read_end); });
             scene.undo.emplace_back([&, read_end = ends[0], write_end = ends[1]] {
                 close(held);
                 held = -1;
                 std::string got(1 << 16, '\0');
                 const ssize_t length = read(read_end, got.data(), got.size());
                 got.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
                 EXPECT_EQ(got, reference_output("menu.dcl", DCL_BYTES, std::to_string(write_end)));
             });
             return std::optional<std::string>();
         },
         "",
         "",
         {}},
        {"a bind-mounted file, which no rename can replace",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "bound.c", big_old);
             testing::write_file(scene.dir / "out.c", KEPT);
             if (!users) {
                 return std::optional<std::string>("needs root to mount");
             }
             std::optional<std::string> why = shell(scene.dir, "mount --bind bound.c out.c");
             if (!why) {
                 scene.undo.emplace_back(
                     [dir = scene.dir] { static_cast<void>(shell(dir, "umount out.c")); });
             }
             return why;
         },
         "out.c",
         "",
         {{"out.c", ""}, {"bound.c", ""}}},
        {"a cut that fails with EIO in place: the old bytes are put back",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "out.c", big_old);
             scene.wrapper = strace_in_place({"-e", "inject=ftruncate:error=EIO"});
             return testing::strace_missing();
         },
         "out.c",
         error_writing + "out.c.\n",
         {{"out.c", big_old}}},
        {"a write that runs out of room in place, the reservation notwithstanding",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "out.c", big_old);
             // The first pwrite is the new file's; the second, in place, fails.
             scene.wrapper = strace_in_place({"-e", "inject=pwrite64:error=ENOSPC:when=2"});
             return testing::strace_missing();
         },
         "out.c",
         error_writing + "out.c.\n",
         {{"out.c", big_old}}},
        {"an old file too large to keep in memory, in place: refused before a byte changes",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "out.c", huge_old);
             scene.wrapper = strace_in_place();
             return testing::strace_missing();
         },
         "out.c",
         error_writing + "out.c.\n",
         {{"out.c", huge_old}}},
        {"a signal interrupting the first read of the DCL file",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "out.c", KEPT);
             scene.wrapper = strace_interrupting_read(scene.dir / "menu.dcl", "1");
             return testing::strace_missing();
         },
         "out.c",
         "",
         {{"out.c", ""}}},
        {"a signal interrupting each read of the DCL file after its bytes",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "out.c", KEPT);
             scene.wrapper = strace_interrupting_read(scene.dir / "menu.dcl", "2..3");
             return testing::strace_missing();
         },
         "out.c",
         "",
         {{"out.c", ""}}},
        {"a lock that another process holds on the output for good",
         [&](Scene& scene) {
             testing::write_file(scene.dir / "out.c", KEPT);
             held = open((scene.dir / "out.c").c_str(), O_RDONLY | O_CLOEXEC);
             EXPECT_EQ(flock(held, LOCK_EX), 0);
             scene.wrapper = strace_in_place();
             return testing::strace_missing();
         },
         "out.c",
         error_writing + "out.c.\n",
         {{"out.c", KEPT}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        Scene scene{dir.path(), with_epoch(), {}, {}};
        if (const std::optional<std::string> why = row.plant(scene)) {
            std::cout << "skipped: " << row.name << ": " << *why << "\n";
            for (auto undo = scene.undo.rbegin(); undo != scene.undo.rend(); ++undo) {
                (*undo)();
            }
            if (held >= 0) {
                close(std::exchange(held, -1));
            }
            continue;
        }
        const std::string output = row.output.empty() ? named_descriptor(held) : row.output;
        const std::vector<std::string> before = testing::list_tree(dir.path());

        if (!scene.wrapper.empty()) {
            // LeakSanitizer stops the threads of a process through ptrace, which strace holds.
            scene.options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
        }
        std::vector<std::string> arguments = scene.wrapper;
        arguments.push_back(scene.wrapper.empty() ? "dclembed" : testing::tool_path().string());
        arguments.insert(arguments.end(), {row.dcl, output});
        const testing::ProcessResult result =
            scene.wrapper.empty()
                ? testing::run_tool(arguments, dir.path(), scene.options)
                : testing::run_process(scene.wrapper.front(), arguments, dir.path(), scene.options);
        EXPECT_EQ(result.status, row.message.empty() ? 0 : 1) << result.err;
        const bool quiet = std::ranges::count(scene.options.closed_descriptors, 2) > 0;
        EXPECT_EQ(result.err, quiet ? "" : banner("dclembed") + row.message);
        for (const auto& [file, bytes] : row.files) {
            EXPECT_EQ(testing::read_file(dir / file),
                      bytes.empty() ? reference_output("menu.dcl", DCL_BYTES, output) : bytes)
                << file;
        }
        if (row.check) {
            row.check(scene);
        }
        for (auto undo = scene.undo.rbegin(); undo != scene.undo.rend(); ++undo) {
            (*undo)();
        }
        if (held >= 0) {
            close(std::exchange(held, -1));
        }
        EXPECT_EQ(testing::list_tree(dir.path()), before) << "a file was made or lost";
    }
}

// What an in-place run does with its output at each close and sync, as a trace without faults
// shows it: the occurrence (counted from 1, as strace counts them) of each call that can report
// a late failure, and what a failure there must end in.
struct LateCall {
    std::string call; // close or fdatasync
    int occurrence = 0;
    enum class Ending : std::uint8_t {
        either,  // not the output's: the run fails with the old bytes, or succeeds
        failure, // the output's sync or its duplicate's close: the old bytes are put back
        success, // the close of the output's last descriptor, once synced: nothing to undo
    } ending = Ending::either;
};

// The closes and syncs in strace's log `log` of an in-place run of menu.dcl onto "out.c", from
// the open of the DCL file on: those before are the program loader's.
std::vector<LateCall> late_calls(const std::string& log)
{
    std::vector<LateCall> calls;
    std::map<std::string, int> occurrences;
    std::string output;    // the output's descriptor, once opened for writing
    std::string duplicate; // its duplicate, once made
    bool started = false;  // once the DCL file is open
    std::size_t start = 0;
    for (std::size_t end = log.find('\n'); end != std::string::npos;
         start = end + 1, end = log.find('\n', start)) {
        const std::string line = log.substr(start, end - start);
        const std::string result = line.substr(line.rfind(' ') + 1);
        started = started || line.find("\"menu.dcl\"") != std::string::npos;
        if (line.find("openat(") != std::string::npos &&
            line.find("\"out.c\", O_RDWR") != std::string::npos) {
            output = result;
        } else if (!output.empty() &&
                   line.find("fcntl(" + output + ", F_DUPFD") != std::string::npos) {
            duplicate = result;
        }
        for (const std::string call : {"close", "fdatasync"}) {
            const std::size_t at = line.find(call + "(");
            if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) {
                continue;
            }
            LateCall late{call, ++occurrences[call]};
            if (!started) {
                continue;
            }
            const std::string descriptor =
                line.substr(at + call.size() + 1, line.find(')', at) - at - call.size() - 1);
            if (call == "fdatasync" && descriptor == output) {
                late.ending = LateCall::Ending::failure;
            } else if (descriptor == duplicate && !duplicate.empty()) {
                late.ending = LateCall::Ending::failure;
                duplicate.clear();
            } else if (descriptor == output && !output.empty()) {
                late.ending = LateCall::Ending::success;
                output.clear();
            }
            calls.push_back(late);
        }
    }
    return calls;
}

// A failure that the system reports late, at any close or sync of an in-place run (a FUSE file
// system whose flush fails, NFS reporting a failed write-back): the run fails with the old bytes
// back, or succeeds with the whole source; never a failure over a changed file, never success
// over a partial one. A failed sync of the output, or the close of a duplicate of it, fails the
// run with the old bytes; a failed close of its last descriptor, once synced, is success.
TEST(NothingIsLost, LateFailuresInPlaceLeaveTheOldBytesOrTheWhole)
{
    if (const std::optional<std::string> why = testing::strace_missing()) {
        GTEST_SKIP() << *why;
    }
    if (SANITIZED) {
        // The sanitizers' runtime opens and closes files of its own, at moments that vary from
        // run to run, so the nth close of the traced run is not the nth close of the next.
        GTEST_SKIP() << "the sanitizers' own closes move the occurrences from run to run";
    }
    const std::string old(10000, 'o');
    const std::string failed =
        banner("dclembed") + "\ndclembed:  Error writing output file out.c.\n";
    const testing::ScratchDirectory dir;
    testing::write_file(dir / "menu.dcl", DCL_BYTES);
    const std::string whole = reference_output("menu.dcl", DCL_BYTES, "out.c");
    testing::ProcessOptions options = with_epoch();
    options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    const auto run = [&](std::initializer_list<std::string> more) {
        testing::write_file(dir / "out.c", old);
        std::vector<std::string> arguments = strace_in_place(more);
        arguments.insert(arguments.end(), {testing::tool_path().string(), "menu.dcl", "out.c"});
        return testing::run_process(arguments.front(), arguments, dir.path(), options);
    };

    const fs::path log = dir.path().parent_path() / (dir.path().filename().string() + ".log");
    const testing::ProcessResult traced = run(
        {"-o", log.string(), "-e", "trace=openat,fcntl,close,fdatasync,rename,renameat,renameat2"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    const std::vector<LateCall> calls = late_calls(testing::read_file(log));
    fs::remove(log);
    ASSERT_EQ(std::ranges::count(calls, LateCall::Ending::failure, &LateCall::ending), 2)
        << "the trace shows no sync and duplicate close of the output";
    ASSERT_EQ(std::ranges::count(calls, LateCall::Ending::success, &LateCall::ending), 1)
        << "the trace shows no last close of the output";

    const std::vector<std::string> before = {"menu.dcl", "out.c"};
    for (const LateCall& call : calls) {
        for (const std::string error : {"EIO", "ENOSPC"}) {
            const std::string fault = "inject=" + call.call + ":error=" + error +
                                      ":when=" + std::to_string(call.occurrence);
            SCOPED_TRACE(fault);
            const testing::ProcessResult result = run({"-e", fault});
            const std::string bytes = testing::read_file(dir / "out.c");
            if (result.status == 0) {
                EXPECT_NE(call.ending, LateCall::Ending::failure);
                EXPECT_EQ(bytes, whole);
                EXPECT_EQ(result.err, banner("dclembed"));
            } else {
                EXPECT_NE(call.ending, LateCall::Ending::success) << result.err;
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(result.err, failed);
                EXPECT_EQ(bytes, old);
            }
            EXPECT_EQ(testing::list_tree(dir.path()), before) << "a file was made or lost";
        }
    }
}

// A new output gets what the shell's `>` gives a new file in its folder: the default ACL's
// entries and mask where the folder has one, the umask where it has none.
TEST(NothingIsLost, ANewOutputGetsWhatTheFolderGivesNewFiles)
{
    if (access("/usr/bin/setfacl", X_OK) != 0 || access("/usr/bin/getfacl", X_OK) != 0) {
        GTEST_SKIP() << "setfacl and getfacl are not installed (the acl package)";
    }
    struct Case {
        const char* name;
        const char* default_acl; // setfacl -d -m's entries, or none
        unsigned umask;
    };
    const Case cases[] = {
        {"no default ACL, umask 022", nullptr, 022},
        {"no default ACL, umask 077", nullptr, 077},
        {"no default ACL, umask 002", nullptr, 002},
        {"a default ACL with a named user, umask 022", "u::rwx,u:65534:rw,g::r-x,m::rwx,o::r--",
         022},
        {"a default ACL with a named user, umask 077", "u::rwx,u:65534:rw,g::r-x,m::rwx,o::r--",
         077},
        {"a default ACL that gives others nothing", "u::rw,g::r,g:65534:rw,m::rw,o::-", 022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        fs::create_directory(dir / "gen");
        if (c.default_acl != nullptr) {
            if (const std::optional<std::string> why =
                    shell(dir.path(), std::string("setfacl -d -m ") + c.default_acl + " gen")) {
                GTEST_SKIP() << "this file system keeps no default ACL: " << *why;
            }
        }
        testing::ProcessOptions options = with_epoch();
        options.umask = c.umask;
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "menu.dcl", "gen/out.c"}, dir.path(), options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(testing::read_file(dir / "gen/out.c"),
                  reference_output("menu.dcl", DCL_BYTES, "gen/out.c"));
        std::ostringstream by_shell;
        by_shell << "umask " << std::oct << c.umask << " && : > gen/by-shell.c";
        ASSERT_EQ(shell(dir.path(), by_shell.str()), std::nullopt);
        EXPECT_EQ(acl_of(dir / "gen/out.c"), acl_of(dir / "gen/by-shell.c"));
        EXPECT_EQ(permissions_of(dir / "gen/out.c"), permissions_of(dir / "gen/by-shell.c"));
    }
}

// The inode flags of `path` that chattr sets for its owner and a replace keeps, and its inode
// number; nothing where they cannot be read.
std::optional<std::pair<int, ino_t>> inode_flags_of(const fs::path& path)
{
    constexpr int kept = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOW_FL;
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    struct stat status {};
    const bool read = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 &&
                      fstat(descriptor, &status) == 0;
    if (descriptor >= 0) {
        close(descriptor);
    }
    return read ? std::optional(std::pair(flags & kept, status.st_ino)) : std::nullopt;
}

// Which of the ioctls of a run onto "out.c" in `dir` is its FS_IOC_SETFLAGS, counted from 1 as
// strace counts them; nothing where it makes none.
std::optional<int> setflags_occurrence(const fs::path& dir)
{
    const fs::path log = dir.parent_path() / (dir.filename().string() + ".log");
    const std::vector<std::string> arguments = {"/usr/bin/strace",
                                                "-f",
                                                "-o",
                                                log.string(),
                                                "-e",
                                                "trace=ioctl",
                                                testing::tool_path().string(),
                                                "menu.dcl",
                                                "out.c"};
    testing::ProcessOptions options;
    options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    const testing::ProcessResult traced =
        testing::run_process(arguments.front(), arguments, dir, options);
    const std::string trace = testing::read_file(log);
    fs::remove(log);
    if (traced.status != 0) {
        return std::nullopt;
    }
    int occurrence = 0;
    std::size_t start = 0;
    for (std::size_t end = trace.find('\n'); end != std::string::npos;
         start = end + 1, end = trace.find('\n', start)) {
        const std::string_view line = std::string_view(trace).substr(start, end - start);
        if (line.find(" ioctl(") == std::string_view::npos) {
            continue;
        }
        ++occurrence;
        if (line.find("FS_IOC_SETFLAGS") != std::string_view::npos) {
            return occurrence;
        }
    }
    return std::nullopt;
}

// A replaced output keeps the inode flags that its owner set (chattr +d +A +S); where the new
// file cannot be given them, the source goes in place, and the file keeps them too.
TEST(NothingIsLost, KeepsTheOutputsInodeFlags)
{
    struct Case {
        const char* name;
        const char* flags; // chattr's
        bool refused;      // the flags cannot be set on the new file
    };
    const Case cases[] = {
        {"no-dump", "+d", false},
        {"no-atime", "+A", false},
        {"synchronous", "+S", false},
        {"all three", "+dAS", false},
        {"all three, which the new file cannot take", "+dAS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        testing::write_file(dir / "out.c", KEPT);
        if (const std::optional<std::string> why =
                shell(dir.path(), std::string("chattr ") + c.flags + " out.c")) {
            GTEST_SKIP() << "this file system keeps no such inode flags: " << *why;
        }
        testing::ProcessOptions options = with_epoch();
        std::vector<std::string> arguments = {"dclembed", "menu.dcl", "out.c"};
        if (c.refused) {
            std::optional<std::string> why = testing::strace_missing();
            if (!LINUX_EXTRAS) {
                why = "without Linux's own calls an existing output is always written in place";
            }
            if (why) {
                std::cout << "skipped: " << c.name << ": " << *why << "\n";
                continue;
            }
            // The run's FS_IOC_SETFLAGS, as a trace shows it, fails as on a file system that
            // takes none of these flags.
            const std::optional<int> setting = setflags_occurrence(dir.path());
            ASSERT_TRUE(setting) << "the trace shows no FS_IOC_SETFLAGS";
            testing::write_file(dir / "out.c", KEPT);
            arguments = {"/usr/bin/strace",
                         "-f",
                         "-o",
                         "/dev/null",
                         "-e",
                         "trace=ioctl",
                         "-e",
                         "inject=ioctl:error=EPERM:when=" + std::to_string(*setting),
                         testing::tool_path().string(),
                         "menu.dcl",
                         "out.c"};
        }
        const std::optional<std::pair<int, ino_t>> before = inode_flags_of(dir / "out.c");
        ASSERT_TRUE(before);
        ASSERT_NE(before->first, 0);
        options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
        const testing::ProcessResult result =
            c.refused ? testing::run_process(arguments.front(), arguments, dir.path(), options)
                      : testing::run_tool(arguments, dir.path(), options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(testing::read_file(dir / "out.c"),
                  reference_output("menu.dcl", DCL_BYTES, "out.c"));
        const std::optional<std::pair<int, ino_t>> after = inode_flags_of(dir / "out.c");
        ASSERT_TRUE(after);
        EXPECT_EQ(after->first, before->first);
        EXPECT_EQ(after->second == before->second, c.refused || !LINUX_EXTRAS)
            << "replaced, or written in place";
        EXPECT_EQ(testing::list_directory(dir.path()),
                  (std::vector<std::string>{"menu.dcl", "out.c"}));
        static_cast<void>(shell(dir.path(), "chattr -dAS out.c"));
    }
}

#endif

} // namespace
} // namespace dclembed
