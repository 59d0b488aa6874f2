// The finished source's way to the output path, decided here for every system. Nothing at the
// output path is touched, and no file is made beside it, until the source is complete; then the
// path is examined once more and the source goes into place in one step, so that a failed or
// concurrent run never leaves half a file or loses the previous one.
#pragma once

#include "common/failure.hpp"
#include "driver/host.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace dclembed::driver {

// True when a symbolic link met on the way to `target` is one that the rules for shared
// folders refuse to follow: a third user's link in a world-writable sticky folder.
bool follows_refused_link(const host::Examined& target);

class OutputFile {
public:
    // Examines `path`, which the messages name as typed. Fails with "is the DCL file itself"
    // when it leads to the DCL file `dcl` (opened from `dcl_path`), a regular file, by any
    // path, hard link or symbolic link, whose place the source would take; then with "Can't
    // open output file" when the source could neither replace nor be written there. Changes
    // nothing.
    static OutputFile prepare(const char* path, const char* dcl_path,
                              const std::optional<host::Stat>& dcl, const common::Reporter& report);

    // Examines the path again and puts `source` in place: as a new file renamed over the
    // output, written in place where the file cannot be replaced (undone when the write fails
    // midway), or written through the descriptor or device that the path names. Fails with
    // "Can't open output file" when the path now leads nowhere it can go, and with "Error
    // writing output file" when the writing fails; the output is then as it was, but for a
    // descriptor or device, which may have taken part of the source.
    void commit(std::string_view source) const;

private:
    OutputFile(const char* path, const common::Reporter& report) : path_(path), report_(&report) {}

    // `target` when the source may go there; fails with "Can't open output file" otherwise.
    [[nodiscard]] host::Examined writable(std::optional<host::Examined> target) const;
    [[nodiscard]] host::Examined examine() const;

    std::string path_;     // as typed
    host::Examined first_; // what the path led to before the DCL file was read
    const common::Reporter* report_;
};

} // namespace dclembed::driver
