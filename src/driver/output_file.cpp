#include "driver/output_file.hpp"

#include "common/failure.hpp"
#include "driver/host.hpp"

#include <utility>

namespace dclembed::driver {
namespace {

[[noreturn]] void fail_opening(std::string_view path, const common::Reporter& report)
{
    report.fail({"Can't open output file ", path, "."});
}

[[noreturn]] void fail_writing(std::string_view path, const common::Reporter& report)
{
    report.fail({"Error writing output file ", path, "."});
}

} // namespace

OutputFile::OutputFile(const char* path, const common::Reporter& report)
    : path_(path), report_(&report)
{
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), report_(other.report_), way_(other.way_),
      target_(std::move(other.target_)), new_path_(std::exchange(other.new_path_, {})),
      permissions_(other.permissions_), stream_(std::move(other.stream_))
{
}

OutputFile OutputFile::prepare(const char* path, const common::Reporter& report)
{
    OutputFile output(path, report);

    const host::PathKind kind = host::kind_of(path);
    if (kind == host::PathKind::directory) {
        fail_opening(path, report);
    }
    if (kind == host::PathKind::other) {
        // Renaming over a device would destroy it (as root even /dev/null).
        output.way_ = Way::in_place;
        output.stream_ = common::File(path, "wb");
        if (!output.stream_.is_open()) {
            fail_opening(path, report);
        }
        return output;
    }
    if (kind == host::PathKind::regular && !host::is_writable(path)) {
        fail_opening(path, report);
    }

    // A symbolic link stays a link: the file it ends in gets the source.
    std::optional<std::string> target = host::final_target(path);
    if (!target) {
        fail_opening(path, report);
    }
    output.target_ = std::move(*target);
    if (kind == host::PathKind::regular) {
        output.permissions_ = host::permissions_of(output.target_);
    }
    output.stream_ = host::create_file_beside(output.target_, output.new_path_);
    if (!output.stream_.is_open()) {
        if (kind != host::PathKind::regular) {
            fail_opening(path, report);
        }
        output.way_ = Way::in_place_later;
    }
    return output;
}

OutputFile::~OutputFile()
{
    if (!new_path_.empty()) {
        stream_.close();
        host::remove_file(new_path_);
    }
}

void OutputFile::write(const std::function<void(std::FILE*)>& write_source)
{
    if (way_ == Way::in_place_later) {
        stream_ = common::File(target_.c_str(), "wb");
        if (!stream_.is_open()) {
            fail_opening(path_, *report_);
        }
    }
    write_source(stream_.get());
    if (way_ == Way::replace && !host::set_permissions(stream_.get(), permissions_)) {
        fail_writing(path_, *report_);
    }
    if (!stream_.close()) {
        fail_writing(path_, *report_);
    }
    if (way_ == Way::replace) {
        if (!host::replace_file(new_path_, target_)) {
            fail_writing(path_, *report_);
        }
        new_path_.clear();
    }
}

} // namespace dclembed::driver
