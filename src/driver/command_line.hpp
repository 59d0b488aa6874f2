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

namespace dclembed::driver {

// What a command line asks for, and the file arguments that follow its options.
struct Request {
    enum class Action : std::uint8_t { help, version, convert, write_header };
    Action action = Action::convert;
    bool quiet = false;                // --quiet or -q: no banner
    std::span<char* const> files = {}; // the arguments after the options
};

// Reads the arguments (element 0 included). One argument alone that is a help switch ("-h",
// "/h", "-?", "/?" or "--help", in any letter case) asks for the help, and "--version" alone
// for the version; otherwise the leading arguments that are "--quiet", "-q" or "--header" are
// options, and the rest are the files, whatever they look like.
Request read_command_line(std::span<char* const> arguments);

// Writes the help to `stream` in one write: the program name before each of the three help
// texts, then the usage line.
void write_help(std::FILE* stream, std::string_view program_name);

// Writes the banner, a line feed, the program name and the first help text, to `stream` in
// one write.
void write_banner(std::FILE* stream, std::string_view program_name);

// Writes "dclembed", a space, the version and a line feed to `stream` in one write.
void write_version(std::FILE* stream);

// Fails with the usage message unless `files` are exactly two: a DCL file and an output file.
void check_file_count(std::span<char* const> files, const common::Reporter& report);

// The DCL file, open for reading, and what it has open: its kind and identity.
struct DclFile {
    common::File file;
    std::optional<host::Stat> status;
};

// Opens the DCL file for reading; fails when it cannot be opened or names a folder.
DclFile open_dcl_file(const char* dcl_path, const common::Reporter& report);

// Fails when the DCL file's base name cannot begin the C names of the generated source.
void check_dcl_name(const common::Names& names, const char* dcl_path,
                    const common::Reporter& report);

} // namespace dclembed::driver
