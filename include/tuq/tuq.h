/* SPDX-License-Identifier: MIT */
/* The interface of the tuq library: compress and restore data in the tuq format, in one call or as
 * a stream in chunks of any size, with exactly the bytes that the tuq and tuqx programs write and
 * read. Installed as <tuq/tuq.h>; usable from C (the tuq_ functions) and from C++ (namespace tuq,
 * below). Link libtuq.so (pkg-config tuq; CMake find_package(tuq) and tuq::tuq) or libtuq.a
 * (tuq::tuq_static).
 *
 * Binary interface. The shared library exports the C functions below and nothing else; the C++
 * interface (namespace tuq) is inline code in this header over them, so that C++ programs of any
 * compiler and runtime use the same library, libtuq.dll on 32-bit Windows included.
 *
 * Failures. Every call of the C interface answers a status: TUQ_OK, TUQ_STREAM_END, or one of the
 * negative TUQ_ERROR_ codes, whose message tuq_status_message gives (tuq_stream_error says more
 * for a stream, tuq_file_report for a file call: the system's reason of a failed open, read or
 * write). The C++ calls throw tuq::FatalError (error.h) instead, whose code() is the same code
 * and whose what() says what happened; a mistake of the caller (a null pointer, a method outside
 * 1 to 5, input after the end) throws std::invalid_argument. The programs tuq and tuqx print texts
 * of their own for the codes.
 *
 * Checks. A stream itself holds no checksum, so damaged data that still decodes is restored
 * without an error. A compressor may close its stream with a trailer (tuq_stream_set_checksum),
 * which holds the restored size and a checksum of the data; an expander that restores
 * concatenations (tuq_stream_set_concatenated, and the one-shot calls) checks every trailer it
 * meets and fails with TUQ_ERROR_CHECKSUM or TUQ_ERROR_DAMAGED where it does not hold. Readers
 * of a stream alone (tuqx) take a trailer for data after the stream and restore the same bytes.
 *
 * Threads. The library has no global or static state: every stream and every call owns what it
 * uses. Any number of streams and calls may run at the same time on any threads, as long as one
 * stream is used by one thread at a time and no two calls write the same output file. The library
 * never prints, never reads the environment and never ends the process.
 *
 * Memory. A stream holds its context model, which grows with the data: by the distinct contexts
 * of up to method - 1 bytes it has seen, about 37 bytes per byte in the worst case. Everything
 * else is a few fixed buffers. A cap on the model (tuq_stream_set_max_model_bytes) bounds what a
 * hostile compressed file can make a decoder allocate. */
#ifndef TUQ_TUQ_H
#define TUQ_TUQ_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header, the one place where it is written (the build reads it from here).
 * TUQ_VERSION_NUMBER is major * 10000 + minor * 100 + release, 17000 for 1.70.0, and grows with
 * every release, for comparisons in #if; TUQ_VERSION_STRING is "1.70.0". */
#define TUQ_VERSION_MAJOR 1
#define TUQ_VERSION_MINOR 70
#define TUQ_VERSION_RELEASE 0
#define TUQ_VERSION_NUMBER \
  (TUQ_VERSION_MAJOR * 10000 + TUQ_VERSION_MINOR * 100 + TUQ_VERSION_RELEASE)
#define TUQ_QUOTE_(text) #text
#define TUQ_EXPAND_AND_QUOTE_(text) TUQ_QUOTE_(text)
#define TUQ_VERSION_STRING \
  TUQ_EXPAND_AND_QUOTE_(TUQ_VERSION_MAJOR.TUQ_VERSION_MINOR.TUQ_VERSION_RELEASE)

/* Methods 1 to 5 use contexts of up to 0 to 4 bytes, like the options -m1 to -m5 of tuq. 5
 * compresses best and is the default of the tuq program; see tuq(1) for measured figures. */
#define TUQ_METHOD_FASTEST 1
#define TUQ_METHOD_BEST 5

#if defined(_WIN32)
/* On Windows the DLL (libtuq.dll) exports the interface; libtuq.a and programs need nothing. */
#if defined(TUQ_BUILDING_DLL)
#define TUQ_API __declspec(dllexport)
#else
#define TUQ_API
#endif
#elif defined(TUQ_BUILDING_LIBRARY)
#define TUQ_API __attribute__((visibility("default")))
#else
#define TUQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call answers. */
typedef enum tuq_status {
  TUQ_OK = 0,         /* done so far: call again with more input or more room for output */
  TUQ_STREAM_END = 1, /* the stream is complete and all its output has been handed out */
  /* The compressed data ends before its end symbol. */
  TUQ_ERROR_TRUNCATED = -1,
  /* A file cannot be read or written. */
  TUQ_ERROR_IO = -2,
  /* The compressed data is damaged so that it cannot be decoded any further. */
  TUQ_ERROR_DAMAGED = -3,
  /* The context model outgrew the memory available, or the cap set on it. */
  TUQ_ERROR_MEMORY = -4,
  /* Expansion passed its output cap. */
  TUQ_ERROR_OUTPUT_LIMIT = -5,
  /* Compression passed its output cap (for tuq_compress: the output buffer is too small). */
  TUQ_ERROR_COMPRESSED_LIMIT = -6,
  /* The first byte is no method 0 to 4, or there is none. */
  TUQ_ERROR_NOT_COMPRESSED = -7,
  /* A file cannot be opened or created. */
  TUQ_ERROR_NO_FILE = -8,
  /* The output file would overwrite the input file. */
  TUQ_ERROR_SAME_FILE = -9,
  /* A null pointer, a method outside 1 to 5, or a call that does not fit the stream's state. */
  TUQ_ERROR_INVALID_ARGUMENT = -10,
  /* The restored data differs from the checksum or the size in its stream's trailer. */
  TUQ_ERROR_CHECKSUM = -11
} tuq_status;

/* The bytes of the trailer that may close a stream (tuq_stream_set_checksum). */
#define TUQ_TRAILER_SIZE 32

/* A short text of what a status means, such as "the compressed data ends before its end
 * symbol", without a line end. Never null; an unknown value gives "unknown status". */
TUQ_API const char* tuq_status_message(int status);

/* The version of the library that is running (the macros give the one compiled against). */
TUQ_API unsigned tuq_version_number(void);
TUQ_API const char* tuq_version_string(void);

/* Input handed to a stream: size bytes at src, of which the stream takes from pos onwards and
 * advances pos. */
typedef struct tuq_in_buffer {
  const void* src;
  size_t size;
  size_t pos;
} tuq_in_buffer;

/* Room for output: size bytes at dst, which the stream fills from pos onwards, advancing pos. */
typedef struct tuq_out_buffer {
  void* dst;
  size_t size;
  size_t pos;
} tuq_out_buffer;

/* TUQ_RUN: more input may follow. TUQ_FINISH: the input of this call is the end of the data, and
 * binds: once a call said it, every later call of the stream must say it too, with no input
 * beyond what that call left untaken. */
typedef enum tuq_action { TUQ_RUN = 0, TUQ_FINISH = 1 } tuq_action;

/* Called once for every progress mark of a run: with the 1st, 2049th, 4097th ... byte of
 * compressed data written or read, and at every ageing of the model. tuq and tuqx print the byte
 * 178 (a block character) for each. It is called from inside a run and must return normally
 * (a C++ function must not throw). */
typedef void (*tuq_progress_fn)(void* context);

/* One compression or expansion from its first byte to its last: the model, the coder and their
 * buffers. */
typedef struct tuq_stream tuq_stream;

/* Creates a stream that compresses with method 1 to 5 (TUQ_ERROR_INVALID_ARGUMENT otherwise) and
 * stores it in *stream; TUQ_ERROR_MEMORY when it cannot be allocated (*stream is then null). */
TUQ_API int tuq_compressor_create(tuq_stream** stream, int method);
/* Creates a stream that restores compressed data, which names its own method. */
TUQ_API int tuq_expander_create(tuq_stream** stream);
/* Releases the stream and everything it holds; a null stream is fine. */
TUQ_API int tuq_stream_free(tuq_stream* stream);

/* Options, to be set before the first tuq_stream_run (TUQ_ERROR_INVALID_ARGUMENT afterwards).
 * The progress function, called from inside tuq_stream_run; none by default. */
TUQ_API int tuq_stream_set_progress(tuq_stream* stream, tuq_progress_fn progress, void* context);
/* The most output the stream may produce: compressed bytes, header included, for a compressor
 * (more gives TUQ_ERROR_COMPRESSED_LIMIT), restored bytes for an expander (more gives
 * TUQ_ERROR_OUTPUT_LIMIT: a guard for data from untrusted sources). No limit by default. */
TUQ_API int tuq_stream_set_max_output(tuq_stream* stream, uint64_t max_output);
/* The most memory the context model may take, in bytes; growing past it gives TUQ_ERROR_MEMORY.
 * No limit by default. */
TUQ_API int tuq_stream_set_max_model_bytes(tuq_stream* stream, uint64_t max_model_bytes);

/* Compressor: 1 closes the stream with a trailer of TUQ_TRAILER_SIZE bytes (doc/format.md,
 * section 9) holding the restored size, the stream's length and a checksum of the data; 0, the
 * default, writes the stream alone, byte for byte what tuq writes. The trailer counts as output
 * for tuq_stream_set_max_output. TUQ_ERROR_INVALID_ARGUMENT for an expander. */
TUQ_API int tuq_stream_set_checksum(tuq_stream* stream, int checksum);
/* Expander: 1 restores a concatenation: streams one after another, each one optionally closed by
 * a trailer, exactly as if each were restored alone and the results joined. Every trailer is
 * checked: restored data that differs from it gives TUQ_ERROR_CHECKSUM; a damaged trailer, one
 * whose stream length is not the stream's, and a trailer found where none belongs (the decoder
 * ran past the end of its stream or stopped before it) give TUQ_ERROR_DAMAGED; a stream cut off
 * inside its trailer gives TUQ_ERROR_TRUNCATED. Bytes after a stream or trailer that begin no
 * stream (a first byte that names no method) are trailing data: taken up to the end of the input
 * and counted (tuq_stream_trailing_size), so that the caller may warn or ignore them. The stream
 * ends only with TUQ_FINISH, since another stream may follow. It takes all the input it is given;
 * pieces of fewer than 256 bytes wait inside it until that many have come (or TUQ_FINISH), so
 * that input in small pieces restores nearly as fast as in large ones, its bytes that much later.
 * 0, the default, restores one stream and stops at its end, leaving what follows in the input (as
 * tuqx does).
 * TUQ_ERROR_INVALID_ARGUMENT for a compressor. */
TUQ_API int tuq_stream_set_concatenated(tuq_stream* stream, int concatenated);
/* Expander of one stream: 1 also reads the trailer that closes the stream, when one follows
 * right after it, and checks it as a concatenation's trailers are checked (TUQ_ERROR_CHECKSUM,
 * TUQ_ERROR_DAMAGED, a trailer found inside the stream's bytes included, and TUQ_ERROR_TRUNCATED
 * for one cut off at TUQ_FINISH); TUQ_STREAM_END then comes with in->pos right after the trailer.
 * A trailer is told by its first byte (0xB5, which begins no stream) right after the stream:
 * after any other byte the stream ends as without this option, with in->pos at that byte. So
 * the end comes only once a byte after the stream, or TUQ_FINISH, shows what follows: a caller
 * that restores stream after stream (a loop over what each leaves in its input) has every
 * trailer checked. 0, the default, takes a trailer for data after the stream, as tuqx does.
 * With tuq_stream_set_concatenated, which checks every trailer, it changes nothing.
 * TUQ_ERROR_INVALID_ARGUMENT for a compressor. */
TUQ_API int tuq_stream_set_check_trailer(tuq_stream* stream, int check_trailer);

/* Takes input from in and hands out output into out, advancing their pos; either may be empty.
 * Answers:
 *   TUQ_OK          call again: with more input once in is used up, or with more room once out
 *                   is full; after TUQ_FINISH, until the stream ends;
 *   TUQ_STREAM_END  the stream is complete and all of it handed out;
 *   an error        the stream is unusable; every later call answers the same error
 *                   (tuq_stream_reset makes it usable again).
 * Refused with TUQ_ERROR_INVALID_ARGUMENT, with nothing taken or handed out and the stream still
 * usable: an action other than TUQ_RUN and TUQ_FINISH; a null or inconsistent buffer; after a
 * call with TUQ_FINISH, one with TUQ_RUN or with more input than that call left untaken; and a
 * call from inside the stream's own progress function (which must not call tuq_stream_run,
 * tuq_stream_reset, tuq_stream_free or an option of its stream).
 * Any chunking of input and output gives the same bytes, and the stream pauses as it must: a
 * compressor at a symbol boundary when the input runs dry, an expander before a bit that has not
 * arrived (the most one symbol takes is 14 bytes: 7 intervals of at most 16 bits, at method 5).
 * An error is answered only once all output produced before it has been handed out, so a cut or
 * damaged file gives what it restores up to the failing bit first.
 * A compressor takes all of in unless out is full; with TUQ_FINISH it codes the end of the data
 * once in is used up, and it refuses new input after its end. An expander takes exactly the bytes
 * of the compressed stream (and of its trailer, with tuq_stream_set_check_trailer): at
 * TUQ_STREAM_END, in->pos is where they end, and the input after them is left in in (data after
 * the stream, such as a second stream). With TUQ_FINISH, data that ends early gives
 * TUQ_ERROR_TRUNCATED at exactly the bit where tuqx fails. */
TUQ_API int tuq_stream_run(tuq_stream* stream, tuq_in_buffer* in, tuq_out_buffer* out, int action);

/* The bytes taken in and handed out so far. */
TUQ_API int tuq_stream_totals(const tuq_stream* stream, uint64_t* total_in, uint64_t* total_out);
/* The method 1 to 5: a compressor's own; an expander's once it has read the first byte, 0 before.
 */
TUQ_API int tuq_stream_method(const tuq_stream* stream, int* method);
/* After TUQ_STREAM_END of an expander: the length of the compressed stream in bytes, header byte
 * included, as the compressor wrote it. It equals total_in, except when the data ended one byte
 * early at TUQ_FINISH where that byte is never needed (the decoder reads two bits fewer than the
 * encoder wrote). With a trailer checked after it, the stream's and the trailer's bytes. For a
 * concatenating expander: the bytes of all its streams and trailers, the trailing data left out.
 * TUQ_ERROR_INVALID_ARGUMENT before the end or for a compressor. */
TUQ_API int tuq_stream_compressed_size(const tuq_stream* stream, uint64_t* size);

/* Starts the stream afresh for a new input, with the settings it has, keeping the memory its
 * model took: the next run gives exactly the bytes a new stream would. Also after an error, which
 * it clears. For many small inputs it saves the model's set-up of a new stream. */
TUQ_API int tuq_stream_reset(tuq_stream* stream);

/* What went wrong after a stream answered an error, in more detail than tuq_status_message
 * where the stream knows more (which check of a trailer failed, for instance); the status's
 * message otherwise, and that of TUQ_OK before any error. Valid until the stream is freed. */
TUQ_API const char* tuq_stream_error(const tuq_stream* stream);

/* After TUQ_STREAM_END of a concatenating expander: the bytes of trailing data after the last
 * stream (0 when there were none). TUQ_ERROR_INVALID_ARGUMENT before the end, or for another
 * stream. */
TUQ_API int tuq_stream_trailing_size(const tuq_stream* stream, uint64_t* size);

/* The memory the stream's context model takes so far, in bytes, as tuq_stream_set_max_model_bytes
 * counts it (0 before the first run). The model of an expander grows nearly as that of the
 * compressor that wrote the data (within 5 % on the benchmark corpus at every method), so after
 * compressing this tells, with a margin, the cap that restoring the data needs. */
TUQ_API int tuq_stream_model_bytes(const tuq_stream* stream, uint64_t* bytes);

/* Reads size bytes at offset of a file into dst; answers 0 when all of them were read. */
typedef int (*tuq_read_at_fn)(void* context, uint64_t offset, void* dst, size_t size);

/* What the trailers of a file say. */
typedef struct tuq_trailer_sizes {
  uint64_t streams;          /* streams in the file, each closed by a trailer */
  uint64_t restored_size;    /* the bytes they restore together */
  uint64_t compressed_size;  /* the file's bytes: the streams and their trailers */
  uint64_t largest_restored; /* the most bytes one of the streams restores */
} tuq_trailer_sizes;

/* Reads the sizes from the trailers of a whole file of file_size bytes, walking from its end
 * without decoding: a few reads of TUQ_TRAILER_SIZE bytes per stream. Answers TUQ_OK when the
 * file is a chain of streams each closed by a trailer; TUQ_ERROR_NOT_COMPRESSED when it does not
 * end in one (no trailers, a stream without one, or data after the last), and TUQ_ERROR_DAMAGED
 * when a trailer names a stream that cannot be there: decode the file to learn more. A caller
 * with a cap on the restored size can refuse the file before decoding when restored_size (or,
 * per stream, largest_restored) exceeds it; the expander's max_output holds in any case, since
 * the trailers are checked only after their streams. TUQ_ERROR_IO when read_at fails. *sizes is
 * all zero unless the answer is TUQ_OK. */
TUQ_API int tuq_read_trailers(tuq_read_at_fn read_at, void* context, uint64_t file_size,
                              tuq_trailer_sizes* sizes);

/* The method 1 to 5 that a compressed file starting with these bytes uses, in *method;
 * TUQ_ERROR_NOT_COMPRESSED when the first byte is no method or size is 0. */
TUQ_API int tuq_header_method(const void* src, size_t size, int* method);

/* The most bytes tuq_compress can write for src_size bytes at any method: a dst of that many
 * bytes never gives TUQ_ERROR_COMPRESSED_LIMIT. About 11.3 bytes per input byte, far more than
 * any real input needs (random bytes take 1.0 to 1.1), since it holds for every input; a
 * compressor that streams needs no such buffer. 0 when the bound does not fit in a size_t. */
TUQ_API size_t tuq_compress_bound(size_t src_size);

/* One call over whole buffers. Compresses src_size bytes at src with method 1 to 5 into dst,
 * which has room for dst_capacity bytes (tuq_compress_bound(src_size) always suffices), and stores
 * the compressed size in *dst_size: TUQ_ERROR_COMPRESSED_LIMIT when it does not fit. */
TUQ_API int tuq_compress(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                         size_t* dst_size, int method);
/* Restores the compressed file of src_size bytes at src into dst and stores its size in
 * *dst_size: every stream of a concatenation, with their trailers checked, as an expander with
 * tuq_stream_set_concatenated does; trailing data after the last stream is ignored.
 * TUQ_ERROR_OUTPUT_LIMIT when the restored data does not fit in dst_capacity bytes. */
TUQ_API int tuq_expand(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                       size_t* dst_size);

/* Between named files, as the programs do it, without their messages. On Windows the names are
 * UTF-8 (a name that is no UTF-8 is read in the ANSI code page). Answers TUQ_ERROR_NO_FILE,
 * TUQ_ERROR_SAME_FILE (checked before the output is created, so the input is never harmed),
 * TUQ_ERROR_IO (an input that cannot be read, a directory for one, fails before the output is
 * created), TUQ_ERROR_NOT_COMPRESSED (expansion: checked before the output is created), and the
 * errors above. Expansion restores every stream of a concatenation, as tuq_expand does. The
 * output keeps what was written before a failure. After a failed open, read or write, errno holds
 * the system's reason. */
TUQ_API int tuq_compress_file(const char* input_name, const char* output_name, int method);
TUQ_API int tuq_expand_file(const char* input_name, const char* output_name);

/* Which file a failure of a file call concerns. */
#define TUQ_FILE_NONE 0
#define TUQ_FILE_INPUT 1
#define TUQ_FILE_OUTPUT 2

/* What a file call says besides its status. */
typedef struct tuq_file_report {
  int os_error; /* the system's error number (errno) of a failed open, read or write, else 0 */
  int file;     /* TUQ_FILE_INPUT or TUQ_FILE_OUTPUT when the failure concerns one, else NONE */
} tuq_file_report;

/* tuq_compress_file and tuq_expand_file that also fill *report (when it is not null). */
TUQ_API int tuq_compress_file_report(const char* input_name, const char* output_name, int method,
                                     tuq_file_report* report);
TUQ_API int tuq_expand_file_report(const char* input_name, const char* output_name,
                                   tuq_file_report* report);

#ifdef __cplusplus
}  // extern "C"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// The C++ interface: the same streams as run objects that throw FatalError, and the calls over
// buffers and files. All of it is inline code over the C functions above.
namespace tuq {

// The exception of the C++ interface: the status code of the C interface, what happened, and the
// system's reason of a failed read or write.
class FatalError : public std::runtime_error {
 public:
  // The code's own message (tuq_status_message), with the system's reason when os_error is set.
  explicit FatalError(tuq_status code, int os_error = 0)
      : std::runtime_error(describe(code, os_error)), code_(code), os_error_(os_error) {}
  // A message of its own, such as one that names a file.
  FatalError(tuq_status code, const std::string& message, int os_error = 0)
      : std::runtime_error(message), code_(code), os_error_(os_error) {}

  // What went wrong, one of the TUQ_ERROR_ codes: callers switch on it, never on what().
  tuq_status code() const noexcept { return code_; }
  // The system's error number (errno) of a failed open, read or write, else 0.
  int os_error() const noexcept { return os_error_; }

 private:
  static std::string describe(tuq_status code, int os_error) {
    std::string text = tuq_status_message(code);
    if (os_error != 0) text += std::string(": ") + std::strerror(os_error);
    return text;
  }

  tuq_status code_;
  int os_error_;
};

constexpr int METHOD_FASTEST = TUQ_METHOD_FASTEST;
constexpr int METHOD_BEST = TUQ_METHOD_BEST;

// Where a run's progress marks go: mark(context) once per mark, which must not throw. None by
// default.
struct Progress {
  tuq_progress_fn mark = nullptr;
  void* context = nullptr;
};

// Everything a run can be told, in one record; the run objects hand each field to its
// tuq_stream_set_ call, so the record may grow without changing the library's interface.
struct Options {
  int method = METHOD_BEST;  // compression only: 1 to 5; expansion reads it from the data
  Progress progress;
  // More output than this ends the run: FatalError TUQ_ERROR_OUTPUT_LIMIT when restoring,
  // TUQ_ERROR_COMPRESSED_LIMIT when compressing (the compressed size counts the header byte).
  uint64_t max_output = std::numeric_limits<uint64_t>::max();
  // The model growing past this many bytes ends the run with TUQ_ERROR_MEMORY.
  uint64_t max_model_bytes = std::numeric_limits<uint64_t>::max();
  // Compression: close the stream with a trailer (tuq_stream_set_checksum).
  bool checksum = false;
  // Expansion by an Expander: restore every stream of a concatenation and check the trailers
  // (tuq_stream_set_concatenated). The one-shot calls always do.
  bool concatenated = false;
  // Expansion by an Expander of one stream: also read and check the trailer right after it
  // (tuq_stream_set_check_trailer).
  bool check_trailer = false;
};

using InBuffer = tuq_in_buffer;
using OutBuffer = tuq_out_buffer;

enum class Action { RUN = TUQ_RUN, FINISH = TUQ_FINISH };

namespace detail {

struct StreamFree {
  void operator()(tuq_stream* stream) const noexcept { tuq_stream_free(stream); }
};
using Stream = std::unique_ptr<tuq_stream, StreamFree>;

// Throws what a failed status says: std::invalid_argument for a mistake of the caller, else
// FatalError with text as its message (the status's own when text is null).
[[noreturn]] inline void throw_status(int status, const char* text = nullptr) {
  if (status == TUQ_ERROR_INVALID_ARGUMENT) {
    throw std::invalid_argument(std::string("tuq: ") + (text ? text : tuq_status_message(status)));
  }
  if (text == nullptr) throw FatalError(static_cast<tuq_status>(status));
  throw FatalError(static_cast<tuq_status>(status), text);
}

inline void check(int status) {
  if (status < 0) throw_status(status);
}

inline tuq_stream* state(const Stream& stream) {
  if (!stream) throw std::logic_error("tuq: the run object was moved from");
  return stream.get();
}

inline Stream open(bool expanding, const Options& options) {
  tuq_stream* made = nullptr;
  check(expanding ? tuq_expander_create(&made) : tuq_compressor_create(&made, options.method));
  Stream stream(made);
  check(tuq_stream_set_progress(made, options.progress.mark, options.progress.context));
  check(tuq_stream_set_max_output(made, options.max_output));
  check(tuq_stream_set_max_model_bytes(made, options.max_model_bytes));
  if (expanding) {
    check(tuq_stream_set_concatenated(made, options.concatenated ? 1 : 0));
    check(tuq_stream_set_check_trailer(made, options.check_trailer ? 1 : 0));
  } else {
    check(tuq_stream_set_checksum(made, options.checksum ? 1 : 0));
  }
  return stream;
}

inline bool run(tuq_stream* stream, InBuffer& in, OutBuffer& out, Action action) {
  const int status = tuq_stream_run(stream, &in, &out, static_cast<int>(action));
  // A refused call leaves the stream as it was, and its error text to an earlier failure.
  if (status == TUQ_ERROR_INVALID_ARGUMENT) throw_status(status);
  if (status < 0) throw_status(status, tuq_stream_error(stream));
  return status == TUQ_STREAM_END;
}

inline uint64_t model_bytes(const Stream& stream) {
  uint64_t bytes = 0;
  tuq_stream_model_bytes(state(stream), &bytes);
  return bytes;
}

inline uint64_t total(const Stream& stream, bool in) {
  uint64_t taken = 0;
  uint64_t given = 0;
  tuq_stream_totals(state(stream), &taken, &given);
  return in ? taken : given;
}

}  // namespace detail

// Compresses one stream: hand in input of any size, take output as it is produced, end with
// FINISH. Not copyable; movable.
class Compressor {
 public:
  // REQUIRES: 1 <= options.method <= 5, else std::invalid_argument.
  explicit Compressor(const Options& options = Options()) : stream_(detail::open(false, options)) {}

  // Takes all of in unless out fills up, and hands out output into out. With FINISH, codes the
  // end of the data once in is used up. Answers true once the whole compressed stream has been
  // handed out; call again until then. Throws FatalError (TUQ_ERROR_MEMORY,
  // TUQ_ERROR_COMPRESSED_LIMIT) once all output produced before the failure has been handed out,
  // and again on every later call; std::invalid_argument for input after the end.
  bool run(InBuffer& in, OutBuffer& out, Action action) {
    return detail::run(detail::state(stream_), in, out, action);
  }

  uint64_t total_in() const { return detail::total(stream_, true); }    // bytes taken in so far
  uint64_t total_out() const { return detail::total(stream_, false); }  // bytes handed out so far
  // The model's memory so far (tuq_stream_model_bytes): the cap that restoring the data needs.
  uint64_t model_bytes() const { return detail::model_bytes(stream_); }
  // Starts afresh for a new input with the same options, keeping the model's memory
  // (tuq_stream_reset).
  void reset() { detail::check(tuq_stream_reset(detail::state(stream_))); }

 private:
  detail::Stream stream_;
};

// Restores one compressed stream (or, with options.concatenated, a concatenation): hand in its
// bytes in chunks of any size, take the restored bytes as they come. Not copyable; movable.
class Expander {
 public:
  explicit Expander(const Options& options = Options()) : stream_(detail::open(true, options)) {}

  // Takes input from in, exactly up to the end of the compressed stream (with
  // options.check_trailer, of its trailer), and hands out the restored bytes into out. FINISH
  // says that in holds the end of the data. Answers true at the end of the stream, with in.pos
  // where it ends; call again until then. Throws FatalError
  // (TUQ_ERROR_NOT_COMPRESSED, TUQ_ERROR_TRUNCATED, TUQ_ERROR_DAMAGED, TUQ_ERROR_MEMORY,
  // TUQ_ERROR_OUTPUT_LIMIT, TUQ_ERROR_CHECKSUM) once everything restored before the failure has
  // been handed out, and again on every later call.
  bool run(InBuffer& in, OutBuffer& out, Action action) {
    return detail::run(detail::state(stream_), in, out, action);
  }

  uint64_t total_in() const { return detail::total(stream_, true); }
  uint64_t total_out() const { return detail::total(stream_, false); }
  uint64_t model_bytes() const { return detail::model_bytes(stream_); }
  // Starts afresh for a new input with the same options, keeping the model's memory
  // (tuq_stream_reset).
  void reset() { detail::check(tuq_stream_reset(detail::state(stream_))); }
  // The method 1 to 5 of the data once its first byte has been read, else 0.
  int method() const {
    int method = 0;
    tuq_stream_method(detail::state(stream_), &method);
    return method;
  }
  // Once run answered true: the length of the compressed stream as tuq_stream_compressed_size
  // gives it (concatenated: of all streams and trailers, without the trailing data).
  // REQUIRES: the end of the stream has been reached, else std::logic_error.
  uint64_t compressed_size() const {
    uint64_t size = 0;
    if (tuq_stream_compressed_size(detail::state(stream_), &size) != TUQ_OK) not_ended();
    return size;
  }
  // Once run answered true, concatenated: the bytes of trailing data (tuq_stream_trailing_size).
  // REQUIRES: the end of the stream has been reached, else std::logic_error.
  uint64_t trailing_size() const {
    uint64_t size = 0;
    if (tuq_stream_trailing_size(detail::state(stream_), &size) != TUQ_OK) not_ended();
    return size;
  }

 private:
  [[noreturn]] static void not_ended() {
    throw std::logic_error("tuq: the end of the compressed stream has not been reached");
  }
  detail::Stream stream_;
};

namespace detail {

// The whole-buffer calls start with an output vector of a guess from the input size, at most
// this large, and double it as they need.
constexpr size_t FIRST_GUESS_LIMIT = size_t{1} << 26;

// Runs a run object over whole buffers: all of the input, output into a vector that grows up to
// limit bytes.
template <typename Run>
std::vector<uint8_t> run_buffer(Run& run, const void* data, size_t size, size_t first_guess,
                                uint64_t limit) {
  try {
    uint64_t guess = first_guess < FIRST_GUESS_LIMIT ? first_guess : FIRST_GUESS_LIMIT;
    if (guess > limit) guess = limit;
    std::vector<uint8_t> output(static_cast<size_t>(guess));
    InBuffer in{data, size, 0};
    OutBuffer out{output.data(), output.size(), 0};
    while (!run.run(in, out, Action::FINISH)) {
      if (out.pos == output.size() && output.size() < limit) {
        const uint64_t more = uint64_t{output.size()} * 2 + 4096;
        output.resize(static_cast<size_t>(more < limit ? more : limit));
      }
      out = OutBuffer{output.data(), output.size(), out.pos};
    }
    output.resize(out.pos);
    return output;
  } catch (const std::bad_alloc&) {
    throw FatalError(TUQ_ERROR_MEMORY);
  }
}

// The message of a failed file call: the status's, after the name it concerns, with the system's
// reason.
[[noreturn]] inline void throw_file_status(int status, const tuq_file_report& report,
                                           const char* input_name, const char* output_name) {
  if (status == TUQ_ERROR_INVALID_ARGUMENT) throw_status(status);
  std::string text;
  if (report.file != TUQ_FILE_NONE) {
    text = std::string(report.file == TUQ_FILE_INPUT ? input_name : output_name) + ": ";
  }
  text += tuq_status_message(status);
  if (report.os_error != 0) text += std::string(": ") + std::strerror(report.os_error);
  throw FatalError(static_cast<tuq_status>(status), text, report.os_error);
}

}  // namespace detail

// The most bytes compress_buffer (and tuq_compress) can give for size bytes, as
// tuq_compress_bound; 0 when it does not fit in a size_t.
inline size_t compress_bound(size_t size) { return tuq_compress_bound(size); }

// Compresses size bytes at data into a whole compressed file, header byte included: the same
// bytes as `tuq in out -mMETHOD` writes.
// REQUIRES: data points to size readable bytes (any pointer when size is 0);
//           1 <= method <= 5, else std::invalid_argument.
// Throws FatalError (TUQ_ERROR_MEMORY) when memory runs out.
inline std::vector<uint8_t> compress_buffer(const void* data, size_t size,
                                            int method = METHOD_BEST) {
  Options options;
  options.method = method;
  Compressor compressor(options);
  return detail::run_buffer(compressor, data, size, size / 2 + 64, UINT64_MAX);
}

// Restores a whole compressed file of size bytes at data and gives the original bytes: every
// stream of a concatenation, with their trailers checked. Trailing data after the last stream is
// ignored; a damaged trailer, and data that differs from one, throw FatalError. Throws FatalError
// as well when it is not a compressed file, ends early, is damaged so that it cannot be decoded,
// would restore more than max_output bytes (a guard for data from untrusted sources), or memory
// runs out.
inline std::vector<uint8_t> expand_buffer(
    const void* data, size_t size, uint64_t max_output = std::numeric_limits<uint64_t>::max()) {
  Options options;
  options.max_output = max_output;
  options.concatenated = true;
  Expander expander(options);
  return detail::run_buffer(expander, data, size, size / 4 * 8 + 4096, max_output);
}

// The same between named files, as tuq_compress_file and tuq_expand_file do it; on Windows the
// names are UTF-8. The output is created or truncated; on failure it keeps what was written until
// then. Throws FatalError as above, and when a file cannot be opened or created
// (TUQ_ERROR_NO_FILE), cannot be read or written (TUQ_ERROR_IO), or both names lead to one file
// (TUQ_ERROR_SAME_FILE, checked before the output is created, so the input is never harmed); its
// what() names the file and the system's reason, and os_error() gives the system's error number.
// REQUIRES: both names non-null, else std::invalid_argument; for compress_file
//           1 <= method <= 5, else std::invalid_argument.
inline void compress_file(const char* input_name, const char* output_name,
                          int method = METHOD_BEST) {
  tuq_file_report report{};
  const int status = tuq_compress_file_report(input_name, output_name, method, &report);
  if (status < 0) detail::throw_file_status(status, report, input_name, output_name);
}

inline void expand_file(const char* input_name, const char* output_name) {
  tuq_file_report report{};
  const int status = tuq_expand_file_report(input_name, output_name, &report);
  if (status < 0) detail::throw_file_status(status, report, input_name, output_name);
}

// What the stdio calls read and wrote.
struct StdioTotals {
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
};

// Runs a run object of the caller's, as it was set up, between open files: reads input to its
// end (for an Expander that stops at the end of the first stream, up to the end of the block of
// 64 KiB that holds it) and writes the output to output, which the caller then closes (and
// checks). A read or write that fails throws FatalError TUQ_ERROR_IO, with the system's reason.
// REQUIRES: both files non-null, else std::invalid_argument.
// Answers the bytes the run took (for expansion: up to the end of the compressed data) and wrote.
template <typename Run>
StdioTotals run_stdio(Run& run, std::FILE* input, std::FILE* output) {
  if (input == nullptr || output == nullptr) throw std::invalid_argument("tuq: a file is null");
  try {
    constexpr size_t BLOCK = size_t{1} << 16;
    std::vector<uint8_t> in_block(BLOCK);
    std::vector<uint8_t> out_block(BLOCK);
    InBuffer in{in_block.data(), 0, 0};
    bool at_end = false;
    for (;;) {
      if (in.pos == in.size && !at_end) {
        errno = 0;
        in.size = std::fread(in_block.data(), 1, in_block.size(), input);
        in.pos = 0;
        if (in.size < in_block.size()) {
          // The end of the file ends the data; a read error is not allowed to pass for it.
          if (std::ferror(input)) {
            const int error = errno != 0 ? errno : EIO;
            throw FatalError(TUQ_ERROR_IO, std::string("a read failed: ") + std::strerror(error),
                             error);
          }
          at_end = true;
        }
      }
      OutBuffer out{out_block.data(), out_block.size(), 0};
      const bool done = run.run(in, out, at_end ? Action::FINISH : Action::RUN);
      errno = 0;
      if (out.pos != 0 && std::fwrite(out_block.data(), 1, out.pos, output) != out.pos) {
        const int error = errno != 0 ? errno : EIO;
        throw FatalError(TUQ_ERROR_IO, std::string("a write failed: ") + std::strerror(error),
                         error);
      }
      if (done) return StdioTotals{run.total_in(), run.total_out()};
    }
  } catch (const std::bad_alloc&) {
    throw FatalError(TUQ_ERROR_MEMORY);
  }
}

// Between open files as run_stdio does it, with a run object made from options (marks go to
// options.progress). Expansion restores every stream of a concatenation (whatever
// options.concatenated says) and ignores trailing data.
inline StdioTotals compress_stdio(std::FILE* input, std::FILE* output, const Options& options) {
  Compressor compressor(options);
  return run_stdio(compressor, input, output);
}

inline StdioTotals expand_stdio(std::FILE* input, std::FILE* output, const Options& options) {
  Options all = options;
  all.concatenated = true;
  Expander expander(all);
  return run_stdio(expander, input, output);
}

}  // namespace tuq

#endif /* __cplusplus */

#endif /* TUQ_TUQ_H */
