#include "support.hpp"

#include "texts/wording.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dclembed::testing {

ScratchDirectory::ScratchDirectory()
{
    std::string pattern = (fs::temp_directory_path() / "dclembed-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string every_byte_value()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::string capture(const std::function<void(std::FILE*)>& write)
{
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) {
        throw std::runtime_error("cannot open a temporary file");
    }
    write(stream);
    std::rewind(stream);
    std::string bytes;
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        bytes += static_cast<char>(c);
    }
    std::fclose(stream);
    return bytes;
}

namespace {

std::vector<char*> argument_vector(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// In a child: puts `descriptor` on `target` and closes the original.
void move_descriptor(int descriptor, int target)
{
    if (descriptor < 0 || dup2(descriptor, target) < 0) {
        _exit(127);
    }
    close(descriptor);
}

// In a child: moves to `directory`, adds `environment` and starts `program`; never returns.
[[noreturn]] void start(const fs::path& program, const std::vector<std::string>& arguments,
                        const fs::path& directory, const Environment& environment)
{
    if (chdir(directory.c_str()) != 0) {
        _exit(127);
    }
    for (const auto& [name, value] : environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv = argument_vector(arguments);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
}

int exit_status_of(pid_t child)
{
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

} // namespace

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
        move_descriptor(open(err_path.c_str(), O_WRONLY | O_TRUNC), 2);
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.umask) {
            umask(static_cast<mode_t>(*options.umask));
        }
        for (const int descriptor : options.closed_descriptors) {
            close(descriptor);
        }
        start(program, arguments, directory, options.environment);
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
    std::vector<pid_t> children;
    for (const Run& run : runs) {
        const pid_t child = fork();
        if (child < 0) {
            throw std::runtime_error("cannot fork");
        }
        if (child == 0) {
            close(shared[0]);
            move_descriptor(open("/dev/null", O_RDONLY), 0);
            move_descriptor(open("/dev/null", O_WRONLY), 1);
            move_descriptor(shared[1], 2);
            start(program, run.arguments, directory, run.environment);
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

fs::path tool_path()
{
    return DCLEMBED_TOOL;
}

ProcessResult run_tool(const std::vector<std::string>& arguments, const fs::path& directory,
                       const Environment& environment)
{
    return run_process(tool_path(), arguments, directory, environment);
}

ProcessResult run_tool(const std::vector<std::string>& arguments, const fs::path& directory,
                       const ProcessOptions& options)
{
    return run_process(tool_path(), arguments, directory, options);
}

std::vector<std::string> list_directory(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string banner(std::string_view program_name)
{
    // Appended in place: gcc 12 at -O3 takes "\n" + std::string(...) for an overlapping copy
    // and warns (-Wrestrict) where there is none.
    std::string text = "\n";
    text.append(program_name);
    text.append(texts::plain_text(texts::Text::HELP_1));
    return text;
}

} // namespace dclembed::testing
