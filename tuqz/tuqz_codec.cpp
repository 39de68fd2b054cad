// SPDX-License-Identifier: MIT
// Runs the library's run objects, tuq::Compressor and tuq::Expander, between file descriptors:
// blocks read from one and written to the other, the counts, the errno of a failed read or write,
// the progress hook on the run's marks, every stream of a concatenation, and the trailers.
#include "tuqz_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tuq/tuq.h"
#include "tuqz_system.h"

namespace tuqz {
namespace {

static_assert(METHOD_FASTEST == tuq::METHOD_FASTEST && METHOD_BEST == tuq::METHOD_BEST);

// Input and output move between the descriptors and a run in blocks of this size.
constexpr size_t BLOCK_SIZE = size_t{1} << 16;

// Writes all of data; answers 0, or the errno of the failure. fd -1 drops the bytes.
int write_all(int fd, const uint8_t* data, size_t size) {
  return fd < 0 ? 0 : system_write(fd, data, size);
}

// Ends a run at a failed read or write, whose errno the outcome keeps.
struct IoFailed {};

// The blocks that input and output pass through, kept from run to run.
struct Blocks {
  std::vector<uint8_t> in = std::vector<uint8_t>(BLOCK_SIZE);
  std::vector<uint8_t> out = std::vector<uint8_t>(BLOCK_SIZE);
};

// One run between the descriptors: the input handed to the run object, and the outcome with its
// counts.
class Channels {
 public:
  Channels(int input_fd, int output_fd, const CodecProgress& progress, Blocks& blocks)
      : input_fd_(input_fd),
        output_fd_(output_fd),
        progress_(progress),
        in_block_(blocks.in),
        out_block_(blocks.out) {}

  // A progress mark of the run: the hook sees the counts once they have moved. The library
  // calls this from inside a run and allows no exception through it.
  void mark() noexcept {
    if (!progress_ ||
        (outcome.bytes_read == shown_read_ && outcome.bytes_written == shown_written_)) {
      return;
    }
    shown_read_ = outcome.bytes_read;
    shown_written_ = outcome.bytes_written;
    try {
      report();
    } catch (...) {
      // A progress line that cannot be drawn is no reason to stop the run.
    }
  }

  // Drives the run object until it answers true: a new block of input whenever the last one is
  // used up (FINISH once the descriptor is at its end), its output written after every call.
  template <typename Run>
  void drive(Run& run) {
    for (;;) {
      if (in_.pos == in_.size && !at_end_) refill();
      tuq::OutBuffer out{out_block_.data(), out_block_.size(), 0};
      const bool done = run.run(in_, out, at_end_ ? tuq::Action::FINISH : tuq::Action::RUN);
      put(out.pos);
      if (done) return;
    }
  }

  // The method that the input's first byte names, or 0 when the input is no compressed data:
  // empty, or its first byte names no method. Reads the first block; the run that follows takes
  // it.
  int first_method() {
    if (in_.pos == in_.size && !at_end_) refill();
    int method = 0;
    if (in_.size == 0 || tuq_header_method(in_.src, in_.size, &method) != TUQ_OK) return 0;
    return method;
  }

  // Copies everything the input still gives to the output as it is.
  void copy_rest() {
    for (;;) {
      if (in_.pos == in_.size && !at_end_) refill();
      if (in_.pos == in_.size) return;
      const size_t size = in_.size - in_.pos;
      const int error = write_all(output_fd_, static_cast<const uint8_t*>(in_.src) + in_.pos, size);
      if (error != 0) {
        outcome.status = CodecStatus::WRITE_FAILED;
        outcome.error_number = error;
        throw IoFailed{};
      }
      outcome.bytes_written += size;
      in_.pos = in_.size;
    }
  }

  // Reads the descriptor to its end; answers the bytes that the run object left unread.
  uint64_t drain() {
    uint64_t left = in_.size - in_.pos;
    in_.pos = in_.size;
    while (!at_end_) {
      refill();
      left += in_.size;
      in_.pos = in_.size;
    }
    return left;
  }

  // Hands the counts so far to the hook, when there is one.
  void report() {
    if (progress_) progress_(outcome.bytes_read, outcome.bytes_written);
  }

  CodecOutcome outcome;

 private:
  void refill() {
    const long long got = system_read(input_fd_, in_block_.data(), in_block_.size());
    if (got < 0) {
      outcome.status = CodecStatus::READ_FAILED;
      outcome.error_number = errno;
      throw IoFailed{};
    }
    in_ = tuq::InBuffer{in_block_.data(), static_cast<size_t>(got), 0};
    at_end_ = got == 0;
    outcome.bytes_read += static_cast<uint64_t>(got);
  }

  void put(size_t size) {
    if (size == 0) return;
    const int error = write_all(output_fd_, out_block_.data(), size);
    if (error != 0) {
      outcome.status = CodecStatus::WRITE_FAILED;
      outcome.error_number = error;
      throw IoFailed{};
    }
    outcome.bytes_written += size;
  }

  const int input_fd_;
  const int output_fd_;
  const CodecProgress& progress_;
  std::vector<uint8_t>& in_block_;
  std::vector<uint8_t>& out_block_;
  tuq::InBuffer in_{nullptr, 0, 0};
  bool at_end_ = false;
  uint64_t shown_read_ = 0;
  uint64_t shown_written_ = 0;
};

// The status of a failure that the library reports by its code.
CodecStatus status_of(const tuq::FatalError& error, const CodecOutcome& outcome) {
  switch (error.code()) {
    case TUQ_ERROR_TRUNCATED:
      return CodecStatus::TRUNCATED;
    case TUQ_ERROR_NOT_COMPRESSED:
      // An empty input has no first byte at all: it ends before anything could be decoded.
      return outcome.bytes_read == 0 ? CodecStatus::TRUNCATED : CodecStatus::NOT_COMPRESSED;
    case TUQ_ERROR_DAMAGED:
      return CodecStatus::DAMAGED;
    case TUQ_ERROR_CHECKSUM:
      return CodecStatus::CHECKSUM;
    case TUQ_ERROR_MEMORY:
      return CodecStatus::NO_MEMORY;
    case TUQ_ERROR_OUTPUT_LIMIT:
    case TUQ_ERROR_COMPRESSED_LIMIT:
      return CodecStatus::OUTPUT_LIMIT;
    default:
      // The descriptors are read and written here, so no other code can come.
      return CodecStatus::INTERNAL;
  }
}

// Runs body(channels) with the failures of the library, of memory and of the descriptors turned
// into the outcome's status.
template <typename Body>
CodecOutcome codec_run(int input_fd, int output_fd, const CodecProgress& progress, Blocks& blocks,
                       Body body) {
  Channels channels(input_fd, output_fd, progress, blocks);
  try {
    body(channels);
    channels.report();
  } catch (const tuq::FatalError& error) {
    channels.outcome.status = status_of(error, channels.outcome);
  } catch (const IoFailed&) {
    // The status and errno are set where the read or write failed.
  } catch (const std::bad_alloc&) {
    channels.outcome.status = CodecStatus::NO_MEMORY;
  }
  return channels.outcome;
}

// A run object is kept for the next file only after a file of at most this many restored bytes:
// its model keeps the memory it took (up to some 37 bytes per byte), which a worker should not
// hold on to after a large file, where a new object costs nothing worth saving.
constexpr uint64_t KEEP_AFTER_BYTES = uint64_t{1} << 20;

bool same_limits(const CodecSettings& a, const CodecSettings& b) {
  return a.max_model_bytes == b.max_model_bytes && a.max_output == b.max_output &&
         a.checksum == b.checksum;
}

}  // namespace

// What a Codec keeps between runs: its run objects, made at their first use with the settings
// of that run and started afresh (tuq_stream_reset) for each later run with the same settings,
// and the blocks.
struct Codec::Held {
  // The progress marks of every run object go to the channels of the run in hand.
  Channels* current = nullptr;
  std::optional<tuq::Compressor> compressor;
  int compressor_method = 0;
  CodecSettings compressor_limits;
  std::optional<tuq::Expander> expander;
  CodecSettings expander_limits;
  Blocks blocks;

  static void mark(void* context) noexcept {
    Channels* channels = static_cast<Held*>(context)->current;
    if (channels != nullptr) channels->mark();
  }

  tuq::Options options(const CodecSettings& limits) {
    tuq::Options options;
    options.progress = tuq::Progress{mark, this};
    options.max_model_bytes = limits.max_model_bytes;
    options.max_output = limits.max_output;
    options.checksum = limits.checksum;
    options.concatenated = true;
    return options;
  }

  // The run object for these settings: the one kept, started afresh, or a new one.
  template <typename Run>
  Run& take(std::optional<Run>& run, CodecSettings& kept_limits, const CodecSettings& limits,
            tuq::Options options) {
    if (run && same_limits(kept_limits, limits)) {
      run->reset();
    } else {
      run.reset();
      run.emplace(options);
      kept_limits = limits;
    }
    return *run;
  }
};

namespace {

// Points the marks at the channels of one run, and lets a large run's object go after it.
template <typename Run>
class InHand {
 public:
  InHand(Codec::Held& held, Channels& channels, std::optional<Run>& run)
      : held_(held), channels_(channels), run_(run) {
    held_.current = &channels;
  }
  ~InHand() {
    held_.current = nullptr;
    const CodecOutcome& done = channels_.outcome;
    if (run_ && std::max(done.bytes_read, done.bytes_written) > KEEP_AFTER_BYTES) run_.reset();
  }
  InHand(const InHand&) = delete;
  InHand& operator=(const InHand&) = delete;

 private:
  Codec::Held& held_;
  Channels& channels_;
  std::optional<Run>& run_;
};

}  // namespace

Codec::Codec() noexcept = default;
Codec::~Codec() = default;

Codec::Held* Codec::held() noexcept {
  if (!held_) {
    try {
      held_ = std::make_unique<Held>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return held_.get();
}

namespace {

CodecOutcome no_memory() {
  CodecOutcome outcome;
  outcome.status = CodecStatus::NO_MEMORY;
  return outcome;
}

}  // namespace

CodecOutcome Codec::compress(int input_fd, int output_fd, int method, const CodecProgress& progress,
                             const CodecSettings& limits) {
  if (held() == nullptr) return no_memory();  // not even the blocks could be had
  Held& held = *held_;
  return codec_run(input_fd, output_fd, progress, held.blocks, [&](Channels& channels) {
    channels.outcome.method = method;
    const InHand<tuq::Compressor> in_hand(held, channels, held.compressor);
    if (held.compressor_method != method) held.compressor.reset();
    tuq::Options options = held.options(limits);
    options.method = method;
    tuq::Compressor& compressor =
        held.take(held.compressor, held.compressor_limits, limits, options);
    held.compressor_method = method;
    channels.drive(compressor);
    channels.outcome.model_bytes = compressor.model_bytes();
  });
}

CodecOutcome Codec::expand(int input_fd, int output_fd, const CodecProgress& progress,
                           const CodecSettings& settings) {
  if (held() == nullptr) return no_memory();
  Held& held = *held_;
  return codec_run(input_fd, output_fd, progress, held.blocks, [&](Channels& channels) {
    const int first = channels.first_method();
    if (settings.copy_other_data && first == 0) {
      channels.outcome.copied = true;
      channels.copy_rest();
      return;
    }
    // The outcome names the method of the first stream, whatever those after it use.
    channels.outcome.method = first;
    const InHand<tuq::Expander> in_hand(held, channels, held.expander);
    tuq::Expander& expander =
        held.take(held.expander, held.expander_limits, settings, held.options(settings));
    channels.drive(expander);
    channels.outcome.model_bytes = expander.model_bytes();
    // The expander takes the trailing data itself, to the end of the input.
    channels.outcome.trailing_bytes = expander.trailing_size() + channels.drain();
  });
}

CodecOutcome codec_compress(int input_fd, int output_fd, int method, const CodecProgress& progress,
                            const CodecSettings& limits) {
  return Codec().compress(input_fd, output_fd, method, progress, limits);
}

CodecOutcome codec_expand(int input_fd, int output_fd, const CodecProgress& progress,
                          const CodecSettings& settings) {
  return Codec().expand(input_fd, output_fd, progress, settings);
}

bool codec_read_trailers(int fd, uint64_t file_size, TrailerSizes& sizes) {
  const tuq_read_at_fn read_at = [](void* context, uint64_t offset, void* dst, size_t size) {
    const int from = *static_cast<int*>(context);
    size_t done = 0;
    while (done < size) {
      const long long got =
          system_read_at(from, static_cast<uint8_t*>(dst) + done, size - done, offset + done);
      if (got <= 0) return -1;
      done += static_cast<size_t>(got);
    }
    return 0;
  };
  tuq_trailer_sizes found{};
  uint8_t first = 0;
  int method = 0;
  if (tuq_read_trailers(read_at, &fd, file_size, &found) != TUQ_OK ||
      read_at(&fd, 0, &first, 1) != 0 || tuq_header_method(&first, 1, &method) != TUQ_OK) {
    return false;
  }
  sizes = TrailerSizes{found.streams, found.restored_size, found.compressed_size, method};
  return true;
}

std::string codec_status_text(const CodecOutcome& outcome) {
  switch (outcome.status) {
    case CodecStatus::OK:
      return "OK";
    case CodecStatus::READ_FAILED:
    case CodecStatus::WRITE_FAILED:
      return system_error_text(outcome.error_number);
    case CodecStatus::TRUNCATED:
      return "unexpected end of file";
    case CodecStatus::NOT_COMPRESSED:
      return "not in tuq format";
    case CodecStatus::DAMAGED:
      return "the compressed data is damaged";
    case CodecStatus::CHECKSUM:
      return "the restored data does not match its checksum: the file is damaged";
    case CodecStatus::NO_MEMORY:
      return "out of memory: the context model outgrew the memory available";
    case CodecStatus::OUTPUT_LIMIT:
      return "the output passed its cap";
    case CodecStatus::INTERNAL:
      break;
  }
  return "internal error";
}

}  // namespace tuqz
