// A host for the output policy's tests: host.hpp implemented over a few files in memory, with a
// table of the calls that fail and a record of every call made. It takes the real host's place
// in a test program of its own, so that a table of "this primitive fails with that status"
// drives every way and fallback of the commit without root, strace or a disk.
#pragma once

#include "driver/host.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dclembed::fake {

using driver::host::Kind;
using driver::host::Status;

// Every primitive of host.hpp that the policy calls and that can go wrong, one entry each, in
// the order of host.hpp; a new primitive takes an entry here and one in primitive_name. Holding
// the signals and the process's own facts cannot fail, and are not listed.
enum class Primitive {
    fill_random,
    close,
    examine,
    look_again,
    same_file,
    stat,
    open_folder_of,
    create_new_file,
    give_flags_of,
    give_metadata_of,
    rename_new_file,
    remove_new_file,
    open_for_update,
    open_for_reading,
    open_device,
    is_open_for_writing,
    lock,
    allocate,
    read_at,
    write_at,
    write_all,
    write_offset,
    truncate,
    sync,
};

std::string_view primitive_name(Primitive primitive);

// The user the process runs as, who owns the files it makes and, unless told, every other.
inline constexpr std::uint32_t PROCESS_USER = 1000;

// A file on the fake disk. Names lead to it; a handle keeps it when its name is renamed over.
struct File {
    Kind kind = Kind::regular;
    std::string bytes; // a device's are all that was ever written to it
    std::uint32_t mode = 0640;
    std::uint32_t owner = PROCESS_USER;
    bool fifo = false;             // a device that is a FIFO
    bool writable = true;          // this process may open it for writing
    bool locked_elsewhere = false; // another program holds its lock for good
    // Told by the system: which file it is, and a count that each change of its bytes or
    // metadata moves (its modification and change times).
    std::uint64_t identity = 0;
    std::uint64_t changes = 0;
};

// A call that goes wrong: the `occurrence`th call (from 1) of `primitive` in the run, or every
// call when `occurrence` is 0. Just before it, `meanwhile` runs, as another process's change
// would; then the call fails with `status` (a query answers "no"; a write writes half of its
// bytes first; a close closes all the same), unless `status` is done.
struct Fault {
    Primitive primitive;
    int occurrence = 1;
    Status status = Status::failed;
    std::function<void()> meanwhile = {};
};

// One call the policy made.
struct Call {
    Primitive primitive;
    int occurrence; // from 1, counted per primitive
};

// The fake system itself: while one exists, the primitives of host.hpp work on it.
class FakeSystem {
public:
    FakeSystem();
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;
    ~FakeSystem();

    // ---- What the disk holds. Paths start from one folder, the process's current one.

    // Puts `file` at `path` as a new file, in place of what the name held; its identity.
    std::uint64_t put(const std::string& path, File file);
    // Makes `path` a symbolic link owned by `owner` to `target`, a path from the fake's one
    // starting folder.
    void link(const std::string& path, const std::string& target,
              std::uint32_t owner = PROCESS_USER);
    // Makes the folder `folder` (a path ending in '/') shared as /tmp is: world-writable and
    // sticky, owned by `owner`. Other folders are the process user's own.
    void share_folder(const std::string& folder, std::uint32_t owner);
    // Puts `file` on the disk with no name leading to it, as a pipe or a deleted file; its
    // identity.
    std::uint64_t unnamed(File file);
    // Makes `path` the name of the process's descriptor `descriptor` (as /dev/stdout is), open
    // on the file `file` (an identity) at its end, for writing unless `read_only`.
    void name_descriptor(const std::string& path, int descriptor, std::uint64_t file,
                         bool read_only = false);
    // Makes `path` a name that only the system resolves (another process's /proc/PID/fd/N),
    // leading to the file `file` (an identity).
    void name_by_system(const std::string& path, std::uint64_t file);
    // Marks the standard descriptor `descriptor` as closed when the process started.
    void close_at_start(int descriptor);
    // Removes the name `path`.
    void remove(const std::string& path);

    // The file that `path` names, following links; nothing where none is.
    [[nodiscard]] std::optional<File> at(const std::string& path) const;
    // The file that the descriptor `descriptor` has open.
    [[nodiscard]] const File& behind_descriptor(int descriptor) const;
    // Every name on the disk, links included.
    [[nodiscard]] std::vector<std::string> names() const;
    // What the policy is told about the open file at `path`, as the DCL file is described.
    [[nodiscard]] driver::host::Stat stat_of(const std::string& path) const;

    // ---- The folder's facts

    // New files can be made, renamed and removed in the folder.
    bool folder_takes_new_files = true;
    // The system can read and give all that a file has beyond its bytes (a POSIX system
    // without calls for ACLs and extended attributes cannot).
    bool copies_all_metadata = true;
    // The bytes the disk holds in all; a write beyond them fails with no room.
    std::optional<std::uint64_t> capacity;

    // ---- Faults and the record

    std::vector<Fault> faults;
    std::vector<Call> calls;
    // What the fake saw go against the host's contract: a handle used after it was closed, a
    // file changed with the ending signals let through, a hold nested, ...
    std::vector<std::string> breaches;

    // Handles of files and folders still open, beyond the process's own descriptors.
    [[nodiscard]] std::size_t open_handles() const;
    [[nodiscard]] bool signals_held() const;

    // What the primitives in fake_host.cpp work on.
    struct State;
    [[nodiscard]] State& state() const { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// The fake system in use; the test fails where there is none.
FakeSystem& current();

} // namespace dclembed::fake
