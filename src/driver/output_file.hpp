// The generated source's way to the output path: written to a new file beside the output and
// put in its place once complete, so that a failed or concurrent run never leaves half a file
// or destroys the previous one. A device or FIFO is written in place instead.
#pragma once

#include "common/failure.hpp"
#include "common/file.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dclembed::driver {

class OutputFile {
public:
    // Gets ready to write to `path`, which the messages name as typed. Fails with "Can't open
    // output file" for the causes that an open for writing would fail for: a missing or
    // unwritable directory, a directory, a file without write permission. Changes nothing at
    // `path`, but for a device or FIFO, which is opened now.
    static OutputFile prepare(const char* path, const common::Reporter& report);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the new file when it was not put in place.
    ~OutputFile();

    // Writes the source with `write_source` and puts it in place, with the permission bits the
    // output had (0666 less the umask for a new one). Fails with "Error writing output file"
    // when a write, the close or the replacement fails; the output is then as it was, except
    // where it is written in place.
    void write(const std::function<void(std::FILE*)>& write_source);

private:
    enum class Way {
        replace,        // a new file beside the target, renamed over it
        in_place,       // a device or FIFO, already open
        in_place_later, // no file can be made beside the target: truncate it, once the source
                        // is ready to be written
    };

    OutputFile(const char* path, const common::Reporter& report);

    std::string path_;               // as typed
    const common::Reporter* report_; // for the messages
    Way way_ = Way::replace;
    std::string target_;                  // the file that gets the source
    std::string new_path_;                // the new file, while it is not in place
    std::optional<unsigned> permissions_; // the target's, when it exists
    common::File stream_;
};

} // namespace dclembed::driver
