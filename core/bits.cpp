// Buffered byte streams and the bit writer and reader.
#include "bits.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "error.h"

namespace tuq {

ByteInput bytes_reader_file(std::FILE* file) {
  ByteInput input;
  input.file = file;
  input.buffer.resize(BYTE_BUFFER_SIZE);
  input.next = input.end = input.buffer.data();
  return input;
}

ByteInput bytes_reader_memory(const uint8_t* data, size_t size) {
  ByteInput input;
  input.next = data;
  input.end = data + size;
  return input;
}

bool bytes_refill(ByteInput& input) {
  if (input.file == nullptr) return false;
  const size_t got = std::fread(input.buffer.data(), 1, input.buffer.size(), input.file);
  if (got == 0) {
    // The end of the file ends the data; a read error is not allowed to pass for it.
    if (std::ferror(input.file)) throw FatalError(ABORT_MESSAGE);
    return false;
  }
  input.next = input.buffer.data();
  input.end = input.next + got;
  return true;
}

ByteOutput::ByteOutput(ByteOutput&& other) noexcept { *this = std::move(other); }

ByteOutput& ByteOutput::operator=(ByteOutput&& other) noexcept {
  file = std::exchange(other.file, nullptr);
  memory = std::exchange(other.memory, nullptr);
  buffer = std::move(other.buffer);
  used = std::exchange(other.used, 0);
  written = other.written;
  limit = other.limit;
  failed = other.failed;
  return *this;
}

ByteOutput::~ByteOutput() {
  if (used != 0 && !failed) {
    // Nothing may leave a destructor: a failed write, or a vector that cannot grow when memory
    // has run out, only loses the rest of an output whose run is failing anyway.
    try {
      bytes_flush(*this);
    } catch (...) {
    }
  }
}

ByteOutput bytes_writer_file(std::FILE* file) {
  ByteOutput output;
  output.file = file;
  output.buffer.resize(BYTE_BUFFER_SIZE);
  return output;
}

ByteOutput bytes_writer_memory(std::vector<uint8_t>& memory) {
  ByteOutput output;
  output.memory = &memory;
  output.buffer.resize(BYTE_BUFFER_SIZE);
  return output;
}

void bytes_flush(ByteOutput& output) {
  if (output.used == 0) return;
  const size_t size = output.used;
  output.used = 0;
  if (output.written > output.limit) {
    output.failed = true;
    throw FatalError("The restored data exceeds the allowed size.\n");
  }
  if (output.memory != nullptr) {
    output.memory->insert(output.memory->end(), output.buffer.begin(),
                          output.buffer.begin() + static_cast<std::ptrdiff_t>(size));
    return;
  }
  if (output.failed || std::fwrite(output.buffer.data(), 1, size, output.file) != size) {
    output.failed = true;
    throw FatalError(ABORT_MESSAGE);
  }
}

BitStream::~BitStream() {
  if (file != nullptr) {
    if (out.buffer.size() != 0) {
      try {
        bytes_flush(out);
      } catch (...) {
      }
    }
    std::fclose(file);
  }
}

namespace {

std::unique_ptr<BitStream> writer_start(std::unique_ptr<BitStream> stream, int32_t highest_order,
                                        ProgressOutput progress) {
  stream->progress = progress;
  bytes_put(stream->out, static_cast<uint8_t>(highest_order));
  stream->pending = 0;
  stream->mask = 0x80;
  stream->bytes_done = 0;
  return stream;
}

std::unique_ptr<BitStream> reader_start(std::unique_ptr<BitStream> stream, int32_t& highest_order,
                                        ProgressOutput progress) {
  stream->progress = progress;
  const int32_t header = bytes_get(stream->in);
  // Read as a signed 8-bit value: 0x80..0xFF give -128..-1, and an empty file gives -1.
  highest_order = static_cast<int8_t>(static_cast<uint8_t>(header));
  stream->pending = 0;
  stream->mask = 0x80;
  stream->bytes_done = 0;
  return stream;
}

}  // namespace

std::unique_ptr<BitStream> bits_open_writer(const char* file_name, int32_t highest_order,
                                            ProgressOutput progress) {
  auto stream = std::make_unique<BitStream>();
  stream->file = std::fopen(file_name, "wb");
  if (stream->file == nullptr) return nullptr;
  stream->out = bytes_writer_file(stream->file);
  return writer_start(std::move(stream), highest_order, progress);
}

std::unique_ptr<BitStream> bits_open_writer_memory(std::vector<uint8_t>& memory,
                                                   int32_t highest_order,
                                                   ProgressOutput progress) {
  auto stream = std::make_unique<BitStream>();
  stream->out = bytes_writer_memory(memory);
  return writer_start(std::move(stream), highest_order, progress);
}

std::unique_ptr<BitStream> bits_open_reader(const char* file_name, int32_t& highest_order,
                                            ProgressOutput progress) {
  auto stream = std::make_unique<BitStream>();
  stream->file = std::fopen(file_name, "rb");
  if (stream->file == nullptr) return nullptr;
  stream->in = bytes_reader_file(stream->file);
  return reader_start(std::move(stream), highest_order, progress);
}

std::unique_ptr<BitStream> bits_open_reader_memory(const uint8_t* data, size_t size,
                                                   int32_t& highest_order,
                                                   ProgressOutput progress) {
  auto stream = std::make_unique<BitStream>();
  stream->in = bytes_reader_memory(data, size);
  return reader_start(std::move(stream), highest_order, progress);
}

void bits_fetch_byte(BitStream& stream) {
  stream.pending = bytes_get(stream.in);
  if (stream.pending < 0) throw FatalError(ABORT_MESSAGE);
  if ((stream.bytes_done & 0x7FF) == 0) progress_mark(stream.progress);
  ++stream.bytes_done;
}

uint32_t bits_get_many(BitStream& stream, int32_t count) {
  if (count <= 16) return bits_take(stream, count);
  const uint32_t high = bits_take(stream, count - 16);
  return (high << 16) | bits_take(stream, 16);
}

void bits_close_writer(BitStream& stream) {
  // The partial last byte is zero-filled below the last bit put and not counted as a payload byte.
  if (stream.mask != 0x80) bytes_put(stream.out, static_cast<uint8_t>(stream.pending));
  stream.mask = 0x80;
  bytes_flush(stream.out);
  if (stream.file != nullptr) {
    std::FILE* file = std::exchange(stream.file, nullptr);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) throw FatalError(ABORT_MESSAGE);
  }
}

void bits_close_reader(BitStream& stream) {
  if (stream.file != nullptr) std::fclose(std::exchange(stream.file, nullptr));
}

bool files_same(const char* first, const char* second) {
  struct stat a {};
  struct stat b {};
  if (stat(first, &a) != 0 || stat(second, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void bits_dump(std::FILE* output, uint32_t value, int32_t count) {
  for (uint32_t selector = 1u << (count - 1); selector != 0; selector >>= 1) {
    std::putc((value & selector) != 0 ? '1' : '0', output);
  }
}

}  // namespace tuq
