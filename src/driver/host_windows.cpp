// Windows: every path goes to the wide-character calls in a form that takes any length
// (common/wide.hpp), and a name kept for a device such as AUX or COM1 is never opened.

// rand_s, the C library's door to the system's random source, before any header declares it.
#define _CRT_RAND_S
#include "common/names.hpp"
#include "common/wide.hpp"
#include "driver/host.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string_view>
#include <utility>
#include <vector>
#include <windows.h>

namespace dclembed::driver::host {
namespace {

// Attempts at a free name for a new file before giving up.
constexpr int MOST_ATTEMPTS = 100;
// The new file's name: this prefix and eight hexadecimal digits.
constexpr std::wstring_view NEW_FILE_PREFIX = L".dclembed-";
// The attributes that a replaced output passes on to the file that takes its place.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long the in-place way waits for another program's lock on the output, and how long it
// sleeps between attempts: runs at once hold it for milliseconds.
constexpr DWORD LOCK_DEADLINE_MS = 10000;
constexpr DWORD LOCK_RETRY_MS = 10;
// The largest old file the in-place way keeps in memory to put back on a failure.
constexpr LONGLONG MOST_KEPT_BYTES = 4 << 20;

// A handle that closes itself.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Takes over `handle`, closing the one held.
    void reset(HANDLE handle)
    {
        close();
        handle_ = handle;
    }
    // Closes the handle; false when the close reports an error.
    bool close()
    {
        return handle_ == INVALID_HANDLE_VALUE ||
               CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
    }

private:
    HANDLE handle_;
};

// The path `path` as the wide-character calls take it; nothing for a name kept for a device
// such as AUX, which is never opened.
std::optional<std::wstring> usable_path(const std::string& path)
{
    return common::names_reserved_device(path) ? std::nullopt : common::system_path(path);
}

// Opens what `path` (as usable_path gives it) names, file, folder or device, without changing
// it. With no access asked for, only its information can be read, whoever holds it open.
Handle open_existing(const std::wstring& path, DWORD access)
{
    return Handle(CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The folder part of the full path `path`, with its final backslash.
std::wstring folder_of(const std::wstring& path)
{
    return path.substr(0, path.rfind(L'\\') + 1);
}

std::optional<BY_HANDLE_FILE_INFORMATION> information_of(const Handle& file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.is_open() || GetFileType(file.get()) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(file.get(), &information) == 0) {
        return std::nullopt;
    }
    return information;
}

// The path of the file open on `file`, after every symbolic link and junction on the way,
// behind the \\?\ prefix.
std::optional<std::wstring> final_path_of(const Handle& file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            file.get(), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return std::nullopt;
        }
        // Too small a buffer gives the size it needs, terminator included.
        const bool complete = length < path.size();
        path.resize(length);
        if (complete) {
            return path;
        }
    }
}

// True when the access rights of the folder `folder` let this process make a file in it.
bool can_add_file_to(const std::wstring& folder)
{
    return open_existing(folder, FILE_ADD_FILE).is_open();
}

// True when this process may open the file `path` for writing now.
bool can_write(const std::wstring& path)
{
    return open_existing(path, FILE_WRITE_DATA).is_open();
}

bool failed_for_room()
{
    const DWORD error = GetLastError();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool write_all(HANDLE file, std::string_view bytes)
{
    constexpr std::size_t most = 1U << 30U;
    while (!bytes.empty()) {
        DWORD written = 0;
        if (WriteFile(file, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), most)),
                      &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Eight hexadecimal digits from the system's random source; nothing when it has none.
std::optional<std::wstring> random_suffix()
{
    const std::optional<unsigned> number = random_number();
    if (!number) {
        return std::nullopt;
    }
    unsigned value = *number;
    std::wstring digits(8, L'0');
    for (wchar_t& digit : digits) {
        digit = L"0123456789abcdef"[value & 15U];
        value >>= 4U;
    }
    return digits;
}

// Whether the file open on `file` (with DELETE access) goes when its last handle closes.
bool set_removed_on_close(HANDLE file, bool removed)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = removed ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Renames the file open on `file` (with DELETE access) to `target`, replacing what is there.
bool rename_over(HANDLE file, const std::wstring& target)
{
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(target.begin(), target.end(), rename->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// What a console control event (an interrupt, a closed console, the end of the session) must
// not cut short: the new file's last steps, and the in-place write from its first byte to the
// cut. The handler takes the lock and keeps it, so it waits for them; the process then ends
// as the event would have it, and a new file that it leaves open goes as its handle closes.
SRWLOCK commit_lock = SRWLOCK_INIT;

BOOL WINAPI wait_for_the_commit(DWORD /*event*/)
{
    AcquireSRWLockExclusive(&commit_lock);
    // The next handler, the system's own, ends the process.
    return FALSE;
}

// Holds console control events off for as long as it lives.
class EventsHeldOff {
public:
    EventsHeldOff() { AcquireSRWLockExclusive(&commit_lock); }
    EventsHeldOff(const EventsHeldOff&) = delete;
    EventsHeldOff& operator=(const EventsHeldOff&) = delete;
    ~EventsHeldOff() { ReleaseSRWLockExclusive(&commit_lock); }
};

// A new file in a folder, open for writing and marked to be removed when its handle closes,
// until it is moved into place: it goes however the run ends, on a failure, an event or
// TerminateProcess, and even where the folder's access rights refuse removals, since its
// handle was given the right to delete it when the file was made.
class NewFile {
public:
    // Makes the file in `folder` (with its final backslash) with `attributes`; check is_open().
    NewFile(const std::wstring& folder, DWORD attributes)
    {
        for (unsigned attempt = 0; attempt < MOST_ATTEMPTS; ++attempt) {
            const std::optional<std::wstring> suffix = random_suffix();
            if (!suffix) {
                return;
            }
            const std::wstring path =
                common::long_path_form(folder + std::wstring(NEW_FILE_PREFIX) + *suffix);
            const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                            CREATE_NEW, attributes, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                file_.reset(file);
                // A file system without dispositions removes it by name when the object goes.
                if (!set_removed_on_close(file, true)) {
                    path_ = path;
                }
                return;
            }
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
                return;
            }
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        const DWORD error = GetLastError();
        file_.close();
        if (!path_.empty()) {
            DeleteFileW(path_.c_str());
        }
        SetLastError(error);
    }

    [[nodiscard]] bool is_open() const { return file_.is_open(); }
    [[nodiscard]] HANDLE get() const { return file_.get(); }

    // Moves the file over `target` and closes it. False when that fails (GetLastError tells
    // why); the file is then removed.
    bool move_over(const std::wstring& target)
    {
        const EventsHeldOff held_off;
        if (!set_removed_on_close(file_.get(), false)) {
            return false;
        }
        if (!rename_over(file_.get(), target)) {
            const DWORD error = GetLastError();
            set_removed_on_close(file_.get(), true);
            SetLastError(error);
            return false;
        }
        path_.clear();
        return file_.close();
    }

private:
    Handle file_;
    std::wstring path_; // when the file system cannot remove it on close: its name, to remove
};

Replaced replaced_after(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return Replaced::refused;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Replaced::no_room;
    default:
        return Replaced::failed;
    }
}

enum class Reservation {
    made,        // the clusters are there: a write into them cannot run out of room
    no_room,     // the disk or the quota has no room for the bytes
    unsupported, // the file system cannot tell before the write
};

// Reserves the clusters for `size` bytes in the file open on `file`, leaving its size and
// bytes as they are.
Reservation reserve_room(HANDLE file, std::size_t size)
{
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) == 0) {
        return Reservation::unsupported;
    }
    if (static_cast<unsigned long long>(standard.AllocationSize.QuadPart) >= size) {
        return Reservation::made;
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) != 0) {
        return Reservation::made;
    }
    return failed_for_room() ? Reservation::no_room : Reservation::unsupported;
}

bool move_to(HANDLE file, std::size_t offset)
{
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

// Writes `bytes` from the start of the file open on `file`.
bool write_at(HANDLE file, std::string_view bytes)
{
    return move_to(file, 0) && write_all(file, bytes);
}

// Sets the length of the file open on `file` to `size`.
bool cut_at(HANDLE file, std::size_t size)
{
    return move_to(file, size) && SetEndOfFile(file) != 0;
}

// All the bytes of the file open on `file`; nothing when it cannot be read, or is larger than
// MOST_KEPT_BYTES.
std::optional<std::string> read_whole(HANDLE file)
{
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0 || size.QuadPart > MOST_KEPT_BYTES || !move_to(file, 0)) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (ReadFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read,
                     nullptr) == 0 ||
            read == 0) {
            return std::nullopt;
        }
        done += read;
    }
    return bytes;
}

// Locks every byte that the file open on `file` could hold, so that runs at once take turns
// and no other program writes it meanwhile; closing the handle unlocks it. Another program's
// lock on any part of it is waited for, LOCK_DEADLINE_MS at most.
bool lock_within_deadline(HANDLE file)
{
    const ULONGLONG deadline = GetTickCount64() + LOCK_DEADLINE_MS;
    for (;;) {
        OVERLAPPED whole{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole) != 0) {
            return true;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(LOCK_RETRY_MS);
    }
}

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
    SetConsoleCtrlHandler(wait_for_the_commit, TRUE);
}

std::optional<unsigned> random_number()
{
    unsigned number = 0;
    if (rand_s(&number) != 0) {
        return std::nullopt;
    }
    return number;
}

PathKind kind_of(const std::string& path)
{
    if (common::names_reserved_device(path)) {
        return PathKind::other;
    }
    const std::optional<std::wstring> system = common::system_path(path);
    if (!system) {
        return PathKind::missing;
    }
    const Handle file = open_existing(*system, 0);
    if (!file.is_open()) {
        return GetFileAttributesW(system->c_str()) == INVALID_FILE_ATTRIBUTES ? PathKind::missing
                                                                              : PathKind::other;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = information_of(file);
    if (!information) {
        return PathKind::other;
    }
    return (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory
                                                                           : PathKind::regular;
}

bool same_file(const std::string& a, const std::string& b)
{
    const auto identity_of = [](const std::string& path) {
        const std::optional<std::wstring> system = usable_path(path);
        return system ? information_of(open_existing(*system, 0)) : std::nullopt;
    };
    const std::optional<BY_HANDLE_FILE_INFORMATION> first = identity_of(a);
    const std::optional<BY_HANDLE_FILE_INFORMATION> second = identity_of(b);
    return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
           first->nFileIndexHigh == second->nFileIndexHigh &&
           first->nFileIndexLow == second->nFileIndexLow;
}

std::optional<OutputTarget> examine_output(const std::string& path)
{
    const std::optional<std::wstring> system = usable_path(path);
    if (!system) {
        return std::nullopt;
    }
    OutputTarget target;
    target.path = path;
    if (common::is_device_path(*system)) {
        // NUL, CON and the like: opened once to see that they take the source, never replaced.
        if (!open_existing(*system, GENERIC_WRITE).is_open()) {
            return std::nullopt;
        }
        target.way = OutputTarget::Way::device;
        return target;
    }
    const Handle existing = open_existing(*system, 0);
    if (!existing.is_open()) {
        // Nothing there yet: a new file goes into the folder, when there is a name to give it.
        // A symbolic link whose target is missing is there, but leads nowhere that can be told.
        if (GetLastError() != ERROR_FILE_NOT_FOUND || system->ends_with(L'\\') ||
            GetFileAttributesW(system->c_str()) != INVALID_FILE_ATTRIBUTES ||
            !can_add_file_to(folder_of(*system))) {
            return std::nullopt;
        }
        return target;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = information_of(existing);
    if (!information) {
        target.way = OutputTarget::Way::device;
        return target;
    }
    const std::optional<std::wstring> final_path = final_path_of(existing);
    const DWORD attributes = information->dwFileAttributes;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 || !final_path) {
        return std::nullopt;
    }
    // The source goes to the end of the chain of links, beside which the new file is made.
    target.path = common::narrowed(*final_path);
    target.exists = true;
    if (can_add_file_to(folder_of(*final_path))) {
        return target;
    }
    if (!can_write(*final_path)) {
        return std::nullopt;
    }
    target.way = OutputTarget::Way::in_place;
    return target;
}

Replaced replace_file(const OutputTarget& target, std::string_view bytes)
{
    const std::optional<std::wstring> path = usable_path(target.path);
    if (!path) {
        return Replaced::failed;
    }
    // The archive attribute marks the file as changed, as any write to a file does.
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (target.exists) {
        const DWORD old = GetFileAttributesW(path->c_str());
        if (old == INVALID_FILE_ATTRIBUTES) {
            return Replaced::failed;
        }
        attributes |= old & KEPT_ATTRIBUTES;
    }
    NewFile file(folder_of(*path), attributes);
    if (!file.is_open()) {
        return replaced_after(GetLastError());
    }
    if (!write_all(file.get(), bytes)) {
        return failed_for_room() ? Replaced::no_room : Replaced::failed;
    }
    // The new file takes its access rights from its folder, as Windows gives any new file.
    if (!file.move_over(*path)) {
        // Another program's handle or map on the output, or the folder's rights, refuse it.
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                       error == ERROR_USER_MAPPED_FILE
                   ? Replaced::refused
                   : Replaced::failed;
    }
    return Replaced::done;
}

bool overwrite_in_place(const std::string& path, std::string_view bytes, bool reservation_required)
{
    const std::optional<std::wstring> system = usable_path(path);
    if (!system) {
        return false;
    }
    Handle file(CreateFileW(system->c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open() || GetFileType(file.get()) != FILE_TYPE_DISK ||
        !lock_within_deadline(file.get())) {
        return false;
    }
    // The old bytes, kept to be put back if the file cannot take the new ones.
    const std::optional<std::string> old = read_whole(file.get());
    if (!old) {
        return false;
    }
    const Reservation reservation = reserve_room(file.get(), bytes.size());
    if (reservation == Reservation::no_room ||
        (reservation == Reservation::unsupported && reservation_required)) {
        return false;
    }
    const EventsHeldOff held_off;
    if (write_at(file.get(), bytes) && cut_at(file.get(), bytes.size())) {
        return file.close();
    }
    // A write that failed midway, or a cut that another program's map refuses: the old bytes
    // go back, and the old length, so that the file is as it was.
    write_at(file.get(), *old);
    cut_at(file.get(), old->size());
    return false;
}

bool write_to_descriptor(int descriptor, std::string_view bytes)
{
    return write_all(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), bytes);
}

std::optional<bool> write_to_device(const std::string& path, std::string_view bytes)
{
    const std::optional<std::wstring> system = usable_path(path);
    if (!system) {
        return std::nullopt;
    }
    Handle device(CreateFileW(system->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device.is_open()) {
        return std::nullopt;
    }
    return write_all(device.get(), bytes) && device.close();
}

} // namespace dclembed::driver::host
