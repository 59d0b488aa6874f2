// dclembed: writes a C source file that carries a DCL file's bytes, scrambled with a key drawn
// at random on every run, and gives them back at run time.

#include "common/ascii.hpp"
#include "common/failure.hpp"
#include "common/names.hpp"
#include "convert/emitter.hpp"
#include "convert/packer.hpp"
#include "driver/command_line.hpp"
#include "driver/entry.hpp"
#include "driver/host.hpp"
#include "driver/key_seed.hpp"
#include "driver/output_file.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace dclembed;

namespace {

// The names of a run for `entry`: from its two paths, as for a DCL file called NAME.dcl when
// --name gives NAME.
void derive_entry_names(common::Names& names, const driver::Entry& entry)
{
    if (entry.name != nullptr) {
        common::derive_names_for(names, entry.name, entry.output_path);
    } else {
        common::derive_names(names, entry.dcl_path, entry.output_path);
    }
}

// What the messages about a name that makes no C names call it: the name given, or the DCL
// file as typed.
const char* shown_name(const driver::Entry& entry)
{
    return entry.name != nullptr ? entry.name : entry.dcl_path;
}

// --header: the DCL file and the header file are checked as for a conversion, but the DCL
// file's bytes are not needed, and no key is drawn.
void write_header_file(const driver::Entry& entry, common::Names& names,
                       const common::Reporter& report)
{
    driver::DclFile dcl = driver::open_dcl_file(entry.dcl_path, report);
    const driver::OutputFile output =
        driver::OutputFile::prepare(entry.output_path, entry.dcl_path, dcl.status, report);
    derive_entry_names(names, entry);
    dcl.file.close();
    driver::check_dcl_name(names, shown_name(entry), report);
    const std::string dcl_file_name = entry.name != nullptr
                                          ? std::string(entry.name) + ".dcl"
                                          : std::string(common::file_name_of(entry.dcl_path));
    output.commit(convert::compose_header_file(names, dcl_file_name));
}

// The source for `entry`, its key drawn from `key_seed`.
void write_source_file(const driver::Entry& entry, const std::function<unsigned()>& key_seed,
                       common::Names& names, const common::Reporter& report)
{
    // Both files are checked before the DCL file is read; nothing touches the output path
    // until the whole source is composed.
    driver::DclFile dcl = driver::open_dcl_file(entry.dcl_path, report);
    const driver::OutputFile output =
        driver::OutputFile::prepare(entry.output_path, entry.dcl_path, dcl.status, report);
    derive_entry_names(names, entry);

    // The size message names the file that was read, whatever name it is embedded under.
    const std::string read_name = common::ascii_upper_case(common::file_name_of(entry.dcl_path));
    const std::vector<std::uint8_t> record =
        convert::pack_record(dcl.file.get(), entry.dcl_path, read_name, key_seed, report);
    dcl.file.close();
    driver::check_dcl_name(names, shown_name(entry), report);

    output.commit(convert::compose_source(names, record));
}

// One entry, written as a single run writes it; false once its failure is reported.
bool convert_entry(const driver::Entry& entry, const std::optional<driver::KeySeeds>& seeds,
                   common::Names& names, const common::Reporter& report)
{
    common::set_memory_aside();
    try {
        if (entry.header) {
            write_header_file(entry, names, report);
        } else {
            write_source_file(entry, seeds->for_output(entry.output_path), names, report);
        }
        return true;
    } catch (const common::RunFailed&) {
        return false;
    }
}

// The run itself, from the program name on; its status.
int run(std::span<char* const> arguments)
{
    common::Names names;
    names.program_name = common::take_program_name(arguments.empty() ? "" : arguments[0]);
    const common::Reporter report(names.program_name);

    const driver::Request request = driver::read_command_line(arguments);
    switch (request.action) {
    case driver::Request::Action::help:
        driver::write_help(stdout, names.program_name);
        return common::FAILURE_STATUS;
    case driver::Request::Action::version:
        driver::write_version(stdout);
        return 0;
    case driver::Request::Action::convert:
        break;
    }
    if (!request.quiet) {
        driver::write_banner(stderr, names.program_name);
    }

    std::optional<driver::KeySeeds> seeds;
    try {
        if (request.usage != driver::Request::Usage::fine) {
            driver::fail_with_usage(request.usage, report);
        }
        // The seed's source is the run's: SOURCE_DATE_EPOCH is read, and refused, once.
        if (std::ranges::any_of(request.entries, [](const auto& entry) { return !entry.header; })) {
            seeds.emplace(driver::KeySeeds::choose(request.batch, report));
        }
    } catch (const common::RunFailed&) {
        return common::FAILURE_STATUS;
    }
    // Under --batch a failed entry ends only itself: the others go on.
    bool all_whole = true;
    for (const driver::Entry& entry : request.entries) {
        all_whole = convert_entry(entry, seeds, names, report) && all_whole;
    }
    return all_whole ? 0 : common::FAILURE_STATUS;
}

} // namespace

int dclembed::driver::start(std::span<char* const> arguments)
{
    driver::host::prepare_process();
    common::prepare_for_memory_running_out(
        common::program_name_in(arguments.empty() ? "" : arguments[0]));
    try {
        return run(arguments);
    } catch (const std::bad_alloc&) {
        // Whatever ran out, the frames on the way here closed their files and removed the new
        // file; the output is as it was.
        common::report_out_of_memory();
        return common::FAILURE_STATUS;
    }
}
