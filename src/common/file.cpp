#include "common/file.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#ifdef _WIN32
#include "common/wide.hpp"

#include <io.h>
#else
#include <unistd.h>
#endif

namespace dclembed::common {
namespace {

std::FILE* open_stream(const char* path, const char* mode)
{
#ifdef _WIN32
    return open_file(path, mode);
#else
    return std::fopen(path, mode);
#endif
}

// One write to `descriptor`: the number of bytes taken, or a negative number on failure.
long write_some(int descriptor, std::string_view bytes)
{
#ifdef _WIN32
    // A text-mode descriptor turns each line feed into a carriage return and a line feed here.
    constexpr std::size_t most = 1U << 30U;
    return _write(descriptor, bytes.data(), static_cast<unsigned>(std::min(bytes.size(), most)));
#else
    return static_cast<long>(::write(descriptor, bytes.data(), bytes.size()));
#endif
}

// One read from `descriptor`: the number of bytes read, 0 at the end, or a negative number on
// failure.
long read_some(int descriptor, std::span<std::uint8_t> bytes)
{
#ifdef _WIN32
    constexpr std::size_t most = 1U << 30U;
    return _read(descriptor, bytes.data(), static_cast<unsigned>(std::min(bytes.size(), most)));
#else
    return static_cast<long>(::read(descriptor, bytes.data(), bytes.size()));
#endif
}

} // namespace

File::File(const char* path, const char* mode) : stream_(open_stream(path, mode)) {}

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

bool write_at_once(std::FILE* stream, std::string_view bytes)
{
    if (std::fflush(stream) != 0) {
        return false;
    }
    const int descriptor = fileno(stream);
#ifdef _WIN32
    if (const std::optional<bool> written = write_to_console(descriptor, bytes)) {
        return *written;
    }
    // A name that has no UTF-8 form shows with a question mark where it has none.
    return write_all(descriptor, displayable(bytes));
#else
    return write_all(descriptor, bytes);
#endif
}

bool write_all(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const long written = write_some(descriptor, bytes);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::size_t> read_up_to(int descriptor, std::span<std::uint8_t> bytes)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const long got = read_some(descriptor, bytes.subspan(filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

} // namespace dclembed::common
