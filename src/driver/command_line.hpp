// The steps of a run that face the user: help, banner, argument checks and the checks of the
// two files.
#pragma once

#include "common/failure.hpp"
#include "common/file.hpp"
#include "common/names.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace dclembed::driver {

// True when the arguments (element 0 included) are exactly one help switch: "-h", "/h", "-?"
// or "/?", in any letter case.
bool is_help_request(std::span<char* const> arguments);

// Writes the help to `stream` in one write: the program name before each of the three help
// texts, then the usage line.
void write_help(std::FILE* stream, std::string_view program_name);

// Writes the banner, a line feed, the program name and the first help text, to `stream` in
// one write.
void write_banner(std::FILE* stream, std::string_view program_name);

// Fails with the usage message unless the arguments (element 0 included) name exactly a DCL
// file and an output file.
void check_argument_count(std::size_t count, const common::Reporter& report);

// Opens the DCL file for reading; fails when it cannot be opened or names a directory.
common::File open_dcl_file(const char* dcl_path, const common::Reporter& report);

// Fails when the output path names the DCL file itself, a regular file, by any path, hard link
// or symbolic link: the source would take the DCL file's place.
void refuse_output_onto_dcl_file(const char* dcl_path, const char* output_path,
                                 const common::Reporter& report);

// Fails when the DCL file's base name cannot begin the C names of the generated source.
void check_dcl_name(const common::Names& names, const char* dcl_path,
                    const common::Reporter& report);

} // namespace dclembed::driver
