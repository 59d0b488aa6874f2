// The output policy over the fake host: what the path leads to and which primitive fails, with
// which status, decide the way the source takes, the message and what is left on the disk. The
// process tests in output_test.cpp show the same on the real system, where only it can.

#include "common/failure.hpp"
#include "driver/output_file.hpp"
#include "fake_host.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed {
namespace {

using fake::FakeSystem;
using fake::Fault;
using fake::File;
using fake::Kind;
using fake::Primitive;
using fake::Status;

const std::string DCL = "menu : dialog { label = \"Menu\"; ok_only; }\n";
const std::string SOURCE = "/* generated from menu.dcl */\nconst unsigned char menu_dcl[] = {0};\n";
const std::string OLD = "an existing output\n";            // shorter than the source
const std::string LONG_OLD = std::string(500, 'o') + "\n"; // longer than the source
const std::string HUGE_OLD(5U << 20U, 'h');                // more than the in-place way keeps

const std::string CANT_OPEN = "\ndclembed:  Can't open output file out.c.\n";
const std::string ERROR_WRITING = "\ndclembed:  Error writing output file out.c.\n";

File regular(std::string bytes, std::uint32_t mode = 0640, std::uint32_t owner = fake::PROCESS_USER)
{
    File file;
    file.bytes = std::move(bytes);
    file.mode = mode;
    file.owner = owner;
    return file;
}

File device()
{
    File file;
    file.kind = Kind::device;
    file.mode = 0620;
    return file;
}

// The disk of every case: the DCL file, which the policy is told the run has open.
void plant_dcl(FakeSystem& system)
{
    system.put("menu.dcl", regular(DCL));
}

struct Ran {
    int status = 0;
    std::string message;
};

// Runs the policy as a run does: examined before the DCL file is read; `meanwhile`, as another
// process's change while it is read; then the commit.
Ran run(FakeSystem& system, const std::string& output, const std::function<void()>& meanwhile)
{
    const common::Reporter report("dclembed");
    const std::optional<driver::host::Stat> dcl = system.stat_of("menu.dcl");
    Ran ran;
    ::testing::internal::CaptureStderr();
    try {
        const driver::OutputFile file =
            driver::OutputFile::prepare(output.c_str(), "menu.dcl", dcl, report);
        if (meanwhile) {
            meanwhile();
        }
        file.commit(SOURCE);
    } catch (const common::RunFailed&) {
        ran.status = 1;
    }
    ran.message = ::testing::internal::GetCapturedStderr();
    return ran;
}

const char* status_name(Status status)
{
    switch (status) {
    case Status::done:
        return "done";
    case Status::exists:
        return "exists";
    case Status::refused:
        return "refused";
    case Status::no_room:
        return "no room";
    case Status::busy:
        return "busy";
    case Status::unsupported:
        return "unsupported";
    case Status::failed:
        return "failed";
    }
    return "?";
}

// The calls of a run, one a line, for a failure's message.
std::string calls_of(const FakeSystem& system)
{
    std::ostringstream calls;
    for (const fake::Call& call : system.calls) {
        calls << "  " << fake::primitive_name(call.primitive) << " #" << call.occurrence << "\n";
    }
    return calls.str();
}

// What a run left at the output.
enum class Left {
    as_it_was, // the bytes that were there, or still nothing
    made,      // a new file, where there was none, holds the source
    replaced,  // another file, put at the name, holds the source
    in_place,  // the very file that was there holds the source
    appended,  // the device or descriptor took the source after what it had
};

const char* left_name(Left left)
{
    switch (left) {
    case Left::as_it_was:
        return "as it was";
    case Left::made:
        return "made";
    case Left::replaced:
        return "replaced";
    case Left::in_place:
        return "written in place";
    case Left::appended:
        return "appended to";
    }
    return "?";
}

// What a run left, told from the output before and after; nothing for a mix of old and new.
std::optional<Left> left_at(const std::optional<File>& before, const std::optional<File>& after)
{
    if (!after) {
        return before ? std::nullopt : std::optional(Left::as_it_was);
    }
    if (before && after->bytes == before->bytes) {
        return Left::as_it_was;
    }
    if (before && after->identity == before->identity && after->bytes == before->bytes + SOURCE) {
        return Left::appended;
    }
    if (after->bytes != SOURCE) {
        return std::nullopt;
    }
    if (!before) {
        return Left::made;
    }
    return after->identity == before->identity ? Left::in_place : Left::replaced;
}

// Checks what holds after every run: nothing left open or held, no breach of the host's
// contract, and the names on the disk those before it (and the output, where it was made).
void expect_clean(const FakeSystem& system, std::vector<std::string> names_before,
                  const std::string& made)
{
    EXPECT_EQ(system.open_handles(), 0U) << "handles left open";
    EXPECT_FALSE(system.signals_held()) << "the ending signals still held";
    for (const std::string& breach : system.breaches) {
        ADD_FAILURE() << breach;
    }
    if (!made.empty()) {
        names_before.push_back(made);
        std::ranges::sort(names_before);
    }
    EXPECT_EQ(system.names(), names_before) << "a file was made or lost";
}

// One table: what the path leads to and what fails, and so the way the source took, the
// message and what the disk holds. Every row also leaves no new file, handle or held signal.
TEST(OutputPolicy, WaysAndFallbacks)
{
    struct Row {
        const char* name;
        std::function<void(FakeSystem&)> plant;
        std::vector<Fault> faults;
        Left left;
        std::string message;                         // empty for success
        std::function<void(const File&)> check = {}; // of the output afterwards
        std::function<void()> meanwhile = {};        // while the DCL file is read
        std::string output = "out.c";
    };
    const auto output = [](File file) {
        return [file](FakeSystem& system) { system.put("out.c", file); };
    };
    const auto in_folder_taking_no_file = [](File file) {
        return [file](FakeSystem& system) {
            system.put("out.c", file);
            system.folder_takes_new_files = false;
        };
    };
    const auto mode_and_owner = [](std::uint32_t mode, std::uint32_t owner) {
        return [mode, owner](const File& file) {
            EXPECT_EQ(file.mode, mode);
            EXPECT_EQ(file.owner, owner);
        };
    };
    // Room for what the disk holds and `spare` bytes more.
    const auto room_for = [](File file, std::uint64_t spare) {
        return [file, spare](FakeSystem& system) {
            system.put("out.c", file);
            system.capacity = DCL.size() + file.bytes.size() + spare;
        };
    };
    const auto nothing = [](FakeSystem&) {};

    const Row rows[] = {
        {"a missing output is made with the mode open(0666) gives",
         nothing,
         {},
         Left::made,
         "",
         mode_and_owner(0644, fake::PROCESS_USER)},
        {"an output is replaced, keeping its mode and owner",
         output(regular(OLD, 0604, 2000)),
         {},
         Left::replaced,
         "",
         mode_and_owner(0604, 2000)},
        {"a folder that takes no new file: in place",
         in_folder_taking_no_file(regular(OLD, 0604)),
         {},
         Left::in_place,
         "",
         mode_and_owner(0604, fake::PROCESS_USER)},
        {"in place, shrinking the file",
         in_folder_taking_no_file(regular(LONG_OLD)),
         {},
         Left::in_place,
         ""},
        {"a folder that cannot be opened: in place",
         output(regular(OLD)),
         {{Primitive::open_folder_of, 1, Status::refused}},
         Left::in_place,
         ""},
        {"a new file refused: in place",
         output(regular(OLD)),
         {{Primitive::create_new_file, 1, Status::refused}},
         Left::in_place,
         ""},
        {"a new file's name taken: another name",
         output(regular(OLD)),
         {{Primitive::create_new_file, 1, Status::exists}},
         Left::replaced,
         ""},
        {"no random source: names of the run's own",
         output(regular(OLD)),
         {{Primitive::fill_random, 0, Status::failed}},
         Left::replaced,
         ""},
        {"metadata that cannot be given: in place",
         output(regular(OLD, 0604, 2000)),
         {{Primitive::give_metadata_of, 1, Status::refused}},
         Left::in_place,
         "",
         mode_and_owner(0604, 2000)},
        {"a system that cannot tell all of a file's metadata: in place",
         [](FakeSystem& system) {
             system.put("out.c", regular(OLD, 0604, 2000));
             system.copies_all_metadata = false;
         },
         {},
         Left::in_place,
         "",
         mode_and_owner(0604, 2000)},
        {"a system that cannot tell all of a file's metadata makes a missing output",
         [](FakeSystem& system) { system.copies_all_metadata = false; },
         {},
         Left::made,
         "",
         mode_and_owner(0644, fake::PROCESS_USER)},
        {"a rename refused as over a mount point: in place",
         output(regular(OLD)),
         {{Primitive::rename_new_file, 1, Status::busy}},
         Left::in_place,
         ""},
        {"a rename refused: in place",
         output(regular(OLD)),
         {{Primitive::rename_new_file, 1, Status::refused}},
         Left::in_place,
         ""},
        {"a rename failing otherwise",
         output(regular(OLD)),
         {{Primitive::rename_new_file, 1, Status::failed}},
         Left::as_it_was,
         ERROR_WRITING},
        {"a delayed write of the new file reported at its close",
         output(regular(OLD)),
         {{Primitive::close, 1, Status::no_room}},
         Left::as_it_was,
         ERROR_WRITING},
        {"no room for a new file, the old file's room holds the source: in place",
         room_for(regular(LONG_OLD), 10),
         {},
         Left::in_place,
         ""},
        {"no room for a new file, nor for the source in place",
         room_for(regular(OLD), 2),
         {},
         Left::as_it_was,
         ERROR_WRITING},
        {"no room for a new file, and the file system cannot allocate",
         output(regular(LONG_OLD)),
         {{Primitive::create_new_file, 1, Status::no_room},
          {Primitive::allocate, 1, Status::unsupported}},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, a file system that cannot allocate",
         in_folder_taking_no_file(regular(OLD)),
         {{Primitive::allocate, 1, Status::unsupported}},
         Left::in_place,
         ""},
        {"in place, no room for the source",
         in_folder_taking_no_file(regular(OLD)),
         {{Primitive::allocate, 1, Status::no_room}},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, another program's lock held for good",
         [](FakeSystem& system) {
             File locked = regular(OLD);
             locked.locked_elsewhere = true;
             system.put("out.c", locked);
             system.folder_takes_new_files = false;
         },
         {},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, a lock that fails",
         in_folder_taking_no_file(regular(OLD)),
         {{Primitive::lock, 1, Status::failed}},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, the old bytes cannot be read",
         in_folder_taking_no_file(regular(OLD)),
         {{Primitive::read_at, 1, Status::failed}},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, an old file too large to keep",
         in_folder_taking_no_file(regular(HUGE_OLD)),
         {},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, a write failing midway: the old bytes put back",
         in_folder_taking_no_file(regular(OLD)),
         {{Primitive::write_at, 1, Status::failed}},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, a write running out of room midway: the old bytes put back",
         in_folder_taking_no_file(regular(LONG_OLD)),
         {{Primitive::write_at, 1, Status::no_room}},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, a truncate failing: the old bytes put back",
         in_folder_taking_no_file(regular(LONG_OLD)),
         {{Primitive::truncate, 1, Status::failed}},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, the file system reporting a late failure: the old bytes put back",
         in_folder_taking_no_file(regular(LONG_OLD)),
         {{Primitive::sync, 1, Status::failed}},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, no room found only as the bytes reach the disk: the old bytes put back",
         in_folder_taking_no_file(regular(OLD)),
         {{Primitive::sync, 1, Status::no_room}},
         Left::as_it_was,
         ERROR_WRITING},
        {"in place, a close failing after the bytes reached the file system: done",
         in_folder_taking_no_file(regular(OLD)),
         {{Primitive::close, 1, Status::failed}},
         Left::in_place,
         ""},
        {"a replace whose flags the new file cannot take: in place instead",
         output(regular(OLD)),
         {{Primitive::give_flags_of, 1, Status::refused}},
         Left::in_place,
         ""},
        {"in place, a file put at the name as it is opened: examined again",
         in_folder_taking_no_file(regular(OLD)),
         {{Primitive::open_for_update, 1, Status::done,
           [] { fake::current().put("out.c", regular(OLD)); }}},
         Left::replaced,
         ""},
        {"in place, a path that changes without end",
         in_folder_taking_no_file(regular(OLD)),
         {{Primitive::open_for_update, 0, Status::done,
           [] { fake::current().put("out.c", regular(OLD)); }}},
         Left::as_it_was,
         ERROR_WRITING},
        {"a missing output in a folder that takes no new file",
         [](FakeSystem& system) { system.folder_takes_new_files = false; },
         {},
         Left::as_it_was,
         CANT_OPEN},
        {"a missing output whose new file is refused",
         nothing,
         {{Primitive::create_new_file, 1, Status::refused}},
         Left::as_it_was,
         ERROR_WRITING},
        {"an output this process may not write",
         [](FakeSystem& system) {
             File file = regular(OLD);
             file.writable = false;
             system.put("out.c", file);
         },
         {},
         Left::as_it_was,
         CANT_OPEN},
        {"a folder at the output's name",
         [](FakeSystem& system) {
             File folder;
             folder.kind = Kind::folder;
             system.put("out.c", folder);
         },
         {},
         Left::as_it_was,
         CANT_OPEN},
        {"a path that cannot be examined",
         output(regular(OLD)),
         {{Primitive::examine, 1, Status::failed}},
         Left::as_it_was,
         CANT_OPEN},
        {"a link: its target replaced, the link kept",
         [](FakeSystem& system) {
             system.put("real.c", regular(OLD, 0604));
             system.link("out.c", "real.c");
         },
         {},
         Left::replaced,
         "",
         mode_and_owner(0604, fake::PROCESS_USER)},
        {"a link to the DCL file",
         [](FakeSystem& system) { system.link("out.c", "menu.dcl"); },
         {},
         Left::as_it_was,
         "\ndclembed:  Output file out.c is the DCL file itself.\n"},
        {"a device: written, never replaced", output(device()), {}, Left::appended, ""},
        {"a device that a regular file takes the place of as it is opened: examined again",
         output(device()),
         {{Primitive::open_device, 1, Status::done,
           [] { fake::current().put("out.c", regular(OLD)); }}},
         Left::replaced,
         ""},
        {"a device that cannot be opened",
         output(device()),
         {{Primitive::open_device, 1, Status::refused}},
         Left::as_it_was,
         CANT_OPEN},
        {"an output that holds the source already: not written",
         [](FakeSystem& system) { system.put("out.c", regular(SOURCE)); },
         {},
         Left::as_it_was,
         ""},
        {"an output replaced while the DCL file is read: replaced again",
         output(regular(OLD)),
         {},
         Left::replaced,
         "",
         mode_and_owner(0600, 3000),
         [] { fake::current().put("out.c", regular(OLD, 0600, 3000)); }},
        {"an output removed while the DCL file is read: made again",
         output(regular(OLD)),
         {},
         Left::replaced,
         "",
         mode_and_owner(0644, fake::PROCESS_USER),
         [] { fake::current().remove("out.c"); }},
        {"/dev/stdout: written at its offset",
         [](FakeSystem& system) {
             system.name_descriptor("/dev/stdout", 1, system.unnamed(regular(OLD)));
         },
         {},
         Left::appended,
         "",
         {},
         {},
         "/dev/stdout"},
        {"/dev/stdout with no room for the source",
         [](FakeSystem& system) {
             system.name_descriptor("/dev/stdout", 1, system.unnamed(regular(OLD)));
             system.capacity = DCL.size() + OLD.size() + 2;
         },
         {},
         Left::as_it_was,
         "\ndclembed:  Error writing output file /dev/stdout.\n",
         {},
         {},
         "/dev/stdout"},
        {"/dev/stdout closed when the run started",
         [](FakeSystem& system) {
             system.name_descriptor("/dev/stdout", 1, system.unnamed(regular("")));
             system.close_at_start(1);
         },
         {},
         Left::as_it_was,
         "\ndclembed:  Can't open output file /dev/stdout.\n",
         {},
         {},
         "/dev/stdout"},
        {"/dev/stdout open for reading only",
         [](FakeSystem& system) {
             system.name_descriptor("/dev/stdout", 1, system.unnamed(regular(OLD)), true);
         },
         {},
         Left::as_it_was,
         "\ndclembed:  Can't open output file /dev/stdout.\n",
         {},
         {},
         "/dev/stdout"},
        {"/dev/stdout open on the DCL file",
         [](FakeSystem& system) {
             system.name_descriptor("/dev/stdout", 1, system.stat_of("menu.dcl").identity.file);
         },
         {},
         Left::as_it_was,
         "\ndclembed:  Output file /dev/stdout is the DCL file itself.\n",
         {},
         {},
         "/dev/stdout"},
        {"a name only the system resolves: in place, never replaced",
         [](FakeSystem& system) {
             system.name_by_system("/proc/4242/fd/5", system.unnamed(regular(LONG_OLD)));
         },
         {},
         Left::in_place,
         "",
         {},
         {},
         "/proc/4242/fd/5"},
        {"a name only the system resolves, to a file this process may not write",
         [](FakeSystem& system) {
             File file = regular(OLD);
             file.writable = false;
             system.name_by_system("/proc/4242/fd/5", system.unnamed(file));
         },
         {},
         Left::as_it_was,
         "\ndclembed:  Can't open output file /proc/4242/fd/5.\n",
         {},
         {},
         "/proc/4242/fd/5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSystem system;
        plant_dcl(system);
        row.plant(system);
        const std::vector<std::string> names_before = system.names();
        const std::optional<File> before = system.at(row.output);
        system.faults = row.faults;

        const Ran ran = run(system, row.output, row.meanwhile);

        EXPECT_EQ(ran.status, row.message.empty() ? 0 : 1);
        EXPECT_EQ(ran.message, row.message);
        const std::optional<File> after = system.at(row.output);
        const std::optional<Left> left = left_at(before, after);
        EXPECT_TRUE(left && *left == row.left)
            << "left " << (left ? left_name(*left) : "a mix of old and new") << ", not "
            << left_name(row.left) << "; the calls:\n"
            << calls_of(system);
        if (row.check && after) {
            row.check(*after);
        }
        expect_clean(system, names_before, !before && after && !row.meanwhile ? row.output : "");
    }
}

// The rule of shared folders, applied to every link met and to the file at the end: in a
// world-writable sticky folder, a name that belongs to neither this process's user nor the
// folder's owner is neither followed nor written, however the path reaches it.
TEST(OutputPolicy, SharedFoldersRefuseOtherUsersNamesOnEveryPath)
{
    constexpr std::uint32_t ROOT = 0;
    constexpr std::uint32_t OTHER_USER = 2000;
    struct Row {
        const char* name;
        std::string output;
        std::string reached; // the file the path leads to
        bool refused;
    };
    const Row rows[] = {
        {"another user's link on the way", "shared/evil/out.c", "victim/out.c", true},
        {"one's own link on the way to another user's", "mine/ok/out.c", "victim/out.c", true},
        {"one's own link to a path through another user's", "mine/final.c", "victim/out.c", true},
        {"another user's link at the end", "shared/evil.c", "victim/out.c", true},
        {"one's own link in the shared folder", "shared/own/out.c", "victim/out.c", false},
        {"the folder owner's link", "shared/root/out.c", "victim/out.c", false},
        {"another user's file at the end", "shared/theirs.c", "shared/theirs.c", true},
        {"another user's FIFO at the end", "shared/fifo", "shared/fifo", true},
        {"one's own file in the shared folder", "shared/mine.c", "shared/mine.c", false},
        {"the folder owner's file", "shared/roots.c", "shared/roots.c", false},
        {"another user's file in a folder not shared", "victim/out.c", "victim/out.c", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSystem system;
        plant_dcl(system);
        system.share_folder("shared/", ROOT);
        system.put("victim/out.c", regular(OLD, 0644, OTHER_USER));
        system.link("shared/evil", "victim", OTHER_USER);
        system.link("shared/evil.c", "victim/out.c", OTHER_USER);
        system.link("mine/ok", "shared/evil");
        system.link("mine/final.c", "mine/ok/out.c");
        system.link("shared/own", "victim");
        system.link("shared/root", "victim", ROOT);
        system.put("shared/theirs.c", regular(OLD, 0666, OTHER_USER));
        File fifo = device();
        fifo.fifo = true;
        fifo.owner = OTHER_USER;
        system.put("shared/fifo", fifo);
        system.put("shared/mine.c", regular(OLD));
        system.put("shared/roots.c", regular(OLD, 0666, ROOT));
        const std::vector<std::string> names_before = system.names();
        const File before = system.at(row.reached).value();

        const Ran ran = run(system, row.output, {});

        const File after = system.at(row.reached).value();
        if (row.refused) {
            EXPECT_EQ(ran.status, 1);
            EXPECT_EQ(ran.message, "\ndclembed:  Can't open output file " + row.output + ".\n");
            EXPECT_EQ(after.bytes, before.bytes);
        } else {
            EXPECT_EQ(ran.status, 0) << ran.message;
            EXPECT_EQ(after.bytes, before.kind == Kind::regular ? SOURCE : before.bytes + SOURCE);
            EXPECT_EQ(after.owner, before.owner);
        }
        expect_clean(system, names_before, "");
    }
}

// A file that holds the source already keeps its time: it is neither written nor replaced.
TEST(OutputPolicy, AnOutputHoldingTheSourceKeepsItsTime)
{
    FakeSystem system;
    plant_dcl(system);
    system.put("out.c", regular(SOURCE));
    const File before = system.at("out.c").value();
    EXPECT_EQ(run(system, "out.c", {}).status, 0);
    const File after = system.at("out.c").value();
    EXPECT_EQ(after.identity, before.identity);
    EXPECT_EQ(after.changes, before.changes);
}

// The scenes of the sweeps below: each runs cleanly without a fault.
struct Scene {
    const char* name;
    std::function<void(FakeSystem&)> plant;
    std::string file = "out.c"; // where the output path leads
};

std::vector<Scene> sweep_scenes()
{
    return {
        {"a new output", [](FakeSystem&) {}},
        {"an output replaced", [](FakeSystem& system) { system.put("out.c", regular(OLD)); }},
        {"an output reached through a link",
         [](FakeSystem& system) {
             system.put("real.c", regular(OLD));
             system.link("out.c", "real.c");
         },
         "real.c"},
        {"an output written in place, growing",
         [](FakeSystem& system) {
             system.put("out.c", regular(OLD));
             system.folder_takes_new_files = false;
         }},
        {"an output written in place, shrinking",
         [](FakeSystem& system) {
             system.put("out.c", regular(LONG_OLD));
             system.folder_takes_new_files = false;
         }},
        {"no room beside the output, written in place",
         [](FakeSystem& system) {
             system.put("out.c", regular(LONG_OLD));
             system.capacity = DCL.size() + LONG_OLD.size() + 10;
         }},
    };
}

// The calls of the scene's run without a fault.
std::vector<fake::Call> calls_without_fault(const std::function<void(FakeSystem&)>& plant,
                                            const std::string& output = "out.c")
{
    FakeSystem system;
    plant_dcl(system);
    plant(system);
    EXPECT_EQ(run(system, output, {}).status, 0);
    return system.calls;
}

// Each status a primitive can end in but done.
const Status FAILURES[] = {Status::exists, Status::refused,     Status::no_room,
                           Status::busy,   Status::unsupported, Status::failed};

std::string call_name(const fake::Call& call)
{
    return std::string(fake::primitive_name(call.primitive)) + " #" +
           std::to_string(call.occurrence);
}

// Every call of a run failing in turn, with each status a primitive can end in: the run fails
// with the output as it was and no file left beside it, or it succeeds with the whole source in
// place; never a mix, never a new file left.
TEST(OutputPolicy, EveryCallFailingLeavesTheOldBytesOrTheWholeSource)
{
    for (const Scene& scene : sweep_scenes()) {
        SCOPED_TRACE(scene.name);
        for (const fake::Call& call : calls_without_fault(scene.plant)) {
            // A new file that the system refuses to remove stays: nothing above can take it
            // away, and the run fails with the output as it was all the same.
            if (call.primitive == Primitive::remove_new_file) {
                continue;
            }
            for (const Status status : FAILURES) {
                SCOPED_TRACE(call_name(call) + " failing: " + status_name(status));
                FakeSystem system;
                plant_dcl(system);
                scene.plant(system);
                const std::vector<std::string> names_before = system.names();
                const std::optional<File> before = system.at("out.c");
                system.faults = {{call.primitive, call.occurrence, status}};

                const Ran ran = run(system, "out.c", {});

                const std::optional<File> after = system.at("out.c");
                const std::optional<Left> left = left_at(before, after);
                expect_clean(system, names_before, ran.status == 0 && !before ? "out.c" : "");
                if (ran.status == 0) {
                    EXPECT_EQ(ran.message, "");
                    EXPECT_TRUE(left && *left != Left::as_it_was) << calls_of(system);
                } else {
                    EXPECT_TRUE(ran.message == CANT_OPEN || ran.message == ERROR_WRITING)
                        << ran.message;
                    EXPECT_TRUE(left && *left == Left::as_it_was) << calls_of(system);
                }
            }
        }
    }
}

// Every call failing in turn where the path names a descriptor or a device, which is never
// replaced and cannot take back what it was given: a run that succeeds has written the whole
// source after what was there; one that fails says so, and what was there stays, followed at
// most by a first part of the source.
TEST(OutputPolicy, EveryCallFailingIntoADescriptorOrDeviceSaysSo)
{
    const Scene streams[] = {
        {"/dev/stdout open on a file",
         [](FakeSystem& system) {
             system.name_descriptor("/dev/stdout", 1, system.unnamed(regular(OLD)));
         },
         "/dev/stdout"},
        {"/dev/stdout open on a pipe",
         [](FakeSystem& system) {
             system.name_descriptor("/dev/stdout", 1, system.unnamed(device()));
         },
         "/dev/stdout"},
        {"a device", [](FakeSystem& system) { system.put("dev.c", device()); }, "dev.c"},
    };
    for (const Scene& stream : streams) {
        SCOPED_TRACE(stream.name);
        for (const fake::Call& call : calls_without_fault(stream.plant, stream.file)) {
            for (const Status status : FAILURES) {
                SCOPED_TRACE(call_name(call) + " failing: " + status_name(status));
                FakeSystem system;
                plant_dcl(system);
                stream.plant(system);
                const std::vector<std::string> names_before = system.names();
                const File before = system.at(stream.file).value();
                system.faults = {{call.primitive, call.occurrence, status}};

                const Ran ran = run(system, stream.file, {});

                const File after = system.at(stream.file).value();
                EXPECT_EQ(after.identity, before.identity);
                ASSERT_TRUE(after.bytes.starts_with(before.bytes)) << calls_of(system);
                const std::string added = after.bytes.substr(before.bytes.size());
                if (ran.status == 0) {
                    EXPECT_EQ(ran.message, "");
                    EXPECT_EQ(added, SOURCE) << calls_of(system);
                } else {
                    EXPECT_TRUE(ran.message ==
                                    "\ndclembed:  Can't open output file " + stream.file + ".\n" ||
                                ran.message ==
                                    "\ndclembed:  Error writing output file " + stream.file + ".\n")
                        << ran.message;
                    EXPECT_TRUE(SOURCE.starts_with(added)) << calls_of(system);
                }
                expect_clean(system, names_before, "");
            }
        }
    }
}

// Another run renames its own whole source over the output just before each call of a run in
// turn: whichever lands last, the output holds one whole source, never a mix, and no file is
// left beside it; a run that fails says so and leaves the other's.
TEST(OutputPolicy, AnotherRunReplacingTheOutputAtAnyCallLeavesOneWholeSource)
{
    const std::string other = "/* another run's source */\n";
    for (const Scene& scene : sweep_scenes()) {
        SCOPED_TRACE(scene.name);
        for (const fake::Call& call : calls_without_fault(scene.plant)) {
            SCOPED_TRACE("replaced before " + call_name(call));
            FakeSystem system;
            plant_dcl(system);
            scene.plant(system);
            std::vector<std::string> names_before = system.names();
            system.faults = {{call.primitive, call.occurrence, Status::done,
                              [&] { system.put(scene.file, regular(other)); }}};

            const Ran ran = run(system, "out.c", {});

            const std::optional<File> after = system.at("out.c");
            ASSERT_TRUE(after);
            if (ran.status == 0) {
                EXPECT_EQ(ran.message, "");
                EXPECT_TRUE(after->bytes == SOURCE || after->bytes == other) << calls_of(system);
            } else {
                EXPECT_TRUE(ran.message == CANT_OPEN || ran.message == ERROR_WRITING)
                    << ran.message;
                EXPECT_EQ(after->bytes, other) << calls_of(system);
            }
            const bool made_by_other = std::ranges::count(names_before, scene.file) == 0;
            expect_clean(system, names_before, made_by_other ? scene.file : "");
        }
    }
}

} // namespace
} // namespace dclembed
