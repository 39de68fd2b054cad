// SPDX-License-Identifier: MIT
// The messages of the status codes: what happened to the data, in the library's own words.
#include "tuq/tuq.h"

// Maps a status code to a fixed English text through a single switch. Each answer is a string
// literal, so it is never null, stays valid for the whole run and must not be freed.
extern "C" const char* tuq_status_message(int status) {
  switch (status) {
    case TUQ_OK:
      return "no error";
    case TUQ_STREAM_END:
      return "the end of the stream";
    // Expansion also fails with this code, but with a message of its own, when the data ends
    // inside a trailer.
    case TUQ_ERROR_TRUNCATED:
      return "the compressed data ends before its end symbol";
    case TUQ_ERROR_IO:
      return "a file cannot be read or written";
    case TUQ_ERROR_DAMAGED:
      return "the compressed data is damaged";
    case TUQ_ERROR_MEMORY:
      return "the context model outgrew the memory available or its cap";
    case TUQ_ERROR_OUTPUT_LIMIT:
      return "the restored data exceeds the allowed size";
    case TUQ_ERROR_COMPRESSED_LIMIT:
      return "the compressed data exceeds the allowed size";
    case TUQ_ERROR_NOT_COMPRESSED:
      return "the data is not in the tuq format";
    case TUQ_ERROR_NO_FILE:
      return "a file cannot be opened or created";
    case TUQ_ERROR_SAME_FILE:
      return "the input and the output are the same file";
    case TUQ_ERROR_INVALID_ARGUMENT:
      return "invalid argument: a null pointer, a method outside 1 to 5, or a call that does not "
             "fit the stream";
    // Also the code when the trailer's restored size differs from the stream's, even if the
    // checksums agree.
    case TUQ_ERROR_CHECKSUM:
      return "the restored data does not match the checksum of its trailer";
  }
  // The switch has no default, so an int that matches no case ends up here.
  return "unknown status";
}
