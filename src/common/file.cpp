#include "common/file.hpp"

#include <utility>

namespace dclembed::common {

File& File::operator=(File&& other) noexcept
{
    File moved(std::move(other));
    std::swap(stream_, moved.stream_);
    return *this;
}

File::~File()
{
    close();
}

bool File::close()
{
    if (stream_ == nullptr) {
        return true;
    }
    const bool written = std::ferror(stream_) == 0 && std::fflush(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return written && closed;
}

} // namespace dclembed::common
