#include "driver/output_file.hpp"

#include <optional>
#include <utility>

namespace dclembed::driver {

using Way = host::OutputTarget::Way;

OutputFile::OutputFile(const char* path, const common::Reporter& report, host::OutputTarget target)
    : path_(path), report_(&report), target_(std::move(target))
{
}

OutputFile OutputFile::prepare(const char* path, const common::Reporter& report)
{
    std::optional<host::OutputTarget> target = host::examine_output(path);
    if (!target) {
        report.fail({"Can't open output file ", path, "."});
    }
    return {path, report, std::move(*target)};
}

void OutputFile::commit(std::string_view source) const
{
    switch (target_.way) {
    case Way::replace:
        switch (host::replace_file(target_, source)) {
        case host::Replaced::done:
            return;
        case host::Replaced::refused:
            // A directory that takes no new file, or no rename over this one (a sticky
            // directory holding another user's file), still lets the file be written.
            if (target_.exists && host::overwrite_in_place(target_.path, source, false)) {
                return;
            }
            break;
        case host::Replaced::no_room:
            // The file's own blocks may hold the source, but only a reservation can tell
            // before a byte changes.
            if (target_.exists && host::overwrite_in_place(target_.path, source, true)) {
                return;
            }
            break;
        case host::Replaced::failed:
            break;
        }
        fail_writing();
    case Way::in_place:
        if (!host::overwrite_in_place(target_.path, source, false)) {
            fail_writing();
        }
        return;
    case Way::descriptor:
        if (!host::write_to_descriptor(target_.descriptor, source)) {
            fail_writing();
        }
        return;
    case Way::device: {
        const std::optional<bool> written = host::write_to_device(target_.path, source);
        if (!written) {
            report_->fail({"Can't open output file ", path_, "."});
        }
        if (!*written) {
            fail_writing();
        }
        return;
    }
    }
}

void OutputFile::fail_writing() const
{
    report_->fail({"Error writing output file ", path_, "."});
}

} // namespace dclembed::driver
