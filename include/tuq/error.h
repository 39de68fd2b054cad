// SPDX-License-Identifier: MIT
// The one exception type that leaves the core: it carries the status code of the C interface and
// the message a program prints after "Fatal error: ", line end included.
#pragma once

#include <stdexcept>
#include <string>

#include "tuq.h"

namespace tuq {

class TUQ_API FatalError : public std::runtime_error {
 public:
  // The code's own message (tuq_status_message).
  explicit FatalError(tuq_status code);
  // A message of its own, such as one that names a file.
  FatalError(tuq_status code, const std::string& message);
  FatalError(const FatalError&) = default;
  FatalError& operator=(const FatalError&) = default;
  ~FatalError() override;

  // What went wrong, one of the TUQ_ERROR_ codes: callers switch on it, never on what().
  tuq_status code() const noexcept { return code_; }

 private:
  tuq_status code_;
};

// The message of a failed read or write, and of compressed data that ends early.
constexpr const char* ABORT_MESSAGE = "Fatal error aborting program!\n";
constexpr const char* DAMAGED_MESSAGE =
    "The compressed data is damaged: it escapes below the lowest context.\n";
constexpr const char* MEMORY_MESSAGE =
    "Out of memory: the context model outgrew the memory available.\n";

}  // namespace tuq
