// SPDX-License-Identifier: MIT
// The reference model's loops as a stand-in for the programs, so that the known-good files can
// check it as they check tuq and tuqx: named tuq, "tuq IN OUT [-m1..-m5]" compresses; named tuqx,
// "tuqx IN OUT" restores. No banner and no report; any failure ends with status 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "reference_codec.h"

namespace {

std::vector<uint8_t> read_file(const char* name) {
  std::ifstream file(name, std::ios::binary);
  if (!file) throw std::runtime_error(std::string("cannot read ") + name);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void write_file(const char* name, const std::vector<uint8_t>& data) {
  std::ofstream file(name, std::ios::binary);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!file) throw std::runtime_error(std::string("cannot write ") + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tuq IN OUT [-m1..-m5] | tuqx IN OUT\n");
    return 2;
  }
  const char* slash = std::strrchr(argv[0], '/');
  const std::string program = slash != nullptr ? slash + 1 : argv[0];
  try {
    if (program == "tuqx") {
      write_file(argv[2], tuq::reference::expand_bytes(read_file(argv[1])).output);
    } else {
      int32_t order = 4;
      if (argc > 3 && std::strlen(argv[3]) == 3 && argv[3][0] == '-' && argv[3][1] == 'm' &&
          argv[3][2] >= '1' && argv[3][2] <= '5') {
        order = argv[3][2] - '1';
      }
      write_file(argv[2], tuq::reference::compress_bytes(read_file(argv[1]), order).file);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
    return 1;
  }
  return 0;
}
