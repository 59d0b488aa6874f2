#include "texts/text_record.hpp"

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

// A key length below 1 lies outside the layout and no record of ours carries one; taking it as
// 1 keeps the key index inside the key area all the same.
std::size_t usable_key_length(TextRecord record)
{
    return static_cast<std::size_t>(std::max(record.key_length(), 1));
}

// Stores byte i of `in` XOR key byte (i mod `key_length`) at byte i of `out`, a key's length at
// a time, which the compiler turns into wide XORs.
void xor_with_key(const std::uint8_t* in, std::uint8_t* out, std::size_t size,
                  const std::uint8_t* key, std::size_t key_length)
{
    for (std::size_t done = 0; done < size; done += key_length) {
        const std::size_t run = std::min(key_length, size - done);
        for (std::size_t i = 0; i < run; ++i) {
            out[done + i] = static_cast<std::uint8_t>(in[done + i] ^ key[i]);
        }
    }
}

} // namespace

std::uint32_t write_text_record(std::string& text, TextRecord record)
{
    const std::span<const std::uint8_t> scrambled = record.scrambled_text();
    const std::size_t start = text.size();
    text.resize(start + scrambled.size());
    xor_with_key(scrambled.data(), reinterpret_cast<std::uint8_t*>(text.data() + start),
                 scrambled.size(), record.key().data(), usable_key_length(record));
    return record.length();
}

void scramble(std::span<std::uint8_t> text, std::span<const std::uint8_t> key,
              std::size_t key_length)
{
    xor_with_key(text.data(), text.data(), text.size(), key.data(), key_length);
}

void store_length(std::span<std::uint8_t, LENGTH_FIELD_SIZE> field, std::uint32_t length)
{
    for (std::uint8_t& byte : field) {
        byte = static_cast<std::uint8_t>(length & 0xFFU);
        length >>= 8U;
    }
}

} // namespace dclembed::texts
