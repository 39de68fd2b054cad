// SPDX-License-Identifier: MIT
// The container around compressed streams: the trailer that may close a stream (its restored
// size, the stream's length and a checksum of the restored bytes), the checksum itself, and the
// search for trailers in bytes that should hold none. (doc/format.md, section 9)
#pragma once

#include <cstddef>
#include <cstdint>

#include "tuq/tuq.h"

namespace tuq {

constexpr size_t TRAILER_SIZE = TUQ_TRAILER_SIZE;
// The first byte names no method (a stream begins with 0 to 4), so a reader that knows only
// streams takes a trailer for data after the stream.
constexpr uint8_t TRAILER_MARKER[4] = {0xB5, 'T', 'Q', 'C'};
// Bytes 0 to 27 of the trailer, which its own check covers.
constexpr size_t TRAILER_CHECKED = 28;

// What a trailer says about the stream before it.
struct Trailer {
  uint64_t restored_size = 0;  // bytes the stream restores
  uint64_t stream_length = 0;  // bytes of the stream, header byte included
  uint64_t checksum = 0;       // XXH64 (seed 0) of the restored bytes
};

// Writes the trailer's TRAILER_SIZE bytes: the marker, the three fields as 64-bit little-endian
// numbers, and the low 32 bits of the XXH64 of bytes 0 to 27, little-endian.
void trailer_write(const Trailer& trailer, uint8_t* out);
// Whether the TRAILER_SIZE bytes at bytes are a trailer whose own check holds; fills trailer then.
bool trailer_read(const uint8_t* bytes, Trailer& trailer);
// Whether the 4 bytes at bytes are the marker with at most one byte changed: right after a
// stream, such bytes are a trailer (a damaged one when its own check fails), never other data.
bool trailer_marked(const uint8_t* bytes);

// The checksum of the restored bytes, built as they pass. Not copyable.
class Checksum {
 public:
  // Throws std::bad_alloc when its state cannot be allocated.
  Checksum();
  ~Checksum();
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  void reset();
  void update(const void* data, size_t size);
  uint64_t digest() const;

 private:
  void* state_;  // the XXH64 state
};

// Looks for trailers in bytes that are no trailer's place (a stream's own bytes, data after the
// last stream): one whose own check holds means that the decoder ran past the end of its stream
// or stopped before it, so the data is damaged. The bytes come in pieces of any size; a trailer
// across two pieces is found too.
struct TrailerScan {
  uint8_t tail[TRAILER_SIZE - 1] = {};  // the last bytes scanned, where a trailer may begin
  size_t held = 0;
};

// Where the first trailer whose own check holds ends in size more bytes, counting the bytes
// scanned before: the bytes of data up to its end (1 to size), or 0 when none ends in data. Changes
// nothing, so that a reader can stop taking bytes exactly there, whatever the pieces.
size_t trailer_scan_find(const TrailerScan& scan, const uint8_t* data, size_t size);
// Scans size more bytes; answers true when a trailer whose own check holds lies in the bytes
// scanned since the last trailer_scan_reset.
bool trailer_scan(TrailerScan& scan, const uint8_t* data, size_t size);
inline void trailer_scan_reset(TrailerScan& scan) { scan.held = 0; }

}  // namespace tuq
