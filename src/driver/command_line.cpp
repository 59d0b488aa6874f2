#include "driver/command_line.hpp"

#include "common/ascii.hpp"
#include "common/failure.hpp"
#include "driver/host.hpp"
#include "texts/builtin_texts.hpp"

#include <array>
#include <cerrno>
#include <new>
#include <optional>

namespace dclembed::driver {
namespace {

using texts::Text;

// True when `path` names one of the standard descriptors that were closed at start, which hold
// only the null device: reading it would embed nothing.
bool names_descriptor_closed_at_start(const char* path)
{
    if (!host::was_closed_at_start(0) && !host::was_closed_at_start(1) &&
        !host::was_closed_at_start(2)) {
        return false;
    }
    const std::optional<host::Examined> target = host::examine(path);
    return target && target->descriptor && host::was_closed_at_start(*target->descriptor);
}

[[noreturn]] void fail_with_usage(std::string_view lead, const common::Reporter& report)
{
    report.fail_plain({lead, "\nUsage:  ", report.program_name(), "  DCLFILE  OUTPUTFILE"});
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
    std::string help;
    for (const Text part : {Text::HELP_1, Text::HELP_2, Text::HELP_3}) {
        help += program_name;
        help += texts::unscrambled_text(part);
    }
    help += "Usage:  ";
    help += program_name;
    help += "  INPUTFILE  OUTPUTFILE";
    common::write_at_once(stream, help);
}

void write_banner(std::FILE* stream, std::string_view program_name)
{
    std::string banner = "\n";
    banner += program_name;
    banner += texts::unscrambled_text(Text::HELP_1);
    common::write_at_once(stream, banner);
}

void check_argument_count(std::size_t count, const common::Reporter& report)
{
    if (count > 3) {
        fail_with_usage("\nToo many arguments", report);
    }
    if (count < 3) {
        fail_with_usage("", report);
    }
}

common::File open_dcl_file(const char* dcl_path, const common::Reporter& report)
{
    common::File dcl(dcl_path, "rb");
    if (!dcl.is_open() && errno == ENOMEM) {
        throw std::bad_alloc();
    }
    if (!dcl.is_open() || host::kind_of(dcl_path) == host::PathKind::directory ||
        names_descriptor_closed_at_start(dcl_path)) {
        report.fail({"Can't open DCL file ", dcl_path, "."});
    }
    return dcl;
}

void refuse_output_onto_dcl_file(const char* dcl_path, const char* output_path,
                                 const common::Reporter& report)
{
    // A device or FIFO can serve as both, a terminal say: only a file can lose its bytes.
    if (host::same_file(dcl_path, output_path) &&
        host::kind_of(dcl_path) == host::PathKind::regular) {
        report.fail({"Output file ", output_path, " is the DCL file itself."});
    }
}

void check_dcl_name(const common::Names& names, const char* dcl_path,
                    const common::Reporter& report)
{
    if (!common::makes_c_names(names.base_name)) {
        report.fail(
            {"DCL file name ", dcl_path,
             " does not make C names: up to its first dot it must start with a letter and hold "
             "only letters, digits and underscores, with no two underscores together and none "
             "at its end."});
    }
}

} // namespace dclembed::driver
