// Another program, for the Windows tests: it holds a file the way an editor, an indexer or a
// virus scanner does while it starts a program with exactly the UTF-16 arguments it was given.
//
//   holder HOLD FILE PROGRAM ARGUMENT...
//
// HOLD is what it does with FILE first: "none"; "map", a view of it mapped for reading; "lock",
// a byte-range lock on its second byte; "brief-lock", the same lock given up after two
// seconds. Except for "none", FILE stays open, shared for reading and writing but not for
// deletion, so that nobody can replace it. Then it runs PROGRAM with ARGUMENT... as its
// argument vector (element 0 included) and its own standard handles, waits for it 50 seconds
// at most (ending it after that), lets FILE go, and exits with the program's status: 125 when
// it cannot hold the file or start the program, 124 when the program had to be ended.
#include <cstdio>
#include <string>
#include <string_view>
#include <windows.h>

namespace {

constexpr int CANNOT = 125;
constexpr int ENDED = 124;
constexpr DWORD MOST_MS = 50000;
constexpr DWORD BRIEF_MS = 2000;

// Quotes an argument after the first so that the C library's splitting of the command line
// gives it back: backslashes count only before a double quote, which they then escape.
std::wstring quoted(std::wstring_view argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        text += c;
        backslashes = 0;
    }
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

int fail(const char* what)
{
    std::fprintf(stderr, "holder: cannot %s (error %lu)\n", what, GetLastError());
    return CANNOT;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: holder HOLD FILE PROGRAM ARGUMENT...\n");
        return CANNOT;
    }
    const std::wstring_view hold = argv[1];
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    const void* view = nullptr;
    OVERLAPPED second_byte{};
    second_byte.Offset = 1;
    if (hold != L"none") {
        file =
            CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return fail("open the file");
        }
    }
    if (hold == L"map") {
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        view = mapping == nullptr ? nullptr : MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        if (view == nullptr) {
            return fail("map the file");
        }
    } else if (hold == L"lock" || hold == L"brief-lock") {
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &second_byte) == 0) {
            return fail("lock the file");
        }
    } else if (hold != L"none") {
        SetLastError(0);
        return fail("tell what to hold");
    }

    const std::wstring_view name = argv[4];
    std::wstring line = name.find_first_of(L" \t") == std::wstring_view::npos
                            ? std::wstring(name)
                            : L"\"" + std::wstring(name) + L"\"";
    for (int i = 5; i < argc; ++i) {
        line += L" " + quoted(argv[i]);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(argv[3], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process) == 0) {
        return fail("start the program");
    }
    CloseHandle(process.hThread);
    if (hold == L"brief-lock" && WaitForSingleObject(process.hProcess, BRIEF_MS) == WAIT_TIMEOUT) {
        UnlockFileEx(file, 0, 1, 0, &second_byte);
    }
    int status = ENDED;
    if (WaitForSingleObject(process.hProcess, MOST_MS) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        status = static_cast<int>(code);
    } else {
        TerminateProcess(process.hProcess, ENDED);
        WaitForSingleObject(process.hProcess, MOST_MS);
    }
    CloseHandle(process.hProcess);
    if (view != nullptr) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return status;
}
