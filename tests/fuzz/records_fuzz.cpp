// Records: any bytes packed with a key drawn from the input come back unchanged through the
// record writer; and any block that holds a consistent record is written without reading past
// its end.

#include "convert/packer.hpp"
#include "fuzz_support.hpp"
#include "texts/text_record.hpp"

#include <cstdlib>
#include <vector>

using namespace dclembed;

namespace {

void check_pack_round_trip(const std::uint8_t* data, std::size_t size)
{
    // The first 45 bytes are the draws: the key length, then the 44 key bytes.
    const std::size_t draw_count = size < 45 ? size : 45;
    const std::size_t text_size = std::min<std::size_t>(size - draw_count, 1024);
    const std::vector<std::uint8_t> text(data + draw_count, data + draw_count + text_size);
    const std::vector<std::uint8_t> block =
        convert::pack_bytes(text, fuzzing::InputDraws(data, draw_count));
    std::string written;
    if (texts::write_text_record(written, texts::TextRecord(block)) != text.size()) {
        std::abort();
    }
    if (written != std::string(text.begin(), text.end())) {
        std::abort();
    }
}

void check_any_consistent_record(const std::uint8_t* data, std::size_t size)
{
    // A heap copy of exactly the input's size, so that any read past it is caught.
    const std::vector<std::uint8_t> block(data, data + size);
    if (block.size() < texts::LENGTH_FIELD_SIZE + 1) {
        return;
    }
    const texts::TextRecord record(block);
    const std::uint64_t length = record.length();
    if (length + texts::LENGTH_FIELD_SIZE + 1 > block.size()) {
        return;
    }
    const int key_length = record.key_length();
    if (key_length < 1 || static_cast<std::size_t>(key_length) > record.key().size()) {
        return;
    }
    std::string written;
    texts::write_text_record(written, record);
    if (written.size() != length) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_pack_round_trip(data, size);
    check_any_consistent_record(data, size);
    return 0;
}
