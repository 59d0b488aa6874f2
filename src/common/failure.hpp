// The one way a run reports: each message is composed first and written to standard error in a
// single write; a failure then ends the run with status 1.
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

    // Reports "\n<program name>:  " followed by the parts of `text`, and throws RunFailed.
    [[noreturn]] void fail(std::initializer_list<std::string_view> text) const;

    // Reports the parts of `message` as they stand, and throws RunFailed.
    [[noreturn]] void fail_plain(std::initializer_list<std::string_view> message) const;

private:
    std::string program_name_;
};

// Reports "\n<program name>:  Error allocating memory." where memory ran out: composed and
// written in one write where a little memory is left, in pieces otherwise.
void report_out_of_memory(std::string_view program_name) noexcept;

} // namespace dclembed::common
