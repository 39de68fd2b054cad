// The embedding interface of the tuq library: compress and restore between named files or memory
// buffers, with exactly the bytes the tuq and tuqx programs write. Each call is one independent
// run; calls on separate threads share nothing. Failures are thrown as tuq::FatalError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "error.h"

namespace tuq {

// Methods 1 to 5 use contexts of up to 0 to 4 bytes; 5 is the default of the tuq program.
constexpr int METHOD_FASTEST = 1;
constexpr int METHOD_BEST = 5;

// Compresses size bytes at data into a whole compressed file (header byte included).
// REQUIRES: 1 <= method <= 5, else std::invalid_argument.
// Throws FatalError when memory runs out.
std::vector<uint8_t> compress_buffer(const void* data, size_t size, int method = METHOD_BEST);

// Restores a whole compressed file. Throws FatalError when it is not a compressed file (header
// byte outside 0 to 4), ends early, is damaged so that it cannot be decoded, would restore more
// than max_output bytes, or memory runs out.
std::vector<uint8_t> expand_buffer(const void* data, size_t size,
                                   uint64_t max_output = std::numeric_limits<uint64_t>::max());

// The same between named files. The output is created or truncated; on failure it keeps what
// was written until then. Throws FatalError as above, and when a file cannot be opened or
// created ("Could not find file NAME\n"), cannot be read or written, or both names lead to one
// file.
void compress_file(const char* input_name, const char* output_name, int method = METHOD_BEST);
void expand_file(const char* input_name, const char* output_name);

}  // namespace tuq
