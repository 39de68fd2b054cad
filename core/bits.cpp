// SPDX-License-Identifier: MIT
// The bit writer's buffer with its long runs, and the reader's blocks and carry.
#include "bits.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "tuq/error.h"

namespace tuq {
namespace {

// Sets where the next step may start: never while a long run waits, else while STEP_RESERVE
// bytes of room are left and the stream has not produced more than its limit.
void output_update_step_end(ByteOutput& out) {
  if (out.repeat_count != 0) {
    out.step_end = 0;
    return;
  }
  size_t end = out.capacity - STEP_RESERVE + 1;
  // used may grow to limit - discarded before the production passes the limit.
  if (out.limit < out.discarded) {
    end = 0;
  } else if (out.limit - out.discarded < end - 1) {
    end = static_cast<size_t>(out.limit - out.discarded) + 1;
  }
  out.step_end = end;
}

// Puts count whole bytes of one value at the writer's byte boundary, with their progress marks.
void bits_put_repeat(BitStream& stream, uint8_t byte, uint64_t count) {
  // The marks of the bytes bytes_done .. bytes_done + count - 1: one per multiple of 2048.
  const uint64_t marks =
      ((stream.bytes_done + count + 2047) >> 11) - ((stream.bytes_done + 2047) >> 11);
  for (uint64_t i = 0; i < marks; ++i) progress_mark(stream.progress);
  stream.bytes_done += count;
  ByteOutput& out = stream.out;
  // A second long run in one step holds only bits deferred within the step, so it fits in the
  // reserve even behind a waiting repeat.
  if (out.repeat_count != 0 || out.used + count + STEP_RESERVE <= out.capacity) {
    assert(out.used + count <= out.capacity);
    std::memset(out.data.get() + out.used, byte, static_cast<size_t>(count));
    out.used += static_cast<size_t>(count);
    return;
  }
  out.split = out.used;
  out.repeat_count = count;
  out.repeat_drained = 0;
  out.repeat_byte = byte;
  out.step_end = 0;
}

}  // namespace

void bits_start_writer(BitStream& stream, int32_t highest_order, ProgressOutput progress,
                       uint64_t limit) {
  ByteOutput& out = stream.out;
  out.data.reset(new uint8_t[OUTPUT_BUFFER_SIZE]);
  out.capacity = OUTPUT_BUFFER_SIZE;
  out.used = 0;
  out.drained = 0;
  out.discarded = 0;
  out.limit = limit;
  out.repeat_count = 0;
  out.repeat_drained = 0;
  out.data[out.used++] = static_cast<uint8_t>(highest_order);
  output_update_step_end(out);
  stream.progress = progress;
  stream.bits = 0;
  stream.held = 0;
  stream.bytes_done = 0;
}

void bits_start_reader(BitStream& stream, ProgressOutput progress) {
  stream.progress = progress;
  stream.bits = 0;
  stream.held = 0;
  stream.taken = 0;
  stream.next_mark = 0;
}

std::unique_ptr<BitStream> bits_open_writer_memory(std::vector<uint8_t>& memory,
                                                   int32_t highest_order, ProgressOutput progress) {
  auto stream = std::make_unique<BitStream>();
  bits_start_writer(*stream, highest_order, progress);
  stream->sink = &memory;
  return stream;
}

std::unique_ptr<BitStream> bits_open_reader_memory(const uint8_t* data, size_t size,
                                                   int32_t& highest_order,
                                                   ProgressOutput progress) {
  auto stream = std::make_unique<BitStream>();
  // Read as a signed 8-bit value: 0x80..0xFF give -128..-1, and an empty file gives -1.
  highest_order = size == 0 ? -1 : static_cast<int8_t>(data[0]);
  if (size != 0) {
    ++data;
    --size;
  }
  bytes_attach(stream->in, data, size, true);
  bits_start_reader(*stream, progress);
  return stream;
}

void bits_put_long_run(BitStream& stream, int32_t bit, uint64_t count) {
  const uint32_t value = bit != 0 ? 0xFFFFFFFFu : 0;
  if (count <= static_cast<uint64_t>(LONG_RUN_BITS)) {
    for (; count > 32; count -= 32) bits_put_many(stream, value, 32);
    bits_put_many(stream, value, static_cast<int32_t>(count));
    return;
  }
  bits_store_bytes(stream);
  if (stream.held != 0) {
    // count is above LONG_RUN_BITS, so it fills the current byte.
    const int32_t room = 8 - stream.held;
    bits_put_many(stream, value, room);
    count -= static_cast<uint64_t>(room);
    bits_store_bytes(stream);
  }
  if (count >= 8) bits_put_repeat(stream, static_cast<uint8_t>(value), count / 8);
  if (count % 8 != 0) bits_put_many(stream, value, static_cast<int32_t>(count % 8));
}

void bits_store_bytes(BitStream& stream) {
  ByteOutput& out = stream.out;
  while (stream.held >= 8) {
    stream.held -= 8;
    assert(out.used < out.capacity);
    out.data[out.used++] = static_cast<uint8_t>(stream.bits >> stream.held);
    bits_count_bytes(stream, 1);
  }
}

void bits_close_writer(BitStream& stream) {
  bits_store_bytes(stream);
  // The partial last byte is zero-filled below the last bit put and not counted as a payload byte.
  if (stream.held != 0) {
    stream.out.data[stream.out.used++] = static_cast<uint8_t>(stream.bits << (8 - stream.held));
  }
  stream.held = 0;
  stream.bits = 0;
  if (stream.sink != nullptr) {
    uint8_t chunk[4096];
    while (size_t given = bits_drain(stream, chunk, sizeof chunk)) {
      stream.sink->insert(stream.sink->end(), chunk, chunk + given);
    }
  }
}

bool bits_make_room(BitStream& stream) {
  ByteOutput& out = stream.out;
  // Moving the rest to the front pays once it frees at least as much as it moves; before that,
  // the owner drains more.
  if (out.repeat_count == 0 && out.drained != 0 && out.drained >= out.used - out.drained) {
    std::memmove(out.data.get(), out.data.get() + out.drained, out.used - out.drained);
    out.discarded += out.drained;
    out.used -= out.drained;
    out.drained = 0;
    output_update_step_end(out);
  }
  return bits_step_ready(stream);
}

size_t bits_drain(BitStream& stream, uint8_t* dst, size_t room) {
  bits_store_bytes(stream);
  ByteOutput& out = stream.out;
  size_t given = 0;
  for (;;) {
    if (out.repeat_count != 0 && out.drained == out.split) {
      if (out.repeat_drained == out.repeat_count) {
        // The long run is out: what follows it is ordinary buffered output again.
        out.discarded += out.repeat_count;
        out.repeat_count = 0;
        out.repeat_drained = 0;
        continue;
      }
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(room - given, out.repeat_count - out.repeat_drained));
      if (n == 0) break;
      std::memset(dst + given, out.repeat_byte, n);
      given += n;
      out.repeat_drained += n;
      continue;
    }
    const size_t stop = out.repeat_count != 0 ? out.split : out.used;
    const size_t n = std::min(room - given, stop - out.drained);
    if (n == 0) break;
    std::memcpy(dst + given, out.data.get() + out.drained, n);
    given += n;
    out.drained += n;
  }
  if (out.repeat_count == 0 && out.drained == out.used) {
    out.discarded += out.used;
    out.used = 0;
    out.drained = 0;
  }
  output_update_step_end(out);
  return given;
}

bool bits_holding(const BitStream& stream) {
  return stream.out.drained < stream.out.used || stream.out.repeat_count != 0 || stream.held >= 8;
}

void bytes_attach(ByteInput& input, const uint8_t* data, size_t size, bool final) {
  if (input.reading_carry) {
    input.block_next = data;
    input.block_end = data + size;
  } else {
    input.next = data;
    input.end = data + size;
    input.block_next = input.block_end = input.end;
  }
  input.final = final;
}

const uint8_t* bytes_detach(ByteInput& input) {
  const uint8_t* const first = input.reading_carry ? input.block_next : input.next;
  input.block_next = input.block_end = nullptr;
  if (!input.reading_carry) input.next = input.end = nullptr;
  return first;
}

bool bytes_gather(ByteInput& input, size_t n) {
  if (input.reading_carry && input.next == input.end) {
    // The carry is used up: go on in the block itself.
    input.reading_carry = false;
    input.next = input.block_next;
    input.end = input.block_end;
    input.block_next = input.block_end;
  }
  const size_t have = static_cast<size_t>(input.end - input.next);
  if (have >= n) return true;
  // Fewer than n in a row: they move to the front of the carry, and the block adds what it has.
  // Only bytes that the take in hand reads go there, so the carry never holds data beyond the
  // end of the stream.
  if (have != 0) std::memmove(input.carry, input.next, have);
  const size_t take = std::min(n - have, static_cast<size_t>(input.block_end - input.block_next));
  if (take != 0) std::memcpy(input.carry + have, input.block_next, take);
  input.block_next += take;
  input.next = input.carry;
  input.end = input.carry + have + take;
  input.reading_carry = true;
  return have + take >= n;
}

void bits_load_slow(BitStream& stream, int32_t count) {
  // Whatever comes now, the bytes loaded ahead go back first: they lie just before next, in the
  // carry or the block it was loaded from.
  bits_unread(stream);
  ByteInput& input = stream.in;
  const size_t bytes = static_cast<size_t>(count - stream.held + 7) >> 3;
  if (!bytes_gather(input, bytes)) {
    if (!input.final) throw ReadSuspended();
    // The data ends inside this take: the reader reads what there is, with the progress marks of
    // those bytes, and fails at the first byte missing.
    for (uint64_t read = bits_bytes_read(stream); input.next != input.end; ++input.next, ++read) {
      if (read % 2048 == 0) progress_mark(stream.progress);
    }
    throw FatalError(TUQ_ERROR_TRUNCATED, ABORT_MESSAGE);
  }
  for (size_t i = 0; i < bytes; ++i) stream.bits = (stream.bits << 8) | *input.next++;
  stream.held += static_cast<int32_t>(bytes * 8);
}

void bits_mark_taken(BitStream& stream) {
  progress_mark(stream.progress);
  stream.next_mark += 2048 * 8;
}

uint32_t bits_get_many(BitStream& stream, int32_t count) {
  if (count <= 16) return bits_take(stream, count);
  const uint32_t high = bits_take(stream, count - 16);
  return (high << 16) | bits_take(stream, 16);
}

void bits_dump(std::FILE* output, uint32_t value, int32_t count) {
  for (uint32_t selector = 1u << (count - 1); selector != 0; selector >>= 1) {
    std::putc((value & selector) != 0 ? '1' : '0', output);
  }
}

}  // namespace tuq
