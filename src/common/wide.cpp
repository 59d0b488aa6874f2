/*
 * Converts text between WTF-8 and UTF-16, and builds on that to open files and write to a console.
 * Both widened and displayable read their input through first_code_point, while narrowed goes the
 * other way through append_code_point. To open a file, the path is checked for a reserved device
 * name, then widened, resolved to a full path and prefixed where it is long. Console text is made
 * displayable, given carriage returns, widened and sent in chunks. The functions share no state,
 * and conversion failures travel back as an empty optional.
 */
#include "common/wide.hpp"

#include "common/names.hpp"

#include <algorithm>
#include <cerrno>
#include <io.h>
#include <utility>
#include <windows.h>

namespace dclembed::common {
namespace {

constexpr std::wstring_view LONG_PATH_PREFIX = L"\\\\?\\";
// Both prefixes are four characters long, and is_device_path relies on it: it strips either one by
// the size of this one.
constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";
// The longest full path that every call takes without the prefix: that of a folder, whose
// limit leaves 12 of MAX_PATH's 260 characters for a name in it.
constexpr std::size_t LONGEST_CLASSIC_PATH = MAX_PATH - 12 - 1;
// The most characters that one call of WriteConsoleW is given: older consoles refuse a call
// of more than 64 KiB.
constexpr std::size_t MOST_AT_ONCE = 8192;

bool is_high_surrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool is_low_surrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The code point that WTF-8 `text` begins with and the number of bytes it takes; nothing when
// `text` does not begin with one in its shortest form. A surrogate counts as a code point.
std::optional<std::pair<char32_t, std::size_t>> first_code_point(std::string_view text)
{
    // The text must not be empty, since its first byte is read unchecked; both callers loop only
    // while some is left.
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return std::pair<char32_t, std::size_t>(lead, 1);
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t least = 0;
    // The lead byte's high bits give the length, its low bits the top of the code point, and each
    // later byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    if ((lead & 0xE0U) == 0xC0) {
        length = 2;
        code_point = lead & 0x1FU;
        least = 0x80;
    } else if ((lead & 0xF0U) == 0xE0) {
        length = 3;
        code_point = lead & 0x0FU;
        least = 0x800;
    } else if ((lead & 0xF8U) == 0xF0) {
        length = 4;
        code_point = lead & 0x07U;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto continuation = static_cast<unsigned char>(text[i]);
        if ((continuation & 0xC0U) != 0x80) {
            return std::nullopt;
        }
        code_point = (code_point << 6U) | (continuation & 0x3FU);
    }
    // An overlong form is refused here: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach. Four bytes can also spell values past U+10FFFF, the end of Unicode.
    if (code_point < least || code_point > 0x10FFFF) {
        return std::nullopt;
    }
    return std::pair<char32_t, std::size_t>(code_point, length);
}

// A surrogate gets no special case and takes the three-byte branch, so D800 becomes ED A0 80,
// which first_code_point reads back as D800.
void append_code_point(std::string& text, char32_t code_point)
{
    const auto byte = [&](char32_t value) { text += static_cast<char>(value); };
    if (code_point < 0x80) {
        byte(code_point);
    } else if (code_point < 0x800) {
        byte(0xC0U | (code_point >> 6U));
        byte(0x80U | (code_point & 0x3FU));
    } else if (code_point < 0x10000) {
        byte(0xE0U | (code_point >> 12U));
        byte(0x80U | ((code_point >> 6U) & 0x3FU));
        byte(0x80U | (code_point & 0x3FU));
    } else {
        byte(0xF0U | (code_point >> 18U));
        byte(0x80U | ((code_point >> 12U) & 0x3FU));
        byte(0x80U | ((code_point >> 6U) & 0x3FU));
        byte(0x80U | (code_point & 0x3FU));
    }
}

std::optional<std::wstring> full_path_of(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return std::nullopt;
        }
        // Too small a buffer gives the size it needs, terminator included.
        const bool complete = length < full.size();
        // On success the length leaves out the terminator, so this trims the buffer to the path.
        // Otherwise it grows the buffer to the size asked for, and the loop tries again, as often
        // as the needed size turns out larger.
        full.resize(length);
        if (complete) {
            return full;
        }
    }
}

} // namespace

std::optional<std::wstring> widened(std::string_view text)
{
    std::wstring wide;
    // Enough for any input: one to three bytes give one UTF-16 unit, and four bytes give two.
    wide.reserve(text.size());
    while (!text.empty()) {
        const std::optional<std::pair<char32_t, std::size_t>> decoded = first_code_point(text);
        if (!decoded) {
            return std::nullopt;
        }
        const auto [code_point, length] = *decoded;
        if (code_point < 0x10000) {
            wide += static_cast<wchar_t>(code_point);
        } else {
            // The 20 bits left after taking off 0x10000 are split in halves: U+1F600 leaves
            // 0xF600, which gives D83D and DE00.
            wide += static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10U));
            wide += static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FFU));
        }
        text.remove_prefix(length);
    }
    return wide;
}

std::string narrowed(std::wstring_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code_point = text[i];
        // Only a high surrogate directly followed by a low one is joined; any other is written
        // alone, which keeps the conversion reversible. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        if (is_high_surrogate(code_point) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            code_point = 0x10000 + ((code_point - 0xD800) << 10U) + (text[i + 1] - 0xDC00U);
            ++i;
        }
        append_code_point(narrow, code_point);
    }
    return narrow;
}

std::string displayable(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const std::optional<std::pair<char32_t, std::size_t>> decoded = first_code_point(text);
        // A byte that begins no code point is passed over alone and shown as a question mark, so
        // the loop always advances.
        const std::size_t length = decoded ? decoded->second : 1;
        if (decoded && !is_high_surrogate(decoded->first) && !is_low_surrogate(decoded->first)) {
            shown += text.substr(0, length);
        } else {
            shown += '?';
        }
        text.remove_prefix(length);
    }
    return shown;
}

std::optional<std::wstring> system_path(std::string_view path)
{
    std::optional<std::wstring> wide = widened(path);
    if (!wide || wide->empty()) {
        return std::nullopt;
    }
    if (wide->starts_with(LONG_PATH_PREFIX) || wide->starts_with(DEVICE_PREFIX)) {
        return wide;
    }
    std::optional<std::wstring> full = full_path_of(*wide);
    if (!full) {
        return std::nullopt;
    }
    return full->starts_with(DEVICE_PREFIX) ? *wide : long_path_form(std::move(*full));
}

std::wstring long_path_form(std::wstring full)
{
    // The limit works out at 260 - 12 - 1 = 247 characters, so a path of 248 is the first to get a
    // prefix.
    if (full.size() <= LONGEST_CLASSIC_PATH || full.starts_with(LONG_PATH_PREFIX) ||
        full.starts_with(DEVICE_PREFIX)) {
        return full;
    }
    // A network path, \\server\share\..., goes behind \\?\UNC.
    if (full.starts_with(L"\\\\")) {
        // Dropping one of the two leading backslashes leaves the one that must follow UNC:
        // \\server\share becomes \\?\UNC\server\share.
        return std::wstring(LONG_PATH_PREFIX) + L"UNC" + full.substr(1);
    }
    return std::wstring(LONG_PATH_PREFIX) + full;
}

bool is_device_path(std::wstring_view path)
{
    if (!path.starts_with(DEVICE_PREFIX) && !path.starts_with(LONG_PATH_PREFIX)) {
        return false;
    }
    // What follows the prefix is a name in the system's table of devices; a drive, a network
    // share and a volume are names there too, whose paths go on to files and folders.
    const std::wstring_view name = path.substr(DEVICE_PREFIX.size());
    const auto starts_with_ignoring_case = [&](std::wstring_view start) {
        return name.size() >= start.size() &&
               CompareStringOrdinal(name.data(), static_cast<int>(start.size()), start.data(),
                                    static_cast<int>(start.size()), TRUE) == CSTR_EQUAL;
    };
    // The separator after the colon is required: \\.\C:\menu.dcl is a path on a drive, but \\.\C:
    // names the drive's device itself.
    const bool drive =
        name.size() >= 3 &&
        ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z')) &&
        name[1] == L':' && (name[2] == L'\\' || name[2] == L'/');
    return !drive && !starts_with_ignoring_case(L"UNC\\") && !starts_with_ignoring_case(L"Volume{");
}

std::FILE* open_file(const char* path, const char* mode)
{
    // No system call has failed at this point, so errno is set by hand to give callers a reason,
    // as a failed fopen would.
    if (names_reserved_device(path)) {
        errno = ENOENT;
        return nullptr;
    }
    const std::optional<std::wstring> wide_path = system_path(path);
    const std::optional<std::wstring> wide_mode = widened(mode);
    return wide_path && wide_mode ? _wfopen(wide_path->c_str(), wide_mode->c_str()) : nullptr;
}

std::optional<bool> write_to_console(int descriptor, std::string_view bytes)
{
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so redirected output ends here and write_at_once
    // writes the bytes itself.
    if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) {
        return std::nullopt;
    }
    std::string lines;
    for (const char c : displayable(bytes)) {
        if (c == '\n') {
            lines += '\r';
        }
        lines += c;
    }
    const std::optional<std::wstring> text = widened(lines);
    if (!text) {
        return std::nullopt;
    }
    std::wstring_view rest = *text;
    // A call may take fewer characters than it was offered, so the rest moves on by the count
    // actually written. A count of zero is treated as a failure, since the loop would otherwise
    // never end.
    while (!rest.empty()) {
        DWORD written = 0;
        if (WriteConsoleW(console, rest.data(),
                          static_cast<DWORD>(std::min(rest.size(), MOST_AT_ONCE)), &written,
                          nullptr) == 0 ||
            written == 0) {
            return false;
        }
        rest.remove_prefix(written);
    }
    return true;
}

} // namespace dclembed::common
