#include "support.hpp"

#include "texts/wording.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include "common/wide.hpp"

#include <array>
#include <cstddef>
#include <cwchar>
#include <random>
#include <windows.h>
#else
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace dclembed::testing {

#ifdef _WIN32

namespace {

// `text` in UTF-16: UTF-8, or WTF-8 for a name that holds an unpaired surrogate, which the
// tool gets exactly so.
std::wstring widen(std::string_view text)
{
    std::optional<std::wstring> wide = common::widened(text);
    if (!wide) {
        throw std::invalid_argument("not WTF-8, so no Windows process can take it: " +
                                    std::string(text));
    }
    return *wide;
}

// Quotes an argument after the first so that the C library's splitting of the command line
// gives it back: backslashes count only before a double quote, which they then escape.
std::wstring quoted_argument(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a double quote the pending backslashes are doubled and one more escapes the
        // quote: a\"b, with one backslash, gets 2 * 1 + 1 = 3 of them before the quote. Before
        // another character they are written back unchanged.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

// The program name is split off the command line by other rules: it runs up to the first space
// or tab outside double quotes, and a backslash is only a backslash.
std::wstring quoted_program_name(const std::wstring& name)
{
    // These rules know no escape for a quote within the name, so such a name is refused rather
    // than passed on changed.
    if (name.find(L'"') != std::wstring::npos) {
        throw std::invalid_argument("argument 0 cannot hold a double quote on Windows");
    }
    if (!name.empty() && name.find_first_of(L" \t") == std::wstring::npos) {
        return name;
    }
    return L"\"" + name + L"\"";
}

// Argument 0 is the program name and follows its own quoting rules; the others are each preceded
// by one space. CreateProcessW gets the program's path separately, so argument 0 may differ from
// it.
std::wstring command_line(const std::vector<std::string>& arguments)
{
    std::wstring line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring argument = widen(arguments[i]);
        line += i == 0 ? quoted_program_name(argument) : L" " + quoted_argument(argument);
    }
    return line;
}

// The test's own environment with `changes` made, as CreateProcessW takes it; empty when there
// is nothing to change.
std::wstring environment_block(const Environment& changes)
{
    // run_with_console turns the empty block into a null pointer, with which the process inherits
    // the test's environment as it stands.
    if (changes.empty()) {
        return {};
    }
    std::vector<std::wstring> entries;
    wchar_t* const inherited = GetEnvironmentStringsW();
    // The strings lie one after another, each ended by a null, and an empty string ends the list;
    // the step of length + 1 passes over the text and its null.
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
        entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(inherited);
    for (const auto& [name, value] : changes) {
        const std::wstring wide_name = widen(name);
        const int length = static_cast<int>(wide_name.size());
        // Windows takes variable names without regard to case, so a change to PATH must also drop
        // an inherited Path. Looking for "=" right behind the name keeps longer names: for PATH,
        // of length 4, PATHEXT=... has an E at index 4 and stays.
        std::erase_if(entries, [&](const std::wstring& entry) {
            return entry.size() > wide_name.size() && entry[wide_name.size()] == L'=' &&
                   CompareStringOrdinal(entry.data(), length, wide_name.data(), length, TRUE) ==
                       CSTR_EQUAL;
        });
        entries.push_back(wide_name + L"=" + widen(value));
    }
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    // This second null in a row marks the end of the whole block.
    block += L'\0';
    return block;
}

// Owns one handle and closes it at the end of its scope. It cannot be copied, since two owners
// would close the same handle twice; open_stream can still return one by value because the object
// is built directly in the caller's place.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle)
    {
        // CreateFileW reports failure with this value, not with null. Throwing from the
        // constructor also means that the destructor does not run, so the invalid value is not
        // handed to CloseHandle.
        if (handle_ == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("cannot open a standard stream for a process");
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { CloseHandle(handle_); }
    [[nodiscard]] HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// A file for one of the process's standard streams, which it inherits.
Handle open_stream(const wchar_t* path, DWORD access, DWORD disposition)
{
    // The TRUE makes the handle inheritable, which the handle list in run_with_console requires of
    // each of its entries.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return Handle(CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// `path` made absolute, behind the \\?\ prefix, which lifts the limit of 260 characters that
// the C library's calls keep (libstdc++'s directory iterator among them).
std::wstring at_any_length(const fs::path& path)
{
    // Windows takes a path behind the prefix literally and does not resolve it against the current
    // folder, so it has to be absolute first. A path that already has the prefix is returned
    // without a second one.
    const std::wstring absolute = fs::absolute(path).wstring();
    return absolute.starts_with(L"\\\\?\\") ? absolute : L"\\\\?\\" + absolute;
}

// Calls `visit` with each entry of the folder `folder` (at_any_length), "." and ".." left out.
void for_each_entry(const std::wstring& folder,
                    const std::function<void(const WIN32_FIND_DATAW&)>& visit)
{
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot list " + fs::path(folder).string());
    }
    // FindFirstFileW has already filled in the first entry, so it is visited before FindNextFileW
    // overwrites it with the next.
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") {
            visit(entry);
        }
    } while (FindNextFileW(search, &entry) != 0);
    FindClose(search);
}

// Sorted, because the order in which a file system lists its entries is not fixed and tests need a
// stable one.
std::vector<std::string> names_at_any_length(const fs::path& folder)
{
    std::vector<std::string> names;
    for_each_entry(at_any_length(folder), [&](const WIN32_FIND_DATAW& entry) {
        names.push_back(common::narrowed(entry.cFileName));
    });
    std::sort(names.begin(), names.end());
    return names;
}

// One of the functions that wine's kernel32 has beyond Windows' own; null outside wine. (The
// pointer goes through void (*)() to take its real type.)
template <typename Function>
Function* wine_function(const char* name)
{
    return reinterpret_cast<Function*>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Under wine, the Linux side's path of `path`; nothing elsewhere.
std::optional<std::string> linux_path_of(const fs::path& path)
{
    const auto unix_name = wine_function<char*(const wchar_t*)>("wine_get_unix_file_name");
    char* const name = unix_name == nullptr ? nullptr : unix_name(path.c_str());
    if (name == nullptr) {
        return std::nullopt;
    }
    // Copied first, because the string that wine returned lies on the process heap and is freed on
    // the next line.
    std::string linux_path = name;
    HeapFree(GetProcessHeap(), 0, name);
    return linux_path;
}

// Under wine, starts the Linux program `program` with `arguments` (Linux paths, no spaces)
// and waits until `done()` holds, ten seconds at most: wine gives no handle that tells when a
// Linux program has ended. False elsewhere, or when done() never holds.
bool run_linux_program(const char* program, const std::vector<std::string>& arguments,
                       const std::function<bool()>& done)
{
    const auto dos_name = wine_function<wchar_t*(const char*)>("wine_get_dos_file_name");
    wchar_t* const path = dos_name == nullptr ? nullptr : dos_name(program);
    if (path == nullptr) {
        return false;
    }
    // Becomes argument 0 of the Linux program: /bin/rm gives rm. The arguments follow without
    // quoting, hence the rule against spaces.
    std::wstring line = widen(fs::path(program).filename().string());
    for (const std::string& argument : arguments) {
        line += L" " + widen(argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(path, line.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    HeapFree(GetProcessHeap(), 0, path);
    if (started) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // done() is asked before each sleep of 10 ms, so a program that finishes at once costs
        // hardly any time; 1000 sleeps make up the ten seconds.
        for (int wait = 0; wait < 1000 && !done(); ++wait) {
            Sleep(10);
        }
    }
    // The answer rests on the effect that done() looks for, not on the start or an exit code: it
    // is asked once more after the last sleep, and also when the program could not be started.
    return done();
}

// Removes `path` and everything under it, whatever its length and attributes; as much as it
// can.
void remove_tree(const std::wstring& path)
{
    // A read-only attribute would make the deletion below fail. Setting FILE_ATTRIBUTE_NORMAL
    // leaves a folder a folder, so the check that follows still tells the two apart.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A folder that cannot be listed does not stop the removal of the rest: RemoveDirectoryW
        // is tried on it all the same, and what remains is left behind.
        try {
            for_each_entry(path, [&](const WIN32_FIND_DATAW& entry) {
                remove_tree(path + L"\\" + entry.cFileName);
            });
        } catch (const std::runtime_error&) {
        }
        // A process that has just ended can hold its folder, and files in it, a moment longer.
        for (int attempt = 0; RemoveDirectoryW(path.c_str()) == 0 && attempt < 200; ++attempt) {
            // At most 200 sleeps of 10 ms, so a folder that cannot be removed costs two seconds
            // before it is given up.
            Sleep(10);
        }
    } else {
        DeleteFileW(path.c_str());
    }
}

void remove_at_any_length(const fs::path& path)
{
    const std::wstring long_path = at_any_length(path);
    remove_tree(long_path);
    // Wine deletes the target of a symbolic link of the Linux side, never the link itself:
    // what stays, rm removes.
    const auto removed = [&] {
        return GetFileAttributesW(long_path.c_str()) == INVALID_FILE_ATTRIBUTES;
    };
    // Outside wine linux_path_of gives nothing, so what could not be removed simply stays. Under
    // wine, `removed` also serves as the sign that rm has finished.
    if (!removed()) {
        if (const std::optional<std::string> linux_path = linux_path_of(path)) {
            run_linux_program("/bin/rm", {"-rf", *linux_path}, removed);
        }
    }
}

// Exit codes from 0xC0000000 up are exceptions (an access violation, say), not exits.
int exit_status(DWORD code)
{
    // An access violation, 0xC0000005, gives -1, the value that the POSIX side gives for a process
    // ended by a signal; exit code 3 stays 3.
    return code >= 0xC0000000U ? -1 : static_cast<int>(code);
}

} // namespace

// Tries names made of the process ID and a random number. create_directory returns false for a
// folder that already exists, so a taken name leads to another attempt and a folder is not shared
// by two owners.
ScratchDirectory::ScratchDirectory()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("dclembed-test-" + std::to_string(GetCurrentProcessId()) +
                                         "-" + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

#else

ScratchDirectory::ScratchDirectory()
{
    // mkdtemp writes the final name over the six X in place, so the pattern must be a writable
    // string. It makes the folder for its owner alone, which is why hand_over exists for tests
    // that run as another user.
    std::string pattern = (fs::temp_directory_path() / "dclembed-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = pattern;
}

#endif

ScratchDirectory::~ScratchDirectory()
{
#ifdef _WIN32
    remove_at_any_length(path_);
#else
    // Directories that a test made read-only must be opened up first for a user without
    // privileges to empty them.
    std::error_code ignored;
    // The top folder comes first, since the iterator below could not even open it otherwise.
    // Errors go to `ignored` here and in the calls that follow, because an exception must not
    // leave a destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto entry = fs::recursive_directory_iterator(path_, ignored);
         entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
        // The iterator yields a folder before it descends into it, so the permissions added here
        // are in place when increment opens that folder. Symbolic links are left out because
        // fs::permissions follows them and would change a target that may lie outside the scratch
        // folder.
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
#endif
}

std::string read_file(const fs::path& path)
{
    // Binary, so that Windows neither turns "\r\n" into "\n" nor stops at a Ctrl-Z; tests compare
    // the exact bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before. Empty `bytes` still create the file, which run_process
// relies on for its two output files.
void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The byte at index i has the value i, from 0 to 255, so the string holds nulls, line ends and
// bytes that are not valid UTF-8. Its length must be taken from size(), not from a search for a
// null.
std::string every_byte_value()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// Gives the bytes that a text-mode stream writes for `text`: on Windows "a\n" becomes "a\r\n",
// elsewhere it stays as it is. A "\r\n" already in `text` would become "\r\r\n", so pass plain
// "\n" line ends.
std::string console_text(std::string_view text)
{
    std::string bytes;
    for (const char c : text) {
        if (ON_WINDOWS && c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    return bytes;
}

#ifdef _WIN32

namespace {

// The longest any process that a test starts may run.
constexpr DWORD PROCESS_TIME_LIMIT_MILLISECONDS = 30000;

// Runs a process as run_process describes; `console` says what console it gets, the hidden
// one of CREATE_NO_WINDOW or none at all (DETACHED_PROCESS).
ProcessResult run_with_console(const fs::path& program, const std::vector<std::string>& arguments,
                               const fs::path& directory, const Environment& environment,
                               DWORD console)
{
    // Files take the output instead of pipes, so no one has to read while the process runs and it
    // cannot block on a full pipe. The folder lives until this function returns, after both files
    // have been read.
    const ScratchDirectory streams;
    const fs::path out_path = streams / "stdout";
    const fs::path err_path = streams / "stderr";
    // Not const, because CreateProcessW demands a command line that it may write to.
    std::wstring line = command_line(arguments);
    std::wstring block = environment_block(environment);

    PROCESS_INFORMATION process{};
    {
        // NUL gives the process an immediate end of file when it reads standard input. The test's
        // own three handles are closed at the end of this block, before the wait; the process
        // keeps its inherited ones.
        const Handle in = open_stream(L"NUL", GENERIC_READ, OPEN_EXISTING);
        const Handle out = open_stream(out_path.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
        const Handle err = open_stream(err_path.c_str(), GENERIC_WRITE, CREATE_ALWAYS);

        // The process inherits these three handles and no other, even when other threads of
        // the test start processes at the same time.
        std::array<HANDLE, 3> inherited{in.get(), out.get(), err.get()};
        SIZE_T list_size = 0;
        // This call is expected to fail: with no buffer it only stores the size needed in
        // list_size.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        // Elements of max_align_t give the list suitable alignment. The division rounds down, so
        // one element is added: with 16-byte elements, 40 bytes give 2 + 1 = 3 elements, or 48
        // bytes.
        std::vector<std::max_align_t> list_storage(list_size / sizeof(std::max_align_t) + 1);
        const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
        // The list keeps a pointer to `inherited` and not a copy of it, so the array must stay
        // alive until DeleteProcThreadAttributeList.
        if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
            !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                       sizeof(inherited), nullptr, nullptr)) {
            throw std::runtime_error("cannot list the handles for a process");
        }

        STARTUPINFOEXW startup{};
        // The size of the whole extended structure, not of StartupInfo alone; together with
        // EXTENDED_STARTUPINFO_PRESENT it tells CreateProcessW that lpAttributeList follows.
        startup.StartupInfo.cb = sizeof(startup);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = in.get();
        startup.StartupInfo.hStdOutput = out.get();
        startup.StartupInfo.hStdError = err.get();
        startup.lpAttributeList = list;
        // Inheritance must be TRUE for the handle list to take effect; the list then narrows it to
        // the three streams. The block is UTF-16, which CREATE_UNICODE_ENVIRONMENT has to
        // announce.
        const BOOL started =
            CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | console,
                           block.empty() ? nullptr : block.data(), directory.c_str(),
                           &startup.StartupInfo, &process);
        DeleteProcThreadAttributeList(list);
        if (!started) {
            throw std::runtime_error("cannot start " + program.string() + ": error " +
                                     std::to_string(GetLastError()));
        }
    }
    // A process that waits for something that never comes is ended, and fails its test.
    const bool ended =
        WaitForSingleObject(process.hProcess, PROCESS_TIME_LIMIT_MILLISECONDS) != WAIT_TIMEOUT;
    if (!ended) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess only requests the end. Waiting for it makes sure that the process has
        // let go of its output files before they are read and their folder is removed.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    ProcessResult result;
    // A process that ran out of time gets -1 here, not the 1 given to TerminateProcess, so it
    // cannot be taken for a tool that reported an ordinary failure.
    result.status = ended ? exit_status(code) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

} // namespace

ProcessResult run_process(const fs::path& program, const std::vector<std::string>& arguments,
                          const fs::path& directory, const Environment& environment)
{
    return run_with_console(program, arguments, directory, environment, CREATE_NO_WINDOW);
}

// Starts the tool directly instead of through run_target_program, because the choice of console is
// a parameter of run_with_console alone.
ProcessResult run_tool_without_console(const std::vector<std::string>& arguments,
                                       const fs::path& directory)
{
    return run_with_console(tool_path(), arguments, directory, {}, DETACHED_PROCESS);
}

ProcessResult run_process(const fs::path& program, const std::vector<std::string>& arguments,
                          const fs::path& directory, const ProcessOptions& options)
{
    // Pipes, limits, umasks and closed descriptors are tested on POSIX systems only.
    if (options.standard_input || options.file_size_limit || options.address_space_limit ||
        options.umask || !options.closed_descriptors.empty() || options.standard_error_broken ||
        options.user) {
        throw std::runtime_error("these process options need a POSIX system");
    }
    return run_process(program, arguments, directory, options.environment);
}

// Opens the path, which follows symbolic links, and asks the handle where it ended up. The result
// is empty when nothing can be opened there, a link without a target included.
fs::path final_path(const fs::path& path)
{
    // Access 0 is enough to ask for the name and works on files that may not be read;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::wstring reached(32768, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(file, reached.data(), static_cast<DWORD>(reached.size()), 0);
    CloseHandle(file);
    // GetFinalPathNameByHandleW returns 0 on failure and the size it needs when the buffer is too
    // small. Both cases end in an empty path; otherwise the string is cut to the length written.
    reached.resize(length < reached.size() ? length : 0);
    return reached;
}

// Returns nothing on success and otherwise the reason why no link could be made, which a test can
// show. The target must exist beforehand, because success is judged by whether the link leads to
// it.
std::optional<std::string> make_symbolic_link(const std::string& target, const fs::path& link)
{
    // A relative target counts from the folder of the link, not from the current one. An absolute
    // target replaces that folder in this join.
    const fs::path target_path = link.parent_path() / fs::path(target).make_preferred();
    const auto made = [&] {
        const fs::path reached = final_path(link);
        // Without the check for empty, two paths that cannot be opened would compare equal and
        // pass for a working link.
        return !reached.empty() && reached == final_path(target_path);
    };
    // The return value alone is not enough, since the call can report success under wine without
    // leaving a link; made() looks at the result.
    if (CreateSymbolicLinkW(link.c_str(), fs::path(target).make_preferred().c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
        made()) {
        return std::nullopt;
    }
    const std::optional<std::string> linux_link = linux_path_of(link);
    if (!linux_link) {
        return "Windows makes a symbolic link only with the privilege or in developer mode";
    }
    if (!run_linux_program("/bin/ln", {"-s", target, *linux_link}, made)) {
        return "wine makes no symbolic link (its CreateSymbolicLinkW does nothing), and ln "
               "made none on the Linux side";
    }
    return std::nullopt;
}

void make_device(const fs::path& /*path*/, Device /*kind*/)
{
    throw std::runtime_error("device nodes are made on POSIX systems");
}

std::pair<std::vector<int>, std::string> run_together(const fs::path& /*program*/,
                                                      const std::vector<Run>& /*runs*/,
                                                      const fs::path& /*directory*/)
{
    throw std::runtime_error("run_together needs a POSIX system");
}

#else

namespace {

// In a child: puts `descriptor` on `target` and closes the original.
void move_descriptor(int descriptor, int target)
{
    if (descriptor < 0 || dup2(descriptor, target) < 0) {
        // _exit, not exit: the child is a copy of the test and must not run its exit handlers or
        // write out its buffered output a second time.
        _exit(127);
    }
    close(descriptor);
}

// The longest any process that a test starts may run: one that waits for something that never
// comes (a FIFO's other end, a lock) is ended by SIGALRM, which execve keeps, and fails its test.
constexpr unsigned PROCESS_TIME_LIMIT_SECONDS = 30;

// Everything a child needs to start `program` in `directory` with `environment` added to this
// process's, made before the fork: the child of a process with other threads must not allocate
// (another thread may hold the allocator's lock at the fork, and the child would wait for it
// for ever), so it only hands these to the system. Neither copied nor moved, as its vectors
// point into its strings.
class Launch {
public:
    Launch(const fs::path& program, const std::vector<std::string>& arguments,
           const fs::path& directory, const Environment& environment)
        : program_(program.string()), directory_(directory.string()), arguments_(arguments)
    {
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view entry(*variable);
            const std::string_view name = entry.substr(0, entry.find('='));
            const bool replaced = std::any_of(environment.begin(), environment.end(),
                                              [&](const auto& pair) { return pair.first == name; });
            if (!replaced) {
                variables_.emplace_back(entry);
            }
        }
        for (const auto& [name, value] : environment) {
            variables_.push_back(name + "=" + value);
        }
        for (std::string& argument : arguments_) {
            argv_.push_back(argument.data());
        }
        argv_.push_back(nullptr);
        for (std::string& variable : variables_) {
            envp_.push_back(variable.data());
        }
        envp_.push_back(nullptr);
    }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // In the child: moves to the directory and starts the program, to be ended after
    // PROCESS_TIME_LIMIT_SECONDS; never returns.
    [[noreturn]] void start() const
    {
        alarm(PROCESS_TIME_LIMIT_SECONDS);
        if (chdir(directory_.c_str()) != 0) {
            _exit(127);
        }
        execve(program_.c_str(), argv_.data(), envp_.data());
        _exit(127);
    }

private:
    std::string program_;
    std::string directory_;
    std::vector<std::string> arguments_;
    std::vector<std::string> variables_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Waits for the child and collects it, so it may be called once for each child. Gives -1 for one
// ended by a signal, such as the SIGALRM of the time limit.
int exit_status_of(pid_t child)
{
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// In a child: takes on the user and group ID `user`, with no supplementary groups.
void become(std::optional<unsigned> user)
{
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Without a `user` the child keeps the IDs of the test.
    if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) {
        _exit(127);
    }
}

} // namespace

std::optional<std::string> strace_missing()
{
    if (access("/usr/bin/strace", X_OK) != 0) {
        return "strace is not installed";
    }
    const ProcessResult traced =
        run_process("/usr/bin/strace", {"strace", "-o", "/dev/null", "/bin/true"}, "/");
    return traced.status == 0 ? std::nullopt
                              : std::optional<std::string>("strace cannot trace here");
}

// Only root can take on another user's ID, so for anyone else there is nothing to offer. The two
// IDs differ from each other and from root's 0.
std::optional<OtherUsers> other_users()
{
    if (geteuid() != 0) {
        return std::nullopt;
    }
    return OtherUsers{65534, 65533};
}

// Asks in a child, because become cannot be undone in the test process itself. The child answers
// through its exit status; anything but 0, a failed become included, counts as unreachable.
std::optional<std::string> tool_unreachable_by(unsigned user)
{
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child == 0) {
        become(user);
        // access judges by the real user ID, which setuid sets along with the effective one when
        // root calls it.
        _exit(access(tool_path().c_str(), X_OK) == 0 ? 0 : 1);
    }
    if (exit_status_of(child) == 0) {
        return std::nullopt;
    }
    return "user " + std::to_string(user) + " cannot reach the tool at " + tool_path().string();
}

std::optional<std::string> why_other_users_cannot_run()
{
    // Worked out on the first call and kept, so the children are forked once per test program. The
    // result is also empty when other_users() gives no one to try.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        const std::optional<OtherUsers> users = other_users();
        if (!users) {
            return std::nullopt;
        }
        // Made before the fork: the child only calls what is safe there.
        const std::string tool = tool_path().string();
        const std::string scratch = fs::temp_directory_path().string();
        for (const unsigned user : {users->first, users->second}) {
            const pid_t child = fork();
            if (child < 0) {
                throw std::runtime_error("cannot fork");
            }
            if (child == 0) {
                become(user);
                // Making a file in a folder takes both write and search permission on it, hence
                // W_OK and X_OK together.
                _exit(access(tool.c_str(), X_OK) == 0 && access(scratch.c_str(), W_OK | X_OK) == 0
                          ? 0
                          : 1);
            }
            if (exit_status_of(child) != 0) {
                return "user " + std::to_string(user) + " cannot run " + tool + " or write in " +
                       scratch + ": a folder on the way is closed to other users";
            }
        }
        return std::nullopt;
    }();
    return reason;
}

// Opens `path` itself to everyone, and with a `user` also makes that user the owner of it and of
// everything below. Without one, only the permissions change.
void hand_over(const fs::path& path, std::optional<unsigned> user)
{
    fs::permissions(path, fs::perms::all, fs::perm_options::add);
    if (!user) {
        return;
    }
    const auto give = [&](const fs::path& item) {
        // lchown changes a symbolic link itself, where chown would change the owner of its target.
        if (lchown(item.c_str(), *user, *user) != 0) {
            throw std::runtime_error("cannot hand over " + item.string());
        }
    };
    give(path);
    // symlink_status does not follow links, so a link to a folder is handed over but the folder
    // behind it is not walked.
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
            give(entry.path());
        }
    }
}

void make_device(const fs::path& path, Device kind)
{
    struct Known {
        const char* name;
        unsigned minor; // of major number 1, the memory devices
    };
    constexpr Known known[] = {{"null", 3}, {"zero", 5}, {"full", 7}};
    // The value of `kind` is the index, so this table must keep the order of Device's enumerators.
    const Known& device = known[static_cast<std::size_t>(kind)];
    if (geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, device.minor)) == 0) {
        const int opened = open(path.c_str(), O_RDONLY);
        if (opened >= 0) {
            close(opened);
            return;
        }
        // A file system mounted without devices: the machine's own must do.
        fs::remove(path);
    }
    // Also the way for a user other than root, who may not call mknod: the path is then a link to
    // the device in /dev.
    fs::create_symlink(fs::path("/dev") / device.name, path);
}

BackgroundProcess::BackgroundProcess(const fs::path& program,
                                     const std::vector<std::string>& arguments,
                                     const fs::path& directory, const Environment& environment,
                                     std::optional<unsigned> user)
{
    const Launch launch(program, arguments, directory, environment);
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (pid_ == 0) {
        move_descriptor(open("/dev/null", O_RDONLY), 0);
        move_descriptor(open("/dev/null", O_WRONLY), 1);
        move_descriptor(open("/dev/null", O_WRONLY), 2);
        become(user);
        launch.start();
    }
}

// pid_ is positive only while the child has not been collected. The waiting methods set it to -1,
// so that no signal goes to an unrelated process that has been given the same ID since.
BackgroundProcess::~BackgroundProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// To be called before wait or wait_at_most has returned: afterwards pid_ is -1, which kill does
// not take as a single process.
void BackgroundProcess::send(int signal_number) const
{
    kill(pid_, signal_number);
}

// Gives the exit status, or nothing when a signal ended the process; ending_signal_ then holds
// which one. The alarm set in start bounds the wait.
std::optional<int> BackgroundProcess::wait()
{
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    pid_ = -1;
    if (WIFSIGNALED(wait_status)) {
        ending_signal_ = WTERMSIG(wait_status);
        return std::nullopt;
    }
    return WEXITSTATUS(wait_status);
}

// Polls about once a millisecond, so 2 seconds make 2000 polls. An empty result has two meanings:
// a signal ended the process and ending_signal_ is set, or time ran out, timed_out_ is set and the
// process was killed. With 0 seconds it is killed without a poll.
std::optional<int> BackgroundProcess::wait_at_most(int seconds)
{
    for (int waited = 0; waited < seconds * 1000; ++waited) {
        int wait_status = 0;
        if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
            pid_ = -1;
            if (WIFSIGNALED(wait_status)) {
                ending_signal_ = WTERMSIG(wait_status);
                return std::nullopt;
            }
            return WEXITSTATUS(wait_status);
        }
        usleep(1000);
    }
    timed_out_ = true;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return std::nullopt;
}

ProcessResult run_process(const fs::path& program, const std::vector<std::string>& arguments,
                          const fs::path& directory, const Environment& environment)
{
    ProcessOptions options;
    options.environment = environment;
    return run_process(program, arguments, directory, options);
}

ProcessResult run_process(const fs::path& program, const std::vector<std::string>& arguments,
                          const fs::path& directory, const ProcessOptions& options)
{
    const ScratchDirectory streams;
    const fs::path out_path = streams / "stdout";
    const fs::path err_path = streams / "stderr";
    write_file(out_path, "");
    write_file(err_path, "");
    int input[2] = {-1, -1};
    if (options.standard_input && pipe(input) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }

    const Launch launch(program, arguments, directory, options.environment);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child == 0) {
        if (options.standard_input) {
            close(input[1]);
            move_descriptor(input[0], 0);
        } else {
            move_descriptor(open("/dev/null", O_RDONLY), 0);
        }
        move_descriptor(open(out_path.c_str(), O_WRONLY | O_TRUNC), 1);
        if (options.standard_error_broken) {
            int broken[2] = {-1, -1};
            if (pipe(broken) != 0) {
                _exit(127);
            }
            close(broken[0]);
            move_descriptor(broken[1], 2);
        } else {
            move_descriptor(open(err_path.c_str(), O_WRONLY | O_TRUNC), 2);
        }
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            signal(SIGXFSZ, options.file_size_signal_ignored ? SIG_IGN : SIG_DFL);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.umask) {
            umask(static_cast<mode_t>(*options.umask));
        }
        for (const int descriptor : options.closed_descriptors) {
            close(descriptor);
        }
        become(options.user);
        launch.start();
    }
    if (options.standard_input) {
        close(input[0]);
        // Small inputs only: the pipe takes them whole, whatever the program reads.
        const std::string& bytes = *options.standard_input;
        const bool written =
            write(input[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(input[1]);
        if (!written) {
            throw std::runtime_error("cannot feed standard input");
        }
    }

    ProcessResult result;
    result.status = exit_status_of(child);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

std::pair<std::vector<int>, std::string>
run_together(const fs::path& program, const std::vector<Run>& runs, const fs::path& directory)
{
    int shared[2] = {-1, -1};
    if (pipe(shared) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    std::deque<Launch> launches;
    for (const Run& run : runs) {
        launches.emplace_back(program, run.arguments, directory, run.environment);
    }
    std::vector<pid_t> children;
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const Run& run = runs[index];
        const pid_t child = fork();
        if (child < 0) {
            throw std::runtime_error("cannot fork");
        }
        if (child == 0) {
            close(shared[0]);
            move_descriptor(open("/dev/null", O_RDONLY), 0);
            move_descriptor(open("/dev/null", O_WRONLY), 1);
            move_descriptor(shared[1], 2);
            become(run.user);
            launches[index].start();
        }
        children.push_back(child);
    }
    close(shared[1]);
    std::string err;
    char buffer[4096];
    for (ssize_t got = read(shared[0], buffer, sizeof buffer); got > 0;
         got = read(shared[0], buffer, sizeof buffer)) {
        err.append(buffer, static_cast<std::size_t>(got));
    }
    close(shared[0]);
    std::vector<int> statuses;
    for (const pid_t child : children) {
        statuses.push_back(exit_status_of(child));
    }
    return {statuses, err};
}

#endif

fs::path tool_path()
{
    return DCLEMBED_TOOL;
}

ProcessResult run_target_program(const fs::path& program, const std::vector<std::string>& arguments,
                                 const fs::path& directory, const Environment& environment)
{
#ifdef DCLEMBED_TARGET_RUNNER
    // The runner becomes argument 0 and the program argument 1, so the caller's own argument 0 is
    // dropped: {"tool", "-x"} becomes {runner, program, "-x"}.
    std::vector<std::string> through_runner{DCLEMBED_TARGET_RUNNER, program.string()};
    // An empty vector has no argument 0 to skip, and begin() + 1 would lie beyond its end.
    if (!arguments.empty()) {
        through_runner.insert(through_runner.end(), arguments.begin() + 1, arguments.end());
    }
    // Wine's side of a program gives up with this line when its server goes away as the
    // program starts (a server that ends just as the program connects): the program itself
    // never ran, so it is started again, a bounded number of times.
    constexpr std::string_view lost_server = "wine client error:";
    ProcessResult result;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = run_process(DCLEMBED_TARGET_RUNNER, through_runner, directory, environment);
        if (result.err.find(lost_server) == std::string::npos) {
            break;
        }
    }
    // After three lost starts this is the last result, with the line still in its err, so the test
    // sees what happened.
    return result;
#else
    return run_process(program, arguments, directory, environment);
#endif
}

ProcessResult run_tool(const std::vector<std::string>& arguments, const fs::path& directory,
                       const Environment& environment)
{
    return run_target_program(tool_path(), arguments, directory, environment);
}

// Unlike the overload with an Environment, this one runs the tool directly and not through a
// target runner.
ProcessResult run_tool(const std::vector<std::string>& arguments, const fs::path& directory,
                       const ProcessOptions& options)
{
    return run_process(tool_path(), arguments, directory, options);
}

// Lists everything below `directory`, at any depth, as sorted paths relative to it. It does not
// throw for a folder that cannot be opened: a missing one gives an empty list, and an error on the
// way ends the list early.
std::vector<std::string> list_tree(const fs::path& directory)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(
             directory, fs::directory_options::skip_permission_denied, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        paths.push_back(fs::relative(entry->path(), directory).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Names of one level only, sorted. Unlike list_tree, it throws when the folder cannot be listed.
std::vector<std::string> list_directory(const fs::path& directory)
{
#ifdef _WIN32
    return names_at_any_length(directory);
#else
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
#endif
}

// Reads the template afresh on each call and fills in both places wherever they occur, the base
// name first and the file name in a second pass.
std::string header_from_template(const std::string& base, const std::string& file_name)
{
    std::string header = read_file(DCLEMBED_HEADER_TEMPLATE);
    for (const auto& [place, name] : {std::pair{std::string("@DCLEMBED_BASE@"), base},
                                      std::pair{std::string("@DCLEMBED_FILE@"), file_name}}) {
        // The search goes on behind the inserted name, so a name that itself contains the place is
        // not replaced again without end.
        for (std::size_t at = header.find(place); at != std::string::npos;
             at = header.find(place, at + name.size())) {
            header.replace(at, place.size(), name);
        }
    }
    return header;
}

// Nothing is put between the name and the text of HELP_1, so that text has to bring its own
// separator.
std::string banner(std::string_view program_name)
{
    // Appended piece by piece: gcc 12 at -O3 warns falsely (-Wrestrict) about "\n" + string.
    std::string text = "\n";
    text += program_name;
    text += texts::plain_text(texts::Text::HELP_1);
    return text;
}

} // namespace dclembed::testing
