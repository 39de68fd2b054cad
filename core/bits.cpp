// SPDX-License-Identifier: MIT
// The bit writer's buffer with its long runs, and the reader's loads near the end of a block.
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
void bits_put_repeat(BitWriter& writer, uint8_t byte, uint64_t count) {
  // The marks of the bytes bytes_done .. bytes_done + count - 1: one per multiple of 2048.
  const uint64_t marks =
      ((writer.bytes_done + count + 2047) >> 11) - ((writer.bytes_done + 2047) >> 11);
  for (uint64_t i = 0; i < marks; ++i) progress_mark(writer.progress);
  writer.bytes_done += count;
  ByteOutput& out = writer.out;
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

void bits_start_writer(BitWriter& writer, int32_t highest_order, ProgressOutput progress,
                       uint64_t limit) {
  ByteOutput& out = writer.out;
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
  writer.progress = progress;
  writer.bits = 0;
  writer.held = 0;
  writer.bytes_done = 0;
}

void bits_start_reader(BitReader& reader, ProgressOutput progress) {
  reader.progress = progress;
  reader.bits = 0;
  reader.held = 0;
  reader.taken = 0;
  reader.next_mark = 0;
  reader.kept_end = 0;
}

std::unique_ptr<BitWriter> bits_open_writer_memory(std::vector<uint8_t>& memory,
                                                   int32_t highest_order, ProgressOutput progress) {
  auto writer = std::make_unique<BitWriter>();
  bits_start_writer(*writer, highest_order, progress);
  writer->sink = &memory;
  return writer;
}

std::unique_ptr<BitReader> bits_open_reader_memory(const uint8_t* data, size_t size,
                                                   int32_t& highest_order,
                                                   ProgressOutput progress) {
  auto reader = std::make_unique<BitReader>();
  // Read as a signed 8-bit value: 0x80..0xFF give -128..-1, and an empty file gives -1.
  highest_order = size == 0 ? -1 : static_cast<int8_t>(data[0]);
  if (size != 0) {
    ++data;
    --size;
  }
  bytes_attach(reader->in, data, size, true);
  bits_start_reader(*reader, progress);
  return reader;
}

void bits_put_long_run(BitWriter& writer, int32_t bit, uint64_t count) {
  const uint32_t value = bit != 0 ? 0xFFFFFFFFu : 0;
  if (count <= static_cast<uint64_t>(LONG_RUN_BITS)) {
    for (; count > 32; count -= 32) bits_put_many(writer, value, 32);
    bits_put_many(writer, value, static_cast<int32_t>(count));
    return;
  }
  bits_store_bytes(writer);
  if (writer.held != 0) {
    // count is above LONG_RUN_BITS, so it fills the current byte.
    const int32_t room = 8 - writer.held;
    bits_put_many(writer, value, room);
    count -= static_cast<uint64_t>(room);
    bits_store_bytes(writer);
  }
  if (count >= 8) bits_put_repeat(writer, static_cast<uint8_t>(value), count / 8);
  if (count % 8 != 0) bits_put_many(writer, value, static_cast<int32_t>(count % 8));
}

void bits_store_bytes(BitWriter& writer) {
  ByteOutput& out = writer.out;
  while (writer.held >= 8) {
    writer.held -= 8;
    assert(out.used < out.capacity);
    out.data[out.used++] = static_cast<uint8_t>(writer.bits >> writer.held);
    bits_count_bytes(writer, 1);
  }
}

void bits_close_writer(BitWriter& writer) {
  bits_store_bytes(writer);
  // The partial last byte is zero-filled below the last bit put and not counted as a payload byte.
  if (writer.held != 0) {
    writer.out.data[writer.out.used++] = static_cast<uint8_t>(writer.bits << (8 - writer.held));
  }
  writer.held = 0;
  writer.bits = 0;
  if (writer.sink != nullptr) {
    uint8_t chunk[4096];
    while (size_t given = bits_drain(writer, chunk, sizeof chunk)) {
      writer.sink->insert(writer.sink->end(), chunk, chunk + given);
    }
  }
}

bool bits_make_room(BitWriter& writer) {
  ByteOutput& out = writer.out;
  // Moving the rest to the front pays once it frees at least as much as it moves; before that,
  // the owner drains more.
  if (out.repeat_count == 0 && out.drained != 0 && out.drained >= out.used - out.drained) {
    std::memmove(out.data.get(), out.data.get() + out.drained, out.used - out.drained);
    out.discarded += out.drained;
    out.used -= out.drained;
    out.drained = 0;
    output_update_step_end(out);
  }
  return bits_step_ready(writer);
}

size_t bits_drain(BitWriter& writer, uint8_t* dst, size_t room) {
  bits_store_bytes(writer);
  ByteOutput& out = writer.out;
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

bool bits_holding(const BitWriter& writer) {
  return writer.out.drained < writer.out.used || writer.out.repeat_count != 0 || writer.held >= 8;
}

namespace {

// Loads the bytes left in the block, as many as the word has room for: with fewer than 16 bits
// held, at least 6.
void load_rest(BitReader& reader) {
  ByteInput& in = reader.in;
  const size_t bytes =
      std::min(static_cast<size_t>(in.end - in.next), static_cast<size_t>(63 - reader.held) >> 3);
  for (size_t i = 0; i < bytes; ++i) reader.bits = (reader.bits << 8) | *in.next++;
  reader.held += static_cast<int32_t>(bytes * 8);
}

}  // namespace

void bits_load_slow(BitReader& reader, int32_t count) {
  ByteInput& input = reader.in;
  const size_t have = static_cast<size_t>(input.end - input.next);
  if (uint64_t{static_cast<uint32_t>(reader.held)} + 8 * uint64_t{have} <
      static_cast<uint64_t>(count)) {
    // Only a caller that did not ask bits_can_take comes here with more data to follow.
    assert(input.final);
    // The data ends inside this take: the reader reads what there is, with the progress marks of
    // those bytes (the whole ones held and the rest of the block), and fails at the first byte
    // missing.
    bits_unread(reader);
    const size_t there =
        static_cast<size_t>(reader.held >> 3) + static_cast<size_t>(input.end - input.next);
    const uint64_t first = bits_bytes_read(reader);
    for (uint64_t read = first; read != first + there; ++read) {
      if (read % 2048 == 0) progress_mark(reader.progress);
    }
    input.next = input.end;
    throw FatalError(TUQ_ERROR_TRUNCATED);
  }
  // All of them rather than the few the take needs: the bits held then last for the takes that
  // follow, which stay ready (bits_take_ready) while 16 of them are held.
  load_rest(reader);
}

bool bits_load_rest(BitReader& reader) {
  load_rest(reader);
  return reader.held >= 16;
}

void bits_keep_arrived(BitReader& reader) {
  load_rest(reader);
  reader.kept_end = reader.taken + static_cast<uint64_t>(reader.held);
}

void bits_mark_taken(BitReader& reader) {
  progress_mark(reader.progress);
  reader.next_mark += 2048 * 8;
}

uint32_t bits_get_many(BitReader& reader, int32_t count) {
  if (count <= 16) return bits_take(reader, count);
  const uint32_t high = bits_take(reader, count - 16);
  return (high << 16) | bits_take(reader, 16);
}

}  // namespace tuq
