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
constexpr std::wstring_view DEVICE_PREFIX = L"\\\\.\\";
// The longest full path that every call takes without the prefix: that of a folder, whose
// limit leaves 12 of MAX_PATH's 260 characters for a name in it.
constexpr std::size_t LONGEST_CLASSIC_PATH = MAX_PATH - 12 - 1;
// The most characters that one call of WriteConsoleW is given: older consoles refuse a call
// of more than 64 KiB.
constexpr std::size_t MOST_AT_ONCE = 8192;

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
        full.resize(length);
        if (complete) {
            return full;
        }
    }
}

} // namespace

std::optional<std::wstring> widened(std::string_view text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    const int wide_size =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide_size == 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_size);
    return wide;
}

std::optional<std::string> narrowed(std::wstring_view text)
{
    if (text.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(text.size());
    const int narrow_size =
        WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (narrow_size == 0) {
        return std::nullopt;
    }
    std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), size, narrow.data(), narrow_size, nullptr, nullptr);
    // A code page that lacks a character puts another in its place: only a round trip tells.
    if (widened(narrow) != text) {
        return std::nullopt;
    }
    return narrow;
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
    if (full.size() <= LONGEST_CLASSIC_PATH || full.starts_with(LONG_PATH_PREFIX) ||
        full.starts_with(DEVICE_PREFIX)) {
        return full;
    }
    // A network path, \\server\share\..., goes behind \\?\UNC.
    if (full.starts_with(L"\\\\")) {
        return std::wstring(LONG_PATH_PREFIX) + L"UNC" + full.substr(1);
    }
    return std::wstring(LONG_PATH_PREFIX) + full;
}

bool is_device_path(std::wstring_view path)
{
    return path.starts_with(DEVICE_PREFIX);
}

std::FILE* open_file(const char* path, const char* mode)
{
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
    if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) {
        return std::nullopt;
    }
    std::string lines;
    for (const char c : bytes) {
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
