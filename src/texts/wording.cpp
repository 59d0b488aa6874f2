// The plain wording of every built-in text. This is the file to edit: the build scrambles it
// into the tool, which never holds it in plain form.
//
// Fragments of the generated source are written here with "\n"; they go out with CR LF line
// ends, as the data lines between them do. The comments name what the tool writes between the
// fragments; a padding is spaces that bring a name up to the width given, and can be empty, so a
// fragment never relies on it to separate two tokens and no line ends with it.

#include "texts/wording.hpp"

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
               "letters, digits and underscores; other names are refused.\n"
               "\n";
    case Text::HELP_3:
        return " ends with exit status 0 after a complete conversion, and with 1 after an\n"
               "error or this help.\n"
               "\n";

    // The size-limit message: TOO_BIG_1, the program name, TOO_BIG_2, the DCL file's name in
    // upper case, TOO_BIG_3.
    case Text::TOO_BIG_1:
        return "\nThe DCL file is too large for ";
    case Text::TOO_BIG_2:
        return ": it embeds at most 1024 bytes, and ";
    case Text::TOO_BIG_3:
        return " holds more.\nSplit its dialogs over several DCL files and convert each one.";

    // The header of the generated source. Every padding stands in a gap of the top comment
    // or just before a comment's closing, so that the closings line up for names within their
    // widths; the line that holds the base name twice gets a double padding.
    case Text::HEADER_1:
        return "/*\n"
               " * Output file:  ";
    // output file name, padded to 12
    case Text::HEADER_2:
        return "  Generated source: do not edit.\n"
               " * Written by:   ";
    // program name, padded to 8
    case Text::HEADER_3:
        return "      version " DCLEMBED_VERSION "\n"
               " *\n"
               " * This file carries the bytes of a DCL file, scrambled with a key drawn at\n"
               " * random, and four functions that give them back at run time. To call the\n"
               " * functions from other files, copy their declarations below into a header.\n"
               " */\n"
               "\n"
               "#if defined(_MSC_VER) && !defined(_CRT_SECURE_NO_WARNINGS)\n"
               "/* fopen is standard C: keep MSVC from advising fopen_s (warning C4996). */\n"
               "#define _CRT_SECURE_NO_WARNINGS\n"
               "#endif\n"
               "#include <stdio.h>\n"
               "\n"
               "#ifdef __cplusplus\n"
               "extern \"C\" {\n"
               "#endif\n"
               "\n"
               "unsigned long ";
    // base name
    case Text::HEADER_4:
        return "_dcl_size(void);       /* = ";
    // base name
    case Text::HEADER_5:
        return "_dcl_copy(NULL, 0)";
    // base name padding, twice
    case Text::HEADER_6:
        return " */\n"
               "\n"
               "/* All four functions give back the bytes of ";
    // DCL file name
    case Text::HEADER_7:
        return ", unchanged:";
    // DCL file name padding
    case Text::HEADER_8:
        return "        */\n"
               "int ";
    // base name
    case Text::HEADER_9:
        return "_dcl_write(FILE *stream);";
    // base name padding
    case Text::HEADER_10:
        return "       /* writes ";
    // DCL file name
    case Text::HEADER_11:
        return " to stream";
    // DCL file name padding
    case Text::HEADER_12:
        return " */\n"
               "/* Saving creates or truncates path in binary mode, puts ";
    // DCL file name
    case Text::HEADER_13:
        return " in it";
    // DCL file name padding
    case Text::HEADER_14:
        return "  */\n"
               "/* and closes it; the file then holds the very bytes of ";
    // DCL file name, DCL file name padding
    case Text::HEADER_15:
        return "         */\n"
               "int ";
    // base name
    case Text::HEADER_16:
        return "_dcl_save(const char *path);";
    // base name padding
    case Text::HEADER_17:
        return "      /* writing or saving: 0, or -1 */\n"
               "\n"
               "/*\n"
               " * Writing to a NULL stream fails with -1. Copying stores the first\n"
               " * min(size, capacity) bytes at buffer, none when buffer is NULL, adds no\n"
               " * terminator, and returns the size, as snprintf does.\n"
               " */\n";
    case Text::HEADER_18:
        return "unsigned long ";
    case Text::HEADER_19:
        return "";
    // base name
    case Text::HEADER_20:
        return "_dcl_copy(void *buffer, unsigned long capacity);\n"
               "\n"
               "#ifdef __cplusplus\n"
               "}\n"
               "#endif\n"
               "\n"
               "/*\n"
               " * The record: the size N in four bytes, least significant first; the N bytes,\n"
               " * each XORed with key byte (i mod K); the key length K; and the key, 44 bytes.\n"
               " * With the zero that ends the string, the array holds N + 50 bytes.\n"
               " */\n"
               "static const unsigned char record[] =\n"
               "    \"";

    // The data lines come here, each closed by "\"\r\n    \"", so the last one is left open.

    // The trailer of the generated source.
    case Text::TRAILER_1:
        return "\";\n"
               "\n"
               "/*\n"
               " * Stores the first count bytes of the DCL file at buffer: data byte i XORed\n"
               " * with key byte (i mod K). Copying and writing share this one loop, which\n"
               " * GCC and Clang are asked to keep out of line and to compile for size.\n"
               " */\n"
               "#if defined(__GNUC__)\n"
               "__attribute__((__noinline__, __cold__))\n"
               "#endif\n"
               "static void unscramble(void *buffer, unsigned long count)\n"
               "{\n"
               "#ifdef __cplusplus\n"
               "    unsigned char *bytes = static_cast<unsigned char *>(buffer);\n"
               "#else\n"
               "    unsigned char *bytes = buffer;\n"
               "#endif\n"
               "    unsigned long size = sizeof record - 50;\n"
               "    const unsigned char *key = record + 5 + size;\n"
               "    unsigned long i, k = 0;\n"
               "\n"
               "    for (i = 0; i < count; i++) {\n"
               "        bytes[i] = record[4 + i] ^ key[k];\n"
               "        if (++k == record[4 + size])\n"
               "            k = 0;\n"
               "    }\n"
               "}\n"
               "\n"
               "unsigned long ";
    // base name
    case Text::TRAILER_2:
        return "_dcl_size(void)\n"
               "{\n"
               "    return sizeof record - 50;\n"
               "}\n"
               "\n"
               "unsigned long ";
    // base name
    case Text::TRAILER_3:
        return "_dcl_copy(void *buffer, unsigned long capacity)\n"
               "{\n"
               "    unsigned long size = sizeof record - 50;\n"
               "\n"
               "    if (buffer)\n"
               "        unscramble(buffer, capacity < size ? capacity : size);\n"
               "    return size;\n"
               "}\n"
               "\n"
               "int ";
    // base name
    case Text::TRAILER_4:
        return "_dcl_write(FILE *stream)\n"
               "{\n"
               "    unsigned char bytes[sizeof record];\n"
               "    unsigned long size = sizeof record - 50;\n"
               "\n"
               "    if (!stream)\n"
               "        return -1;\n"
               "    unscramble(bytes, size);\n"
               "    if (fwrite(bytes, 1, size, stream) != size)\n"
               "        return -1;\n"
               "    return fflush(stream) == 0 ? 0 : -1;\n"
               "}\n"
               "\n"
               "/* ";
    // DCL file name
    case Text::TRAILER_5:
        return ", whole, in a file of its own. */\n"
               "int ";
    // base name
    case Text::TRAILER_6:
        return "_dcl_save(const char *path)\n"
               "{\n"
               "    FILE *stream = fopen(path, \"wb\");\n"
               "    int result;\n"
               "\n"
               "    if (!stream)\n"
               "        return -1;\n"
               "    result = ";
    // base name
    case Text::TRAILER_7:
        return "_dcl_write(stream);\n"
               "    if (fclose(stream) != 0)\n"
               "        result = -1;\n"
               "    return result;\n"
               "}\n"
               "\n"
               "/*\n"
               " * To change the bytes, edit ";
    // DCL file name
    case Text::TRAILER_8:
        return " rather than this file, and convert\n"
               " * ";
    // DCL file name
    case Text::TRAILER_9:
        return " again.\n"
               " */\n"
               "/* End of ";
    // output file name, padded to 12
    case Text::TRAILER_10:
        return " */\n";
    }
    return {};
}

} // namespace

std::string plain_text(Text role)
{
    const std::string_view text = wording(role);
    if (role < FIRST_FRAGMENT) {
        return std::string(text);
    }
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

} // namespace dclembed::texts
