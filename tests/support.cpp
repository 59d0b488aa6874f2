#include "support.hpp"

#include "texts/wording.hpp"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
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

ProcessResult run_process(const fs::path& program, const std::vector<std::string>& arguments,
                          const fs::path& directory, const Environment& environment)
{
    const ScratchDirectory streams;
    const fs::path out_path = streams / "stdout";
    const fs::path err_path = streams / "stderr";

    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        close(in);
        close(out);
        close(err);
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);

    ProcessResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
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
