// ASCII letter case: only A to Z and a to z change, whatever the locale or code page, so bytes
// 128 to 255 always stay as they are.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace dclembed::common {

// `c` in upper case when it is a to z; unchanged otherwise.
constexpr char to_ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with a to z turned into A to Z.
inline std::string ascii_upper_case(std::string_view text)
{
    std::string upper(text);
    std::ranges::transform(upper, upper.begin(), to_ascii_upper);
    return upper;
}

// True when `a` and `b` are equal once a to z are taken as A to Z.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, {}, to_ascii_upper, to_ascii_upper);
}

} // namespace dclembed::common
