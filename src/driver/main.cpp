// dclembed: writes a C source file that carries a DCL file's bytes, scrambled with a key drawn
// at random on every run, and gives them back at run time.

#include "common/failure.hpp"
#include "common/names.hpp"
#include "convert/emitter.hpp"
#include "convert/packer.hpp"
#include "driver/command_line.hpp"
#include "driver/key_seed.hpp"

#include <span>

using namespace dclembed;

int main(int argc, char* argv[])
{
    // An empty argument vector (possible through execve) runs as if no argument were given.
    const std::span<char* const> arguments(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
    common::Names names;
    names.program_name = common::take_program_name(arguments.empty() ? "" : arguments[0]);

    if (driver::is_help_request(arguments)) {
        driver::write_help(stdout, names.program_name);
        return common::FAILURE_STATUS;
    }
    driver::write_banner(stderr, names.program_name);

    try {
        driver::check_argument_count(arguments.size(), names.program_name);
        const char* dcl_path = arguments[1];
        const char* output_path = arguments[2];
        const auto key_seed = driver::choose_key_seed(names.program_name);

        // The DCL file is opened first only to prove it can be read; the packer reads it.
        common::File dcl = driver::open_dcl_file(dcl_path, names.program_name);
        driver::refuse_output_onto_dcl_file(dcl_path, output_path, names.program_name);
        common::File output = driver::open_output_file(output_path, names.program_name);
        common::derive_names(names, dcl_path, output_path);
        dcl.close();

        const std::vector<std::uint8_t> record = convert::pack_record(dcl_path, names, key_seed);

        convert::write_header(output.get(), names);
        convert::write_data_lines(output.get(), record);
        convert::write_trailer(output.get(), names);
        driver::close_output_file(output, output_path, names.program_name);
        return 0;
    } catch (const common::RunFailed&) {
        return common::FAILURE_STATUS;
    }
}
