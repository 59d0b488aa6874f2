#include "driver/key_seed.hpp"

#include "driver/host.hpp"

#include <cstdlib>
#include <ctime>
#include <limits>

namespace dclembed::driver {
namespace {

// A seed from the operating system's random source, so that runs within one second still get
// keys of their own; the calendar time only where the system has no such source.
unsigned random_seed()
{
    return host::random_number().value_or(static_cast<unsigned>(std::time(nullptr)));
}

} // namespace

std::optional<std::uint64_t> parse_seconds(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

std::function<unsigned()> choose_key_seed(const common::Reporter& report)
{
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) {
        return random_seed;
    }
    const std::optional<std::uint64_t> seconds = parse_seconds(epoch);
    if (!seconds) {
        report.fail({"SOURCE_DATE_EPOCH is not a number of seconds."});
    }
    return [seed = static_cast<unsigned>(*seconds)] { return seed; };
}

} // namespace dclembed::driver
