// The DEFLATE side of archive installation, shared with its tests: one raw
// DEFLATE stream inflated through zlib in fixed-size chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace KelvantorV4::mod_archive {

// Receives each inflated chunk in order; false stops the inflation.
using ChunkSink = std::function<bool(const uint8_t *data, size_t size)>;

// Inflates one raw DEFLATE stream that must yield exactly `expected` bytes,
// handing them to `sink` in chunks of at most 256 KiB. False when zlib
// refuses the stream, the input ends before the final block, the output
// would pass `expected` or stops short of it, or the sink refuses. Bytes
// after the final block are ignored.
bool inflate_raw(const uint8_t *data, size_t size, uint64_t expected, const ChunkSink &sink);

}  // namespace KelvantorV4::mod_archive
