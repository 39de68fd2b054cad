// SPDX-License-Identifier: MIT
// The messages of the status codes, and FatalError, which carries one of them.
#include "tuq/error.h"

namespace tuq {

FatalError::FatalError(tuq_status code)
    : std::runtime_error(tuq_status_message(code)), code_(code) {}

FatalError::FatalError(tuq_status code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

// Out of line, so that the library holds the one vtable and type information of the class, and
// a program that catches it by type finds the same one.
FatalError::~FatalError() = default;

}  // namespace tuq

extern "C" const char* tuq_status_message(int status) {
  switch (status) {
    case TUQ_OK:
      return "No error\n";
    case TUQ_STREAM_END:
      return "The end of the stream\n";
    case TUQ_ERROR_TRUNCATED:
    case TUQ_ERROR_IO:
      return tuq::ABORT_MESSAGE;
    case TUQ_ERROR_DAMAGED:
      return tuq::DAMAGED_MESSAGE;
    case TUQ_ERROR_MEMORY:
      return tuq::MEMORY_MESSAGE;
    case TUQ_ERROR_OUTPUT_LIMIT:
      return "The restored data exceeds the allowed size.\n";
    case TUQ_ERROR_COMPRESSED_LIMIT:
      return "The compressed data exceeds the allowed size.\n";
    case TUQ_ERROR_NOT_COMPRESSED:
      return "The buffer is not a compressed file\n";
    case TUQ_ERROR_NO_FILE:
      return "Could not find file\n";
    case TUQ_ERROR_SAME_FILE:
      return "The input file is also the output file\n";
    case TUQ_ERROR_CHECKSUM:
      return "The restored data does not match the checksum of its trailer.\n";
    case TUQ_ERROR_INVALID_ARGUMENT:
      return "Invalid argument: a null pointer, a method outside 1 to 5, or a call that does not "
             "fit the stream\n";
  }
  return "Unknown status\n";
}
