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

// Reads the options of one entry from the front of `arguments` into `entry`: "--header", and
// "--name" with the argument after it; also "--quiet" and "-q" into `request` when `quiet_too`.
// Gives the count of arguments taken, or nothing when the arguments break the rules (--name
// at the end, or twice).
std::optional<std::size_t> read_options(std::span<char* const> arguments, bool quiet_too,
                                        Request& request, Entry& entry)
{
    std::size_t taken = 0;
    for (; taken < arguments.size(); ++taken) {
        const std::string_view argument = arguments[taken];
        if (quiet_too && (argument == "--quiet" || argument == "-q")) {
            request.quiet = true;
        } else if (argument == "--header") {
            entry.header = true;
        } else if (argument == "--name") {
            if (entry.name != nullptr || taken + 1 == arguments.size()) {
                return std::nullopt;
            }
            entry.name = arguments[++taken];
        } else {
            break;
        }
    }
    return taken;
}

// Reads the entries after --batch: each its options, then exactly two files.
Request::Usage read_entries(std::span<char* const> arguments, Request& request)
{
    while (!arguments.empty()) {
        Entry entry;
        const std::optional<std::size_t> taken = read_options(arguments, false, request, entry);
        if (!taken || arguments.size() - *taken < 2) {
            return Request::Usage::wrong;
        }
        entry.dcl_path = arguments[*taken];
        entry.output_path = arguments[*taken + 1];
        request.entries.push_back(entry);
        arguments = arguments.subspan(*taken + 2);
    }
    return request.entries.empty() ? Request::Usage::wrong : Request::Usage::fine;
}

// Reads a single run's options and files, or --quiet and the entries of a batch.
Request::Usage read_run(std::span<char* const> arguments, Request& request)
{
    Entry entry;
    const std::optional<std::size_t> taken = read_options(arguments, true, request, entry);
    if (!taken) {
        return Request::Usage::wrong;
    }
    const std::span<char* const> rest = arguments.subspan(*taken);
    if (!rest.empty() && std::string_view(rest[0]) == "--batch") {
        request.batch = true;
        // The options before --batch are the run's own: --quiet alone.
        if (entry.header || entry.name != nullptr) {
            return Request::Usage::wrong;
        }
        return read_entries(rest.subspan(1), request);
    }
    if (rest.size() > 2) {
        return Request::Usage::too_many;
    }
    if (rest.size() < 2) {
        return Request::Usage::wrong;
    }
    entry.dcl_path = rest[0];
    entry.output_path = rest[1];
    request.entries.push_back(entry);
    return Request::Usage::fine;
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
    request.usage = read_run(arguments.subspan(arguments.empty() ? 0 : 1), request);
    if (request.usage != Request::Usage::fine) {
        request.entries.clear();
    }
    return request;
}

void fail_with_usage(Request::Usage usage, const common::Reporter& report)
{
    const std::string_view lead = usage == Request::Usage::too_many ? "\nToo many arguments" : "";
    report.fail_plain({lead, "\nUsage:  ", report.program_name(), "  DCLFILE  OUTPUTFILE"});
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

void check_dcl_name(const common::Names& names, const char* shown_name,
                    const common::Reporter& report)
{
    if (!common::makes_c_names(names.base_name)) {
        report.fail(
            {"DCL file name ", shown_name,
             " does not make C names: up to its first dot it must start with a letter and hold "
             "only letters, digits and underscores, with no two underscores together and none "
             "at its end."});
    }
}

} // namespace dclembed::driver
