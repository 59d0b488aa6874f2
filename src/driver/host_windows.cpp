// Windows: paths go to the ANSI functions, which the tool's manifest sets to UTF-8.
#include "driver/host.hpp"

#include <fcntl.h>
#include <io.h>
#include <string_view>
#include <sys/stat.h>
#include <windows.h>

namespace dclembed::driver::host {
namespace {

// Attempts at a free name for a new file before giving up.
constexpr int MOST_ATTEMPTS = 100;

// The directory part of `path`, with its final separator; empty for a bare file name.
std::string_view directory_of(std::string_view path)
{
    const std::size_t separator = path.find_last_of("\\/:");
    return separator == std::string_view::npos ? std::string_view{} : path.substr(0, separator + 1);
}

// Eight hexadecimal digits that differ from run to run and from attempt to attempt.
std::string unique_suffix(unsigned attempt)
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    auto value = static_cast<unsigned long long>(counter.QuadPart) ^
                 (static_cast<unsigned long long>(GetCurrentProcessId()) << 20U) ^
                 (attempt * 0x9E3779B9ULL);
    std::string digits(8, '0');
    for (char& digit : digits) {
        digit = "0123456789abcdef"[value & 15U];
        value >>= 4U;
    }
    return digits;
}

// The volume and index of the file at `path`; nothing when it cannot be opened.
std::optional<BY_HANDLE_FILE_INFORMATION> identity_of(const std::string& path)
{
    // Backup semantics open directories too; no access right is needed to read the identity.
    HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    return known ? std::optional(information) : std::nullopt;
}

} // namespace

void open_missing_standard_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (_get_osfhandle(descriptor) < 0) {
            const int opened = _open("NUL", _O_RDWR | _O_BINARY);
            if (opened >= 0 && opened != descriptor) {
                _dup2(opened, descriptor);
                _close(opened);
            }
        }
    }
}

PathKind kind_of(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PathKind::directory;
    }
    HANDLE file =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return attributes == INVALID_FILE_ATTRIBUTES ? PathKind::missing : PathKind::regular;
    }
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    return type == FILE_TYPE_DISK ? PathKind::regular : PathKind::other;
}

bool same_file(const std::string& a, const std::string& b)
{
    const std::optional<BY_HANDLE_FILE_INFORMATION> first = identity_of(a);
    const std::optional<BY_HANDLE_FILE_INFORMATION> second = identity_of(b);
    return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
           first->nFileIndexHigh == second->nFileIndexHigh &&
           first->nFileIndexLow == second->nFileIndexLow;
}

std::optional<std::string> final_target(const std::string& path)
{
    return path;
}

bool is_writable(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

common::File create_file_beside(const std::string& target, std::string& path)
{
    const std::string directory(directory_of(target));
    for (unsigned attempt = 0; attempt < MOST_ATTEMPTS; ++attempt) {
        const std::string candidate = directory + ".dclembed-" + unique_suffix(attempt);
        const int descriptor = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                                     _S_IREAD | _S_IWRITE);
        if (descriptor < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return {};
        }
        std::FILE* stream = _fdopen(descriptor, "wb");
        if (stream == nullptr) {
            _close(descriptor);
            DeleteFileA(candidate.c_str());
            return {};
        }
        path = candidate;
        return common::File(stream);
    }
    return {};
}

std::optional<unsigned> permissions_of(const std::string& /*path*/)
{
    return std::nullopt;
}

bool set_permissions(std::FILE* /*stream*/, std::optional<unsigned> /*permissions*/)
{
    // Windows keeps no permission bits: a new file takes its folder's access rights.
    return true;
}

bool replace_file(const std::string& from, const std::string& to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_file(const std::string& path)
{
    DeleteFileA(path.c_str());
}

} // namespace dclembed::driver::host
