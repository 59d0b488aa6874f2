// Windows: paths go to the ANSI functions, which the tool's manifest sets to UTF-8.
#include "driver/host.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <utility>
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

bool is_writable(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool write_all(int descriptor, std::string_view bytes)
{
    constexpr std::size_t most = 1U << 30U;
    while (!bytes.empty()) {
        const int written =
            _write(descriptor, bytes.data(), static_cast<unsigned>(std::min(bytes.size(), most)));
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A new file beside `target`, open for writing in binary mode, removed when it goes unless it
// was moved into place.
class NewFile {
public:
    explicit NewFile(const std::string& target)
    {
        const std::string directory(directory_of(target));
        for (unsigned attempt = 0; attempt < MOST_ATTEMPTS; ++attempt) {
            const std::string candidate = directory + ".dclembed-" + unique_suffix(attempt);
            descriptor_ = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                                _S_IREAD | _S_IWRITE);
            if (descriptor_ >= 0) {
                path_ = candidate;
                return;
            }
            if (errno != EEXIST) {
                return;
            }
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        close();
        if (!path_.empty()) {
            DeleteFileA(path_.c_str());
        }
    }

    [[nodiscard]] int descriptor() const { return descriptor_; }
    bool close() { return descriptor_ < 0 || _close(std::exchange(descriptor_, -1)) == 0; }

    // Moves the file over `target`. False when that fails; the file is then removed.
    bool move_over(const std::string& target)
    {
        if (MoveFileExA(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
            return false;
        }
        path_.clear();
        return true;
    }

private:
    int descriptor_ = -1;
    std::string path_;
};

} // namespace

void prepare_process()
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

std::optional<unsigned> random_number()
{
    try {
        std::random_device source;
        return source();
    } catch (const std::exception&) {
        return std::nullopt;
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

std::optional<OutputTarget> examine_output(const std::string& path)
{
    OutputTarget target;
    target.path = path;
    switch (kind_of(path)) {
    case PathKind::directory:
        return std::nullopt;
    case PathKind::other:
        target.way = OutputTarget::Way::device;
        return target;
    case PathKind::regular:
        if (!is_writable(path)) {
            return std::nullopt;
        }
        target.exists = true;
        return target;
    case PathKind::missing:
        break;
    }
    const std::string_view directory = directory_of(path);
    if (path.size() == directory.size() ||
        (!directory.empty() && kind_of(std::string(directory)) != PathKind::directory)) {
        return std::nullopt;
    }
    return target;
}

Replaced replace_file(const OutputTarget& target, std::string_view bytes)
{
    NewFile file(target.path);
    if (file.descriptor() < 0) {
        return errno == EACCES ? Replaced::refused
                               : (errno == ENOSPC ? Replaced::no_room : Replaced::failed);
    }
    if (!write_all(file.descriptor(), bytes) || !file.close()) {
        return errno == ENOSPC ? Replaced::no_room : Replaced::failed;
    }
    // Windows keeps no permission bits: the new file takes its folder's access rights.
    if (!file.move_over(target.path)) {
        return Replaced::failed;
    }
    return Replaced::done;
}

bool overwrite_in_place(const std::string& path, std::string_view bytes,
                        bool /*reservation_required*/)
{
    const int descriptor = _open(path.c_str(), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        return false;
    }
    const bool written = write_all(descriptor, bytes) &&
                         _chsize_s(descriptor, static_cast<long long>(bytes.size())) == 0;
    return _close(descriptor) == 0 && written;
}

bool write_to_descriptor(int descriptor, std::string_view bytes)
{
    return write_all(descriptor, bytes);
}

std::optional<bool> write_to_device(const std::string& path, std::string_view bytes)
{
    const int descriptor = _open(path.c_str(), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        return std::nullopt;
    }
    const bool written = write_all(descriptor, bytes);
    return _close(descriptor) == 0 && written;
}

} // namespace dclembed::driver::host
