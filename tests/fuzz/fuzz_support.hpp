// Small helpers for the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace dclembed::fuzzing {

// What `write` writes to a stream, read back whole. Aborts when no stream can be had.
inline std::string capture(const std::function<void(std::FILE*)>& write)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) {
        std::abort();
    }
    write(stream);
    std::fclose(stream);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}

// Draws taken from the input in turn, then zeros once it runs out.
class InputDraws {
public:
    InputDraws(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned operator()() { return next_ < size_ ? data_[next_++] : 0U; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

} // namespace dclembed::fuzzing
