// An open C stream that closes itself.
#pragma once

#include <cstdio>

namespace dclembed::common {

class File {
public:
    File() = default;
    // Opens `path` with `mode` ("rb", "wb"); the result is empty when the open fails.
    File(const char* path, const char* mode) : stream_(std::fopen(path, mode)) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
    File& operator=(File&& other) noexcept;
    ~File();

    [[nodiscard]] bool is_open() const { return stream_ != nullptr; }
    [[nodiscard]] std::FILE* get() const { return stream_; }

    // Flushes and closes the stream. Returns false when a write failed earlier, or the flush or
    // the close fails. The file is closed either way.
    bool close();

private:
    std::FILE* stream_ = nullptr;
};

} // namespace dclembed::common
