// The finished source's way to the output path. Nothing at the output path is touched, and no
// file is made beside it, until the source is complete; then it goes into place in one step,
// so that a failed or concurrent run never leaves half a file or loses the previous one.
#pragma once

#include "common/failure.hpp"
#include "driver/host.hpp"

#include <string>
#include <string_view>

namespace dclembed::driver {

class OutputFile {
public:
    // Decides how the source will reach `path`, which the messages name as typed. Fails with
    // "Can't open output file" when it can be neither replaced nor written. Changes nothing.
    static OutputFile prepare(const char* path, const common::Reporter& report);

    // Puts `source` in place: as a new file renamed over the output, written in place where
    // the directory refuses that, or written through the descriptor or device that the path
    // names. Fails with "Error writing output file" when that fails; the output is then as it
    // was, but for a descriptor or device, which may have taken part of the source.
    void commit(std::string_view source) const;

private:
    OutputFile(const char* path, const common::Reporter& report, host::OutputTarget target);

    [[noreturn]] void fail_writing() const;

    std::string path_; // as typed
    const common::Reporter* report_;
    host::OutputTarget target_;
};

} // namespace dclembed::driver
