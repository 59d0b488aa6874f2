// Where the seed of the key comes from.
#pragma once

#include "common/failure.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace dclembed::driver {

// A whole, non-negative number of seconds written in decimal digits; nothing for anything else,
// or for a number too large for 64 bits.
std::optional<std::uint64_t> parse_seconds(std::string_view text);

// The seed for the key's generator: the value of SOURCE_DATE_EPOCH when it is set, so that the
// same DCL file gives the same output byte for byte; otherwise a seed from the operating
// system's random source (the clock where there is none), read when the seed is asked for. Fails
// when SOURCE_DATE_EPOCH is not a number of seconds.
std::function<unsigned()> choose_key_seed(const common::Reporter& report);

} // namespace dclembed::driver
