// The embedding interface of the tuq library: compress and restore between named files or memory
// buffers, with exactly the bytes the tuq and tuqx programs write and read.
// Installed as <tuq/tuq.h>; link libtuq.a, in CMake find_package(tuq) and tuq::core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "error.h"

// Failures. Every failure that the programs report as fatal leaves these calls as one exception
// type, tuq::FatalError (error.h), a std::runtime_error whose what() is the message that the
// programs print after "Fatal error: ", line end included:
//   "Could not find file NAME\n"               a file cannot be opened or created
//   "NAME is both the input and the output file\n"
//                                              the output would overwrite the input
//   "NAME is not a compressed file\n"          (NAME "The buffer" for expand_buffer) the first
//                                              byte is no method 0 to 4, or there is none
//   ABORT_MESSAGE "Fatal error aborting program!\n"
//                                              compressed data that ends early, or a file that
//                                              cannot be read or written
//   DAMAGED_MESSAGE                            damaged data that cannot be decoded any further
//   MEMORY_MESSAGE                             the model outgrew the memory (std::bad_alloc
//                                              inside the library becomes this FatalError)
//   "The restored data exceeds the allowed size.\n"
//                                              expand_buffer passed max_output
// A method outside 1 to 5 is a mistake of the caller, not of the data: std::invalid_argument.
// The format holds no checksum, so damaged data that still decodes is returned without an
// error. After a FatalError the library has freed everything it allocated and closed every file
// it opened; an output file keeps what was written until then, as with the programs.
//
// Threads. The library has no global or static state: each call builds its own model, uses it
// and frees it before returning. Calls may run at the same time on any number of threads, on
// the same or different input buffers, as long as no two of them write the same output file.
// The library never prints (no progress marks), never reads the environment and never ends the
// process.
//
// Memory. The model grows with the input, in proportion to the number of distinct contexts
// (strings of up to method - 1 bytes) it has seen, and lives only for the call.

namespace tuq {

// Methods 1 to 5 use contexts of up to 0 to 4 bytes, like the options -m1 to -m5 of tuq.
// 5 compresses best and is the default of the tuq program; see tuq(1) for measured figures.
constexpr int METHOD_FASTEST = 1;
constexpr int METHOD_BEST = 5;

// Compresses size bytes at data into a whole compressed file, header byte included: the same
// bytes as `tuq in out -mMETHOD` writes.
// REQUIRES: data points to size readable bytes (any pointer when size is 0);
//           1 <= method <= 5, else std::invalid_argument.
// Throws FatalError (MEMORY_MESSAGE) when memory runs out.
std::vector<uint8_t> compress_buffer(const void* data, size_t size, int method = METHOD_BEST);

// Restores a whole compressed file of size bytes at data and gives the original bytes. Bytes
// after the end of the coded data are ignored. Throws FatalError when it is not a compressed
// file, ends early, is damaged so that it cannot be decoded, would restore more than max_output
// bytes (a guard for data from untrusted sources), or memory runs out.
std::vector<uint8_t> expand_buffer(const void* data, size_t size,
                                   uint64_t max_output = std::numeric_limits<uint64_t>::max());

// The same between named files, as the programs do it, without their messages. The output is
// created or truncated; on failure it keeps what was written until then. Throws FatalError as
// above, and when a file cannot be opened or created, cannot be read or written, or both names
// lead to one file (checked before the output is created, so the input is never harmed).
// REQUIRES for compress_file: 1 <= method <= 5, else std::invalid_argument.
void compress_file(const char* input_name, const char* output_name, int method = METHOD_BEST);
void expand_file(const char* input_name, const char* output_name);

}  // namespace tuq
