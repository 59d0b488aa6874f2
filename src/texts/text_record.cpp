#include "texts/text_record.hpp"

#include "texts/put_byte.hpp"

#include <algorithm>

namespace dclembed::texts {

std::uint32_t TextRecord::length() const
{
    return std::uint32_t{bytes_[0]} | std::uint32_t{bytes_[1]} << 8U |
           std::uint32_t{bytes_[2]} << 16U | std::uint32_t{bytes_[3]} << 24U;
}

std::span<const std::uint8_t> TextRecord::scrambled_text() const
{
    return bytes_.subspan(LENGTH_FIELD_SIZE, length());
}

int TextRecord::key_length() const
{
    return static_cast<std::int8_t>(bytes_[LENGTH_FIELD_SIZE + length()]);
}

std::span<const std::uint8_t> TextRecord::key() const
{
    return bytes_.subspan(LENGTH_FIELD_SIZE + length() + 1);
}

namespace {

// Hands each unscrambled text byte of `record` to `put`, in order; returns N.
template <typename Put>
std::uint32_t unscramble(TextRecord record, Put put)
{
    const std::span<const std::uint8_t> text = record.scrambled_text();
    const std::span<const std::uint8_t> key = record.key();
    // A key length below 1 lies outside the layout and no record of ours carries one; taking
    // it as 1 keeps the key index inside the key area all the same.
    const auto key_length = static_cast<std::size_t>(std::max(record.key_length(), 1));
    std::size_t key_index = 0;
    for (const std::uint8_t scrambled : text) {
        put(static_cast<std::uint8_t>(scrambled ^ key[key_index]));
        if (++key_index == key_length) {
            key_index = 0;
        }
    }
    return record.length();
}

} // namespace

std::uint32_t write_text_record(std::FILE* stream, TextRecord record)
{
    return unscramble(record, [stream](std::uint8_t byte) { put_byte(stream, byte); });
}

std::uint32_t append_text_record(std::string& text, TextRecord record)
{
    const std::size_t start = text.size();
    text.resize(start + record.length());
    char* next = text.data() + start;
    return unscramble(record, [&next](std::uint8_t byte) { *next++ = static_cast<char>(byte); });
}

void scramble(std::span<std::uint8_t> text, std::span<const std::uint8_t> key,
              std::size_t key_length)
{
    std::size_t key_index = 0;
    for (std::uint8_t& byte : text) {
        byte ^= key[key_index];
        if (++key_index == key_length) {
            key_index = 0;
        }
    }
}

void store_length(std::span<std::uint8_t, LENGTH_FIELD_SIZE> field, std::uint32_t length)
{
    for (std::uint8_t& byte : field) {
        byte = static_cast<std::uint8_t>(length & 0xFFU);
        length >>= 8U;
    }
}

} // namespace dclembed::texts
