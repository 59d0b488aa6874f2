#include "common/failure.hpp"

#include "common/file.hpp"

#include <cstdio>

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

} // namespace dclembed::common
