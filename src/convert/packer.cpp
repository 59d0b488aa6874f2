#include "convert/packer.hpp"

#include "common/failure.hpp"
#include "common/file.hpp"
#include "texts/builtin_texts.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>

namespace dclembed::convert {
namespace {

using common::fail;
using texts::LENGTH_FIELD_SIZE;
using texts::Text;

[[noreturn]] void fail_too_big(const common::Names& names)
{
    texts::write_builtin_text(stderr, Text::TOO_BIG_1);
    std::fputs(names.program_name.c_str(), stderr);
    texts::write_builtin_text(stderr, Text::TOO_BIG_2);
    std::fputs(names.input_name.c_str(), stderr);
    texts::write_builtin_text(stderr, Text::TOO_BIG_3);
    throw common::RunFailed{};
}

[[noreturn]] void fail_extracting(const char* dcl_path, const common::Names& names)
{
    fail({"\n", names.program_name, ":  Error extracting data from ", dcl_path, "."});
}

} // namespace

std::optional<std::uint32_t> measure_file(const char* path, std::uint32_t limit)
{
    common::File file(path, "rb");
    if (!file.is_open()) {
        return 0;
    }
    std::array<std::uint8_t, 4096> chunk{};
    std::uint32_t count = 0;
    while (count <= limit) {
        const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file.get());
        count = static_cast<std::uint32_t>(std::min<std::size_t>(count + read, limit + 1ULL));
        if (read < chunk.size()) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        return std::nullopt;
    }
    return count;
}

bool load_file(const char* path, std::span<std::uint8_t> data)
{
    common::File file(path, "rb");
    if (!file.is_open()) {
        return false;
    }
    const std::size_t read = std::fread(data.data(), 1, data.size(), file.get());
    // One byte more would mean the file grew since it was measured.
    const bool at_end = read == data.size() && std::fgetc(file.get()) == EOF;
    return at_end && std::ferror(file.get()) == 0;
}

void seal_record(std::span<std::uint8_t> block, const Draw& draw)
{
    const std::uint32_t length = texts::TextRecord(block).length();
    const std::size_t key_length = KEY_LENGTH_BASE + draw() % KEY_LENGTH_SPAN;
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

std::vector<std::uint8_t> pack_record(const char* dcl_path, const common::Names& names,
                                      const std::function<unsigned()>& seed)
{
    const std::optional<std::uint32_t> size = measure_file(dcl_path);
    if (!size) {
        fail_extracting(dcl_path, names);
    }
    if (*size > MAX_DCL_SIZE) {
        fail_too_big(names);
    }

    std::vector<std::uint8_t> block;
    try {
        block.resize(*size + RECORD_OVERHEAD);
    } catch (const std::bad_alloc&) {
        fail({"\n", names.program_name, ":  Error allocating memory."});
    }
    texts::store_length(std::span(block).first<LENGTH_FIELD_SIZE>(), *size);
    if (!load_file(dcl_path, std::span(block).subspan(LENGTH_FIELD_SIZE, *size))) {
        fail_extracting(dcl_path, names);
    }

    std::srand(seed());
    seal_record(block, [] { return static_cast<unsigned>(std::rand()); });
    return block;
}

} // namespace dclembed::convert
