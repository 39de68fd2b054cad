// SPDX-License-Identifier: MIT
// Writes the seed corpus of the fuzz targets: small inputs, and their compressed files under
// every method, some of them holding age symbols (random bytes age the model every few hundred
// bytes) and halvings (a run of 700 bytes); for the model target the same inputs behind the two
// bytes that choose its order and side.
//   seed_corpus DIRECTORY   writes DIRECTORY/expand/*.tuq, DIRECTORY/roundtrip/* and
//                           DIRECTORY/model/*
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tuq/tuq.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Text, random bytes, and the text again: ageing in the middle, and contexts seen before it.
tuq_test::Bytes text_then_random() {
  tuq_test::Bytes data = tuq_test::text_like(1500, 3);
  const tuq_test::Bytes noise = tuq_test::random_bytes(800, 4);
  const tuq_test::Bytes text(data);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  struct Seed {
    const char* name;
    tuq_test::Bytes input;
  };
  const Seed seeds[] = {
      {"empty", {}},
      {"one-byte", tuq_test::bytes_of("a")},
      {"abracadabra", tuq_test::bytes_of("abracadabra")},
      {"text", tuq_test::text_like(3000, 1)},
      {"random-aged", tuq_test::random_bytes(700, 2)},
      {"all-values-aged-twice", tuq_test::all_values(2)},
      {"run-halved", tuq_test::run_of(700, 'a')},
      {"text-then-random", text_then_random()},
  };
  fs::create_directories(root / "expand");
  fs::create_directories(root / "roundtrip");
  fs::create_directories(root / "model");
  for (const Seed& seed : seeds) {
    write_file(root / "roundtrip" / seed.name, seed.input);
    // The model target: the bytes through the compression loop at order 2, and as symbols (0xFF
    // doubled, an age symbol after the 100th byte) on the decoder's side at order 4.
    std::vector<uint8_t> looped(seed.input.size() + 2);
    looped[0] = 0x12;
    looped[1] = 1;
    std::copy(seed.input.begin(), seed.input.end(), looped.begin() + 2);
    write_file(root / "model" / (std::string(seed.name) + "-loop"), looped);
    std::vector<uint8_t> symbols{0x0C, 2};
    for (size_t i = 0; i < seed.input.size(); ++i) {
      if (i == 100) symbols.insert(symbols.end(), {0xFF, 0x00});
      symbols.push_back(seed.input[i]);
      if (seed.input[i] == 0xFF) symbols.push_back(0xFF);
    }
    write_file(root / "model" / (std::string(seed.name) + "-decoder"), symbols);
    for (int method = tuq::METHOD_FASTEST; method <= tuq::METHOD_BEST; ++method) {
      write_file(
          root / "expand" / (std::string(seed.name) + "-m" + std::to_string(method) + ".tuq"),
          tuq::compress_buffer(seed.input.data(), seed.input.size(), method));
    }
    // The stream with a trailer, followed by the plain stream of another method and a little
    // trailing data: the container's every part.
    tuq::Options options;
    options.method = 2;
    options.checksum = true;
    tuq::Compressor compressor(options);
    std::vector<uint8_t> container =
        tuq_test::run_chunked(compressor, seed.input, tuq_test::every(seed.input.size() + 1),
                              tuq_test::every(size_t{1} << 16))
            .bytes;
    const std::vector<uint8_t> plain =
        tuq::compress_buffer(seed.input.data(), seed.input.size(), 5);
    container.insert(container.end(), plain.begin(), plain.end());
    container.insert(container.end(), {0xEE, 'e', 'n', 'd'});
    write_file(root / "expand" / (std::string(seed.name) + "-concatenated.tuq"), container);
  }
  return 0;
}
