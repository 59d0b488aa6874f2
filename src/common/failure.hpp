// The one way a run fails: a message on standard error where the failure happens, then the run
// ends with status 1.
#pragma once

#include <initializer_list>
#include <string_view>

namespace dclembed::common {

// Thrown once a failure has been reported; the entry point turns it into status 1. Files held
// by the frames it unwinds are closed (and new files removed) on the way.
struct RunFailed {};

// The exit status of every run that does not end in a complete conversion.
inline constexpr int FAILURE_STATUS = 1;

// Writes the parts of a message to standard error, composed into one write, and throws
// RunFailed.
[[noreturn]] void fail(std::initializer_list<std::string_view> message);

} // namespace dclembed::common
