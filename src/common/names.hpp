// The names a run works with: the tool's own, and those derived from the two file paths.
#pragma once

#include <string>
#include <string_view>

namespace dclembed::common {

// Every name is kept whole, whatever its length.
struct Names {
    std::string program_name; // the tool's file name up to its first dot, case kept
    std::string base_name;    // the DCL file's name up to its first dot, in upper case
    std::string input_name;   // the DCL file's name with its extension, in upper case
    std::string output_name;  // the output file's name with its extension, in upper case
};

// The part of `path` after its last directory separator, a backslash or a slash; the whole
// path when it holds none. On Windows a drive prefix ("Z:menu.dcl", relative to that drive's
// current folder) ends the folder part as a separator does; elsewhere "A:" is part of a name.
std::string_view file_name_of(std::string_view path);

// True when the file name of `path` is one that Windows keeps, in any folder, for a device
// other than NUL and CON: AUX, PRN, COM1 to COM9 and LPT1 to LPT9 (and COM¹ to COM³,
// LPT¹ to LPT³), in any letter case, before an extension, a colon or spaces. Behind the
// prefix \\?\ or \\.\ only the name right after it is one (\\.\COM1).
bool names_reserved_device(std::string_view path);

// The tool's own name from the path it was started by: its file name up to the first dot, in
// the case given. Empty for an empty path.
std::string take_program_name(std::string_view invocation_path);
// The same name, as the part of `invocation_path` it is.
std::string_view program_name_in(std::string_view invocation_path);

// Fills `base_name`, `input_name` and `output_name` from the DCL path and the output path.
void derive_names(Names& names, std::string_view dcl_path, std::string_view output_path);

// Fills them as for a DCL file called `chosen_name` followed by ".dcl": `chosen_name` whole,
// in upper case, is the base name, whatever it holds.
void derive_names_for(Names& names, std::string_view chosen_name, std::string_view output_path);

// True when `base_name` can begin the C names of the generated source: a letter first, then
// only letters, digits and underscores (ASCII), with no two underscores together and none at
// the end. Those would make names reserved to the implementation: a leading underscore in
// places, two together (which "_dcl_" after a final one makes) in C++.
bool makes_c_names(std::string_view base_name);

} // namespace dclembed::common
