#include "convert/packer.hpp"

#include "common/failure.hpp"
#include "common/file.hpp"
#include "texts/builtin_texts.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace dclembed::convert {
namespace {

using texts::LENGTH_FIELD_SIZE;
using texts::Text;

[[noreturn]] void fail_too_big(std::string_view input_name, const common::Reporter& report)
{
    report.fail_plain({texts::unscrambled_text(Text::TOO_BIG_1), report.program_name(),
                       texts::unscrambled_text(Text::TOO_BIG_2), input_name,
                       texts::unscrambled_text(Text::TOO_BIG_3)});
}

} // namespace

std::optional<std::vector<std::uint8_t>> read_dcl_file(std::FILE* stream, std::uint32_t limit)
{
    // Straight from the descriptor, which nothing has read from yet: a read that a signal
    // interrupts is taken up again, where the stream would fail.
    std::vector<std::uint8_t> bytes(std::size_t{limit} + 1);
    const std::optional<std::size_t> read = common::read_up_to(fileno(stream), bytes);
    if (!read) {
        return std::nullopt;
    }
    bytes.resize(*read);
    return bytes;
}

void seal_record(std::span<std::uint8_t> block, const Draw& draw)
{
    const std::uint32_t length = texts::TextRecord(block).length();
    // A draw of 57 gives 32 + 57 % 10 = 39; the most is 41, which stays within the 44-byte key
    // area.
    const std::size_t key_length = KEY_LENGTH_BASE + draw() % KEY_LENGTH_SPAN;
    // Taken from the block's end, so the block must be exactly length + RECORD_OVERHEAD bytes for
    // the key to follow the key-length byte directly.
    const auto key = block.last<KEY_AREA_SIZE>();
    for (std::uint8_t& byte : key) {
        byte = static_cast<std::uint8_t>(draw() & 0xFFU);
    }
    texts::scramble(block.subspan(LENGTH_FIELD_SIZE, length), key, key_length);
    block[LENGTH_FIELD_SIZE + length] = static_cast<std::uint8_t>(key_length);
}

std::vector<std::uint8_t> pack_bytes(std::span<const std::uint8_t> data, const Draw& draw)
{
    std::vector<std::uint8_t> block(data.size() + RECORD_OVERHEAD);
    texts::store_length(std::span(block).first<LENGTH_FIELD_SIZE>(),
                        static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), block.begin() + LENGTH_FIELD_SIZE);
    seal_record(block, draw);
    return block;
}

std::vector<std::uint8_t> pack_record(std::FILE* dcl, const char* dcl_path,
                                      std::string_view input_name,
                                      const std::function<unsigned()>& seed,
                                      const common::Reporter& report)
{
    const std::optional<std::vector<std::uint8_t>> data = read_dcl_file(dcl);
    if (!data) {
        report.fail({"Error extracting data from ", dcl_path, "."});
    }
    if (data->size() > MAX_DCL_SIZE) {
        fail_too_big(input_name, report);
    }
    std::srand(seed());
    try {
        return pack_bytes(*data, [] { return static_cast<unsigned>(std::rand()); });
    } catch (const std::bad_alloc&) {
        report.fail({"Error allocating memory."});
    }
}

} // namespace dclembed::convert
