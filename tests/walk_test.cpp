// Process tests of the walk along the output's and the DCL file's paths, on the real system:
// the rules for shared folders met at every link, nested ones included, and a folder swapped
// while a run is on its way through it.
#include "support.hpp"

#ifndef _WIN32

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed {
namespace {

using testing::banner;
namespace fs = testing::fs;

const std::string DCL_BYTES = "menu : dialog { label = \"Menu\"; ok_only; }\n";
const std::string KEPT = "a file the run must leave alone\n";

std::string cant_open(const std::string& output)
{
    return banner("dclembed") + "\ndclembed:  Can't open output file " + output + ".\n";
}

// The owner of `path` itself, not what a link there leads to.
uid_t owner_of(const fs::path& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

// A link at `at` to `target`, owned by `user` (the test's own user where that is nothing).
void plant_link(const fs::path& target, const fs::path& at, std::optional<unsigned> user)
{
    fs::create_symlink(target, at);
    if (user) {
        ASSERT_EQ(lchown(at.c_str(), *user, *user), 0) << at;
    }
}

// The shared folder of the link table: `shared`, world-writable and sticky (as /tmp), holding
// a third user's links to `victim` and to `victim/out.c`, the runner's own link to `victim`,
// and links of the runner's outside it that lead through the third user's, directly or from
// other links; `theirs`, a shared folder of the third user's, holding their link to `victim`.
void plant_shared_folders(const fs::path& dir, unsigned third)
{
    fs::create_directories(dir / "victim");
    testing::write_file(dir / "victim/out.c", KEPT);
    testing::write_file(dir / "victim/in.dcl", DCL_BYTES);
    fs::permissions(dir / "victim/in.dcl", fs::perms(0600));
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms(01777));
    plant_link(dir / "victim", dir / "shared/evil", third);
    plant_link("../victim/out.c", dir / "shared/out.c", third);
    plant_link("../victim/in.dcl", dir / "shared/in.dcl", third);
    plant_link(dir / "victim", dir / "shared/own", std::nullopt);
    fs::create_directory(dir / "mine");
    plant_link(dir / "shared/evil", dir / "mine/ok", std::nullopt);
    plant_link("ok/out.c", dir / "mine/final.c", std::nullopt);
    plant_link("../shared/out.c", dir / "mine/to_planted.c", std::nullopt);
    plant_link("../shared/evil/../victim/out.c", dir / "mine/through.c", std::nullopt);
    plant_link("../shared/in.dcl", dir / "mine/in.dcl", std::nullopt);
    fs::create_directory(dir / "theirs");
    ASSERT_EQ(chown((dir / "theirs").c_str(), third, third), 0);
    fs::permissions(dir / "theirs", fs::perms(01777));
    plant_link("../victim", dir / "theirs/link", third);
}

// Every shape of a path that meets a third user's link in a shared sticky folder is refused
// before anything is read or made, however the link is reached: as typed, on the way, from
// the text of a link of the runner's, or from a link in that text. The runner's own link there,
// and the folder owner's, are followed, as the kernel follows them.
TEST(NothingIsLost, EveryLinkMetKeepsTheSharedFolderRule)
{
    const std::optional<testing::OtherUsers> users = testing::other_users();
    if (!users) {
        GTEST_SKIP() << "needs root to plant another user's links";
    }
    struct Row {
        const char* name;
        std::string dcl;
        std::string output;
        std::string message; // after the banner; empty for success
    };
    const std::string cant_read = "\ndclembed:  Can't open DCL file ";
    const Row rows[] = {
        {"a third user's link as the output", "menu.dcl", "shared/out.c", "refused"},
        {"a third user's link on the way", "menu.dcl", "shared/evil/out.c", "refused"},
        {"the runner's link to a third user's link, on the way", "menu.dcl", "mine/ok/out.c",
         "refused"},
        {"the runner's link to a path through a nested one", "menu.dcl", "mine/final.c", "refused"},
        {"the runner's link to a third user's link as the output", "menu.dcl", "mine/to_planted.c",
         "refused"},
        {"a third user's link passed through and left by ..", "menu.dcl", "mine/through.c",
         "refused"},
        {"the runner's own link in the shared folder", "menu.dcl", "shared/own/out.c", ""},
        {"the folder owner's link in their shared folder", "menu.dcl", "theirs/link/out.c", ""},
        {"a third user's link as the DCL file", "shared/in.dcl", "in.c",
         cant_read + "shared/in.dcl.\n"},
        {"the runner's link to a third user's link as the DCL file", "mine/in.dcl", "in.c",
         cant_read + "mine/in.dcl.\n"},
        {"the runner's own link to the DCL file in the shared folder", "shared/own/in.dcl", "in.c",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        plant_shared_folders(dir.path(), users->first);
        const std::vector<std::string> before = testing::list_tree(dir.path());
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", row.dcl, row.output}, dir.path());
        if (row.message.empty()) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, banner("dclembed"));
            const fs::path written = row.output == "in.c" ? dir / "in.c" : dir / "victim/out.c";
            EXPECT_TRUE(testing::read_file(written).starts_with("/*")) << written;
            EXPECT_EQ(owner_of(written), geteuid());
            continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, row.message == "refused" ? cant_open(row.output)
                                                       : banner("dclembed") + row.message);
        EXPECT_EQ(testing::list_tree(dir.path()), before) << "nothing made or removed";
        EXPECT_EQ(testing::read_file(dir / "victim/out.c"), KEPT);
    }
}

// A chain of links is followed as far as the kernel follows one, 40 links, and no further: the
// output at the end of a chain of 40 is written, one more is refused, as an open by the kernel
// agrees; for the DCL file alike.
TEST(NothingIsLost, FollowsAsManyLinksAsTheKernel)
{
    for (const int links : {40, 41}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        const testing::ScratchDirectory dir;
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        testing::write_file(dir / "out.c", KEPT);
        fs::create_directory(dir / "a");
        // Links by turns in the folder and in a, each to the next, relative and absolute.
        std::string next = "out.c";
        std::string dcl_next = "menu.dcl";
        for (int link = links; link >= 1; --link) {
            const std::string name = (link % 2 == 0 ? "a/l" : "l") + std::to_string(link);
            const fs::path target = next.find('/') == std::string::npos && link % 2 == 0
                                        ? fs::path("..") / next
                                        : dir / next;
            fs::create_symlink(target, dir / name);
            fs::create_symlink(link % 2 == 0 ? fs::path("..") / dcl_next : dir / dcl_next,
                               dir / (name + ".dcl"));
            next = name;
            dcl_next = name + ".dcl";
        }
        const bool kernel_follows = open((dir / next).c_str(), O_RDONLY | O_CLOEXEC) >= 0;
        EXPECT_EQ(kernel_follows, links <= 40);
        const testing::ProcessResult written =
            testing::run_tool({"dclembed", "menu.dcl", next}, dir.path());
        EXPECT_EQ(written.status, kernel_follows ? 0 : 1) << written.err;
        EXPECT_EQ(testing::read_file(dir / "out.c") != KEPT, kernel_follows);
        if (!kernel_follows) {
            EXPECT_EQ(written.err, cant_open(next));
        }
        const testing::ProcessResult read =
            testing::run_tool({"dclembed", dcl_next, "read.c"}, dir.path());
        EXPECT_EQ(read.status, kernel_follows ? 0 : 1) << read.err;
        EXPECT_EQ(fs::exists(dir / "read.c"), kernel_follows);
        if (!kernel_follows) {
            EXPECT_EQ(read.err,
                      banner("dclembed") + "\ndclembed:  Can't open DCL file " + dcl_next + ".\n");
        }
    }
}

#if DCLEMBED_LINUX_EXTRAS

// The scene of a folder swapped under a run: the third user's folder `home`, holding their
// project `home/proj` with their file out.c (0640), and their link `home/swap` to `root_only`,
// a folder of the runner's that only they may enter. Exchanging the two names at any moment
// must never give the third user anything in `root_only`: the run either writes in the folder
// it walked into, or follows the link as it meets it and then writes as the runner.
struct SwapScene {
    explicit SwapScene(unsigned third) : third_user(third)
    {
        testing::write_file(dir / "menu.dcl", DCL_BYTES);
        fs::create_directories(dir / "home/proj");
        fs::create_directory(dir / "root_only");
        fs::permissions(dir / "root_only", fs::perms(0700));
        testing::write_file(dir / "root_only/secret", KEPT);
        fs::permissions(dir / "root_only/secret", fs::perms(0600));
        testing::write_file(dir / "home/proj/out.c", KEPT);
        fs::permissions(dir / "home/proj/out.c", fs::perms(0640));
        fs::create_symlink(dir / "root_only", dir / "home/swap");
        for (const char* name : {"home", "home/proj", "home/proj/out.c", "home/swap"}) {
            EXPECT_EQ(lchown((dir / name).c_str(), third, third), 0) << name;
        }
    }

    // Exchanges home/proj and home/swap, as the third user may in their own folder; with no
    // allocation, as it runs beside the forks that start the tool.
    void swap() const
    {
        renameat2(AT_FDCWD, project.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }

    // Nothing in root_only is the third user's.
    void expect_root_only_kept() const
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir / "root_only")) {
            struct stat status {};
            ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
            EXPECT_NE(status.st_uid, third_user) << entry.path();
            EXPECT_NE(status.st_gid, third_user) << entry.path();
        }
        EXPECT_EQ(testing::read_file(dir / "root_only/secret"), KEPT);
    }

    testing::ScratchDirectory dir;
    unsigned third_user;
    std::string project = (dir / "home/proj").string();
    std::string link = (dir / "home/swap").string();
};

// The run is held at one call of its walk and its commit, one at a time, while the folder on
// its way is swapped once for the third user's link to a folder of the runner's.
TEST(NothingIsLost, AFolderSwappedAtAnyStepGivesTheOtherUserNothing)
{
    const std::optional<testing::OtherUsers> users = testing::other_users();
    if (!users) {
        GTEST_SKIP() << "needs root to act as the runner over another user's folder";
    }
    if (const std::optional<std::string> why = testing::strace_missing()) {
        GTEST_SKIP() << *why;
    }
    // The calls by which the run looks at, opens, makes and renames names, and the first few
    // of each: those of the walk and of the commit.
    const char* const calls[] = {"openat", "newfstatat", "statx",   "faccessat2",
                                 "fchown", "fchmod",     "renameat"};
    constexpr int MOST_OF_EACH = 5;
    for (const char* call : calls) {
        for (int occurrence = 1; occurrence <= MOST_OF_EACH; ++occurrence) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(occurrence));
            const SwapScene scene(users->first);
            // Held for long enough that the swap, a fixed while after the start, falls within
            // that call on a machine that is not starved.
            const std::string inject = "inject=" + std::string(call) +
                                       ":delay_enter=150000:when=" + std::to_string(occurrence);
            std::thread swapper([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                scene.swap();
            });
            const testing::ProcessResult result = testing::run_process(
                "/usr/bin/strace",
                {"strace", "-f", "-o", "/dev/null", "-e", inject, testing::tool_path().string(),
                 "-q", "menu.dcl", "home/proj/out.c"},
                scene.dir.path(),
                // LeakSanitizer stops the threads of a process through ptrace, which strace
                // holds.
                testing::Environment{{"ASAN_OPTIONS", "detect_leaks=0"}});
            swapper.join();
            EXPECT_TRUE(result.status == 0 || result.status == 1) << result.err;
            scene.expect_root_only_kept();
        }
    }
}

// Runs one after another while the third user swaps the folder without pause.
TEST(NothingIsLost, AFolderSwappedInALoopGivesTheOtherUserNothing)
{
    const std::optional<testing::OtherUsers> users = testing::other_users();
    if (!users) {
        GTEST_SKIP() << "needs root to act as the runner over another user's folder";
    }
    const SwapScene scene(users->first);
    std::atomic<bool> running = true;
    std::thread swapper([&] {
        while (running) {
            scene.swap();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int run = 0; run < 300 && std::chrono::steady_clock::now() < deadline; ++run) {
        const testing::ProcessResult result =
            testing::run_tool({"dclembed", "-q", "menu.dcl", "home/proj/out.c"}, scene.dir.path());
        EXPECT_TRUE(result.status == 0 || result.status == 1) << result.err;
    }
    running = false;
    swapper.join();
    scene.expect_root_only_kept();
}

#endif

} // namespace
} // namespace dclembed

#endif
