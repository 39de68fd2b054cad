// Runs the core's compression and decompression loops between file descriptors. The loops read
// and write through stdio streams; here those streams are cookie streams over the descriptors,
// which count the bytes, feed the progress hook and keep the errno of a failed read or write.
#include "tuqz_codec.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "bits.h"
#include "compress.h"
#include "error.h"
#include "expand.h"
#include "model.h"

namespace tuqz {
namespace {

struct Run;

// One side of a run: a descriptor (-1: an output that drops what it gets), its byte count and the
// errno of its first failure.
struct Channel {
  int fd = -1;
  uint64_t bytes = 0;
  int error = 0;
  Run* run = nullptr;
};

struct Run {
  const CodecProgress& progress;
  Channel input;
  Channel output;
  void report() const {
    if (progress) progress(input.bytes, output.bytes);
  }
};

// A descriptor that someone left non-blocking would answer EAGAIN; wait until it is ready.
void wait_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  poll(&ready, 1, -1);
}

ssize_t channel_read(void* cookie, char* buffer, size_t size) {
  Channel& channel = *static_cast<Channel*>(cookie);
  for (;;) {
    const ssize_t got = read(channel.fd, buffer, size);
    if (got >= 0) {
      channel.bytes += static_cast<uint64_t>(got);
      channel.run->report();
      return got;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_ready(channel.fd, POLLIN);
      continue;
    }
    channel.error = errno;
    return -1;
  }
}

// A cookie stream's write answers 0 on failure, never a negative count.
ssize_t channel_write(void* cookie, const char* buffer, size_t size) {
  Channel& channel = *static_cast<Channel*>(cookie);
  size_t done = channel.fd < 0 ? size : 0;
  while (done < size) {
    const ssize_t put = write(channel.fd, buffer + done, size - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_ready(channel.fd, POLLOUT);
    } else {
      channel.error = put < 0 ? errno : EIO;
      return 0;
    }
  }
  channel.bytes += size;
  channel.run->report();
  return static_cast<ssize_t>(size);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The stream's buffer is as large as the core's own, so that each read and write of the core
// goes straight to the descriptor. (An unbuffered cookie stream would read byte by byte.)
File open_channel(Channel& channel, const char* mode) {
  const cookie_io_functions_t functions{channel_read, channel_write, nullptr, nullptr};
  File file(fopencookie(&channel, mode, functions));
  if (file) std::setvbuf(file.get(), nullptr, _IOFBF, tuq::BYTE_BUFFER_SIZE);
  return file;
}

// Pushes out what the stream still holds; a failure shows in the channel's error.
void flush(std::FILE* file) {
  if (std::fflush(file) != 0) throw tuq::FatalError(tuq::ABORT_MESSAGE);
}

// Sorts a failure of the core by what the channels saw: their errno first, since the core
// reports every failed read or write with one message.
void classify(CodecOutcome& outcome, const Run& run, const char* message) {
  if (run.output.error != 0) {
    outcome.status = CodecStatus::WRITE_FAILED;
    outcome.error_number = run.output.error;
  } else if (run.input.error != 0) {
    outcome.status = CodecStatus::READ_FAILED;
    outcome.error_number = run.input.error;
  } else if (std::strcmp(message, tuq::DAMAGED_MESSAGE) == 0) {
    outcome.status = CodecStatus::DAMAGED;
  } else if (std::strcmp(message, tuq::MEMORY_MESSAGE) == 0) {
    outcome.status = CodecStatus::NO_MEMORY;
  } else {
    // The abort message with no failed read or write: the compressed data ended early.
    outcome.status = CodecStatus::TRUNCATED;
  }
}

// Payload bits the decoder took: every byte it fetched, less the bits of the last one still
// unused (mask marks the next bit; 0x80 means the byte was used up).
uint64_t bits_taken(const tuq::BitStream& stream) {
  const uint64_t unused = stream.mask == 0x80 ? 0 : __builtin_ctz(stream.mask) + 1;
  return stream.bytes_done * 8 - unused;
}

// Counts the bytes after the end of the coded data and reads the input to its end. The encoder
// wrote S + 18 payload bits and the decoder took S + 16, so the file ends after
// ceil((taken + 2) / 8) payload bytes: at most one more than were read. That byte holds only
// zero bits (the last of the 16 and the fill); a missing one is no fault, since nothing needed
// it, but any other value is not ours and starts the trailing data.
uint64_t count_trailing(tuq::BitStream& stream) {
  const uint64_t payload_bytes = (bits_taken(stream) + 2 + 7) / 8;
  uint64_t trailing = 0;
  if (payload_bytes > stream.bytes_done) {
    const int32_t last = tuq::bytes_get(stream.in);
    if (last > 0) trailing = 1;
  }
  tuq::ByteInput& in = stream.in;
  do {
    trailing += static_cast<uint64_t>(in.end - in.next);
    in.next = in.end;
  } while (tuq::bytes_refill(in));
  return trailing;
}

// One run between the descriptors: the channels and their streams, the core's failures turned
// into codes, and the counts. body(input, output, outcome) does the coding.
template <typename Body>
CodecOutcome codec_run(int input_fd, int output_fd, const CodecProgress& progress, Body body) {
  Run run{progress, {input_fd}, {output_fd}};
  run.input.run = run.output.run = &run;
  CodecOutcome outcome;
  File input = open_channel(run.input, "rb");
  File output = open_channel(run.output, "wb");
  if (!input || !output) {
    outcome.status = CodecStatus::NO_MEMORY;
    return outcome;
  }
  try {
    body(input.get(), output.get(), outcome);
    flush(output.get());
  } catch (const tuq::FatalError& error) {
    classify(outcome, run, error.what());
  } catch (const std::bad_alloc&) {
    outcome.status = CodecStatus::NO_MEMORY;
  }
  outcome.bytes_read = run.input.bytes;
  outcome.bytes_written = run.output.bytes;
  return outcome;
}

}  // namespace

CodecOutcome codec_compress(int input_fd, int output_fd, int method,
                            const CodecProgress& progress) {
  const auto body = [method](std::FILE* input, std::FILE* output, CodecOutcome& outcome) {
    outcome.method = method;
    tuq::ModelState model;
    model.highest_order = method - 1;
    // The bit writer over a stream the caller owns: the header byte, then the payload.
    tuq::BitStream stream;
    stream.out = tuq::bytes_writer_file(output);
    tuq::bytes_put(stream.out, static_cast<uint8_t>(model.highest_order));
    tuq::CoderState coder;
    tuq::ByteInput bytes = tuq::bytes_reader_file(input);
    tuq::compress_stream(model, coder, bytes, stream);
    tuq::bits_close_writer(stream);
  };
  return codec_run(input_fd, output_fd, progress, body);
}

CodecOutcome codec_expand(int input_fd, int output_fd, const CodecProgress& progress) {
  const auto body = [](std::FILE* input, std::FILE* output, CodecOutcome& outcome) {
    // The bit reader over a stream the caller owns: the header byte as a signed 8-bit value.
    tuq::BitStream stream;
    stream.in = tuq::bytes_reader_file(input);
    const int32_t header = tuq::bytes_get(stream.in);
    tuq::ModelState model;
    model.highest_order = static_cast<int8_t>(static_cast<uint8_t>(header));
    if (header < 0) {
      outcome.status = CodecStatus::TRUNCATED;
      return;
    }
    if (model.highest_order < 0 || model.highest_order > tuq::MAX_METHOD_ORDER) {
      outcome.status = CodecStatus::NOT_COMPRESSED;
      return;
    }
    outcome.method = model.highest_order + 1;
    {
      tuq::ByteOutput bytes = tuq::bytes_writer_file(output);
      tuq::CoderState coder;
      tuq::expand_stream(model, coder, stream, bytes);
    }
    outcome.trailing_bytes = count_trailing(stream);
  };
  return codec_run(input_fd, output_fd, progress, body);
}

std::string codec_status_text(const CodecOutcome& outcome) {
  switch (outcome.status) {
    case CodecStatus::OK:
      return "OK";
    case CodecStatus::READ_FAILED:
    case CodecStatus::WRITE_FAILED: {
      char buffer[256];
      return strerror_r(outcome.error_number, buffer, sizeof buffer);  // GNU: may not use buffer
    }
    case CodecStatus::TRUNCATED:
      return "unexpected end of file";
    case CodecStatus::NOT_COMPRESSED:
      return "not in tuq format";
    case CodecStatus::DAMAGED:
      return "the compressed data is damaged";
    case CodecStatus::NO_MEMORY:
      return "out of memory: the context model outgrew the memory available";
  }
  return "unknown failure";
}

}  // namespace tuqz
