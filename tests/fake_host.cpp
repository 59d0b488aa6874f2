/*
 * Runs the driver::host functions over a disk held in memory, so that a test can watch their
 * calls, make them fail and change files between them. A host function finds the disk through
 * state(), which asks current() for the one FakeSystem in use, so a test constructs that before
 * any host call. The primitives that primitive_name lists pass through State::enter, which logs
 * the call, runs the faults set for it and may return a status to fail with. Names, descriptors
 * and handles refer to files by identity, so a file lives on after its name is replaced or
 * removed. Misuse by the caller, such as closing a handle that is not open, is noted as a breach
 * and does not stop the test.
 */
#include "fake_host.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include <gtest/gtest.h>

namespace dclembed::fake {
namespace {

using driver::host::Examined;
using driver::host::Handle;
using driver::host::Identity;
using driver::host::Ownership;
using driver::host::Stamp;
using Native = Handle::Native;

// The kernel's bound on the links one path may pass through.
constexpr std::size_t MOST_LINKS = 40;
// Natives below this are the process's own descriptors; handles the fake opens start here.
constexpr Native FIRST_HANDLE = 100;
// The permission bits that a file made by open(0666) gets in the fake's folder: umask 022.
constexpr std::uint32_t DEFAULT_MODE = 0644;
// The volume of every file on the fake disk.
constexpr std::uint64_t VOLUME = 7;

// Set by the constructor of FakeSystem and cleared by its destructor. The host functions are free
// functions without a context argument, so this pointer is how they reach the disk.
FakeSystem* in_use = nullptr;

// The final '/' stays, so that folder part and name joined give the path again: "a/b.c" gives
// "a/", and "b.c" gives an empty string.
std::string folder_part(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

// The whole disk and the process's view of it. Only `files` holds contents; the other maps lead to
// them by identity.
struct FakeSystem::State {
    // One of the process's own descriptors. Unlike a handle it has an offset, which write_all
    // writes at and moves on.
    struct Descriptor {
        std::uint64_t file = 0;
        std::uint64_t offset = 0;
        bool writable = true;
    };
    // The target replaces the whole path walked up to the link, so it is spelled as a path from
    // the start and not relative to the link's folder.
    struct Link {
        std::string target;
        std::uint32_t owner = PROCESS_USER;
    };
    // What a handle given out by the fake stands for.
    struct Open {
        std::optional<std::uint64_t> file; // nothing for a folder
        bool writable = false;
        bool locked = false;
    };
    // Where a path leads, its links followed.
    struct Resolved {
        std::string path;
        std::vector<Ownership> links;           // of each link followed, in order
        std::optional<int> descriptor;          // the name of a process's descriptor
        std::optional<std::uint64_t> by_system; // a name only the system resolves: its file
    };

    // The way back to what the test sets and reads: faults, calls, breaches, capacity.
    FakeSystem& system;
    // A path is in `names` or in `links`, not in both: put, link and rename_new_file erase the
    // other entry, and create_new_file refuses a path found in either.
    std::map<std::string, std::uint64_t> names;
    std::map<std::string, Link> links;
    std::map<std::string, int> descriptor_names;
    std::map<std::string, std::uint64_t> system_names;
    std::map<std::string, std::uint32_t> shared_folders; // and their owners
    std::map<int, Descriptor> descriptors;
    std::set<int> closed_at_start;
    // Nothing here erases an entry, so an identity held by another map is still found with at(),
    // and pointers from named() and file_of() stay valid while files are added.
    std::map<std::uint64_t, File> files;
    std::map<Native, Open> handles;
    std::map<Primitive, int> occurrences;
    // Starts at 1, which leaves 0 to folder_stamp for the folders.
    std::uint64_t next_identity = 1;
    // Counts up without reusing a number, so a handle closed earlier cannot be mistaken for one
    // opened later.
    Native next_handle = FIRST_HANDLE;
    // One counter for all folders: a name added, replaced or removed anywhere changes the stamp of
    // every folder.
    std::uint64_t folder_changes = 0;
    std::uint64_t random = 0;
    bool signals_held = false;

    explicit State(FakeSystem& owner) : system(owner) {}

    // Records the call; the status it fails with, where a fault says so.
    std::optional<Status> enter(Primitive primitive)
    {
        // A primitive not yet called starts from 0 in the map, so its first call is occurrence 1.
        // That leaves 0 free to mean every call in a fault.
        const int occurrence = ++occurrences[primitive];
        system.calls.push_back({primitive, occurrence});
        for (const Fault& fault : system.faults) {
            if (fault.primitive == primitive &&
                (fault.occurrence == 0 || fault.occurrence == occurrence)) {
                // Runs before the primitive looks at the disk, and also when the fault then fails
                // the call. A test uses it to change a file between two calls, for example to
                // replace it between examine and look_again.
                if (fault.meanwhile) {
                    fault.meanwhile();
                }
                // A fault with Status::done only runs its `meanwhile`; the loop goes on, so later
                // faults may still match. The first match with another status ends it.
                if (fault.status != Status::done) {
                    return fault.status;
                }
            }
        }
        return std::nullopt;
    }

    // Notes the misuse and lets the call go on; the test reads the list afterwards.
    void breach(std::string what) { system.breaches.push_back(std::move(what)); }

    std::uint64_t add(File file)
    {
        // Overwrites whatever identity the caller's File held, so no two files on the disk share
        // one.
        file.identity = next_identity++;
        const std::uint64_t identity = file.identity;
        files[identity] = std::move(file);
        return identity;
    }

    // Who owns the name `path` (`owner`) and the folder that holds it.
    Ownership ownership(const std::string& path, std::uint32_t owner) const
    {
        // Folders are looked up by folder_part, so a shared folder is found only if its key ends
        // in '/' too. A folder not shared counts as the process user's own.
        const auto shared = shared_folders.find(folder_part(path));
        return shared == shared_folders.end() ? Ownership{owner, PROCESS_USER, false}
                                              : Ownership{owner, shared->second, true};
    }

    // Walks `path` one part at a time, following each link met, on the way or at the end, by
    // its text, as far as the kernel would.
    std::optional<Resolved> resolve(const std::string& path) const
    {
        Resolved resolved;
        std::string walked; // the folders passed, each with its final '/'
        std::string rest = path;
        // With a link "d/l" to "e", the path "d/l/x" goes: part "d" is no link, so `walked` is
        // "d/"; part "d/l" is one, so `rest` becomes "e/x" and the walk starts over; it ends at
        // "e/x" with one link recorded.
        for (;;) {
            // Descriptor and system names are compared with the whole remaining path, and only at
            // the start or right after a link. So a link whose target is such a name leads to it,
            // while the name as the tail of a longer path does not count.
            if (walked.empty()) {
                if (const auto named = descriptor_names.find(rest);
                    named != descriptor_names.end()) {
                    resolved.descriptor = named->second;
                    resolved.path = rest;
                    return resolved;
                }
                if (const auto named = system_names.find(rest); named != system_names.end()) {
                    resolved.by_system = named->second;
                    resolved.path = rest;
                    return resolved;
                }
            }
            // Without a '/' left, substr takes all of `rest`. For "/a" the first part is empty and
            // `walked` becomes "/", so absolute paths need no case of their own.
            const std::size_t slash = rest.find('/');
            const std::string part = walked + rest.substr(0, slash);
            const std::string after = slash == std::string::npos ? "" : rest.substr(slash);
            if (const auto link = links.find(part); link != links.end()) {
                // Ends the walk for links that lead in a circle: a link to itself is followed 40
                // times and gives nothing at the 41st.
                if (resolved.links.size() == MOST_LINKS) {
                    return std::nullopt;
                }
                resolved.links.push_back(ownership(part, link->second.owner));
                rest = link->second.target + after;
                // The target starts a new path, so the folders passed on the way to the link no
                // longer count.
                walked.clear();
                continue;
            }
            // The end is returned whether or not a file has that name, since the caller may be
            // about to create it.
            if (slash == std::string::npos) {
                resolved.path = part;
                return resolved;
            }
            walked = part + "/";
            rest = rest.substr(slash + 1);
        }
    }

    // The file that `path` names itself, with no link followed.
    File* named(const std::string& path)
    {
        // Null for a path that is free and for one that is a link.
        const auto found = names.find(path);
        return found == names.end() ? nullptr : &files.at(found->second);
    }

    Native open(Open open)
    {
        const Native native = next_handle++;
        handles[native] = open;
        return native;
    }

    // The file that `native` has open: a handle of the fake or one of the process's descriptors.
    File* file_of(Native native)
    {
        // An unknown descriptor gives null without a breach, since a process may well run with it
        // closed. An unknown handle is a mistake of the caller, and so is a folder's handle used
        // as a file.
        if (native < FIRST_HANDLE) {
            const auto descriptor = descriptors.find(static_cast<int>(native));
            return descriptor == descriptors.end() ? nullptr : &files.at(descriptor->second.file);
        }
        const auto open = handles.find(native);
        if (open == handles.end() || !open->second.file) {
            breach("a handle used that is not open on a file");
            return nullptr;
        }
        return &files.at(*open->second.file);
    }

    // Whether `native` may be written: a descriptor open for writing or a handle so opened.
    bool writable(Native native) const
    {
        // Unlike file_of, this notes no breach for an unknown handle, it just says no.
        if (native < FIRST_HANDLE) {
            const auto descriptor = descriptors.find(static_cast<int>(native));
            return descriptor != descriptors.end() && descriptor->second.writable;
        }
        const auto open = handles.find(native);
        return open != handles.end() && open->second.writable;
    }

    // The bytes still free on the disk: files count while a name or a handle keeps them.
    std::uint64_t room_left() const
    {
        // Without a capacity the disk has no bound.
        if (!system.capacity) {
            return UINT64_MAX;
        }
        // A set, so that a file with both a name and an open handle is counted once. A file
        // replaced under its name still takes room until its last handle is closed.
        std::set<std::uint64_t> kept;
        for (const auto& [name, identity] : names) {
            kept.insert(identity);
        }
        for (const auto& [native, open] : handles) {
            if (open.file) {
                kept.insert(*open.file);
            }
        }
        for (const auto& [number, descriptor] : descriptors) {
            kept.insert(descriptor.file);
        }
        for (const auto& [name, identity] : system_names) {
            kept.insert(identity);
        }
        std::uint64_t used = 0;
        for (const std::uint64_t identity : kept) {
            if (files.at(identity).kind == Kind::regular) {
                used += files.at(identity).bytes.size();
            }
        }
        // The used bytes may exceed a capacity set lower than what is already there; the unsigned
        // difference would then wrap round to a huge room.
        return used >= *system.capacity ? 0 : *system.capacity - used;
    }

    // Writes `bytes` into `file` at `offset`, as far as the room goes; false when it ran out.
    // Unless `placed_by_caller` (a descriptor's own offset), a regular file changes only
    // while the ending signals are held, so that a signal never leaves it half written.
    bool store(File& file, std::uint64_t offset, std::string_view bytes,
               bool placed_by_caller = false)
    {
        // The write goes ahead after the breach, so the test sees both the note and the bytes.
        if (file.kind == Kind::regular && !signals_held && !placed_by_caller) {
            breach("a regular file changed with the ending signals let through");
        }
        const std::uint64_t end = offset + bytes.size();
        // Only bytes past the old end need room. Six bytes at offset 8 of a 10-byte file end at
        // 14, a growth of 4; with room for 1, the last 3 bytes are cut and 3 are stored.
        const std::uint64_t growth = end > file.bytes.size() ? end - file.bytes.size() : 0;
        const std::uint64_t room = file.kind == Kind::regular ? room_left() : UINT64_MAX;
        const bool fits = growth <= room;
        if (!fits) {
            bytes = bytes.substr(0, bytes.size() - static_cast<std::size_t>(growth - room));
        }
        // The file only grows here, and a gap between its old end and `offset` is filled with
        // zeros.
        if (file.bytes.size() < offset + bytes.size()) {
            file.bytes.resize(static_cast<std::size_t>(offset + bytes.size()), '\0');
        }
        std::copy(bytes.begin(), bytes.end(),
                  file.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        // Counted for a write cut short too, so that the file's stamp shows it.
        ++file.changes;
        return fits;
    }

    // The count of changes serves as the time of change, so two stamps of one file differ once a
    // change was counted between them. The group repeats the owner, as a File's owner is all the
    // stamp draws on for both.
    Stamp stamp_of(const File& file) const
    {
        return {.identity = {VOLUME, file.identity},
                .mode = file.mode,
                .owner = file.owner,
                .group = file.owner,
                .changed_seconds = static_cast<std::int64_t>(file.changes)};
    }

    // Of the fake's folders, which all change together.
    Stamp folder_stamp() const
    {
        return {.identity = {VOLUME, 0},
                .mode = 040755,
                .owner = PROCESS_USER,
                .group = PROCESS_USER,
                .changed_seconds = static_cast<std::int64_t>(folder_changes)};
    }
};

// The names stand in the order of the enumerators, which index them. A new primitive needs its
// name at the matching place.
std::string_view primitive_name(Primitive primitive)
{
    constexpr std::array names = {
        "fill_random",
        "close",
        "examine",
        "look_again",
        "same_file",
        "stat",
        "open_folder_of",
        "create_new_file",
        "give_flags_of",
        "give_metadata_of",
        "rename_new_file",
        "remove_new_file",
        "open_for_update",
        "open_for_reading",
        "open_device",
        "is_open_for_writing",
        "lock",
        "allocate",
        "read_at",
        "write_at",
        "write_all",
        "write_offset",
        "truncate",
        "sync",
    };
    // Catches a name too many or too few, not two swapped, and relies on `sync` being the last
    // enumerator.
    static_assert(names.size() == static_cast<std::size_t>(Primitive::sync) + 1);
    return names.at(static_cast<std::size_t>(primitive));
}

// The state keeps a reference to this object, so a FakeSystem has to stay at its address.
FakeSystem::FakeSystem() : state_(std::make_unique<State>(*this))
{
    // The failure does not end the test: the newer system takes over as the one in use.
    if (in_use != nullptr) {
        ADD_FAILURE() << "two fake systems at once";
    }
    in_use = this;
}

// Handles of this system are to be closed before it goes, because Handle::close looks for the
// current system and finds none afterwards.
FakeSystem::~FakeSystem()
{
    in_use = nullptr;
}

FakeSystem& current()
{
    if (in_use == nullptr) {
        ADD_FAILURE() << "a host primitive called with no fake system";
        // There is no system to return a reference to, so the program cannot go on after the
        // failure is noted.
        std::abort();
    }
    return *in_use;
}

// Puts a new file with a new identity at `path`, in place of a file or link there. Handles and
// descriptors open on the earlier file keep it.
std::uint64_t FakeSystem::put(const std::string& path, File file)
{
    State& state = *state_;
    state.links.erase(path);
    const std::uint64_t identity = state.add(std::move(file));
    state.names[path] = identity;
    ++state.folder_changes;
    return identity;
}

// The target is not checked: it may name nothing, or lead back to this link, which resolve then
// gives up on.
void FakeSystem::link(const std::string& path, const std::string& target, std::uint32_t owner)
{
    state_->names.erase(path);
    state_->links[path] = {target, owner};
    ++state_->folder_changes;
}

// `folder` is spelled with its final '/', as folder_part returns it; the folder of names without a
// '/' is the empty string.
void FakeSystem::share_folder(const std::string& folder, std::uint32_t owner)
{
    state_->shared_folders[folder] = owner;
}

// Adds a file that no path leads to. The identity returned is what name_descriptor and
// name_by_system take to make it reachable.
std::uint64_t FakeSystem::unnamed(File file)
{
    return state_->add(std::move(file));
}

void FakeSystem::name_descriptor(const std::string& path, int descriptor, std::uint64_t file,
                                 bool read_only)
{
    // The offset starts at the end of the file, so the first write_all appends to what is there.
    // `file` has to be an identity returned earlier, or at() throws.
    state_->descriptors[descriptor] = {file, state_->files.at(file).bytes.size(), !read_only};
    state_->descriptor_names[path] = descriptor;
}

void FakeSystem::name_by_system(const std::string& path, std::uint64_t file)
{
    state_->system_names[path] = file;
}

void FakeSystem::close_at_start(int descriptor)
{
    state_->closed_at_start.insert(descriptor);
}

// Takes away the name only; handles and descriptors open on the file still reach it.
void FakeSystem::remove(const std::string& path)
{
    state_->names.erase(path);
    state_->links.erase(path);
    ++state_->folder_changes;
}

// Follows links as examine does, but logs no call and meets no fault, so a test can look without
// disturbing the counts. The File is a copy and does not show later changes.
std::optional<File> FakeSystem::at(const std::string& path) const
{
    const std::optional<State::Resolved> resolved = state_->resolve(path);
    if (!resolved) {
        return std::nullopt;
    }
    if (resolved->descriptor) {
        return behind_descriptor(*resolved->descriptor);
    }
    if (resolved->by_system) {
        return state_->files.at(*resolved->by_system);
    }
    const File* file = state_->named(resolved->path);
    return file == nullptr ? std::nullopt : std::optional<File>(*file);
}

// Throws for a descriptor that was not named before. The reference shows later writes, unlike the
// copy from at().
const File& FakeSystem::behind_descriptor(int descriptor) const
{
    return state_->files.at(state_->descriptors.at(descriptor).file);
}

std::vector<std::string> FakeSystem::names() const
{
    std::vector<std::string> all;
    for (const auto& [name, identity] : state_->names) {
        all.push_back(name);
    }
    for (const auto& [name, link] : state_->links) {
        all.push_back(name);
    }
    // Each map is sorted in itself, but the links were appended after the files.
    std::ranges::sort(all);
    return all;
}

driver::host::Stat FakeSystem::stat_of(const std::string& path) const
{
    // Throws when the path leads to no file.
    const File file = at(path).value();
    return {file.kind, Identity{VOLUME, file.identity}, file.bytes.size()};
}

// Counts folder handles as well as those on files, including the folder that an Examined keeps
// open.
std::size_t FakeSystem::open_handles() const
{
    return state_->handles.size();
}

bool FakeSystem::signals_held() const
{
    return state_->signals_held;
}

} // namespace dclembed::fake

// ---- host.hpp over the fake system

namespace dclembed::driver::host {
namespace {

using fake::Primitive;
using State = fake::FakeSystem::State;

// Asked for anew by each host function, since every test may have a system of its own.
State& state()
{
    return fake::current().state();
}

// Opens the file at the end of `target`'s path as the real hosts do: never through a link at
// its end, and only for writing where this process may write it.
Status open_end(const Examined& target, bool for_writing, Handle& file)
{
    State& fake = state();
    // The path had its links followed when it was examined, so a link found here was put there
    // since.
    if (target.descriptor || fake.links.contains(target.path)) {
        return Status::failed;
    }
    // The name is looked up as it stands now. A file put there after the examination is the one
    // opened, and its identity is not compared with the examined one.
    std::optional<std::uint64_t> identity;
    if (const auto by_system = fake.system_names.find(target.path);
        target.system_named && by_system != fake.system_names.end()) {
        identity = by_system->second;
    } else if (const auto found = fake.names.find(target.path); found != fake.names.end()) {
        identity = found->second;
    }
    if (!identity) {
        return Status::failed;
    }
    const fake::File& opened = fake.files.at(*identity);
    if (opened.kind == Kind::folder || opened.kind == Kind::socket) {
        return Status::failed;
    }
    // The File's `writable` decides, not its mode bits. Reading is not refused for a file that may
    // not be written.
    if (for_writing && !opened.writable) {
        return Status::refused;
    }
    // Reached only on success, so on a failure `file` keeps what it held.
    file = Handle(fake.open({*identity, for_writing, false}));
    return Status::done;
}

} // namespace

// Returns true for a handle with nothing open, so a second call does no harm and is not logged.
bool Handle::close()
{
    if (native_ == NONE) {
        return true;
    }
    State& fake = state();
    // Cleared before a fault can speak: a close that reports failure still leaves the handle
    // closed, and it is not tried again.
    const Native native = std::exchange(native_, NONE);
    if (fake.handles.erase(native) == 0) {
        fake.breach("a handle closed that was not open");
    }
    return !fake.enter(Primitive::close);
}

bool was_closed_at_start(int descriptor)
{
    return state().closed_at_start.contains(descriptor);
}

// Gives a running count, the same in each run: a first call for 4 bytes gives 1, 2, 3, 4 and the
// next starts at 5, with 0 after 255. Failure leaves the bytes untouched.
bool fill_random(std::span<std::uint8_t> bytes)
{
    State& fake = state();
    if (fake.enter(Primitive::fill_random)) {
        return false;
    }
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(++fake.random);
    }
    return true;
}

// Holding does not nest: each hold needs its release before the next. Neither call passes through
// enter, so neither is logged or can be made to fail.
void hold_ending_signals()
{
    State& fake = state();
    if (fake.signals_held) {
        fake.breach("the ending signals held twice");
    }
    fake.signals_held = true;
}

void release_ending_signals()
{
    State& fake = state();
    if (!fake.signals_held) {
        fake.breach("the ending signals released where none were held");
    }
    fake.signals_held = false;
}

// Gives nothing for a fault, for too many links, and for a path that cannot name a file. A free
// name is no failure: the target then has its folder and name, but no end and no stamp.
std::optional<Examined> examine(const std::string& path)
{
    State& fake = state();
    if (fake.enter(Primitive::examine)) {
        return std::nullopt;
    }
    const std::optional<State::Resolved> resolved = fake.resolve(path);
    if (!resolved) {
        return std::nullopt;
    }
    Examined target;
    target.path = resolved->path;
    target.descriptor = resolved->descriptor;
    target.follower = fake::PROCESS_USER;
    target.links = resolved->links;
    // Only path, descriptor, follower and links are filled in; what the descriptor has open is for
    // stat to tell.
    if (resolved->descriptor) {
        return target;
    }
    // A path such as "a/" is resolved with its '/' kept and so names no file to open or create.
    if (resolved->path.empty() || resolved->path.ends_with('/')) {
        return std::nullopt;
    }
    const fake::File* file = nullptr;
    if (resolved->by_system) {
        // Opened through the name, which may lead to a file with no path: no folder to tell of.
        target.system_named = true;
        file = &fake.files.at(*resolved->by_system);
    } else {
        // The walk keeps the end's folder open, for every later call to go through.
        target.folder = std::make_shared<const Handle>(fake.open({std::nullopt, false, false}));
        // What is left after the folder part: "d/m.c" gives "m.c".
        target.name = resolved->path.substr(fake::folder_part(resolved->path).size());
        target.folder_takes_new_files = fake.system.folder_takes_new_files;
        target.folder_stamp = fake.folder_stamp();
        file = fake.named(resolved->path);
        if (file != nullptr) {
            target.end = fake.ownership(resolved->path, file->owner);
        }
    }
    if (file != nullptr) {
        target.fifo = file->fifo;
        target.kind = file->kind;
        target.identity = Identity{fake::VOLUME, file->identity};
        // Kinds other than regular report no size, here as in stat.
        target.size = file->kind == Kind::regular ? file->bytes.size() : 0;
        target.writable = file->writable;
        target.stamp = fake.stamp_of(*file);
    }
    return target;
}

// Opens the file again for reading only where nothing has changed since `first`; any doubt gives
// false and leaves `file` alone.
bool look_again(const std::string& path, const Examined& first, Handle& file)
{
    State& fake = state();
    if (fake.enter(Primitive::look_again)) {
        return false;
    }
    // `first.path` is the path with its links followed, so it differs from `path` where a link was
    // passed, and such a path is turned down.
    if (first.kind != Kind::regular || first.system_named || first.descriptor ||
        first.path != path || !first.stamp || !first.folder_stamp) {
        return false;
    }
    const fake::File* now = fake.named(path);
    // The file's stamp shows a change to its bytes or metadata, or another file in its place. The
    // folder stamp shows names changed, which in the fake means in any folder.
    if (now == nullptr || now->kind != Kind::regular || fake.stamp_of(*now) != *first.stamp ||
        now->bytes.size() != first.size || fake.folder_stamp() != *first.folder_stamp) {
        return false;
    }
    file = Handle(fake.open({now->identity, false, false}));
    return true;
}

// Compares the files the paths lead to, links followed. A path that leads nowhere equals nothing,
// itself included.
bool same_file(const std::string& a, const std::string& b)
{
    State& fake = state();
    if (fake.enter(Primitive::same_file)) {
        return false;
    }
    const std::optional<fake::File> first = fake.system.at(a);
    const std::optional<fake::File> second = fake.system.at(b);
    return first && second && first->identity == second->identity;
}

std::optional<Stat> stat(Handle::Native file)
{
    State& fake = state();
    if (fake.enter(Primitive::stat)) {
        return std::nullopt;
    }
    const fake::File* open = fake.file_of(file);
    if (open == nullptr) {
        return std::nullopt;
    }
    return Stat{open->kind, Identity{fake::VOLUME, open->identity},
                open->kind == Kind::regular ? open->bytes.size() : 0};
}

Status open_folder_of(const Examined& target, Folder& folder)
{
    State& fake = state();
    if (const std::optional<Status> fault = fake.enter(Primitive::open_folder_of)) {
        return *fault;
    }
    // The examination's folder handle has to be open still, so the Examined it came from must
    // outlive this call.
    if (!target.folder || !fake.handles.contains(target.folder->get())) {
        fake.breach("a folder opened that the examination did not keep");
    }
    // Ends in '/' or is empty, so the later calls append a name to it directly.
    folder.path = fake::folder_part(target.path);
    folder.handle = Handle(fake.open({std::nullopt, false, false}));
    return Status::done;
}

Status create_new_file(const Folder& folder, const std::string& name, Access access, Handle& file)
{
    State& fake = state();
    if (const std::optional<Status> fault = fake.enter(Primitive::create_new_file)) {
        return *fault;
    }
    if (!folder.handle.is_open() || !fake.handles.contains(folder.handle.get())) {
        fake.breach("a new file made in a folder that is not open");
    }
    const std::string path = folder.path + name;
    // A link counts as taken even when its target does not exist. This is tested before the
    // folder's permission, so a taken name gives `exists` and not `refused`.
    if (fake.names.contains(path) || fake.links.contains(path)) {
        return Status::exists;
    }
    if (!fake.system.folder_takes_new_files) {
        return Status::refused;
    }
    fake::File made;
    made.mode = access == Access::owner ? 0600 : fake::DEFAULT_MODE;
    made.owner = fake::PROCESS_USER;
    const std::uint64_t identity = fake.add(std::move(made));
    fake.names[path] = identity;
    ++fake.folder_changes;
    // Open for writing whatever mode the file was given.
    file = Handle(fake.open({identity, true, false}));
    return Status::done;
}

bool copies_all_metadata()
{
    return fake::current().copies_all_metadata;
}

Status give_metadata_of(const Examined& old, Handle::Native old_file, Handle::Native file)
{
    // The caller is to ask copies_all_metadata first and call this only on a yes.
    if (!fake::current().copies_all_metadata) {
        state().breach("metadata given where the system cannot tell all of it");
    }
    State& fake = state();
    // The fake takes the metadata from the stamp in `old`, so the open old file is not needed.
    static_cast<void>(old_file);
    if (const std::optional<Status> fault = fake.enter(Primitive::give_metadata_of)) {
        return *fault;
    }
    fake::File* given = fake.file_of(file);
    // There is no stamp when the examination found no file, and then nothing to copy.
    if (given == nullptr || !old.stamp) {
        return Status::failed;
    }
    given->mode = old.stamp->mode;
    given->owner = old.stamp->owner;
    ++given->changes;
    return Status::done;
}

// The fake keeps no flags: only the fault and the check that `file` is open remain.
Status give_flags_of(const Examined& old, Handle::Native old_file, Handle::Native file)
{
    static_cast<void>(old);
    static_cast<void>(old_file);
    State& fake = state();
    if (const std::optional<Status> fault = fake.enter(Primitive::give_flags_of)) {
        return *fault;
    }
    return fake.file_of(file) == nullptr ? Status::failed : Status::done;
}

// Gives the new file the target's name in one step and closes `file` whatever the outcome.
Status rename_new_file(const Folder& folder, Handle& file, const std::string& name,
                       const std::string& target_name)
{
    State& fake = state();
    // Asked before the close, so the log shows the rename first and then the close, but returned
    // after it. A close that fails gives `failed` even when a fault set another status.
    const std::optional<Status> fault = fake.enter(Primitive::rename_new_file);
    // Closed first, as the POSIX host does: a delayed write reports its failure here.
    if (!file.close()) {
        return Status::failed;
    }
    if (fault) {
        return *fault;
    }
    const std::string from = folder.path + name;
    const std::string to = folder.path + target_name;
    const auto found = fake.names.find(from);
    if (found == fake.names.end()) {
        fake.breach("a rename of a new file that is not there");
        return Status::failed;
    }
    if (!fake.system.folder_takes_new_files) {
        return Status::refused;
    }
    const std::uint64_t identity = found->second;
    fake.names.erase(found);
    // A link at the target name is itself replaced, not followed.
    fake.links.erase(to);
    // Where `to` named file 3 and the new file is 5, the name now leads to 5, and a handle open on
    // 3 still reads the old bytes.
    fake.names[to] = identity;
    ++fake.folder_changes;
    return Status::done;
}

Status remove_new_file(const Folder& folder, Handle& file, const std::string& name)
{
    State& fake = state();
    // The close comes first and its result is dropped, as the file is to go anyway. With a fault
    // the handle is closed but the name stays.
    file.close();
    if (const std::optional<Status> fault = fake.enter(Primitive::remove_new_file)) {
        return *fault;
    }
    if (fake.names.erase(folder.path + name) == 0) {
        fake.breach("a removal of a new file that is not there");
        return Status::failed;
    }
    ++fake.folder_changes;
    return Status::done;
}

Status open_for_update(const Examined& target, Handle& file)
{
    if (const std::optional<Status> fault = state().enter(Primitive::open_for_update)) {
        return *fault;
    }
    return open_end(target, true, file);
}

Status open_for_reading(const Examined& target, Handle& file)
{
    if (const std::optional<Status> fault = state().enter(Primitive::open_for_reading)) {
        return *fault;
    }
    return open_end(target, false, file);
}

// Opens just as open_for_update does and does not test for a device; having its own primitive lets
// a test log and fail it separately.
Status open_device(const Examined& target, Handle& file)
{
    if (const std::optional<Status> fault = state().enter(Primitive::open_device)) {
        return *fault;
    }
    return open_end(target, true, file);
}

// The number serves as it is, so descriptors have to stay below FIRST_HANDLE for file_of to tell
// them from handles.
Handle::Native native_of_descriptor(int descriptor)
{
    return descriptor;
}

// False also for a fault and for a descriptor that is not open.
bool is_open_for_writing(int descriptor)
{
    State& fake = state();
    if (fake.enter(Primitive::is_open_for_writing)) {
        return false;
    }
    return fake.writable(descriptor);
}

Status lock(Handle::Native file, std::chrono::milliseconds most)
{
    State& fake = state();
    static_cast<void>(most);
    if (const std::optional<Status> fault = fake.enter(Primitive::lock)) {
        return *fault;
    }
    const fake::File* locked = fake.file_of(file);
    if (locked == nullptr) {
        return Status::failed;
    }
    // Another program's lock held for good: the wait runs out, which the fake does not wait.
    if (locked->locked_elsewhere) {
        return Status::busy;
    }
    // Expects a handle opened through the fake; for a process's descriptor at() throws.
    fake.handles.at(file).locked = true;
    return Status::done;
}

// Only tells whether the room would do: it reserves nothing and leaves the file's size alone. For
// a file of 100 bytes, offset 90 and size 30 end at 120, so 20 bytes must be free.
Status allocate(Handle::Native file, std::uint64_t offset, std::uint64_t size)
{
    State& fake = state();
    if (const std::optional<Status> fault = fake.enter(Primitive::allocate)) {
        return *fault;
    }
    const fake::File* allocated = fake.file_of(file);
    if (allocated == nullptr) {
        return Status::failed;
    }
    const std::uint64_t end = offset + size;
    const std::uint64_t growth = end > allocated->bytes.size() ? end - allocated->bytes.size() : 0;
    return growth <= fake.room_left() ? Status::done : Status::no_room;
}

Status read_at(Handle::Native file, std::uint64_t offset, std::span<char> bytes)
{
    State& fake = state();
    if (const std::optional<Status> fault = fake.enter(Primitive::read_at)) {
        return *fault;
    }
    const fake::File* read = fake.file_of(file);
    // The whole span has to lie within the file, there are no short reads: 3 bytes at offset 8 of
    // a 10-byte file fail.
    if (read == nullptr || offset + bytes.size() > read->bytes.size()) {
        return Status::failed;
    }
    std::copy_n(read->bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.size(),
                bytes.begin());
    return Status::done;
}

Status write_at(Handle::Native file, std::uint64_t offset, std::string_view bytes)
{
    State& fake = state();
    // Kept and not returned at once, because a failing write still stores something. A fault on 7
    // bytes leaves the first 3 in the file.
    const std::optional<Status> fault = fake.enter(Primitive::write_at);
    fake::File* written = fake.file_of(file);
    if (written == nullptr || !fake.writable(file)) {
        return Status::failed;
    }
    // A write that fails goes wrong midway: half of its bytes are there.
    const bool fits =
        fake.store(*written, offset, fault ? bytes.substr(0, bytes.size() / 2) : bytes);
    // The fault's status goes before a lack of room that the half write may have met.
    return fault ? *fault : fits ? Status::done : Status::no_room;
}

Status write_all(Handle::Native file, std::string_view bytes)
{
    State& fake = state();
    const std::optional<Status> fault = fake.enter(Primitive::write_all);
    fake::File* written = fake.file_of(file);
    if (written == nullptr || !fake.writable(file)) {
        return Status::failed;
    }
    // A device takes each write after the last; a descriptor writes at its own offset.
    const auto descriptor = fake.descriptors.find(static_cast<int>(file));
    // The entry found above may be read only where this is true or the iterator is known to be
    // valid; a handle has no offset of its own.
    const bool own = file < fake::FIRST_HANDLE && descriptor != fake.descriptors.end();
    const std::uint64_t offset =
        written->kind == Kind::regular && own ? descriptor->second.offset : written->bytes.size();
    const std::string_view stored = fault ? bytes.substr(0, bytes.size() / 2) : bytes;
    // `own` tells store that the descriptor placed the write, so it needs no held signals.
    const bool fits = fake.store(*written, offset, stored, own);
    const Status status = fault ? *fault : fits ? Status::done : Status::no_room;
    if (own) {
        // Moves to the file's end, after what was stored, so that the next write follows on even
        // when this one was cut short.
        descriptor->second.offset = written->bytes.size();
    }
    return status;
}

// Only the process's own descriptors have an offset, so a handle of the fake gives nothing.
std::optional<std::uint64_t> write_offset(Handle::Native file)
{
    State& fake = state();
    if (fake.enter(Primitive::write_offset)) {
        return std::nullopt;
    }
    const auto descriptor = fake.descriptors.find(static_cast<int>(file));
    if (file >= fake::FIRST_HANDLE || descriptor == fake.descriptors.end()) {
        return std::nullopt;
    }
    return descriptor->second.offset;
}

Status truncate(Handle::Native file, std::uint64_t length)
{
    State& fake = state();
    if (const std::optional<Status> fault = fake.enter(Primitive::truncate)) {
        return *fault;
    }
    fake::File* truncated = fake.file_of(file);
    if (truncated == nullptr || !fake.writable(file)) {
        return Status::failed;
    }
    // Lengthening goes through store, which checks the room and the signals: from 5 bytes to 8 it
    // appends 3 zeros.
    if (length > truncated->bytes.size()) {
        return fake.store(
                   *truncated, truncated->bytes.size(),
                   std::string(static_cast<std::size_t>(length - truncated->bytes.size()), '\0'))
                   ? Status::done
                   : Status::no_room;
    }
    // Shortening does not pass through store, so the rule about the signals is checked here.
    if (!fake.signals_held) {
        fake.breach("a regular file changed with the ending signals let through");
    }
    truncated->bytes.resize(static_cast<std::size_t>(length));
    // Counted even when the length stays the same, so the stamp changes with each truncation.
    ++truncated->changes;
    return Status::done;
}

// Writes reach the fake disk at once, so there is nothing to flush; the call is there to be logged
// and to fail.
Status sync(Handle::Native file)
{
    State& fake = state();
    if (const std::optional<Status> fault = fake.enter(Primitive::sync)) {
        return *fault;
    }
    return fake.file_of(file) == nullptr ? Status::failed : Status::done;
}

} // namespace dclembed::driver::host
