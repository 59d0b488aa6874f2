// The new file that a replace writes beside the output, from its creation to its rename: a name
// of its own, and no trace left when the run fails or a signal ends it. Every signal that would
// end the process is held from just before the file is made until it is renamed into place or
// removed, so that one lands either before the file exists or once it is gone or in place; then
// it ends the process as it would have.
#pragma once

#include "driver/host.hpp"

#include <string>
#include <string_view>

namespace dclembed::driver {

class NewFile {
public:
    // Nothing yet: make() makes the file.
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // Removes the file unless it was renamed into place, then lets held signals through.
    ~NewFile();

    // Makes the file in `folder`, which outlives it, under a name of its own, with `access`.
    host::Status make(const host::Folder& folder, host::Access access);

    [[nodiscard]] host::Handle::Native get() const { return file_.get(); }

    // Closes the file and renames it over `target_name` in its folder; when that fails, the
    // file is removed as this goes.
    host::Status rename_over(const std::string& target_name);

private:
    void remove();

    const host::Folder* folder_ = nullptr;
    std::string name_;
    host::Handle file_;
    bool present_ = false;
    bool signals_held_ = false;
};

} // namespace dclembed::driver
