// Windows: the primitives of host.hpp as system calls. Every path goes to the wide-character
// calls in a form that takes any length (common/wide.hpp), and a name kept for a device such as
// AUX or COM1 is never opened.

// rand_s, the C library's door to the system's random source, before any header declares it.
#define _CRT_RAND_S
#include "common/names.hpp"
#include "common/wide.hpp"
#include "driver/host.hpp"

#include <aclapi.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>

namespace dclembed::driver::host {
namespace {

// The attributes that a replaced output passes on to the file that takes its place.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most bytes given to one call of ReadFile or WriteFile.
constexpr std::size_t MOST_AT_ONCE = 1U << 30U;

// The standard descriptors that were closed at the start, one bit each.
unsigned closed_at_start = 0;

// What a console control event (an interrupt, a closed console, the end of the session) must
// not cut short: a new file's life, and the in-place write from its first byte to the cut. The
// handler takes the lock and keeps it, so it waits for them; the process then ends as the event
// would have it.
SRWLOCK commit_lock = SRWLOCK_INIT;

BOOL WINAPI wait_for_the_commit(DWORD /*event*/)
{
    AcquireSRWLockExclusive(&commit_lock);
    // The next handler, the system's own, ends the process.
    return FALSE;
}

HANDLE as_handle(Handle::Native file)
{
    return reinterpret_cast<HANDLE>(file);
}

Handle handle_of(HANDLE file)
{
    return Handle(reinterpret_cast<Handle::Native>(file));
}

Status status_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Status::exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return Status::refused;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Status::no_room;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return Status::busy;
    default:
        return Status::failed;
    }
}

Status status_after(bool succeeded)
{
    return succeeded ? Status::done : status_of(GetLastError());
}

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
    return handle_of(CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The folder part of the full path `path`, with its final backslash.
template <typename Text>
Text folder_of(const Text& path)
{
    return path.substr(0, path.rfind('\\') + 1);
}

std::optional<BY_HANDLE_FILE_INFORMATION> information_of(Handle::Native file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (file == Handle::NONE || GetFileType(as_handle(file)) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(as_handle(file), &information) == 0) {
        return std::nullopt;
    }
    return information;
}

Identity identity_of(const BY_HANDLE_FILE_INFORMATION& information)
{
    return {information.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U) |
                information.nFileIndexLow};
}

// The path of the file open on `file`, after every symbolic link and junction on the way,
// behind the \\?\ prefix.
std::optional<std::wstring> final_path_of(Handle::Native file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            as_handle(file), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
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

// True when the access rights of the file `path` and its attributes let this process write
// it. Another program's handle that shares no writing keeps it out only for the moment.
bool may_write_file(const std::wstring& path, DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_READONLY) == 0 &&
           (open_existing(path, FILE_WRITE_DATA).is_open() ||
            GetLastError() == ERROR_SHARING_VIOLATION);
}

bool move_to(HANDLE file, std::uint64_t offset)
{
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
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
    std::memcpy(rename->FileName, target.data(), name_bytes);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// The name `name` in `folder` as the wide-character calls take it.
std::optional<std::wstring> path_in(const Folder& folder, const std::string& name)
{
    std::optional<std::wstring> path = common::widened(folder.path + name);
    return path ? std::optional(common::long_path_form(std::move(*path))) : std::nullopt;
}

// Gives the new file `file` the access rights of the file `old` where they are its own, not
// only what its folder gives every new file (entries of its own, or inheritance turned off), so
// that a replace lets in nobody whom the old file kept out. Status::refused when they cannot be
// read or given.
Status give_access_rights_of(const std::wstring& old, HANDLE file)
{
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(old.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return Status::refused;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const bool closed_to_inheritance = (control & SE_DACL_PROTECTED) != 0;
    bool own = closed_to_inheritance || list == nullptr;
    for (DWORD i = 0; !own && i < list->AceCount; ++i) {
        void* entry = nullptr;
        own = GetAce(list, i, &entry) == 0 ||
              (static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0;
    }
    DWORD result = ERROR_SUCCESS;
    if (own) {
        result =
            SetSecurityInfo(file, SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION |
                                (closed_to_inheritance ? PROTECTED_DACL_SECURITY_INFORMATION
                                                       : UNPROTECTED_DACL_SECURITY_INFORMATION),
                            nullptr, nullptr, list, nullptr);
    }
    LocalFree(descriptor);
    return result == ERROR_SUCCESS ? Status::done : Status::refused;
}

} // namespace

bool Handle::close()
{
    return native_ == NONE || CloseHandle(as_handle(std::exchange(native_, NONE))) != 0;
}

void prepare_process()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (_get_osfhandle(descriptor) < 0) {
            const int opened = _open("NUL", _O_RDWR | _O_BINARY);
            if (opened >= 0 && opened != descriptor) {
                _dup2(opened, descriptor);
                _close(opened);
            }
            closed_at_start |= 1U << static_cast<unsigned>(descriptor);
        }
    }
    SetConsoleCtrlHandler(wait_for_the_commit, TRUE);
}

bool was_closed_at_start(int descriptor)
{
    return descriptor >= 0 && descriptor <= 2 &&
           (closed_at_start & (1U << static_cast<unsigned>(descriptor))) != 0;
}

bool fill_random(std::span<std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        unsigned number = 0;
        if (rand_s(&number) != 0) {
            return false;
        }
        const std::size_t taken = std::min(bytes.size(), sizeof number);
        std::memcpy(bytes.data(), &number, taken);
        bytes = bytes.subspan(taken);
    }
    return true;
}

std::optional<unsigned> random_number()
{
    unsigned number = 0;
    if (rand_s(&number) != 0) {
        return std::nullopt;
    }
    return number;
}

void hold_ending_signals()
{
    AcquireSRWLockExclusive(&commit_lock);
}

void release_ending_signals()
{
    ReleaseSRWLockExclusive(&commit_lock);
}

std::optional<Examined> examine(const std::string& path)
{
    const std::optional<std::wstring> system = usable_path(path);
    if (!system) {
        return std::nullopt;
    }
    Examined target;
    target.path = path;
    if (common::is_device_path(*system)) {
        // \\.\NUL, \\.\COM1 and the like: opened once to see that they take the source.
        target.kind = Kind::device;
        target.writable = open_existing(*system, GENERIC_WRITE).is_open();
        return target;
    }
    const Handle existing = open_existing(*system, 0);
    if (!existing.is_open()) {
        // Nothing there yet: a new file goes into the folder, when there is a name to give it.
        // A symbolic link whose target is missing is there, but leads nowhere that can be told.
        if (GetLastError() != ERROR_FILE_NOT_FOUND || system->ends_with(L'\\') ||
            GetFileAttributesW(system->c_str()) != INVALID_FILE_ATTRIBUTES) {
            return std::nullopt;
        }
        target.path = common::narrowed(*system);
        target.folder_takes_new_files = can_add_file_to(folder_of(*system));
        return target;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = information_of(existing.get());
    if (!information) {
        // NUL, CON, a pipe: what the name leads to is no file on a disk.
        target.kind = Kind::device;
        target.writable = open_existing(*system, GENERIC_WRITE).is_open();
        return target;
    }
    target.identity = identity_of(*information);
    if ((information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        target.kind = Kind::folder;
        return target;
    }
    const std::optional<std::wstring> final_path = final_path_of(existing.get());
    if (!final_path) {
        return std::nullopt;
    }
    // The source goes to the end of the chain of links, beside which the new file is made.
    target.kind = Kind::regular;
    target.path = common::narrowed(*final_path);
    target.size =
        (static_cast<std::uint64_t>(information->nFileSizeHigh) << 32U) | information->nFileSizeLow;
    target.writable = may_write_file(*final_path, information->dwFileAttributes);
    target.folder_takes_new_files = can_add_file_to(folder_of(*final_path));
    return target;
}

std::optional<Examined> examine_for_reading(const std::string& /*path*/)
{
    return std::nullopt;
}

bool look_again(const std::string& /*path*/, const Examined& /*first*/, Handle& /*file*/)
{
    // The examination itself opens the file and its folder: there is nothing cheaper to do.
    return false;
}

bool same_file(const std::string& a, const std::string& b)
{
    const auto identity = [](const std::string& path) -> std::optional<Identity> {
        const std::optional<std::wstring> system = usable_path(path);
        if (!system) {
            return std::nullopt;
        }
        const std::optional<BY_HANDLE_FILE_INFORMATION> information =
            information_of(open_existing(*system, 0).get());
        return information ? std::optional(identity_of(*information)) : std::nullopt;
    };
    const std::optional<Identity> first = identity(a);
    return first && first == identity(b);
}

std::optional<Stat> stat(Handle::Native file)
{
    switch (GetFileType(as_handle(file))) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
        return Stat{Kind::device, {}, 0};
    default:
        return std::nullopt;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = information_of(file);
    if (!information) {
        return std::nullopt;
    }
    const bool folder = (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return Stat{folder ? Kind::folder : Kind::regular, identity_of(*information),
                (static_cast<std::uint64_t>(information->nFileSizeHigh) << 32U) |
                    information->nFileSizeLow};
}

Status open_folder_of(const Examined& target, Folder& folder)
{
    // Names in it are made, renamed and removed through their paths.
    folder.path = folder_of(target.path);
    return Status::done;
}

Status create_new_file(const Folder& folder, const std::string& name, Access /*access*/,
                       Handle& file)
{
    // Made with the access rights that the folder gives new files, whoever is to use it: a
    // file that replaces another has the old one's set before the rename.
    const std::optional<std::wstring> path = path_in(folder, name);
    if (!path) {
        return Status::failed;
    }
    // The rights to delete it and to give it access rights come with the file, to whoever made
    // it, so that it can go even where the folder's access rights refuse removals. The archive
    // attribute marks the file as changed, as any write to a file does.
    const HANDLE made = CreateFileW(path->c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        return status_of(GetLastError());
    }
    // Marked to go when its handle closes, until the rename: it goes however the run ends, on
    // TerminateProcess too.
    if (!set_removed_on_close(made, true)) {
        const DWORD error = GetLastError();
        CloseHandle(made);
        DeleteFileW(path->c_str());
        return status_of(error);
    }
    file = handle_of(made);
    return Status::done;
}

bool copies_all_metadata()
{
    return true;
}

Status give_flags_of(const Examined& /*old*/, Handle::Native /*old_file*/, Handle::Native /*file*/)
{
    // The attributes that Windows keeps come with the rest, in give_metadata_of.
    return Status::done;
}

Status give_metadata_of(const Examined& old, Handle::Native /*old_file*/, Handle::Native file)
{
    const std::optional<std::wstring> path = usable_path(old.path);
    const DWORD attributes =
        path ? GetFileAttributesW(path->c_str()) : static_cast<DWORD>(INVALID_FILE_ATTRIBUTES);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Status::failed;
    }
    if (const Status given = give_access_rights_of(*path, as_handle(file));
        given != Status::done || (attributes & KEPT_ATTRIBUTES) == 0) {
        return given;
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | (attributes & KEPT_ATTRIBUTES);
    return status_after(
        SetFileInformationByHandle(as_handle(file), FileBasicInfo, &basic, sizeof basic) != 0);
}

Status rename_new_file(const Folder& folder, Handle& file, const std::string& /*name*/,
                       const std::string& target_name)
{
    const std::optional<std::wstring> target = path_in(folder, target_name);
    if (!target) {
        return Status::failed;
    }
    // Renamed through its handle, which stays open until the file is in place: closing it
    // first would remove it.
    const HANDLE handle = as_handle(file.get());
    if (!set_removed_on_close(handle, false)) {
        return status_of(GetLastError());
    }
    if (!rename_over(handle, *target)) {
        const DWORD error = GetLastError();
        set_removed_on_close(handle, true);
        return status_of(error);
    }
    return file.close() ? Status::done : Status::failed;
}

Status remove_new_file(const Folder& /*folder*/, Handle& file, const std::string& /*name*/)
{
    // Marked to go when it closes since it was made, and again when a rename failed.
    const DWORD error = GetLastError();
    const bool removed = file.close();
    SetLastError(error);
    return removed ? Status::done : Status::failed;
}

Status open_for_update(const Examined& target, Handle& file)
{
    const std::optional<std::wstring> path = usable_path(target.path);
    if (!path) {
        return Status::refused;
    }
    const HANDLE opened =
        CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return status_of(GetLastError());
    }
    file = handle_of(opened);
    return Status::done;
}

Status open_for_reading(const Examined& target, Handle& file)
{
    const std::optional<std::wstring> path = usable_path(target.path);
    if (!path) {
        return Status::refused;
    }
    const HANDLE opened = CreateFileW(path->c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return status_of(GetLastError());
    }
    file = handle_of(opened);
    return Status::done;
}

common::File open_stream(const char* path, const std::optional<Examined>& /*target*/)
{
    // The system resolves the name through handles, links and all.
    return common::File(path, "rb");
}

Status open_device(const Examined& target, Handle& file)
{
    const std::optional<std::wstring> path = usable_path(target.path);
    if (!path) {
        return Status::refused;
    }
    const HANDLE opened =
        CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return status_of(GetLastError());
    }
    file = handle_of(opened);
    return Status::done;
}

Handle::Native native_of_descriptor(int descriptor)
{
    return static_cast<Handle::Native>(_get_osfhandle(descriptor));
}

bool is_open_for_writing(int descriptor)
{
    return _get_osfhandle(descriptor) != -1;
}

Status lock(Handle::Native file, std::chrono::milliseconds most)
{
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(most.count());
    DWORD pause = 1;
    for (;;) {
        // Every byte the file could hold; another program's lock on any of them is waited for.
        OVERLAPPED whole{};
        if (LockFileEx(as_handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       MAXDWORD, MAXDWORD, &whole) != 0) {
            return Status::done;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            return status_of(GetLastError());
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return Status::busy;
        }
        // Short pauses at first, as another run holds the lock for milliseconds.
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
        pause = std::min<DWORD>(pause * 2, 50);
    }
}

Status allocate(Handle::Native file, std::uint64_t offset, std::uint64_t size)
{
    if (size == 0) {
        return Status::done;
    }
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(as_handle(file), FileStandardInfo, &standard,
                                     sizeof standard) == 0) {
        return Status::unsupported;
    }
    const std::uint64_t end = offset + size;
    if (static_cast<std::uint64_t>(standard.AllocationSize.QuadPart) >= end) {
        return Status::done;
    }
    // More clusters than the file has, never fewer: its size and bytes stay as they are.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(end);
    if (SetFileInformationByHandle(as_handle(file), FileAllocationInfo, &allocation,
                                   sizeof allocation) != 0) {
        return Status::done;
    }
    const Status status = status_of(GetLastError());
    return status == Status::no_room ? Status::no_room : Status::unsupported;
}

Status read_at(Handle::Native file, std::uint64_t offset, std::span<char> bytes)
{
    if (!move_to(as_handle(file), offset)) {
        return status_of(GetLastError());
    }
    while (!bytes.empty()) {
        DWORD read = 0;
        if (ReadFile(as_handle(file), bytes.data(),
                     static_cast<DWORD>(std::min(bytes.size(), MOST_AT_ONCE)), &read,
                     nullptr) == 0) {
            return status_of(GetLastError());
        }
        if (read == 0) {
            return Status::failed;
        }
        bytes = bytes.subspan(read);
    }
    return Status::done;
}

Status write_at(Handle::Native file, std::uint64_t offset, std::string_view bytes)
{
    if (!move_to(as_handle(file), offset)) {
        return status_of(GetLastError());
    }
    return write_all(file, bytes);
}

Status write_all(Handle::Native file, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        if (WriteFile(as_handle(file), bytes.data(),
                      static_cast<DWORD>(std::min(bytes.size(), MOST_AT_ONCE)), &written,
                      nullptr) == 0) {
            return status_of(GetLastError());
        }
        if (written == 0) {
            return Status::failed;
        }
        bytes.remove_prefix(written);
    }
    return Status::done;
}

std::optional<std::uint64_t> write_offset(Handle::Native file)
{
    LARGE_INTEGER position{};
    if (SetFilePointerEx(as_handle(file), LARGE_INTEGER{}, &position, FILE_CURRENT) == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(position.QuadPart);
}

Status truncate(Handle::Native file, std::uint64_t length)
{
    // A file that another program maps cannot be cut shorter: ERROR_USER_MAPPED_FILE, busy.
    return status_after(move_to(as_handle(file), length) && SetEndOfFile(as_handle(file)) != 0);
}

Status sync(Handle::Native file)
{
    return status_after(FlushFileBuffers(as_handle(file)) != 0);
}

} // namespace dclembed::driver::host
