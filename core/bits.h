// SPDX-License-Identifier: MIT
// The bit writer and bit reader that carry the coder's bits, most significant bit first, with the
// header byte and the progress marks. Both work on memory of a bounded size: the writer fills a
// buffer of fixed size that its owner drains, the reader takes the blocks its owner hands in, so
// that a run can stop between two symbols (writer) or before a bit that has not arrived (reader)
// and go on with the next block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "symbols.h"

namespace tuq {

// The writer's buffer.
constexpr size_t OUTPUT_BUFFER_SIZE = size_t{1} << 16;
// A run of deferred bits longer than this goes through bits_put_long_run, which can hold its
// whole bytes as a count.
constexpr int32_t LONG_RUN_BITS = 64;
// Room one coding step needs in the writer's buffer beyond the whole bytes of a long run. A step
// (one symbol with its escapes, and for the end symbol the closing bits and the last partial
// byte) shifts the coder's registers at most 7 x 16 = 112 times; the bits written in place are
// those plus a run of at most LONG_RUN_BITS deferred bits from before the step, the 18 closing
// bits and the partial bytes around a long run: 27 bytes, 64 with room to spare.
constexpr size_t STEP_RESERVE = 64;

// The bytes the writer has completed, waiting for their owner to drain them. A long run of equal
// bits may leave repeat_count copies of repeat_byte that stand between data[split - 1] and
// data[split]: they are counted, never stored, so the buffer keeps its size whatever the data.
struct ByteOutput {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  size_t used = 0;              // bytes written to data
  size_t drained = 0;           // bytes of data handed out
  size_t step_end = 0;          // a coding step may start while used < step_end
  uint64_t discarded = 0;       // bytes produced that data and the repeat no longer hold
  uint64_t limit = UINT64_MAX;  // the most bytes the stream may produce
  size_t split = 0;
  uint64_t repeat_count = 0;
  uint64_t repeat_drained = 0;
  uint8_t repeat_byte = 0;
};

// The bytes the reader takes: the owner's block. next..end is what the reader has not loaded.
struct ByteInput {
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  bool final = true;  // no data follows the block
};

// The writer of the compressed stream. Never copied or moved.
//
// It keeps its bits in a 64-bit word, so that a put is a shift and an or. It stores the bits put
// as whole 32-bit words into its buffer and holds the rest (at most 31); whole bytes it holds
// count as written (bits_position) and go to the buffer before the owner drains it.
struct BitWriter {
  ByteOutput out;
  std::vector<uint8_t>* sink = nullptr;  // opened on memory: receives everything at close
  uint64_t bits = 0;                     // the bits held, the last one put at bit 0
  int32_t held = 0;                      // how many of them count: 0..31 between puts
  uint64_t bytes_done = 0;               // whole payload bytes stored in the buffer or as a repeat
  ProgressOutput progress;

  BitWriter() = default;
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;
};

// The reader of the compressed stream. Never copied or moved.
//
// It loads up to seven bytes ahead at a time into a 64-bit word while the block has eight in a
// row, so that a take is a shift and a mask; but it counts a byte as read, with its progress
// mark, only when one of its bits is taken, and gives the whole bytes it loaded ahead back to
// the block before its owner looks at the position (bits_unread). The bytes of an earlier block
// that a take waits for stay in the word (bits_keep_arrived): that block may be gone.
struct BitReader {
  ByteInput in;
  uint64_t bits = 0;       // the bits loaded and not taken, the next one at bit held - 1 (bits
                           // above held are of no use)
  int32_t held = 0;        // how many: 0..63
  uint64_t taken = 0;      // payload bits taken
  uint64_t next_mark = 0;  // a mark shows when taken passes this (the first bit of the 1st,
                           // 2049th, ... byte)
  uint64_t kept_end = 0;   // the bits held up to here (counted as taken is) came from earlier
                           // blocks: they stay held
  ProgressOutput progress;

  BitReader() = default;
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;
};

// Starts a writer: an empty buffer of OUTPUT_BUFFER_SIZE bytes holding the header byte (the low 8
// bits of highest_order), and no more than limit bytes to produce in all.
// (doc/format.md, section 1)
void bits_start_writer(BitWriter& writer, int32_t highest_order, ProgressOutput progress,
                       uint64_t limit = UINT64_MAX);
// Starts a reader; the header byte has been taken from the input already.
void bits_start_reader(BitReader& reader, ProgressOutput progress);

// A writer whose whole output, header byte first, is appended to memory at bits_close_writer.
// REQUIRES: the stream writes fewer than OUTPUT_BUFFER_SIZE - STEP_RESERVE bytes (tests of the
// coder and of the writer).
std::unique_ptr<BitWriter> bits_open_writer_memory(std::vector<uint8_t>& memory,
                                                   int32_t highest_order,
                                                   ProgressOutput progress = {});
// A reader over a whole compressed file in memory, which must outlive it: reads the header byte
// into highest_order, as a signed 8-bit value (-1 when size is 0).
std::unique_ptr<BitReader> bits_open_reader_memory(const uint8_t* data, size_t size,
                                                   int32_t& highest_order,
                                                   ProgressOutput progress = {});

// Shows the progress marks of the n (1..2047) payload bytes from bytes_done on, one with the 1st,
// 2049th, 4097th ... byte, and counts them.
inline void bits_count_bytes(BitWriter& writer, uint64_t n) {
  // The first multiple of 2048 from bytes_done on falls among the n bytes, or beyond them.
  if (((writer.bytes_done + 2047) & ~uint64_t{2047}) < writer.bytes_done + n) {
    progress_mark(writer.progress);
  }
  writer.bytes_done += n;
}

// Stores the 32 oldest bits held as four bytes. REQUIRES: held >= 32, and room in the buffer,
// which the loop makes sure of (bits_step_ready).
inline void bits_store_word(BitWriter& writer) {
  writer.held -= 32;
  const uint32_t word = static_cast<uint32_t>(writer.bits >> writer.held);
  uint8_t* at = writer.out.data.get() + writer.out.used;
  at[0] = static_cast<uint8_t>(word >> 24);
  at[1] = static_cast<uint8_t>(word >> 16);
  at[2] = static_cast<uint8_t>(word >> 8);
  at[3] = static_cast<uint8_t>(word);
  writer.out.used += 4;
  bits_count_bytes(writer, 4);
}

// Puts the count (1..32) low bits of value, the highest first. Every byte counts as written as
// its eighth bit is put (bits_position); the buffer takes it, with its progress mark, once four
// are complete or the owner looks. (doc/format.md, section 1)
inline void bits_put_many(BitWriter& writer, uint32_t value, int32_t count) {
  // At most 31 bits held, so the 64-bit word has room for 32 more.
  writer.bits = (writer.bits << count) | (value & (0xFFFFFFFFu >> (32 - count)));
  writer.held += count;
  if (writer.held >= 32) bits_store_word(writer);
}

// bits_put_many for a value of no more than count bits (below 2^count), which needs no mask.
inline void bits_put_exact(BitWriter& writer, uint32_t value, int32_t count) {
  writer.bits = (writer.bits << count) | value;
  writer.held += count;
  if (writer.held >= 32) bits_store_word(writer);
}

// Puts one bit: any non-zero value is a 1. (doc/format.md, section 1)
inline void bits_put(BitWriter& writer, int32_t bit) { bits_put_many(writer, bit != 0, 1); }

// Puts count copies of one bit (any non-zero value is a 1) when count is above 32. The whole
// bytes of a run longer than LONG_RUN_BITS are written in place when they fit in the buffer, else
// kept as a count that the owner drains before the next step.
void bits_put_long_run(BitWriter& writer, int32_t bit, uint64_t count);

// Puts count (0 or more) copies of one bit (any non-zero value is a 1). (doc/format.md, section 1)
inline void bits_put_run(BitWriter& writer, int32_t bit, int64_t count) {
  if (count > 32) [[unlikely]] {
    bits_put_long_run(writer, bit, static_cast<uint64_t>(count));
    return;
  }
  if (count > 0) bits_put_many(writer, bit != 0 ? 0xFFFFFFFFu : 0, static_cast<int32_t>(count));
}

// Stores the whole bytes held, with their progress marks; at most 7 bits stay held.
void bits_store_bytes(BitWriter& writer);

// Writes the partial last byte, if any (zero-filled below the last bit put, no progress mark).
// A writer opened on memory hands everything to its vector. (doc/format.md, sections 1 and 6.3)
void bits_close_writer(BitWriter& writer);

// Whether a coding step may start: no long run waiting and STEP_RESERVE bytes of room. False as
// well once the stream has produced more than its limit (see bits_position).
inline bool bits_step_ready(const BitWriter& writer) {
  return writer.out.used < writer.out.step_end;
}
// Moves what is still to be drained to the front of the buffer once at least as much has been
// drained; answers bits_step_ready.
bool bits_make_room(BitWriter& writer);

// Hands out up to room bytes of produced output into dst, in order; answers how many. The whole
// bytes held go to the buffer first.
size_t bits_drain(BitWriter& writer, uint8_t* dst, size_t room);
// Whether produced bytes are waiting to be drained.
bool bits_holding(const BitWriter& writer);

// Bytes the writer has produced, the header byte included (the ratio check's output position).
inline uint64_t bits_position(const BitWriter& writer) {
  return writer.out.discarded + writer.out.used + writer.out.repeat_count +
         static_cast<uint64_t>(writer.held >> 3);
}

// Payload bits the writer has put.
inline uint64_t bits_written(const BitWriter& writer) {
  return writer.bytes_done * 8 + static_cast<uint64_t>(writer.held);
}

// Attaches the owner's next block of input.
inline void bytes_attach(ByteInput& input, const uint8_t* data, size_t size, bool final) {
  input.next = data;
  input.end = data + size;
  input.final = final;
}
// The first byte of the attached block that the reader has not taken (the bytes it keeps count as
// taken). The block may be released afterwards. REQUIRES: bits_unread since the last take.
inline const uint8_t* bytes_detach(ByteInput& input) {
  const uint8_t* const first = input.next;
  input.next = input.end = nullptr;
  return first;
}

// Gives the whole bytes that the reader loaded ahead from the block back to it, so that input.next
// is the first byte of the block none of whose bits has been taken or kept.
inline void bits_unread(BitReader& reader) {
  const int32_t kept =
      reader.kept_end > reader.taken ? static_cast<int32_t>(reader.kept_end - reader.taken) : 0;
  // The bits kept lie above those of the block, which are whole bytes when any are kept.
  const int32_t ahead = (reader.held - kept) >> 3;
  reader.in.next -= ahead;
  reader.held -= ahead * 8;
  reader.bits >>= ahead * 8;
}

// Loads the bytes for a take of count bits when fewer are held and fewer than 8 are left in the
// block: reads all that the word has room for, or, when the take's have not arrived, throws
// FatalError TUQ_ERROR_TRUNCATED after reading the bytes there are (the data ends here). REQUIRES:
// the bytes have arrived or none follow (ByteInput::final): a reader that may get more asks
// bits_can_take first. (doc/format.md, section 7)
void bits_load_slow(BitReader& reader, int32_t count);

// Shows the progress mark of the byte whose first bit was just taken.
void bits_mark_taken(BitReader& reader);

// Whether a take of count (0..16) bits finds them all in what has arrived (the bits held and the
// block), so that it neither waits for more nor fails: a reader whose owner may hand in more asks
// this before a take that bits_take_ready does not clear, and stops instead of taking when it
// answers false.
inline bool bits_can_take(const BitReader& reader, int32_t count) {
  return uint64_t{static_cast<uint32_t>(reader.held)} +
             8 * static_cast<uint64_t>(reader.in.end - reader.in.next) >=
         static_cast<uint64_t>(count);
}

// For a take of count (0..16) bits that bits_can_take refuses: loads the bytes that have arrived
// (fewer than it needs, so the word has room) and keeps them, so that the owner may release its
// block and hand in the next; the take, repeated then, goes on with them.
void bits_keep_arrived(BitReader& reader);

// Whether bits_take can take up to 16 bits from what has arrived: it then neither waits for more
// nor fails. The test of the input comes first: it holds for all but the last bytes, where the
// number of bits held follows the data and would cost a mispredicted branch now and then.
inline bool bits_take_ready(const BitReader& reader) {
  return reader.in.end - reader.in.next >= 8 || reader.held >= 16;
}

// For a reader that bits_take_ready refuses: loads the bytes left in the block as far as the word
// has room (at least 6); answers bits_take_ready then. REQUIRES: bytes left.
bool bits_load_rest(BitReader& reader);

// bits_take_ready, which near the end of the block loads the bytes left first: false only where
// fewer than 16 bits have arrived.
inline bool bits_make_ready(BitReader& reader) {
  return bits_take_ready(reader) || (reader.in.next != reader.in.end && bits_load_rest(reader));
}

// Takes count (0..16) bits; the first becomes the highest bit of the result. A byte counts as read,
// with its progress mark, when one of its bits is taken, exactly as count calls of bits_get would.
// Throws FatalError TUQ_ERROR_TRUNCATED past the end of the data, before it changes anything of
// the stream's bit state. REQUIRES: bits_take_ready, bits_can_take or final input.
// (doc/format.md, sections 1 and 7)
inline uint32_t bits_take(BitReader& reader, int32_t count) {
  if (reader.held < count) {
    ByteInput& in = reader.in;
    if (in.end - in.next >= 8) {
      // As many whole bytes as the word has room for, big-endian; the bytes beyond them are read
      // but not used. held is below 16, so 6 or 7 bytes.
      uint64_t word = 0;
      for (int32_t i = 0; i < 8; ++i) word = (word << 8) | in.next[i];
      const int32_t bytes = (63 - reader.held) >> 3;
      reader.bits = (reader.bits << (bytes * 8)) | (word >> (64 - bytes * 8));
      reader.held += bytes * 8;
      in.next += bytes;
    } else {
      bits_load_slow(reader, count);
    }
  }
  reader.held -= count;
  const uint32_t bits = static_cast<uint32_t>(reader.bits >> reader.held) & ((1u << count) - 1);
  reader.taken += static_cast<uint64_t>(count);
  if (reader.taken > reader.next_mark) bits_mark_taken(reader);
  return bits;
}

// Takes one bit, 0 or 1.
inline int32_t bits_get(BitReader& reader) { return static_cast<int32_t>(bits_take(reader, 1)); }

// Takes count (1..32) bits; the first becomes the highest bit of the result.
uint32_t bits_get_many(BitReader& reader, int32_t count);

// Payload bits the reader has taken.
inline uint64_t bits_taken(const BitReader& reader) { return reader.taken; }
// Payload bytes the reader has read: those one of whose bits it has taken.
inline uint64_t bits_bytes_read(const BitReader& reader) { return (reader.taken + 7) / 8; }

}  // namespace tuq
