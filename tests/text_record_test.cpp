/*
 * Checks the layout of a text record and the XOR that scrambles its text: four length bytes, the
 * scrambled text, a key-length byte, then the key. Records are spelled out byte by byte, and most
 * decoding cases go through written(), which appends to a text already there. The last test calls
 * scramble directly, in place on a buffer.
 */
#include "support.hpp"
#include "texts/text_record.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed::texts {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What write_text_record writes for `record` after a text already there, which it keeps.
std::string written(const Bytes& record)
{
    std::string text = "kept";
    EXPECT_EQ(write_text_record(text, TextRecord(record)), TextRecord(record).length());
    EXPECT_EQ(text.substr(0, 4), "kept");
    return text.substr(4);
}

TEST(TextRecord, ReadsItsFields)
{
    // The key length says 2 but three key bytes follow: key() runs to the end of the record, so
    // whoever uses it must apply key_length().
    const Bytes record{3, 0, 0, 0, 'a', 'b', 'c', 2, 9, 8, 7};
    const TextRecord view(record);
    EXPECT_EQ(view.length(), 3U);
    EXPECT_EQ(view.scrambled_text().size(), 3U);
    EXPECT_EQ(view.key_length(), 2);
    EXPECT_EQ(Bytes(view.key().begin(), view.key().end()), (Bytes{9, 8, 7}));
}

TEST(TextRecord, LengthIsLittleEndianAndKeyLengthSigned)
{
    // The two low length bytes differ, so a big-endian read would give 0x02010000 instead of 258.
    Bytes record(4 + 0x0102 + 1 + 1);
    record[0] = 0x02;
    record[1] = 0x01;
    record[4 + 0x0102] = 0xFF;
    EXPECT_EQ(TextRecord(record).length(), 0x0102U);
    EXPECT_EQ(TextRecord(record).key_length(), -1);
}

TEST(WriteTextRecord, UnscramblesEachByteWithTheKeyInTurn)
{
    struct Case {
        const char* name;
        Bytes record;
        std::string text;
    };
    // The zero case passes its size because a string built from the bare literal would stop at the
    // zero and be empty.
    const Case cases[] = {
        {"empty text writes nothing", {0, 0, 0, 0, 5, 1, 2, 3, 4, 5}, ""},
        {"three bytes, key of two: key bytes 0, 1, 0",
         {3, 0, 0, 0, 'a' ^ 1, 'b' ^ 2, 'c' ^ 1, 2, 1, 2},
         "abc"},
        {"text shorter than the key uses its first bytes",
         {2, 0, 0, 0, 'o' ^ 7, 'k' ^ 9, 4, 7, 9, 11, 13},
         "ok"},
        {"a scrambled byte equal to its key byte gives a zero",
         {2, 0, 0, 0, 0x5A, 'x' ^ 0x33, 2, 0x5A, 0x33},
         std::string("\0x", 2)},
        {"line ends and bytes above 127 are text",
         {3, 0, 0, 0, '\r', '\n', 0xFF, 1, 0},
         "\r\n\xFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written(c.record), c.text) << c.name;
    }
}

TEST(WriteTextRecord, IgnoresKeyBytesPastTheKeyLength)
{
    const Bytes record{4, 0, 0, 0, 'w' ^ 1, 'x' ^ 2, 'y' ^ 1, 'z' ^ 2, 2, 1, 2, 0, 0};
    Bytes changed = record;
    changed[changed.size() - 1] = 0xEE;
    changed[changed.size() - 2] = 0x77;
    EXPECT_EQ(written(record), "wxyz");
    EXPECT_EQ(written(changed), "wxyz");
}

TEST(Scramble, IsItsOwnInverse)
{
    const std::string plain = testing::every_byte_value();
    Bytes text(plain.begin(), plain.end());
    const Bytes key{0x13, 0x00, 0xFF, 0x80, 0x7F, 0x01, 0x99};
    scramble(text, key, 5);
    EXPECT_NE(std::string(text.begin(), text.end()), plain);
    // Byte 5 meets key[0], giving 0x16; running on into key[5], 0x01, would give 4.
    EXPECT_EQ(text[5], static_cast<std::uint8_t>(5 ^ 0x13)) << "the key restarts after 5 bytes";
    scramble(text, key, 5);
    EXPECT_EQ(std::string(text.begin(), text.end()), plain);
}

} // namespace
} // namespace dclembed::texts
