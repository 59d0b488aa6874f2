#include "driver/key_seed.hpp"

#include "driver/host.hpp"

#include <cstdlib>
#include <ctime>

namespace dclembed::driver {
namespace {

// A seed from the operating system's random source, so that runs within one second still get
// keys of their own; the calendar time only where the system has no such source.
unsigned random_seed()
{
    return host::random_number().value_or(static_cast<unsigned>(std::time(nullptr)));
}

} // namespace

std::optional<std::uint32_t> parse_seconds(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    // Unsigned arithmetic wraps at 2^32: each step keeps the number so far modulo 2^32.
    std::uint32_t seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        seconds = seconds * 10U + static_cast<std::uint32_t>(c - '0');
    }
    return seconds;
}

std::uint32_t fnv1a_32(std::string_view bytes)
{
    std::uint32_t hash = 2166136261U;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    return hash;
}

KeySeeds KeySeeds::choose(bool per_output, const common::Reporter& report)
{
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) {
        return {std::nullopt, per_output};
    }
    const std::optional<std::uint32_t> seconds = parse_seconds(epoch);
    if (!seconds) {
        report.fail({"SOURCE_DATE_EPOCH is not a number of seconds."});
    }
    return {seconds, per_output};
}

std::function<unsigned()> KeySeeds::for_output(std::string_view output_path) const
{
    if (!epoch_) {
        return random_seed;
    }
    std::uint32_t seed = *epoch_;
    if (per_output_) {
        seed ^= fnv1a_32(output_path);
    }
    return [seed] { return unsigned{seed}; };
}

} // namespace dclembed::driver
