// Where the seed of the key comes from.
#pragma once

#include "common/failure.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace dclembed::driver {

// A whole, non-negative number of seconds written in decimal digits, of any length, modulo 2^32
// (the seed's range); nothing for anything else.
std::optional<std::uint32_t> parse_seconds(std::string_view text);

// A stable 32-bit hash of `bytes` (FNV-1a).
std::uint32_t fnv1a_32(std::string_view bytes);

// Where the seeds of a run's keys come from: the value of SOURCE_DATE_EPOCH when it is set, so
// that the same DCL file gives the same output byte for byte; otherwise the operating system's
// random source (the clock where there is none), read whenever a seed is asked for.
class KeySeeds {
public:
    // Reads SOURCE_DATE_EPOCH; fails when it is set and not a number of seconds. With
    // `per_output` (a batch), each output's seed is the number mixed with a hash of the
    // output's path, so that each file of one run gets a key of its own.
    static KeySeeds choose(bool per_output, const common::Reporter& report);

    // The seed for the key of the output at `output_path`, as typed.
    [[nodiscard]] std::function<unsigned()> for_output(std::string_view output_path) const;

private:
    KeySeeds(std::optional<std::uint32_t> epoch, bool per_output)
        : epoch_(epoch), per_output_(per_output)
    {
    }

    std::optional<std::uint32_t> epoch_;
    bool per_output_;
};

} // namespace dclembed::driver
