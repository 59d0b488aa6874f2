// Names: the program-name rule and derive_names on any byte strings never crash, never keep a
// directory separator, and leave no lower-case ASCII letter where upper case is due; the names
// as the generated comments write them are valid UTF-8 with no control, and no longer.

#include "common/names.hpp"
#include "convert/emitter.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace dclembed;

namespace {

bool has_separator(std::string_view name)
{
    return name.find_first_of("\\/") != std::string_view::npos;
}

bool has_lower_case(std::string_view name)
{
    for (const char c : name) {
        if (c >= 'a' && c <= 'z') {
            return true;
        }
    }
    return false;
}

// Whether `text` is valid UTF-8, decoded the long way: each sequence's value from its bits,
// then its length, the surrogates and the upper bound checked against that value.
bool is_valid_utf8(std::string_view text)
{
    constexpr std::uint32_t SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        for (unsigned char mask = 0x80; (lead & mask) != 0 && length < 5; mask >>= 1U) {
            ++length;
        }
        if (length == 1 || length > 4) {
            return false;
        }
        length = length == 0 ? 1 : length;
        if (at + length > text.size()) {
            return false;
        }
        std::uint32_t value = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0U) != 0x80U) {
                return false;
            }
            value = value << 6U | (next & 0x3FU);
        }
        if (length > 1 && value < SHORTEST[length]) {
            return false;
        }
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return false;
        }
        at += length;
    }
    return true;
}

bool has_control(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// What a comment shows of `name`: valid UTF-8, no control, and no more bytes than the name.
bool comment_shows_safely(std::string_view name)
{
    const std::string shown = convert::comment_safe(name);
    return shown.size() <= name.size() && is_valid_utf8(shown) && !has_control(shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The input splits at its first zero byte into a DCL path and an output path.
    const std::size_t split = input.find('\0');
    const std::string dcl_path = input.substr(0, split);
    const std::string output_path = split == std::string::npos ? "" : input.substr(split + 1);

    common::Names names;
    names.program_name = common::take_program_name(dcl_path);
    common::derive_names(names, dcl_path, output_path);

    if (has_separator(names.program_name) || names.program_name.find('.') != std::string::npos) {
        std::abort();
    }
    for (const std::string* name : {&names.base_name, &names.input_name, &names.output_name}) {
        if (has_separator(*name) || has_lower_case(*name)) {
            std::abort();
        }
    }
    if (names.base_name.find('.') != std::string::npos ||
        names.input_name.compare(0, names.base_name.size(), names.base_name) != 0) {
        std::abort();
    }
    for (const std::string_view name :
         {std::string_view(input), std::string_view(names.program_name),
          std::string_view(names.input_name), std::string_view(names.output_name)}) {
        if (!comment_shows_safely(name)) {
            std::abort();
        }
    }
    return 0;
}
