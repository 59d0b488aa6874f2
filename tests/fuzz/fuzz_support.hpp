// Small helpers for the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dclembed::fuzzing {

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
