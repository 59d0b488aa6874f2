#include "common/failure.hpp"

#include "common/file.hpp"

#include <cstdio>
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

} // namespace

void Reporter::fail(std::initializer_list<std::string_view> text) const
{
    report(joined("\n" + program_name_ + ":  ", text));
}

void Reporter::fail_plain(std::initializer_list<std::string_view> message) const
{
    report(joined({}, message));
}

void report_out_of_memory(std::string_view program_name) noexcept
{
    // Ends in a line end, as every last message does.
    constexpr std::string_view text = ":  Error allocating memory.\n";
    try {
        std::string message = "\n";
        message += program_name;
        message += text;
        write_at_once(stderr, message);
    } catch (const std::bad_alloc&) {
        std::fflush(stderr);
        for (const std::string_view part : {std::string_view("\n"), program_name, text}) {
            write_all(fileno(stderr), part);
        }
    }
}

} // namespace dclembed::common
