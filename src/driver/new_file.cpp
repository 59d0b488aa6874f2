#include "driver/new_file.hpp"

#include <array>
#include <cstdint>
#include <ctime>

namespace dclembed::driver {
namespace {

using host::Status;

// Attempts at a free name before giving up.
constexpr int MOST_ATTEMPTS = 100;
// The new file's name: this prefix, which hides it from globs, and random letters and digits.
constexpr std::string_view NEW_FILE_PREFIX = ".dclembed-";
constexpr std::size_t RANDOM_LETTERS = 6;

// A name of its own for the new file; `attempt` counts the names already taken.
std::string random_name(int attempt)
{
    constexpr std::string_view letters =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::array<std::uint8_t, RANDOM_LETTERS> random{};
    if (!host::fill_random(random)) {
        // Without the system's random source, the time, where this process's stack lies and
        // the attempt tell the names apart.
        auto value = static_cast<std::uint64_t>(std::time(nullptr)) ^
                     reinterpret_cast<std::uintptr_t>(&random) ^
                     static_cast<std::uint64_t>(attempt) << 48U;
        for (std::uint8_t& byte : random) {
            value = value * 6364136223846793005U + 1442695040888963407U;
            byte = static_cast<std::uint8_t>(value >> 33U);
        }
    }
    std::string name(NEW_FILE_PREFIX);
    for (const std::uint8_t byte : random) {
        name += letters[byte % letters.size()];
    }
    return name;
}

} // namespace

NewFile::~NewFile()
{
    remove();
    if (signals_held_) {
        host::release_ending_signals();
    }
}

Status NewFile::make(const host::Folder& folder, host::Access access)
{
    folder_ = &folder;
    for (int attempt = 0; attempt < MOST_ATTEMPTS; ++attempt) {
        // The first name is composed before the signals are held, so that a run out of
        // memory there has made nothing and holds nothing.
        name_ = random_name(attempt);
        if (!signals_held_) {
            host::hold_ending_signals();
            signals_held_ = true;
        }
        const Status made = host::create_new_file(folder, name_, access, file_);
        present_ = made == Status::done;
        if (made != Status::exists) {
            return made;
        }
    }
    return Status::exists;
}

Status NewFile::rename_over(const std::string& target_name)
{
    const Status renamed = host::rename_new_file(*folder_, file_, name_, target_name);
    present_ = renamed != Status::done;
    return renamed;
}

void NewFile::remove()
{
    if (present_) {
        present_ = false;
        host::remove_new_file(*folder_, file_, name_);
    }
}

} // namespace dclembed::driver
