// Packing a DCL file into one text record scrambled with a key drawn at random on every run.
#pragma once

#include "common/names.hpp"
#include "texts/text_record.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// Counts the bytes of the file at `path`, stopping once the count passes `limit`, since more
// cannot change a verdict against it. Returns 0 when the file cannot be opened and nothing when
// a read fails.
std::optional<std::uint32_t> measure_file(const char* path, std::uint32_t limit = MAX_DCL_SIZE);

// Reads the file at `path` into `data`. True only when the file holds exactly data.size()
// bytes and every read succeeded.
bool load_file(const char* path, std::span<std::uint8_t> data);

// Turns a block that holds the length and the plain data into a finished record: draws the key
// length (first draw) and the key (low 8 bits of the next 44), scrambles the data, and stores
// both behind it.
void seal_record(std::span<std::uint8_t> block, const Draw& draw);

// Packs `data` into a new record keyed by `draw`.
std::vector<std::uint8_t> pack_bytes(std::span<const std::uint8_t> data, const Draw& draw);

// Measures, checks and loads the DCL file, seeds the C library's generator with `seed()` once
// the file is loaded, and packs the file with a key from that generator. On failure reports
// and throws common::RunFailed.
std::vector<std::uint8_t> pack_record(const char* dcl_path, const common::Names& names,
                                      const std::function<unsigned()>& seed);

} // namespace dclembed::convert
