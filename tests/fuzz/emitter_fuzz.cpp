// The emitter: for any DCL bytes, what stands between the header and the trailer of the
// generated text is escapes and line separators only, and they parse back to the packed block.

#include "convert/emitter.hpp"
#include "convert/packer.hpp"
#include "fuzz_support.hpp"

#include <cstdlib>
#include <string>
#include <vector>

using namespace dclembed;

namespace {

const std::string SEPARATOR = "\"\r\n    \"";

// Parses escapes and separators back into bytes; aborts on anything else.
std::vector<std::uint8_t> parse_data_lines(const std::string& lines)
{
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    while (at < lines.size()) {
        if (lines.compare(at, SEPARATOR.size(), SEPARATOR) == 0) {
            if (bytes.empty() || bytes.size() % 16 != 0) {
                std::abort();
            }
            at += SEPARATOR.size();
            continue;
        }
        if (at + 4 > lines.size() || lines[at] != '\\') {
            std::abort();
        }
        int value = 0;
        for (std::size_t digit = 1; digit <= 3; ++digit) {
            const char c = lines[at + digit];
            if (c < '0' || c > '7') {
                std::abort();
            }
            value = value * 8 + (c - '0');
        }
        if (value > 255) {
            std::abort();
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
        at += 4;
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t dcl_size = std::min<std::size_t>(size, convert::MAX_DCL_SIZE);
    const std::vector<std::uint8_t> dcl(data, data + dcl_size);
    const std::vector<std::uint8_t> block =
        convert::pack_bytes(dcl, fuzzing::InputDraws(data, size));
    const common::Names names{"dclembed", "FUZZ", "FUZZ.DCL", "FUZZ.C"};

    const std::string source = convert::compose_source(names, block);
    std::string header;
    std::string trailer;
    convert::write_header(header, names);
    convert::write_trailer(trailer, names);
    if (!source.starts_with(header) || !source.ends_with(trailer) ||
        source.size() < header.size() + trailer.size()) {
        std::abort();
    }
    const std::string lines =
        source.substr(header.size(), source.size() - header.size() - trailer.size());
    if (parse_data_lines(lines) != block) {
        std::abort();
    }
    return 0;
}
