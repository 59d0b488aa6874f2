// dclembed: writes a C source file that carries a DCL file's bytes, scrambled with a key drawn
// at random on every run, and gives them back at run time.

#include "common/failure.hpp"
#include "common/names.hpp"
#include "convert/emitter.hpp"
#include "convert/packer.hpp"
#include "driver/command_line.hpp"
#include "driver/entry.hpp"
#include "driver/host.hpp"
#include "driver/key_seed.hpp"
#include "driver/output_file.hpp"

#include <new>
#include <span>

using namespace dclembed;

namespace {

// --header: the DCL file and the header file are checked as for a conversion, but the DCL
// file's bytes are not needed, and no key is drawn.
void write_header_file(const char* dcl_path, const char* header_path, common::Names& names,
                       const common::Reporter& report)
{
    driver::DclFile dcl = driver::open_dcl_file(dcl_path, report);
    const driver::OutputFile output =
        driver::OutputFile::prepare(header_path, dcl_path, dcl.status, report);
    common::derive_names(names, dcl_path, header_path);
    dcl.file.close();
    driver::check_dcl_name(names, dcl_path, report);
    output.commit(convert::compose_header_file(names, common::file_name_of(dcl_path)));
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
    case driver::Request::Action::write_header:
        break;
    }
    if (!request.quiet) {
        driver::write_banner(stderr, names.program_name);
    }

    try {
        driver::check_file_count(request.files, report);
        const char* dcl_path = request.files[0];
        const char* output_path = request.files[1];
        if (request.action == driver::Request::Action::write_header) {
            write_header_file(dcl_path, output_path, names, report);
            return 0;
        }
        const auto key_seed = driver::choose_key_seed(report);

        // Both files are checked before the DCL file is read; nothing touches the output path
        // until the whole source is composed.
        driver::DclFile dcl = driver::open_dcl_file(dcl_path, report);
        const driver::OutputFile output =
            driver::OutputFile::prepare(output_path, dcl_path, dcl.status, report);
        common::derive_names(names, dcl_path, output_path);

        const std::vector<std::uint8_t> record =
            convert::pack_record(dcl.file.get(), dcl_path, names.input_name, key_seed, report);
        dcl.file.close();
        driver::check_dcl_name(names, dcl_path, report);

        output.commit(convert::compose_source(names, record));
        return 0;
    } catch (const common::RunFailed&) {
        return common::FAILURE_STATUS;
    }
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
