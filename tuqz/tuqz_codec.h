// SPDX-License-Identifier: MIT
// The one place where tuqz calls into the library: compress or restore between two open file
// descriptors through the run objects of tuq.h, with a progress hook, and the outcome of the run
// as a code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tuqz {

constexpr int METHOD_FASTEST = 1;  // contexts of 0 bytes, like tuq -m1
constexpr int METHOD_BEST = 5;     // contexts of up to 4 bytes, like tuq -m5

enum class CodecStatus {
  OK,
  READ_FAILED,     // the input could not be read; error_number says why
  WRITE_FAILED,    // the output could not be written; error_number says why
  TRUNCATED,       // the compressed data ends before its end symbol (an empty file included)
  NOT_COMPRESSED,  // the first byte is no method 0 to 4
  DAMAGED,         // the coded data escapes below the lowest context, or a trailer is wrong
  CHECKSUM,        // the restored data differs from the size or checksum in its trailer
  NO_MEMORY,       // the context model outgrew the memory available, or the cap on it
  OUTPUT_LIMIT,    // the output would pass the cap on it
  INTERNAL,        // the library answered what tuqz never asks of it (an output cap, say)
};

struct CodecOutcome {
  CodecStatus status = CodecStatus::OK;
  int error_number = 0;     // errno of a failed read or write
  int method = 0;           // 1 to 5, once known
  uint64_t bytes_read = 0;  // from the input, trailing data included
  uint64_t bytes_written = 0;
  // Restoring: bytes after the last compressed stream (and its trailer) that begin no stream:
  // junk appended. Every stream of a concatenation is restored, one after the other.
  uint64_t trailing_bytes = 0;
  bool copied = false;  // restoring with copy_other_data: the input was copied as it is
  // The context model's memory at the end (compressing: within some per cent of what restoring
  // the data takes).
  uint64_t model_bytes = 0;
};

// What a run may cost at most (the largest value is no cap), and what it does with data that is
// not compressed.
struct CodecSettings {
  uint64_t max_model_bytes = UINT64_MAX;  // the context model's memory
  uint64_t max_output = UINT64_MAX;       // bytes written
  // Restoring: an input whose first byte names no method, or that is empty, is copied to the
  // output unchanged (as zcat -f does), in place of failing.
  bool copy_other_data = false;
  // Compressing: close the stream with a trailer (its restored size, its length and a checksum
  // of the data), which restoring checks; without, the bytes that tuq writes.
  bool checksum = false;
};

// Called with the bytes read and written so far: at the run's progress marks (every 2048
// compressed bytes, and at every ageing of the model) once the counts, which move a block of
// 64 KiB at a time, have changed, and once at the end of a run that succeeded.
using CodecProgress = std::function<void(uint64_t bytes_read, uint64_t bytes_written)>;

// The library's run objects of one worker, kept from file to file: each later run with the same
// method and settings starts the same object afresh (tuq_stream_reset), which spares the model's
// set-up of a new one (at -m5 most of the cost of compressing a small file). After a file of more
// than a MiB the object goes, so that a worker does not hold a large model's memory. One thread at
// a time; not copyable.
class Codec {
 public:
  Codec() noexcept;
  ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // Compresses everything input_fd gives until its end into output_fd: the bytes that
  // `tuq IN OUT -mMETHOD` writes. Neither descriptor is closed.
  // REQUIRES: METHOD_FASTEST <= method <= METHOD_BEST.
  CodecOutcome compress(int input_fd, int output_fd, int method, const CodecProgress& progress,
                        const CodecSettings& limits = {});

  // Restores the compressed streams of input_fd, one after the other, into output_fd (-1 counts
  // the restored bytes and drops them), checking the trailers, and reads input_fd to its end to
  // count trailing data. Neither is closed.
  CodecOutcome expand(int input_fd, int output_fd, const CodecProgress& progress,
                      const CodecSettings& limits = {});

  struct Held;

 private:
  Held* held() noexcept;  // made at the first run; null when memory runs out
  std::unique_ptr<Held> held_;
};

// Codec::compress and Codec::expand with a Codec of their own.
CodecOutcome codec_compress(int input_fd, int output_fd, int method, const CodecProgress& progress,
                            const CodecSettings& limits = {});
CodecOutcome codec_expand(int input_fd, int output_fd, const CodecProgress& progress,
                          const CodecSettings& limits = {});

// What the trailers of a whole regular file say, read from its end without decoding.
struct TrailerSizes {
  uint64_t streams = 0;
  uint64_t restored = 0;    // bytes all streams restore
  uint64_t compressed = 0;  // bytes of the streams and their trailers: the whole file
  int method = 0;           // of the first stream
};

// Reads them from the descriptor (pread, so its offset stays); false when the file is no chain
// of streams each closed by a trailer (no trailer, trailing data, damage): decoding then tells.
bool codec_read_trailers(int fd, uint64_t file_size, TrailerSizes& sizes);

// What a failed outcome means, for a message after the file name ("unexpected end of file"). The
// callers that set caps say which cap a NO_MEMORY or OUTPUT_LIMIT met.
std::string codec_status_text(const CodecOutcome& outcome);

}  // namespace tuqz
