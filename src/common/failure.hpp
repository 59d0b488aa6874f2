// The one way a run reports: each message is composed first and written to standard error in a
// single write, with a line end after it; a failure then ends the run with status 1.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace dclembed::common {

// Thrown once a failure has been reported; the entry point turns it into status 1. Files held
// by the frames it unwinds are closed (and new files removed) on the way.
struct RunFailed {};

// The exit status of every run that does not end in a complete conversion.
inline constexpr int FAILURE_STATUS = 1;

// Knows the tool's own name, which messages about files and the run begin with.
class Reporter {
public:
    explicit Reporter(std::string program_name) : program_name_(std::move(program_name)) {}

    [[nodiscard]] const std::string& program_name() const { return program_name_; }

    // Reports "\n<program name>:  " followed by the parts of `text` and a line end, and throws
    // RunFailed.
    [[noreturn]] void fail(std::initializer_list<std::string_view> text) const;

    // Reports the parts of `message` as they stand, then a line end unless the last part ends
    // in one, and throws RunFailed.
    [[noreturn]] void fail_plain(std::initializer_list<std::string_view> message) const;

private:
    std::string program_name_;
};

// Readies the run for memory running out, before anything allocates: from then on, whichever
// allocation fails first ends the run with "\n<program name>:  Error allocating memory." and
// status 1. Where the runtime can still throw, the first failure throws std::bad_alloc, which
// unwinds the run's frames (closing its files, removing its new file) to report_out_of_memory;
// where nothing can be undone yet, or nothing more can be thrown, the message is written at
// once and the process ends. `program_name` must outlive the run (argv[0] does).
void prepare_for_memory_running_out(std::string_view program_name);

// Sets memory aside again where a caught std::bad_alloc took it, so that a later failure can
// unwind as the first did: called before each entry of a batch. Where even that fails, the
// message is written and the process ends, with nothing of the entry touched yet.
void set_memory_aside();

// What a failed allocation outside `new` (the C library's, reported as ENOMEM) calls: the
// same as a failed `new`.
[[noreturn]] void memory_ran_out();

// Reports "\n<program name>:  Error allocating memory." where memory ran out, with a line end;
// allocates nothing.
void report_out_of_memory() noexcept;

} // namespace dclembed::common
