// The steps of a run that face the user: help, banner, argument checks and the checks of the
// two files.
#pragma once

#include "common/failure.hpp"
#include "common/file.hpp"
#include "common/names.hpp"
#include "driver/host.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dclembed::driver {

// One conversion: a DCL file, an output file and how to write it.
struct Entry {
    bool header = false;               // --header: the output is the header, not the source
    const char* name = nullptr;        // --name NAME: the name the DCL file is embedded under
    const char* dcl_path = nullptr;    // as typed
    const char* output_path = nullptr; // as typed
};

// What a command line asks for.
struct Request {
    enum class Action : std::uint8_t { help, version, convert };
    // Where the arguments break the command line's rules: the usage message, and before it
    // "Too many arguments" for a single run given more than two files.
    enum class Usage : std::uint8_t { fine, wrong, too_many };
    Action action = Action::convert;
    bool quiet = false;              // --quiet or -q: no banner
    bool batch = false;              // --batch: each entry is a conversion of its own
    Usage usage = Usage::fine;       // when not fine, `entries` is empty
    std::vector<Entry> entries = {}; // the conversions, in the order given
};

// Reads the arguments (element 0 included). One argument alone that is a help switch ("-h",
// "/h", "-?", "/?" or "--help", in any letter case) asks for the help, and "--version" alone
// for the version. Otherwise the leading arguments "--quiet", "-q", "--header" and "--name"
// with the argument after it are options, and the rest are the two files, whatever they look
// like. "--batch" ends the options (only --quiet may come before it): then each entry is
// "--name NAME" and "--header" in any order, then its two files, and the next entry starts
// after them.
Request read_command_line(std::span<char* const> arguments);

// Fails with the usage message, after "Too many arguments" for `Request::Usage::too_many`.
[[noreturn]] void fail_with_usage(Request::Usage usage, const common::Reporter& report);

// Writes the help to `stream` in one write: the program name before each of the three help
// texts, then the usage line.
void write_help(std::FILE* stream, std::string_view program_name);

// Writes the banner, a line feed, the program name and the first help text, to `stream` in
// one write.
void write_banner(std::FILE* stream, std::string_view program_name);

// Writes "dclembed", a space, the version and a line feed to `stream` in one write.
void write_version(std::FILE* stream);

// The DCL file, open for reading, and what it has open: its kind and identity.
struct DclFile {
    common::File file;
    std::optional<host::Stat> status;
};

// Opens the DCL file for reading; fails when it cannot be opened or names a folder.
DclFile open_dcl_file(const char* dcl_path, const common::Reporter& report);

// Fails when the base name in `names` cannot begin the C names of the generated source; the
// message names the file by `shown_name`: the DCL path as typed, or the name given by --name.
void check_dcl_name(const common::Names& names, const char* shown_name,
                    const common::Reporter& report);

} // namespace dclembed::driver
