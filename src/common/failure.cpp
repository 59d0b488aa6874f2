#include "common/failure.hpp"

#include "common/file.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

namespace dclembed::common {
namespace {

// A failure's message is the last thing a run writes: it ends in a line end, which the message
// itself leaves off, so that a prompt or a build's next line starts on a line of its own. It
// goes with the message in the one write.
[[noreturn]] void report(std::string message)
{
    if (!message.ends_with('\n')) {
        message += '\n';
    }
    write_at_once(stderr, message);
    throw RunFailed{};
}

std::string joined(std::string message, std::initializer_list<std::string_view> parts)
{
    for (const std::string_view part : parts) {
        message += part;
    }
    return message;
}

// Memory running out. A throw needs memory of its own for the exception, which the runtime
// takes from the C library or else from a pool it allocates at start-up (that allocation may be
// the very one that failed); so memory is set aside once the run has begun, and given back to
// the C library just before the first std::bad_alloc is thrown.
constexpr std::string_view OUT_OF_MEMORY = ":  Error allocating memory.\n";
constexpr std::size_t RESERVE_SIZE = 16U << 10U; // above the sizes that malloc keeps per thread

struct MemoryRunningOut {
    std::string_view program_name;
    std::string message;             // composed at start, so that reporting allocates nothing
    std::unique_ptr<char[]> reserve; // set aside for the throw
};
MemoryRunningOut memory;

// The new-handler. With memory set aside, it gives that back and throws, so that the frames
// unwind as for any failure; while frames unwind (a destructor that allocates catches what it
// gets), it throws again. Otherwise memory ran out before the reserve was made, when the run has
// touched nothing, or after the run caught std::bad_alloc and went on to report it: the message
// is written and the process ends.
[[noreturn]] void allocation_failed()
{
    if (memory.reserve) {
        memory.reserve.reset();
        throw std::bad_alloc();
    }
    if (std::uncaught_exceptions() > 0) {
        throw std::bad_alloc();
    }
    report_out_of_memory();
    std::_Exit(FAILURE_STATUS);
}

} // namespace

void Reporter::fail(std::initializer_list<std::string_view> text) const
{
    report(joined("\n" + program_name_ + ":  ", text));
}

void Reporter::fail_plain(std::initializer_list<std::string_view> message) const
{
    report(joined({}, message));
}

void prepare_for_memory_running_out(std::string_view program_name)
{
    // The handler comes first: each allocation here may be the one that fails.
    memory.program_name = program_name;
    std::set_new_handler(allocation_failed);
    std::string message = "\n";
    message += program_name;
    message += OUT_OF_MEMORY;
    memory.message = std::move(message);
    set_memory_aside();
}

void set_memory_aside()
{
    if (!memory.reserve) {
        memory.reserve = std::make_unique_for_overwrite<char[]>(RESERVE_SIZE);
    }
}

void memory_ran_out()
{
    allocation_failed();
}

void report_out_of_memory() noexcept
{
    std::fflush(stderr);
    const int descriptor = fileno(stderr);
    if (!memory.message.empty()) {
        write_all(descriptor, memory.message);
        return;
    }
    for (const std::string_view part :
         {std::string_view("\n"), memory.program_name, std::string_view(OUT_OF_MEMORY)}) {
        write_all(descriptor, part);
    }
}

} // namespace dclembed::common
