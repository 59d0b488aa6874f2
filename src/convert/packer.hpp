// Packing a DCL file into one text record scrambled with a key drawn at random on every run.
#pragma once

#include "common/failure.hpp"
#include "texts/text_record.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dclembed::convert {

// The largest DCL file accepted, in bytes.
inline constexpr std::uint32_t MAX_DCL_SIZE = 1024;
// The key bytes stored behind every packed record.
inline constexpr std::size_t KEY_AREA_SIZE = 44;
// The key length is KEY_LENGTH_BASE plus a draw modulo KEY_LENGTH_SPAN: 32 to 41.
inline constexpr unsigned KEY_LENGTH_BASE = 32;
inline constexpr unsigned KEY_LENGTH_SPAN = 10;
// The bytes a packed record adds to the data: length, key length, key area.
inline constexpr std::size_t RECORD_OVERHEAD = texts::LENGTH_FIELD_SIZE + 1 + KEY_AREA_SIZE;

// One draw of a pseudo-random generator: a value from 0 to at least 32767.
using Draw = std::function<unsigned()>;

// Reads the DCL file from `stream`'s descriptor, which nothing has read from through the
// stream: at most `limit` + 1 bytes, since more cannot change a verdict against `limit`, so
// that huge and endless files are refused at once. Nothing when a read fails; a read that a
// signal interrupts is taken up again.
std::optional<std::vector<std::uint8_t>> read_dcl_file(std::FILE* stream,
                                                       std::uint32_t limit = MAX_DCL_SIZE);

// Turns a block that holds the length and the plain data into a finished record: draws the key
// length (first draw) and the key (low 8 bits of the next 44), scrambles the data, and stores
// both behind it.
void seal_record(std::span<std::uint8_t> block, const Draw& draw);

// Packs `data` into a new record keyed by `draw`.
std::vector<std::uint8_t> pack_bytes(std::span<const std::uint8_t> data, const Draw& draw);

// Reads the DCL file from `dcl` (opened from `dcl_path`, and called `input_name` by the size
// message), refuses it when it holds more than MAX_DCL_SIZE bytes, seeds the C library's
// generator with `seed()` once the file is read, and packs the file with a key from that
// generator. On failure reports and throws common::RunFailed.
std::vector<std::uint8_t> pack_record(std::FILE* dcl, const char* dcl_path,
                                      std::string_view input_name,
                                      const std::function<unsigned()>& seed,
                                      const common::Reporter& report);

} // namespace dclembed::convert
