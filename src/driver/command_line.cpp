#include "driver/command_line.hpp"

#include "common/ascii.hpp"
#include "common/failure.hpp"
#include "driver/host.hpp"
#include "driver/output_file.hpp"
#include "texts/builtin_texts.hpp"

#include <array>
#include <cerrno>
#include <new>
#include <optional>

namespace dclembed::driver {
namespace {

using texts::Text;

// True when `target` is one of the standard descriptors that were closed at start, which hold
// only the null device: reading it would embed nothing.
bool is_descriptor_closed_at_start(const std::optional<host::Examined>& target)
{
    return target && target->descriptor && host::was_closed_at_start(*target->descriptor);
}

[[noreturn]] void fail_with_usage(std::string_view lead, const common::Reporter& report)
{
    report.fail_plain({lead, "\nUsage:  ", report.program_name(), "  DCLFILE  OUTPUTFILE"});
}

} // namespace

Request read_command_line(std::span<char* const> arguments)
{
    constexpr std::array<std::string_view, 5> help_switches{"-h", "/h", "-?", "/?", "--help"};
    if (arguments.size() == 2) {
        for (const std::string_view help_switch : help_switches) {
            if (common::equal_ignoring_ascii_case(arguments[1], help_switch)) {
                return {.action = Request::Action::help};
            }
        }
        if (std::string_view(arguments[1]) == "--version") {
            return {.action = Request::Action::version};
        }
    }
    Request request;
    std::size_t first_file = arguments.empty() ? 0 : 1;
    for (; first_file < arguments.size(); ++first_file) {
        const std::string_view argument = arguments[first_file];
        if (argument == "--quiet" || argument == "-q") {
            request.quiet = true;
        } else if (argument == "--header") {
            request.action = Request::Action::write_header;
        } else {
            break;
        }
    }
    request.files = arguments.subspan(first_file);
    return request;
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
    // The usage line ends the run's output on standard output: it gets a line end of its own,
    // so that what follows (a prompt, a build's next line) starts on a line of its own.
    help += "\n";
    common::write_at_once(stream, help);
}

void write_banner(std::FILE* stream, std::string_view program_name)
{
    std::string banner = "\n";
    banner += program_name;
    banner += texts::unscrambled_text(Text::HELP_1);
    common::write_at_once(stream, banner);
}

void write_version(std::FILE* stream)
{
    common::write_at_once(stream, texts::unscrambled_version_line());
}

void check_file_count(std::span<char* const> files, const common::Reporter& report)
{
    if (files.size() > 2) {
        fail_with_usage("\nToo many arguments", report);
    }
    if (files.size() < 2) {
        fail_with_usage("", report);
    }
}

DclFile open_dcl_file(const char* dcl_path, const common::Reporter& report)
{
    // The path is walked as the output's is, so that a link planted in a shared folder leads
    // nowhere, and the file is opened from the folder that the walk reached.
    const std::optional<host::Examined> target = host::examine_for_reading(dcl_path);
    if (target && follows_refused_link(*target)) {
        report.fail({"Can't open DCL file ", dcl_path, "."});
    }
    DclFile dcl{host::open_stream(dcl_path, target), {}};
    if (!dcl.file.is_open() && errno == ENOMEM) {
        common::memory_ran_out();
    }
    if (dcl.file.is_open()) {
        dcl.status = host::stat(host::native_of_descriptor(fileno(dcl.file.get())));
    }
    if (!dcl.file.is_open() || (dcl.status && dcl.status->kind == host::Kind::folder) ||
        is_descriptor_closed_at_start(target)) {
        report.fail({"Can't open DCL file ", dcl_path, "."});
    }
    return dcl;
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
