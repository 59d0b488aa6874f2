#include "driver/host.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dclembed::driver::host {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int MOST_LINKS = 40;

// The directory part of `path`, with its final slash; empty for a bare file name.
std::string_view directory_of(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

std::optional<std::string> read_link(const std::string& path)
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

mode_t current_umask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

void open_missing_standard_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // open() takes the lowest free descriptor, which is this one.
            if (open("/dev/null", O_RDWR) != descriptor) {
                std::abort();
            }
        }
    }
}

PathKind kind_of(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return PathKind::missing;
    }
    if (S_ISREG(status.st_mode)) {
        return PathKind::regular;
    }
    return S_ISDIR(status.st_mode) ? PathKind::directory : PathKind::other;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<std::string> final_target(const std::string& path)
{
    std::string target = path;
    for (int links = 0; links <= MOST_LINKS; ++links) {
        struct stat status {};
        if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return target;
        }
        std::optional<std::string> link = read_link(target);
        if (!link) {
            return std::nullopt;
        }
        // A relative link is read from the directory that holds it.
        target = link->starts_with('/') ? *link : std::string(directory_of(target)) + *link;
    }
    return std::nullopt;
}

bool is_writable(const std::string& path)
{
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

common::File create_file_beside(const std::string& target, std::string& path)
{
    std::string pattern = std::string(directory_of(target)) + ".dclembed-XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        return {};
    }
    std::FILE* stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
        close(descriptor);
        unlink(pattern.c_str());
        return {};
    }
    path = pattern;
    return common::File(stream);
}

std::optional<unsigned> permissions_of(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(status.st_mode & 07777U);
}

bool set_permissions(std::FILE* stream, std::optional<unsigned> permissions)
{
    const mode_t mode = permissions ? static_cast<mode_t>(*permissions) : 0666U & ~current_umask();
    return fchmod(fileno(stream), mode) == 0;
}

bool replace_file(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string& path)
{
    unlink(path.c_str());
}

} // namespace dclembed::driver::host
