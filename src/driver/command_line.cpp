#include "driver/command_line.hpp"

#include "common/ascii.hpp"
#include "common/failure.hpp"
#include "texts/builtin_texts.hpp"

#include <array>
#include <filesystem>
#include <system_error>

namespace dclembed::driver {
namespace {

using common::fail;
using common::File;
using texts::Text;

void write(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

[[noreturn]] void fail_with_usage(std::string_view program_name)
{
    fail({"\nUsage:  ", program_name, "  DCLFILE  OUTPUTFILE"});
}

} // namespace

bool is_help_request(std::span<char* const> arguments)
{
    constexpr std::array<std::string_view, 4> help_switches{"-h", "/h", "-?", "/?"};
    if (arguments.size() != 2) {
        return false;
    }
    for (const std::string_view help_switch : help_switches) {
        if (common::equal_ignoring_ascii_case(arguments[1], help_switch)) {
            return true;
        }
    }
    return false;
}

void write_help(std::FILE* stream, std::string_view program_name)
{
    for (const Text part : {Text::HELP_1, Text::HELP_2, Text::HELP_3}) {
        write(stream, program_name);
        texts::write_builtin_text(stream, part);
    }
    write(stream, "Usage:  ");
    write(stream, program_name);
    write(stream, "  INPUTFILE  OUTPUTFILE");
}

void write_banner(std::FILE* stream, std::string_view program_name)
{
    write(stream, "\n");
    write(stream, program_name);
    texts::write_builtin_text(stream, Text::HELP_1);
}

void check_argument_count(std::size_t count, std::string_view program_name)
{
    if (count > 3) {
        std::fputs("\nToo many arguments", stderr);
        fail_with_usage(program_name);
    }
    if (count < 3) {
        fail_with_usage(program_name);
    }
}

common::File open_dcl_file(const char* dcl_path, std::string_view program_name)
{
    File dcl(dcl_path, "rb");
    std::error_code error;
    if (!dcl.is_open() || std::filesystem::is_directory(dcl_path, error)) {
        fail({"\n", program_name, ":  Can't open DCL file ", dcl_path, "."});
    }
    return dcl;
}

void refuse_output_onto_dcl_file(const char* dcl_path, const char* output_path,
                                 std::string_view program_name)
{
    std::error_code error;
    if (std::filesystem::equivalent(dcl_path, output_path, error)) {
        fail({"\n", program_name, ":  Output file ", output_path, " is the DCL file itself."});
    }
}

common::File open_output_file(const char* output_path, std::string_view program_name)
{
    File output(output_path, "wb");
    if (!output.is_open()) {
        fail({"\n", program_name, ":  Can't open output file ", output_path, "."});
    }
    return output;
}

void close_output_file(common::File& output, const char* output_path, std::string_view program_name)
{
    if (!output.close()) {
        fail({"\n", program_name, ":  Error writing output file ", output_path, "."});
    }
}

} // namespace dclembed::driver
