// The plain wording of the console texts: banner, help, the size-limit message and the version
// line. This is the file to edit for them; the fragments of the generated source are written in
// its template, generated_source.c.in, and those of the header file in DclembedHeader.h.in.
// The build scrambles all of them into the tool, which never holds them in plain form.

#include "texts/wording.hpp"

#include "texts/source_template.hpp"

#include <algorithm>
#include <string_view>

#ifndef DCLEMBED_VERSION
#error "DCLEMBED_VERSION must name the tool's version"
#endif

namespace dclembed::texts {
namespace {

std::string_view wording(Text role)
{
    switch (role) {
    // The banner is the program name and HELP_1; the help is the program name before each of
    // HELP_1, HELP_2 and HELP_3, then the usage line.
    case Text::HELP_1:
        return " " DCLEMBED_VERSION ": embeds a DCL file in C source, scrambled.\n";
    case Text::HELP_2:
        return " reads INPUTFILE, a DCL file of at most 1024 bytes, and writes OUTPUTFILE,\n"
               "a C source file that carries those bytes scrambled with a key drawn at random\n"
               "on every run. The DCL file is never parsed: any bytes will do.\n"
               "\n"
               "OUTPUTFILE holds a comment header, the declarations of four functions, the\n"
               "record (the length, the scrambled bytes, the key length and the key) as string\n"
               "literal lines of 16 octal escapes, and the functions, which are named after\n"
               "the DCL file. Compiled into a program as C or C++, MENU.DCL gives:\n"
               "\n"
               "  unsigned long MENU_dcl_size(void);\n"
               "  unsigned long MENU_dcl_copy(void *buffer, unsigned long capacity);\n"
               "  int MENU_dcl_write(FILE *stream);\n"
               "  int MENU_dcl_save(const char *path);\n"
               "\n"
               "Its name up to the first dot must therefore start with a letter and hold only\n"
               "letters, digits and underscores, without two underscores in a row or one at\n"
               "its end; other names are refused.\n"
               "\n";
    case Text::HELP_3:
        return " ends with exit status 0 after a complete conversion, and with 1 after an\n"
               "error or this help. Options, in any order, come before the files:\n"
               "\n"
               "  -q, --quiet  no banner; every message still goes to standard error\n"
               "  --header     writes OUTPUTFILE as the header that declares the four\n"
               "               functions, instead of the source\n"
               "  --name NAME  names the functions after NAME instead of the DCL file, as if\n"
               "               it were NAME.dcl\n"
               "  --batch      converts each entry that follows, each as a run of its own:\n"
               "               its options (--name, --header), then its two files; a failed\n"
               "               entry leaves its file as it was, and the others go on\n"
               "  --version    alone, prints \"dclembed\" and the version, with status 0\n"
               "  --help       alone, this help, as -h, /h, -? and /? in any letter case\n"
               "\n";

    // The size-limit message: TOO_BIG_1, the program name, TOO_BIG_2, the DCL file's name in
    // upper case, TOO_BIG_3.
    case Text::TOO_BIG_1:
        return "\nThe DCL file is too large for ";
    case Text::TOO_BIG_2:
        return ": it embeds at most 1024 bytes, and ";
    case Text::TOO_BIG_3:
        return " holds more.\nSplit its dialogs over several DCL files and convert each one.";

    default:
        // The fragments of the generated source come from its template.
        break;
    }
    return {};
}

} // namespace

std::string plain_text(Text role)
{
    if (role < FIRST_FRAGMENT) {
        return std::string(wording(role));
    }
    const SplitTemplate& split = source_template();
    const auto header = std::ranges::find(HEADER_FRAGMENTS, role);
    if (header != HEADER_FRAGMENTS.end()) {
        return split.header_fragments[static_cast<std::size_t>(header - HEADER_FRAGMENTS.begin())];
    }
    const auto trailer = std::ranges::find(TRAILER_FRAGMENTS, role);
    return split.trailer_fragments[static_cast<std::size_t>(trailer - TRAILER_FRAGMENTS.begin())];
}

std::string plain_version_line()
{
    return "dclembed " DCLEMBED_VERSION "\n";
}

} // namespace dclembed::texts
