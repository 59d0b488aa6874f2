#include "common/failure.hpp"

#include "common/file.hpp"

#include <cstdio>
#include <string>

namespace dclembed::common {

void fail(std::initializer_list<std::string_view> message)
{
    std::string composed;
    for (const std::string_view part : message) {
        composed += part;
    }
    write_at_once(stderr, composed);
    throw RunFailed{};
}

} // namespace dclembed::common
