#include "common/failure.hpp"

#include <cstdio>

namespace dclembed::common {

void fail(std::initializer_list<std::string_view> message)
{
    for (const std::string_view part : message) {
        std::fwrite(part.data(), 1, part.size(), stderr);
    }
    throw RunFailed{};
}

} // namespace dclembed::common
