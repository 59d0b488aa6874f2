/*
 * Joins each message into one string, hands it to write_at_once and then throws RunFailed, so
 * neither Reporter method returns to its caller. The out-of-memory report returns normally
 * instead.
 */
#include "common/failure.hpp"

#include "common/file.hpp"

#include <cstdio>
#include <new>

namespace dclembed::common {
namespace {

[[noreturn]] void report(std::string message)
{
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
    constexpr std::string_view text = ":  Error allocating memory.";
    try {
        std::string message = "\n";
        message += program_name;
        message += text;
        write_at_once(stderr, message);
    } catch (const std::bad_alloc&) {
        // The string itself could not be allocated, so the same three parts go straight to the
        // descriptor, after a flush that keeps what stderr still holds ahead of them.
        std::fflush(stderr);
        for (const std::string_view part : {std::string_view("\n"), program_name, text}) {
            write_all(fileno(stderr), part);
        }
    }
}

} // namespace dclembed::common
