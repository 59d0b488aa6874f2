// An open C stream that closes itself, and writing a whole message with one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace dclembed::common {

class File {
public:
    File() = default;
    // Opens `path` with `mode` ("rb", "wb"); the result is empty when the open fails. On
    // Windows any path opens, whatever its length, except a name kept for a device such as
    // AUX or COM1, which opens nothing: a read from one could wait for ever.
    File(const char* path, const char* mode);
    // Takes over `stream`, which may be null.
    explicit File(std::FILE* stream) : stream_(stream) {}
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

// Writes `bytes` to `stream`, after whatever the stream holds, with a single write to its
// descriptor where the system takes it whole, so that runs sharing a terminal or a log keep
// their messages whole. On Windows a console gets them as UTF-16 text, so that names show as
// typed whatever its code page; there `bytes` are WTF-8, and an unpaired surrogate, which has
// no UTF-8 form, shows as `?`. Returns false when a write fails.
bool write_at_once(std::FILE* stream, std::string_view bytes);

// Writes all of `bytes` to `descriptor`, at its offset, in as few writes as it takes them.
// Returns false when a write fails.
bool write_all(int descriptor, std::string_view bytes);

// Reads from `descriptor`, at its offset, until `bytes` is full or the file ends, taking up
// again a read that a signal interrupted. The number of bytes read; nothing when a read fails.
std::optional<std::size_t> read_up_to(int descriptor, std::span<std::uint8_t> bytes);

} // namespace dclembed::common
