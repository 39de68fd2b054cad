// The one exception type that leaves the core: it carries the message a program prints
// after "Fatal error: ", line end included.
#pragma once

#include <stdexcept>
#include <string>

namespace tuq {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

// The message of a failed byte write or a read past the end of a compressed file.
inline constexpr const char* ABORT_MESSAGE = "Fatal error aborting program!\n";
inline constexpr const char* DAMAGED_MESSAGE =
    "The compressed data is damaged: it escapes below the lowest context.\n";
inline constexpr const char* MEMORY_MESSAGE = "Out of memory: the context model outgrew the memory available.\n";

}  // namespace tuq
