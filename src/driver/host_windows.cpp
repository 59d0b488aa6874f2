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
// How long a rename over an output, or its opening for writing, is tried again while another
// program holds it open.
constexpr ULONGLONG HOLDER_WAIT_MILLISECONDS = 1000;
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

// Opens what `path` names itself, with no access asked for: a symbolic link or junction at its
// end is not followed.
Handle open_unfollowed(const std::wstring& path)
{
    return handle_of(CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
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

// True under wine, where the files are the Linux side's: their access rights are derived from
// their permission bits and back, which tells nothing of the group's bits (a list written
// explicitly turns into bits wider than the old file's, whatever it reads back as), and their
// folders may carry inode flags that no call reports.
bool on_linux_files()
{
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// True when the security descriptor `descriptor` names this process's user as the owner.
bool owned_by_this_user(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    HANDLE token = nullptr;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) == 0 || owner == nullptr ||
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return false;
    }
    const Handle closed_with_it = handle_of(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::max_align_t> user(size / sizeof(std::max_align_t) + 1);
    return GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0 &&
           EqualSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, owner) != 0;
}

// True when the folder `folder`, though its rights let this process change it, refuses to
// have anything of its own changed: a Linux folder flagged append-only or immutable, in which a new
// file could be made but never renamed or removed again. No call reports those flags, so the
// folder's last access time is set to what it is, which nobody sees (under wine its digits below
// 100 ns go, and the folder's change time moves, as the new file made there moves it anyway); only
// in a folder of this user's, where nothing else refuses it.
bool refuses_changes(const std::wstring& folder)
{
    if (!on_linux_files()) {
        // Windows has no such flags: its folders refuse removals by their rights alone, and
        // the new file's maker is given the right to remove it whatever they say.
        return false;
    }
    const Handle opened =
        open_existing(folder, READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!opened.is_open() ||
        GetSecurityInfo(as_handle(opened.get()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool owned = owned_by_this_user(descriptor);
    LocalFree(descriptor);
    FILE_BASIC_INFO now{};
    if (!owned || GetFileInformationByHandleEx(as_handle(opened.get()), FileBasicInfo, &now,
                                               sizeof now) == 0) {
        return false;
    }
    // Times left at zero stay as they are.
    FILE_BASIC_INFO same{};
    same.LastAccessTime = now.LastAccessTime;
    const bool set =
        SetFileInformationByHandle(as_handle(opened.get()), FileBasicInfo, &same, sizeof same) != 0;
    return !set && GetLastError() == ERROR_ACCESS_DENIED;
}

// True when the folder `folder` lets this process make a file in it, and rename or remove it
// there again: a new file that could not go would be left behind. The rights are checked
// before the sharing: another program that holds the folder open, sharing no writing (runs at
// once under wine meet one), refuses only the open.
bool can_add_file_to(const std::wstring& folder)
{
    return (open_existing(folder, FILE_ADD_FILE).is_open() ||
            GetLastError() == ERROR_SHARING_VIOLATION) &&
           !refuses_changes(folder);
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

// True when a rename over `target` that failed with `error` was refused only because another
// program has the target open: a sharing violation, or (where the system refuses to replace
// any open file, as wine does, and Windows does for some holders) a refusal over a file that
// may be removed, neither read-only nor a folder. A file gone meanwhile is being replaced by
// another run. A right really missing, or a read-only file, is no holder's doing.
bool held_for_a_moment(const std::wstring& target, DWORD error)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        return true;
    }
    if (error != ERROR_ACCESS_DENIED) {
        return false;
    }
    const Handle removable = handle_of(CreateFileW(
        target.c_str(), DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!removable.is_open()) {
        const DWORD opening = GetLastError();
        return opening == ERROR_SHARING_VIOLATION || opening == ERROR_FILE_NOT_FOUND;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = information_of(removable.get());
    return information && (information->dwFileAttributes &
                           (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// Calls `attempt` until it succeeds, while `held` tells from its error that another program
// has the file open only for a moment (another run that has just put its own file there, a
// virus scanner, an indexer): with short pauses, about a second in all, as build tools wait
// out such a holder when they copy a file. Status::busy when the holder kept it all along; the
// last error is the attempt's.
template <typename Attempt, typename Held>
Status while_held(const Attempt& attempt, const Held& held)
{
    const ULONGLONG deadline = GetTickCount64() + HOLDER_WAIT_MILLISECONDS;
    DWORD pause = 1;
    while (!attempt()) {
        const DWORD error = GetLastError();
        const bool for_a_moment = held(error);
        const ULONGLONG now = GetTickCount64();
        if (!for_a_moment || now >= deadline) {
            SetLastError(error);
            return for_a_moment ? Status::busy : status_of(error);
        }
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
        pause = std::min<DWORD>(pause * 2, 100);
    }
    return Status::done;
}

// The name `name` in `folder` as the wide-character calls take it.
std::optional<std::wstring> path_in(const Folder& folder, const std::string& name)
{
    std::optional<std::wstring> path = common::widened(folder.path + name);
    return path ? std::optional(common::long_path_form(std::move(*path))) : std::nullopt;
}

// The access rights (the discretionary access list) of an open file or folder, as the system
// reads them back.
class AccessRights {
public:
    explicit AccessRights(HANDLE file)
    {
        if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &list_, nullptr, &descriptor_) != ERROR_SUCCESS) {
            descriptor_ = nullptr;
            return;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        read_ = GetSecurityDescriptorControl(descriptor_, &control, &revision) != 0;
        closed_to_inheritance_ = (control & SE_DACL_PROTECTED) != 0;
    }
    AccessRights(const AccessRights&) = delete;
    AccessRights& operator=(const AccessRights&) = delete;
    ~AccessRights() { LocalFree(descriptor_); }

    [[nodiscard]] bool read() const { return read_; }

    // Gives them to `file`, entries and inheritance alike.
    [[nodiscard]] bool give_to(HANDLE file) const
    {
        return SetSecurityInfo(file, SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION |
                                   (closed_to_inheritance_ ? PROTECTED_DACL_SECURITY_INFORMATION
                                                           : UNPROTECTED_DACL_SECURITY_INFORMATION),
                               nullptr, nullptr, list_, nullptr) == ERROR_SUCCESS;
    }

    // The same entries in the same order, each inherited or not alike, and inheritance turned
    // off or on alike: both let in exactly the same.
    friend bool operator==(const AccessRights& a, const AccessRights& b)
    {
        if (!a.read_ || !b.read_ || a.closed_to_inheritance_ != b.closed_to_inheritance_ ||
            (a.list_ == nullptr) != (b.list_ == nullptr)) {
            return false;
        }
        if (a.list_ == nullptr) {
            return true;
        }
        if (a.list_->AceCount != b.list_->AceCount) {
            return false;
        }
        for (DWORD i = 0; i < a.list_->AceCount; ++i) {
            void* first = nullptr;
            void* second = nullptr;
            if (GetAce(a.list_, i, &first) == 0 || GetAce(b.list_, i, &second) == 0) {
                return false;
            }
            const WORD size = static_cast<const ACE_HEADER*>(first)->AceSize;
            if (static_cast<const ACE_HEADER*>(second)->AceSize != size ||
                std::memcmp(first, second, size) != 0) {
                return false;
            }
        }
        return true;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    PACL list_ = nullptr;
    bool read_ = false;
    bool closed_to_inheritance_ = false;
};

// Gives the new file `file` exactly the access rights of the open file `old`, so that a replace
// lets in nobody whom the old file kept out and keeps out nobody it let in. Where the folder gave
// the new file other rights, the old ones are written and read back: Status::refused when they
// cannot be read or given, or do not come back the same, and on the Linux side's files, whose
// permission bits no list carries whole.
Status give_access_rights_of(HANDLE old, HANDLE file)
{
    if (on_linux_files()) {
        return Status::refused;
    }
    const AccessRights wanted(old);
    if (!wanted.read()) {
        return Status::refused;
    }
    if (AccessRights(file) == wanted) {
        return Status::done;
    }
    return wanted.give_to(file) && AccessRights(file) == wanted ? Status::done : Status::refused;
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
    Handle existing = open_existing(*system, 0);
    if (!existing.is_open()) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND || system->ends_with(L'\\')) {
            return std::nullopt;
        }
        // The name itself, its final link not followed, tells nothing there from a link that
        // leads nowhere, and shows a file that another program made there meanwhile: what is
        // decided is what this handle has open, never a second look at the name.
        existing = open_unfollowed(*system);
        if (!existing.is_open()) {
            if (GetLastError() != ERROR_FILE_NOT_FOUND) {
                return std::nullopt;
            }
            // Nothing there yet: a new file goes into the folder.
            target.path = common::narrowed(*system);
            target.folder_takes_new_files = can_add_file_to(folder_of(*system));
            return target;
        }
        // A symbolic link or junction whose target is missing leads nowhere that can be told.
        const std::optional<BY_HANDLE_FILE_INFORMATION> itself = information_of(existing.get());
        if (!itself || (itself->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return std::nullopt;
        }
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
    // Read from the file that was examined, through one handle: a file put there since is not
    // the one whose rights and attributes the new file takes.
    const std::optional<std::wstring> path = usable_path(old.path);
    if (!path) {
        return Status::failed;
    }
    const Handle opened = open_existing(*path, READ_CONTROL | FILE_READ_ATTRIBUTES);
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = information_of(opened.get());
    if (!information || identity_of(*information) != old.identity) {
        return Status::failed;
    }
    const DWORD attributes = information->dwFileAttributes;
    if (const Status given = give_access_rights_of(as_handle(opened.get()), as_handle(file));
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
    const Status renamed =
        while_held([&] { return rename_over(handle, *target); },
                   [&](DWORD error) { return held_for_a_moment(*target, error); });
    if (renamed != Status::done) {
        const DWORD error = GetLastError();
        set_removed_on_close(handle, true);
        SetLastError(error);
        return renamed;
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
    // Another program that reads it and lets nobody write meanwhile is waited out.
    return while_held(
        [&] {
            file = handle_of(CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
            return file.is_open();
        },
        [](DWORD error) { return error == ERROR_SHARING_VIOLATION; });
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
