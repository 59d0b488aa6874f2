// A text record: a length-prefixed byte string scrambled with a key that travels behind it.
//
// Layout, as contiguous bytes:
//   offset 0      4 bytes   length N, unsigned, least significant byte first
//   offset 4      N bytes   text byte i XOR key byte (i mod K)
//   offset 4 + N  1 byte    key length K, signed, 1 to 127
//   offset 5 + N  K or more key bytes; those past the first K are carried but never used
//
// The built-in texts, the packed DCL file and the data written into a generated source file all
// have this one layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dclembed::texts {

// Bytes before the text: the four length bytes.
inline constexpr std::size_t LENGTH_FIELD_SIZE = 4;

// A read-only view of a record held elsewhere. The view trusts the layout: the bytes must hold
// a whole record.
class TextRecord {
public:
    explicit constexpr TextRecord(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The number of text bytes, N.
    [[nodiscard]] std::uint32_t length() const;
    // The N scrambled text bytes.
    [[nodiscard]] std::span<const std::uint8_t> scrambled_text() const;
    // The key length K as stored: a signed byte.
    [[nodiscard]] int key_length() const;
    // The key area: every byte behind the key length, used or not.
    [[nodiscard]] std::span<const std::uint8_t> key() const;
    // All bytes of the record.
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};

// Writes the N unscrambled text bytes of `record` at the end of `text`, and returns N. Writes
// nothing else. Messages and the generated source are composed this way, whole, so that each
// reaches its file in a single write.
std::uint32_t write_text_record(std::string& text, TextRecord record);

// XORs `text` in place with `key`, restarting the key after `key_length` bytes. Scrambling and
// unscrambling are the same operation. `key` must hold at least `key_length` bytes, and
// `key_length` must be at least 1.
void scramble(std::span<std::uint8_t> text, std::span<const std::uint8_t> key,
              std::size_t key_length);

// Stores `length` in the first four bytes of `field`, least significant byte first.
void store_length(std::span<std::uint8_t, LENGTH_FIELD_SIZE> field, std::uint32_t length);

} // namespace dclembed::texts
