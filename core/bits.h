// Buffered byte input and output over a file or memory, and the bit writer and bit reader that
// carry the coder's bits, most significant bit first, with the header byte and progress marks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "symbols.h"

namespace tuq {

constexpr size_t BYTE_BUFFER_SIZE = 1 << 16;

// Bytes read from a file through an own buffer, or from a block of memory.
struct ByteInput {
  std::FILE* file = nullptr;  // null: memory only
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  uint64_t consumed = 0;  // bytes handed out so far: the stream position
  std::vector<uint8_t> buffer;
};

// Reads from an open file, which the caller keeps and closes.
ByteInput bytes_reader_file(std::FILE* file);
// Reads from memory, which must outlive the reader.
ByteInput bytes_reader_memory(const uint8_t* data, size_t size);

// Refills the buffer; answers false at the end of the data. Throws FatalError on a read error.
bool bytes_refill(ByteInput& input);

// The next byte 0..255, or -1 at the end of the data. Throws FatalError on a read error.
inline int32_t bytes_get(ByteInput& input) {
  if (input.next == input.end && !bytes_refill(input)) return -1;
  ++input.consumed;
  return *input.next++;
}

// Bytes written to a file through an own buffer, or appended to a vector.
struct ByteOutput {
  std::FILE* file = nullptr;
  std::vector<uint8_t>* memory = nullptr;
  std::vector<uint8_t> buffer;
  size_t used = 0;
  uint64_t written = 0;  // bytes handed over so far, buffered ones included
  uint64_t limit = UINT64_MAX;  // more bytes than this end the run (a cap for untrusted input)
  bool failed = false;

  ByteOutput() = default;
  ByteOutput(const ByteOutput&) = delete;
  ByteOutput& operator=(const ByteOutput&) = delete;
  ByteOutput(ByteOutput&& other) noexcept;
  ByteOutput& operator=(ByteOutput&& other) noexcept;
  // Pushes out what is still buffered, without reporting a failure: a run that ends with an
  // error keeps on disk what it had produced.
  ~ByteOutput();
};

// Writes to an open file, which the caller keeps and closes.
ByteOutput bytes_writer_file(std::FILE* file);
// Appends to a vector, which must outlive the writer.
ByteOutput bytes_writer_memory(std::vector<uint8_t>& memory);

// Hands the buffer to the file or the vector. Throws FatalError with the abort message if the
// write fails, and when more than limit bytes have been written.
void bytes_flush(ByteOutput& output);

inline void bytes_put(ByteOutput& output, uint8_t byte) {
  if (output.used == output.buffer.size()) bytes_flush(output);
  output.buffer[output.used++] = byte;
  ++output.written;
}

// A file opened for bit-level writing or reading, with its header byte.
struct BitStream {
  ByteOutput out;           // writer
  ByteInput in;             // reader
  std::FILE* file = nullptr;  // the file this stream opened and closes, if any
  uint8_t mask = 0x80;      // the bit the next bit takes in the current byte
  int32_t pending = 0;      // writer: the byte being assembled; reader: the byte read last
  uint64_t bytes_done = 0;  // whole payload bytes written or read; drives the progress marks
  ProgressOutput progress;

  BitStream() = default;
  BitStream(const BitStream&) = delete;
  BitStream& operator=(const BitStream&) = delete;
  ~BitStream();  // closes a file that no close operation has closed
};

// Creates the named file and writes the header byte (the low 8 bits of highest_order).
// Answers null when the file cannot be created.
std::unique_ptr<BitStream> bits_open_writer(const char* file_name, int32_t highest_order,
                                            ProgressOutput progress = {});
// The same over a vector that receives the whole compressed file.
std::unique_ptr<BitStream> bits_open_writer_memory(std::vector<uint8_t>& memory,
                                                   int32_t highest_order,
                                                   ProgressOutput progress = {});

// Opens the named file and reads the header byte into highest_order, as a signed 8-bit value
// (-1 for an empty file). Answers null when the file cannot be opened.
std::unique_ptr<BitStream> bits_open_reader(const char* file_name, int32_t& highest_order,
                                            ProgressOutput progress = {});
// The same over a compressed file in memory, which must outlive the stream.
std::unique_ptr<BitStream> bits_open_reader_memory(const uint8_t* data, size_t size,
                                                   int32_t& highest_order,
                                                   ProgressOutput progress = {});

// Completes a byte of the writer: hands it to the output and shows a progress mark with the
// 1st, 2049th, 4097th ... byte.
inline void bits_complete_byte(BitStream& stream) {
  bytes_put(stream.out, static_cast<uint8_t>(stream.pending));
  if ((stream.bytes_done & 0x7FF) == 0) progress_mark(stream.progress);
  ++stream.bytes_done;
  stream.pending = 0;
  stream.mask = 0x80;
}

// Puts one bit: any non-zero value is a 1.
inline void bits_put(BitStream& stream, int32_t bit) {
  if (bit != 0) stream.pending |= stream.mask;
  stream.mask >>= 1;
  if (stream.mask == 0) bits_complete_byte(stream);
}

// Puts the count (1..32) low bits of value, the highest first, exactly as count calls of bits_put
// would: every byte goes out (with its progress mark) as its eighth bit is put.
inline void bits_put_many(BitStream& stream, uint32_t value, int32_t count) {
  // mask is 0x80 >> filled, so the byte holds filled bits at its top; at most 7 + 32 bits here.
  const int32_t room = __builtin_ctz(stream.mask) + 1;
  uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(stream.pending) >> room);
  bits = (bits << count) | (value & (0xFFFFFFFFu >> (32 - count)));
  int32_t filled = 8 - room + count;
  while (filled >= 8) {
    filled -= 8;
    stream.pending = static_cast<int32_t>((bits >> filled) & 0xFF);
    bits_complete_byte(stream);
  }
  stream.pending = static_cast<int32_t>((bits << (8 - filled)) & 0xFF);
  stream.mask = static_cast<uint8_t>(0x80 >> filled);
}

// Puts count (0 or more) copies of one bit (any non-zero value is a 1).
inline void bits_put_run(BitStream& stream, int32_t bit, int32_t count) {
  const uint32_t value = bit != 0 ? 0xFFFFFFFFu : 0;
  for (; count > 32; count -= 32) bits_put_many(stream, value, 32);
  if (count > 0) bits_put_many(stream, value, count);
}

// Reads the next byte into pending, with its progress mark. Throws FatalError with the abort
// message at the end of the file.
void bits_fetch_byte(BitStream& stream);

// Takes count (0..16) bits; the first becomes the highest bit of the result. A byte is read only
// when one of its bits is taken, exactly as count calls of bits_get would. Throws FatalError with
// the abort message past the end of the file.
inline uint32_t bits_take(BitStream& stream, int32_t count) {
  // The bits of pending at mask and below are still to be taken; none when mask is 0x80, since
  // the next byte has not been read yet.
  int32_t left = stream.mask == 0x80 ? 0 : __builtin_ctz(stream.mask) + 1;
  uint32_t bits = static_cast<uint32_t>(stream.pending) & ((1u << left) - 1);
  if (count <= left) {
    left -= count;
    bits >>= left;
  } else {
    int32_t wanted = count - left;
    for (;;) {
      bits_fetch_byte(stream);
      const uint32_t byte = static_cast<uint32_t>(stream.pending);
      if (wanted <= 8) {
        left = 8 - wanted;
        bits = (bits << wanted) | (byte >> left);
        break;
      }
      bits = (bits << 8) | byte;
      wanted -= 8;
    }
  }
  stream.mask = static_cast<uint8_t>(left == 0 ? 0x80 : 1u << (left - 1));
  return bits;
}

// Takes one bit, 0 or 1. Throws FatalError with the abort message past the end of the file.
inline int32_t bits_get(BitStream& stream) { return static_cast<int32_t>(bits_take(stream, 1)); }

// Takes count (1..32) bits; the first becomes the highest bit of the result.
uint32_t bits_get_many(BitStream& stream, int32_t count);

// Writes the partial last byte, if any, pushes everything out and closes the file.
// Throws FatalError with the abort message if any of that fails.
void bits_close_writer(BitStream& stream);

// Closes the file; bytes never asked for stay unread.
void bits_close_reader(BitStream& stream);

// Prints the count low bits of value as the digits 1 and 0, the highest first.
void bits_dump(std::FILE* output, uint32_t value, int32_t count);

// True when both names lead to one existing file (the same device and inode), such as a name and
// a hard link to it: creating the second would truncate the first.
bool files_same(const char* first, const char* second);

// Whole bytes handed to the output so far, the header byte included: the writer's file position.
inline uint64_t bits_position(const BitStream& stream) { return stream.out.written; }

}  // namespace tuq
