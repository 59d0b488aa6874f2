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

// The run itself, from the program name on; its status.
int run(std::span<char* const> arguments)
{
    common::Names names;
    names.program_name = common::take_program_name(arguments.empty() ? "" : arguments[0]);
    const common::Reporter report(names.program_name);

    if (driver::is_help_request(arguments)) {
        driver::write_help(stdout, names.program_name);
        return common::FAILURE_STATUS;
    }
    driver::write_banner(stderr, names.program_name);

    try {
        driver::check_argument_count(arguments.size(), report);
        const char* dcl_path = arguments[1];
        const char* output_path = arguments[2];
        const auto key_seed = driver::choose_key_seed(report);

        // Both files are checked before the DCL file is read; nothing touches the output path
        // until the whole source is composed.
        common::File dcl = driver::open_dcl_file(dcl_path, report);
        driver::refuse_output_onto_dcl_file(dcl_path, output_path, report);
        const driver::OutputFile output = driver::OutputFile::prepare(output_path, report);
        common::derive_names(names, dcl_path, output_path);

        const std::vector<std::uint8_t> record =
            convert::pack_record(dcl.get(), dcl_path, names.input_name, key_seed, report);
        dcl.close();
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
    try {
        return run(arguments);
    } catch (const std::bad_alloc&) {
        // Whatever ran out, the frames on the way here closed their files and removed the new
        // file; the output is as it was.
        common::report_out_of_memory(
            common::program_name_in(arguments.empty() ? "" : arguments[0]));
        return common::FAILURE_STATUS;
    }
}
