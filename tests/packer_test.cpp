/*
 * Checks how the bytes of a DCL file become a scrambled block, and that the block turns back into
 * the same bytes. The PackBytes tests hand plain data and a Draw to pack_bytes, then compare the
 * block byte by byte or read it back through TextRecord. The ReadDclFile tests run read_dcl_file
 * on real files, and the PackRecord tests take a file all the way to a block or a refusal. Since
 * the numbers come from the Draw passed in, a test can fix the key and work out the result by
 * hand.
 */
#include "common/failure.hpp"
#include "common/file.hpp"
#include "convert/packer.hpp"
#include "support.hpp"
#include "texts/text_record.hpp"

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dclembed::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = testing::fs;

// Draws `first` for the key length, then key byte i from 0x300 + 5 * i (whose low 8 bits are
// 5 * i), so a test can name every byte of the block.
Draw fixed_draws(unsigned first)
{
    // The count lives in the closure, so each call of fixed_draws starts a new sequence. With
    // first = 13 the draws are 13, 0x300, 0x305, 0x30A and so on.
    return [first, count = 0U]() mutable {
        const unsigned draw = count == 0 ? first : 0x300U + 5U * (count - 1);
        ++count;
        return draw;
    };
}

Bytes bytes_of(const std::string& text)
{
    // String iterators do not convert to bytes, so the braces pick the vector's range constructor.
    // Zero bytes inside the text are kept.
    return {text.begin(), text.end()};
}

std::string unscrambled(const Bytes& block)
{
    std::string text;
    texts::write_text_record(text, texts::TextRecord(block));
    return text;
}

TEST(PackBytes, BuildsTheExactBlock)
{
    // First draw 13: K = 13 mod 10 + 32 = 35. Key byte i is 5 * i.
    const Bytes block = pack_bytes(bytes_of("abc"), fixed_draws(13));
    // The length comes first in four bytes, lowest byte first, then the data XORed with the key,
    // the key length and the whole key area.
    Bytes expected{3, 0, 0, 0, 'a' ^ 0, 'b' ^ 5, 'c' ^ 10, 35};
    for (unsigned i = 0; i < KEY_AREA_SIZE; ++i) {
        expected.push_back(static_cast<std::uint8_t>(5 * i));
    }
    EXPECT_EQ(block, expected);
}

TEST(PackBytes, RestartsTheKeyAfterKeyLengthBytes)
{
    // Data longer than the key is needed to see it repeat. Byte 31 takes key byte 31, which is
    // 155, and byte 32 takes key byte 32 mod 32 = 0.
    const Bytes data(100, 0x41);
    const Bytes block = pack_bytes(data, fixed_draws(0)); // K = 32
    EXPECT_EQ(block[4 + 31], 0x41 ^ (5 * 31));
    EXPECT_EQ(block[4 + 32], 0x41 ^ 0) << "byte 32 uses key byte 0 again";
    EXPECT_EQ(block[4 + 100], 32);
    EXPECT_EQ(block.back(), 5 * 43) << "all 44 key bytes are carried, used or not";
}

TEST(PackBytes, GivesBackEveryByteForEverySize)
{
    const std::string all_values = testing::every_byte_value();
    struct Case {
        const char* name;
        std::string data;
    };
    // The three-byte case passes its length, because a string built from the bare literal would
    // end at the leading zero byte.
    const Case cases[] = {
        {"empty", ""},
        {"15 bytes", std::string(15, 'x')},
        {"bytes 0, 26 and 255", std::string("\0\x1A\xFF", 3)},
        {"every byte value", all_values},
        {"1024 bytes", all_values + all_values + all_values + all_values},
    };
    for (const Case& c : cases) {
        const Bytes block = pack_bytes(bytes_of(c.data), fixed_draws(7));
        // The 49 extra bytes are 4 for the length, 1 for the key length and 44 for the key area,
        // whatever the data size.
        EXPECT_EQ(block.size(), c.data.size() + 49) << c.name;
        EXPECT_EQ(texts::TextRecord(block).length(), c.data.size()) << c.name;
        EXPECT_EQ(unscrambled(block), c.data) << c.name;
    }
}

TEST(PackBytes, KeyLengthTakesEveryValueFrom32To41AndNoOther)
{
    std::set<int> key_lengths;
    // Comparing whole sets catches both a length that never occurs and one outside 32 to 41.
    for (unsigned seed = 0; seed < 500; ++seed) {
        std::srand(seed);
        const Bytes block = pack_bytes(Bytes{}, [] { return static_cast<unsigned>(std::rand()); });
        key_lengths.insert(texts::TextRecord(block).key_length());
    }
    EXPECT_EQ(key_lengths, (std::set<int>{32, 33, 34, 35, 36, 37, 38, 39, 40, 41}));
}

// The size of what read_dcl_file reads from the file at `path`; nothing for a read error.
std::optional<std::size_t> size_read(const fs::path& path)
{
    // Binary mode matters on Windows, where text mode would take the 0x1A bytes in these files as
    // the end of the file. A failed open is reported as a failure of its own, so it cannot pass
    // for the read error that a test expects.
    common::File file(path.string().c_str(), "rb");
    if (!file.is_open()) {
        ADD_FAILURE() << "cannot open " << path;
        return std::nullopt;
    }
    const std::optional<Bytes> bytes = read_dcl_file(file.get());
    return bytes ? std::optional(bytes->size()) : std::nullopt;
}

TEST(ReadDclFile, ReadsUpToOnePastTheLimit)
{
    const testing::ScratchDirectory dir;
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t expected;
    };
    const Case cases[] = {
        {"empty", 0, 0},
        {"at the limit", 1024, 1024},
        {"one past", 1025, 1025},
        {"far past", 100000, 1025},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        testing::write_file(path, std::string(c.size, '\x1A'));
        EXPECT_EQ(size_read(path), c.expected) << c.name;
    }
}

TEST(ReadDclFile, StopsEarlyOnAHugeFile)
{
    const testing::ScratchDirectory dir;
    const fs::path sparse = dir / "sparse.dcl";
    testing::write_file(sparse, "");
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
    fs::resize_file(sparse, (std::uintmax_t{1} << 32U) + 10);
    EXPECT_EQ(size_read(sparse), 1025U) << "4 GiB + 10 must not wrap to 10";
}

TEST(ReadDclFile, StopsEarlyOnAnEndlessDeviceAndReportsReadErrors)
{
    if (testing::ON_WINDOWS) {
        GTEST_SKIP() << "Windows has no /dev/zero, and opens no directory as a file";
    }
    const testing::ScratchDirectory dir;
    testing::make_device(dir / "zero", testing::Device::zero);
    EXPECT_EQ(size_read(dir / "zero"), 1025U);
    EXPECT_EQ(size_read(dir.path()), std::nullopt) << "reading a directory fails";
}

TEST(PackRecord, PacksTheFileWithAFreshKeyPerSeed)
{
    const testing::ScratchDirectory dir;
    const fs::path path = dir / "menu.dcl";
    // The length 14 takes in the literal's closing zero byte, so the data has a zero both inside
    // and at its end.
    const std::string data("dialog\0\x1A\xFF end", 14);
    testing::write_file(path, data);
    const common::Reporter report("dclembed");

    // Each call opens the file anew and so reads from its start. The Draw gives the same number
    // every time, so only the seed can change the block.
    const auto pack = [&](unsigned seed) {
        const std::string dcl_path = path.string();
        const common::File dcl(dcl_path.c_str(), "rb");
        return pack_record(
            dcl.get(), dcl_path.c_str(), "MENU.DCL", [seed] { return seed; }, report);
    };
    const Bytes first = pack(1000U);
    const Bytes second = pack(1003U);
    EXPECT_NE(first, second);
    EXPECT_EQ(unscrambled(first), data);
    EXPECT_EQ(unscrambled(second), data);
    EXPECT_EQ(pack(1000U), first) << "the same seed gives the same key";
}

TEST(PackRecord, RefusesAFileAboveTheLimit)
{
    const testing::ScratchDirectory dir;
    const fs::path path = dir / "big.dcl";
    testing::write_file(path, std::string(1025, 'x'));
    const common::Reporter report("dclembed");
    ::testing::internal::CaptureStderr();
    const std::string dcl_path = path.string();
    const common::File dcl(dcl_path.c_str(), "rb");
    EXPECT_THROW(pack_record(
                     dcl.get(), dcl_path.c_str(), "BIG.DCL", [] { return 1U; }, report),
                 common::RunFailed);
    // This also ends the capture. The file on disk is big.dcl, so finding BIG.DCL shows that the
    // message uses the name passed in.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dclembed"), std::string::npos);
    EXPECT_NE(err.find("BIG.DCL"), std::string::npos);
}

} // namespace
} // namespace dclembed::convert
