// Helpers shared by the tests: scratch directories, whole-file reads and writes, and running
// programs as processes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dclembed::testing {

namespace fs = std::filesystem;

// A new empty directory, removed with everything in it when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory();

    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] fs::path operator/(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);

// Every byte value from 0 to 255, once, in order.
std::string every_byte_value();

// Whether the tests run on Windows, where some behaviours cannot exist (and are skipped).
inline constexpr bool ON_WINDOWS =
#ifdef _WIN32
    true;
#else
    false;
#endif

// The device that reads as empty and swallows whatever is written to it.
inline constexpr const char* NULL_DEVICE = ON_WINDOWS ? "NUL" : "/dev/null";

// The bytes that a program's text written to standard output or error arrives as: on Windows
// the streams are in text mode, so each LF goes out as CR LF.
std::string console_text(std::string_view text);

struct ProcessResult {
    int status = -1; // the exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Environment variables to set for a process, on top of the test's own.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with exactly `arguments` as its argument vector (element 0 included; an empty
// vector gives the program none, on Windows an empty command line) in `directory`, with
// standard input empty. On Windows the arguments are UTF-8 and reach the program as one command
// line quoted the way its C library splits it; element 0 cannot hold a double quote there.
ProcessResult run_process(const fs::path& program, const std::vector<std::string>& arguments,
                          const fs::path& directory, const Environment& environment = {});

// How a process is started, beyond its arguments and directory.
struct ProcessOptions {
    Environment environment;
    std::optional<std::string> standard_input;    // through a pipe; empty when there is none
    std::optional<unsigned long> file_size_limit; // in bytes; a write past it fails
    bool file_size_signal_ignored = true; // SIGXFSZ ignored, else at its default, under the limit
    std::optional<unsigned> umask;
    // In bytes: memory that would take the process past it is refused.
    std::optional<unsigned long> address_space_limit;
    std::vector<int> closed_descriptors; // closed at the start; out and err stay empty for 1, 2
    bool standard_error_broken = false;  // a pipe that nobody reads; err stays empty
    std::optional<unsigned> user;        // runs with this user and group ID (the tests as root)
};

ProcessResult run_process(const fs::path& program, const std::vector<std::string>& arguments,
                          const fs::path& directory, const ProcessOptions& options);

// One of several processes started together.
struct Run {
    std::vector<std::string> arguments;
    Environment environment;
    std::optional<unsigned> user = {}; // runs with this user and group ID (the tests as root)
};

// Starts every run of `program` in `directory` at once, all writing their standard error into
// one pipe, and waits for all. Returns their exit statuses, in order, and what the pipe got.
std::pair<std::vector<int>, std::string>
run_together(const fs::path& program, const std::vector<Run>& runs, const fs::path& directory);

// The character devices that the tests give the tool.
enum class Device { null, zero, full };

// Makes `path` a device of `kind` of the test's own: a node made there when the tests run as
// root, so that a tool that misbehaves with it cannot harm the machine's device; otherwise a
// symbolic link to the machine's device, which a user without privileges cannot harm. POSIX
// systems only.
void make_device(const fs::path& path, Device kind);

#ifdef _WIN32

// Runs the tool like run_tool, but with no console at all; run_tool's processes have a hidden
// one, in which CON can be opened.
ProcessResult run_tool_without_console(const std::vector<std::string>& arguments,
                                       const fs::path& directory);

// The path that `path` leads to once the system has followed its symbolic links and junctions,
// behind the \\?\ prefix; empty when it cannot be opened.
fs::path final_path(const fs::path& path);

// Makes `link` a symbolic link to `target` (a path relative to the link's folder, with
// slashes). Nothing when it is made, else why it cannot be: Windows makes one only with the
// privilege or in developer mode; wine makes none (its CreateSymbolicLinkW does nothing) but
// follows those of the Linux side, so there ln makes it.
std::optional<std::string> make_symbolic_link(const std::string& target, const fs::path& link);

#else

// Why strace cannot trace, hold calls or inject failures here; nothing when it can.
std::optional<std::string> strace_missing();

// Where the tests may act as users without privileges: when they run as root, the IDs of two
// users other than root (`first` the nobody account); otherwise nothing, and the test's own user
// is the one without privileges.
struct OtherUsers {
    unsigned first;
    unsigned second;
};
std::optional<OtherUsers> other_users();

// Why `user` cannot start the tool (a folder on the way to it that the user may not search,
// such as a build under root's 0700 home); nothing when the user can.
std::optional<std::string> tool_unreachable_by(unsigned user);

// Why the cases that run the tool as one of other_users() cannot run: those users cannot run
// the tool or make files in the scratch folders (a clone under /root, or in a folder of mode
// 0700). Nothing when they can, and when the tests do not run as root.
std::optional<std::string> why_other_users_cannot_run();

// Hands `path` and everything under it to `user` (user and group ID), when the tests run as
// root; makes `path` itself open to all for the cases that run as another user.
void hand_over(const fs::path& path, std::optional<unsigned> user);

// A process started in the background, for a test that acts on it while it runs.
class BackgroundProcess {
public:
    BackgroundProcess(const fs::path& program, const std::vector<std::string>& arguments,
                      const fs::path& directory, const Environment& environment = {},
                      std::optional<unsigned> user = {});
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    // Kills and reaps the process if the test did not wait for it.
    ~BackgroundProcess();

    void send(int signal_number) const;
    // Waits for the process to end; its exit status, or nothing when a signal ended it.
    std::optional<int> wait();
    // Waits as wait() does, for at most `seconds`; then kills the process and reaps it, and
    // timed_out() tells so.
    std::optional<int> wait_at_most(int seconds);
    [[nodiscard]] bool timed_out() const { return timed_out_; }
    [[nodiscard]] int pid() const { return pid_; }
    // The signal that ended the process, after wait(); 0 when it exited.
    [[nodiscard]] int ending_signal() const { return ending_signal_; }

private:
    int pid_ = -1;
    int ending_signal_ = 0;
    bool timed_out_ = false;
};

#endif

// The tool under test.
fs::path tool_path();

// Runs `program`, built for the machine the tool runs on, like run_process. When the tests run
// elsewhere (the Windows tool tested from Linux), it goes through the program that runs it
// there, such as wine, which names it by its own path in argument 0.
ProcessResult run_target_program(const fs::path& program, const std::vector<std::string>& arguments,
                                 const fs::path& directory, const Environment& environment = {});

// Runs the tool started as `arguments[0]` in `directory`.
ProcessResult run_tool(const std::vector<std::string>& arguments, const fs::path& directory,
                       const Environment& environment = {});
ProcessResult run_tool(const std::vector<std::string>& arguments, const fs::path& directory,
                       const ProcessOptions& options);

// The names in `directory`, sorted.
std::vector<std::string> list_directory(const fs::path& directory);

// The paths of everything under `directory`, relative to it and sorted, without following a
// symbolic link or entering a mount that is not readable.
std::vector<std::string> list_tree(const fs::path& directory);

// The banner the tool writes to standard error when its program name is `program_name`.
std::string banner(std::string_view program_name);

// The header file for functions named after `base` and a DCL file called `file_name`: the
// header template, filled in as configure_file fills it for dclembed_add_sources.
std::string header_from_template(const std::string& base, const std::string& file_name);

} // namespace dclembed::testing
