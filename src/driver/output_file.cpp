#include "driver/output_file.hpp"

#include "driver/new_file.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace dclembed::driver {
namespace {

using host::Examined;
using host::Kind;
using host::Status;
using Native = host::Handle::Native;

// How long the in-place way waits for another program's lock: runs at once hold it for
// milliseconds, so only a program that keeps it is waited out.
constexpr std::chrono::milliseconds LOCK_WAIT{10'000};
// The largest old file that the in-place way keeps in memory, so that a failure midway can put
// it back: generated sources are a few KiB.
constexpr std::uint64_t MOST_KEPT = 4U << 20U;
// Times the path is examined afresh when it changed under the run, before giving up. Each new
// look follows a change that another process made between a look and an open: a build that
// starts a few dozen runs onto one output at once sees that many, one per run that replaced
// it, and a program that changes the path without end still cannot hold a run for long.
constexpr int MOST_EXAMINATIONS = 64;

enum class Way {
    replace,    // a new file beside the output, renamed over it
    in_place,   // the existing regular file written under a lock, with the room allocated
    descriptor, // one of the process's open descriptors, written at its offset
    device,     // a device or FIFO, opened and written, never replaced
};

// How a way ended.
enum class Outcome {
    done,
    changed,     // the path led somewhere else by the time it was opened: examine it again
    cannot_open, // the output cannot be opened
    failed,      // the writing failed; a file is as it was
};

// True when the rules for shared folders refuse `name`: in a folder that anyone may write and
// only owners may remove from (as /tmp), a name of a third user, neither the follower nor the
// folder's owner, may have been planted there to lead the follower elsewhere. As the kernel's
// protected_symlinks, protected_regular and protected_fifos at their usual settings, whatever
// this machine's settings.
bool shared_folder_refuses(const host::Ownership& name, std::uint32_t follower)
{
    return name.folder_shared && name.owner != follower && name.owner != name.folder_owner;
}

// True when those rules refuse writing where `target` leads: a link met on the way, or an
// existing regular file or FIFO at the end.
bool shared_folder_refuses(const Examined& target)
{
    if (follows_refused_link(target)) {
        return true;
    }
    return target.end && (target.kind == Kind::regular || target.fifo) &&
           shared_folder_refuses(*target.end, target.follower);
}

// True when the source may go where `target` leads.
bool may_write(const Examined& target)
{
    if (shared_folder_refuses(target)) {
        return false;
    }
    if (target.descriptor) {
        const int descriptor = *target.descriptor;
        return !(descriptor <= 2 && host::was_closed_at_start(descriptor)) &&
               host::is_open_for_writing(descriptor);
    }
    switch (target.kind) {
    case Kind::missing:
        return target.folder_takes_new_files && !target.system_named;
    case Kind::regular:
    case Kind::device:
        return target.writable;
    case Kind::folder:
    case Kind::socket:
        return false;
    }
    return false;
}

Way way_to(const Examined& target)
{
    if (target.descriptor) {
        return Way::descriptor;
    }
    if (target.kind == Kind::device) {
        // Renaming over a device or FIFO would destroy it (as root even /dev/null).
        return Way::device;
    }
    if (target.kind == Kind::regular && (target.system_named || !target.folder_takes_new_files)) {
        return Way::in_place;
    }
    return Way::replace;
}

// True when `file` still has open what `target` described.
bool still_leads_to(const Examined& target, Native file)
{
    const std::optional<host::Stat> now = host::stat(file);
    return now && now->kind == target.kind && now->identity == target.identity;
}

// Puts the bytes `old` back at the start of `file`, which now holds `length` bytes, and gives
// it its old length again.
void put_back(Native file, std::string_view old, std::uint64_t length)
{
    host::write_at(file, 0, old);
    if (length != old.size()) {
        host::truncate(file, old.size());
    }
}

// Writes `source` over the existing regular file `target` under an exclusive lock, from the
// start, and truncates it to the source's length. The old bytes are read first, and any failure
// once a byte has changed puts them back. Where the room cannot be allocated, goes on without
// unless `allocation_required`.
Outcome write_in_place(const Examined& target, std::string_view source, bool allocation_required)
{
    host::Handle file;
    if (host::open_for_update(target, file) != Status::done) {
        return Outcome::failed;
    }
    if (!still_leads_to(target, file.get())) {
        return Outcome::changed;
    }
    if (host::lock(file.get(), LOCK_WAIT) != Status::done) {
        return Outcome::failed;
    }
    // The size is taken under the lock, where no other run changes it.
    const std::optional<host::Stat> locked = host::stat(file.get());
    if (!locked || locked->size > MOST_KEPT) {
        return Outcome::failed;
    }
    std::string old(static_cast<std::size_t>(locked->size), '\0');
    if (host::read_at(file.get(), 0, old) != Status::done) {
        return Outcome::failed;
    }
    const Status allocated = host::allocate(file.get(), 0, source.size());
    if (allocated == Status::no_room || (allocated != Status::done && allocation_required)) {
        return Outcome::failed;
    }
    // From the first changed byte until the file system holds the source, or the old bytes are
    // back, a signal waits: the file is old or new, never both.
    host::hold_ending_signals();
    const bool written = host::write_at(file.get(), 0, source) == Status::done &&
                         (source.size() >= old.size() ||
                          host::truncate(file.get(), source.size()) == Status::done) &&
                         host::sync(file.get()) == Status::done;
    if (!written) {
        put_back(file.get(), old, std::max<std::uint64_t>(source.size(), old.size()));
        host::sync(file.get());
    }
    host::release_ending_signals();
    // The file system has taken the source: a close that fails now cannot undo it (the system
    // releases the descriptor whatever it reports), nor leave it partial.
    file.close();
    return written ? Outcome::done : Outcome::failed;
}

// The fallback of a replace that ended with `status` before the rename took place.
Outcome after_replace_failed(const Examined& target, std::string_view source, Status status)
{
    if (target.kind != Kind::regular) {
        return Outcome::failed;
    }
    switch (status) {
    case Status::refused: // a folder that takes no new file or no rename, an attribute kept
    case Status::busy:    // a mount point, a file another program holds
        return write_in_place(target, source, false);
    case Status::no_room:
        // The file's own blocks may hold the source, but only an allocation can tell before a
        // byte changes.
        return write_in_place(target, source, true);
    default:
        return Outcome::failed;
    }
}

// Gives the new file `file` what the regular file `target` has beyond its bytes. Refused where
// the system cannot tell all of it: a new file in its place could let in someone whom the old
// one kept out, and the source goes in place instead.
Status give_old_metadata(const Examined& target, Native old, Native file)
{
    return host::copies_all_metadata() ? host::give_metadata_of(target, old, file)
                                       : Status::refused;
}

// Writes `source` to a new file beside `target` and renames it over `target`; the new file
// gets what the old one has beyond its bytes, or, where there is none, what any new file gets
// in that folder from its creation on. The new file is gone, or in place, and signals let
// through again, once this returns.
Status try_replace(const Examined& target, Native old, std::string_view source)
{
    host::Folder folder;
    Status status = host::open_folder_of(target, folder);
    if (status != Status::done) {
        return status;
    }
    // A file that replaces another is its owner's alone until it has the old one's metadata,
    // which may give others less than a new file gets.
    const bool replaces = target.kind == Kind::regular;
    NewFile file;
    status = file.make(folder, replaces ? host::Access::owner : host::Access::folder);
    if (status == Status::done && replaces) {
        status = host::give_flags_of(target, old, file.get());
    }
    if (status == Status::done) {
        status = host::write_at(file.get(), 0, source);
    }
    if (status == Status::done && replaces) {
        status = give_old_metadata(target, old, file.get());
    }
    if (status == Status::done) {
        status = file.rename_over(target.path.substr(folder.path.size()));
    }
    return status;
}

// True when the end of `target`'s path now holds another file than was examined: another run
// put its own there meanwhile, or replaced the one examined.
bool changed_since(const Examined& target)
{
    const std::optional<Examined> now = host::examine(target.path);
    return now && (now->kind != target.kind || now->identity != target.identity);
}

Outcome replace(const Examined& target, Native old, std::string_view source)
{
    const Status status = try_replace(target, old, source);
    if (status == Status::done) {
        return Outcome::done;
    }
    // A replace refused over a file that is no longer the one examined chooses its way anew,
    // for what is there now.
    return changed_since(target) ? Outcome::changed : after_replace_failed(target, source, status);
}

// Writes `source` through the process's own open descriptor, where it stands; a regular file
// behind it gets its room allocated first, where it can be.
Outcome write_to_descriptor(int descriptor, std::string_view source)
{
    const Native file = host::native_of_descriptor(descriptor);
    const std::optional<host::Stat> behind = host::stat(file);
    if (behind && behind->kind == Kind::regular) {
        const std::optional<std::uint64_t> offset = host::write_offset(file);
        if (offset && host::allocate(file, *offset, source.size()) == Status::no_room) {
            return Outcome::failed;
        }
    }
    return host::write_all(file, source) == Status::done ? Outcome::done : Outcome::failed;
}

Outcome write_to_device(const Examined& target, std::string_view source)
{
    host::Handle device;
    if (host::open_device(target, device) != Status::done) {
        return Outcome::cannot_open;
    }
    // A regular file put there since the path was examined is no device: it takes its own way.
    const std::optional<host::Stat> now = host::stat(device.get());
    if (!now || now->kind != Kind::device) {
        return Outcome::changed;
    }
    return host::write_all(device.get(), source) == Status::done && device.close()
               ? Outcome::done
               : Outcome::failed;
}

// True when the regular file `target` holds exactly `source` already: rewriting it would change
// nothing but its inode and time, and have a build that checks them compile it again. `old`
// holds it open for reading, or is Handle::NONE.
bool already_holds(const Examined& target, Native old, std::string_view source)
{
    if (target.kind != Kind::regular || target.size != source.size()) {
        return false;
    }
    // Whatever is there now, bytes equal to the source need no writing.
    host::Handle opened;
    if (old == host::Handle::NONE && host::open_for_reading(target, opened) != Status::done) {
        return false;
    }
    const Native file = old == host::Handle::NONE ? opened.get() : old;
    // Read into memory that nothing fills first: its bytes are all read or compared not.
    const auto held = std::make_unique_for_overwrite<char[]>(source.size());
    const std::span<char> bytes(held.get(), source.size());
    return host::read_at(file, 0, bytes) == Status::done &&
           std::string_view(bytes.data(), bytes.size()) == source;
}

// True when the output path, examined as `target`, leads to the open file `dcl`, which was
// opened from `dcl_path`.
bool leads_to(const std::optional<Examined>& target, const host::Stat& dcl, const char* dcl_path,
              const std::string& path)
{
    if (target && !target->descriptor && !shared_folder_refuses(*target)) {
        return target->kind == Kind::regular && target->identity == dcl.identity;
    }
    // A descriptor of the process, a link that a shared folder refuses to follow, a path that
    // cannot be examined: the system follows the path as far as it goes.
    return host::same_file(dcl_path, path);
}

// Puts `source` where `target` leads; `old` holds the regular file there open for reading, or
// is Handle::NONE.
Outcome put(const Examined& target, Native old, std::string_view source)
{
    const Way way = way_to(target);
    if ((way == Way::replace || way == Way::in_place) && already_holds(target, old, source)) {
        return Outcome::done;
    }
    switch (way) {
    case Way::replace:
        return replace(target, old, source);
    case Way::in_place:
        return write_in_place(target, source, false);
    case Way::descriptor:
        return write_to_descriptor(*target.descriptor, source);
    case Way::device:
        return write_to_device(target, source);
    }
    return Outcome::failed;
}

} // namespace

bool follows_refused_link(const host::Examined& target)
{
    return std::any_of(target.links.begin(), target.links.end(), [&](const host::Ownership& link) {
        return shared_folder_refuses(link, target.follower);
    });
}

OutputFile OutputFile::prepare(const char* path, const char* dcl_path,
                               const std::optional<host::Stat>& dcl, const common::Reporter& report)
{
    OutputFile output(path, report);
    std::optional<Examined> target = host::examine(output.path_);
    // A device or FIFO can serve as both, a terminal say: only a file can lose its bytes.
    if (dcl && dcl->kind == Kind::regular && leads_to(target, *dcl, dcl_path, output.path_)) {
        report.fail({"Output file ", output.path_, " is the DCL file itself."});
    }
    output.first_ = output.writable(std::move(target));
    return output;
}

Examined OutputFile::writable(std::optional<Examined> target) const
{
    if (!target || !may_write(*target)) {
        report_->fail({"Can't open output file ", path_, "."});
    }
    return std::move(*target);
}

Examined OutputFile::examine() const
{
    return writable(host::examine(path_));
}

void OutputFile::commit(std::string_view source) const
{
    // The path is looked at again just before the commit: what it leads to may have changed
    // while the DCL file was read, and the way is chosen for what is there now. Where it led
    // straight to a regular file, a look at that file and its folder tells whether both are as
    // they were; otherwise the whole examination is made again.
    host::Handle old;
    const bool unchanged = host::look_again(path_, first_, old);
    for (int examination = 0; examination < MOST_EXAMINATIONS; ++examination) {
        if (examination > 0) {
            old = host::Handle();
        }
        switch (put(examination == 0 && unchanged ? first_ : examine(), old.get(), source)) {
        case Outcome::done:
            return;
        case Outcome::changed:
            continue;
        case Outcome::cannot_open:
            report_->fail({"Can't open output file ", path_, "."});
        case Outcome::failed:
            report_->fail({"Error writing output file ", path_, "."});
        }
    }
    report_->fail({"Error writing output file ", path_, "."});
}

} // namespace dclembed::driver
