// SPDX-License-Identifier: MIT
// Streaming against the whole-buffer calls: the run objects fed 64 KiB of input at a time with
// 64 KiB of output room, next to compress_buffer and expand_buffer on the same data. Every
// iteration checks its result. With repetitions, a table at the end gives the ratio of the
// medians, stream / whole, per file, method and direction (above 1 is slower).
//   stream_bench [--corpus DIR | --file FILE] [--methods 1,5] [Google Benchmark options]
//   stream_bench --file FILE --methods M --once compress/whole|compress/stream|expand/whole|...
// The corpus is ../shared/corpus beside the repository when present, else generated data.
// --once runs one call on FILE and nothing else, for an instruction count under callgrind
// (expansion reads FILE as a compressed file).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "tuq/tuq.h"

namespace {

namespace fs = std::filesystem;
using tuq_test::Bytes;

constexpr size_t CHUNK = size_t{1} << 16;

// The name becomes the first part of the benchmark names. The registered benchmarks refer to a
// sample instead of copying it, so it must stay in place until they have run.
struct Sample {
  std::string name;
  Bytes data;
};

// Throws when the file cannot be opened, so that a wrong name does not pass for an empty sample.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The empty braces become a default-made iterator, which marks the end of the stream.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A named file wins over the corpus. A corpus path that is empty or no directory is passed over
// without an error, which leads to the generated data.
std::vector<Sample> load_samples(const std::string& corpus, const std::string& file) {
  std::vector<Sample> samples;
  if (!file.empty()) {
    samples.push_back({fs::path(file).filename().string(), read_file(file)});
  } else if (!corpus.empty() && fs::is_directory(corpus)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // A directory is iterated in no specified order; sorting keeps the order of the benchmarks the
    // same from run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files)
      samples.push_back({path.filename().string(), read_file(path)});
  }
  // Also reached when the directory holds no regular file. A named file that is empty still counts
  // as a sample.
  if (samples.empty()) {
    samples.push_back({"text (generated)", tuq_test::text_like(size_t{1} << 20, 1)});
    samples.push_back({"random (generated)", tuq_test::random_bytes(size_t{1} << 18, 2)});
  }
  return samples;
}

// Runs a run object over the data with CHUNK bytes of input and of output room per call.
template <typename Run>
Bytes run_in_chunks(Run& run, const Bytes& data) {
  Bytes result;
  Bytes room(CHUNK);
  size_t at = 0;
  for (;;) {
    // For 150000 bytes the chunks are 65536, 65536 and 18928. Empty data gives n = 0 at once.
    const size_t n = std::min(CHUNK, data.size() - at);
    tuq::InBuffer in{data.data() + at, n, 0};
    // FINISH goes with the chunk that reaches the end, not after it: 131072 bytes take two chunks,
    // the second with FINISH. The action stays the same for all calls on one chunk.
    const tuq::Action action = at + n == data.size() ? tuq::Action::FINISH : tuq::Action::RUN;
    for (;;) {
      tuq::OutBuffer out{room.data(), room.size(), 0};
      const bool done = run.run(in, out, action);
      result.insert(result.end(), room.begin(),
                    room.begin() + static_cast<std::ptrdiff_t>(out.pos));
      if (done) return result;
      // Room filled to the brim may mean that more output is waiting, so the next chunk has to
      // wait until a call leaves some room free. When this happens after the last chunk without
      // done, the next round calls again with no input and FINISH.
      if (in.pos == in.size && out.pos < out.size) break;
    }
    // The inner loop is left only with in.pos == in.size, so the whole chunk has been taken.
    at += n;
  }
}

void check(bool good, benchmark::State& state, const char* what) {
  if (!good) state.SkipWithError(what);
}

// Compresses once outside the timed loops; the result is the reference for both compressions and
// the input of both expansions. It is captured by value because it ends with this call, whereas
// the sample is captured by reference and must outlive the runs. RatioReporter pairs the
// benchmarks by the /whole and /stream endings given here.
void register_sample(const Sample& sample, int method) {
  const Bytes compressed = tuq::compress_buffer(sample.data.data(), sample.data.size(), method);
  const std::string base = sample.name + "/m" + std::to_string(method);
  auto bytes = [&sample](benchmark::State& state, size_t compressed_size) {
    // Counts the original bytes in both directions, so the rates of compression and expansion
    // share one base.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.data.size()));
    state.counters["compressed"] = static_cast<double>(compressed_size);
  };
  benchmark::RegisterBenchmark((base + "/compress/whole").c_str(),
                               [&sample, method, compressed, bytes](benchmark::State& state) {
                                 for (auto _ : state) {
                                   const Bytes out = tuq::compress_buffer(
                                       sample.data.data(), sample.data.size(), method);
                                   // The comparison lies inside the timed loop, here and in the
                                   // other three benchmarks, so it is part of both times of a
                                   // ratio.
                                   check(out == compressed, state, "other compressed bytes");
                                 }
                                 bytes(state, compressed.size());
                               });
  benchmark::RegisterBenchmark((base + "/compress/stream").c_str(),
                               [&sample, method, compressed, bytes](benchmark::State& state) {
                                 for (auto _ : state) {
                                   tuq::Options options;
                                   options.method = method;
                                   // A new object for each iteration: its set-up is timed too, and
                                   // no state passes from one iteration to the next.
                                   tuq::Compressor compressor(options);
                                   const Bytes out = run_in_chunks(compressor, sample.data);
                                   check(out == compressed, state, "other compressed bytes");
                                 }
                                 bytes(state, compressed.size());
                               });
  benchmark::RegisterBenchmark(
      (base + "/expand/whole").c_str(), [&sample, compressed, bytes](benchmark::State& state) {
        for (auto _ : state) {
          const Bytes out = tuq::expand_buffer(compressed.data(), compressed.size());
          check(out == sample.data, state, "other restored bytes");
        }
        bytes(state, compressed.size());
      });
  benchmark::RegisterBenchmark((base + "/expand/stream").c_str(),
                               [&sample, compressed, bytes](benchmark::State& state) {
                                 for (auto _ : state) {
                                   tuq::Expander expander;
                                   const Bytes out = run_in_chunks(expander, compressed);
                                   check(out == sample.data, state, "other restored bytes");
                                 }
                                 bytes(state, compressed.size());
                               });
}

// The console report, and at the end the ratio of the medians of each stream/whole pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // function_name is the registered name without the suffixes the library adds for settings
        // such as repetitions, so the key still ends in /whole or /stream.
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The library computes medians only over repeated runs, so without repetitions nothing was
    // collected.
    if (medians_.empty()) {
      std::printf("\n(ratios need --benchmark_repetitions=N)\n");
      return;
    }
    std::printf("\n%-44s %18s\n", "file/method/direction", "stream / whole");
    for (const auto& [name, stream] : medians_) {
      const size_t at = name.rfind("/stream");
      // Takes only names that end in "/stream", 7 characters: in "alice29.txt/m5/expand/stream" it
      // is found at 21, and 21 + 7 is the length, 28. The partner is then
      // "alice29.txt/m5/expand/whole".
      if (at == std::string::npos || at + 7 != name.size()) continue;
      const auto whole = medians_.find(name.substr(0, at) + "/whole");
      // A benchmark filter may have left the partner out.
      if (whole == medians_.end()) continue;
      std::printf("%-44s %18.3f\n", name.substr(0, at).c_str(), stream / whole->second);
    }
  }

 private:
  std::map<std::string, double> medians_;
};

// One call of a kind on data, for counting its instructions; answers the size of its output.
size_t run_once(const std::string& kind, const Bytes& data, int method) {
  tuq::Options options;
  options.method = method;
  if (kind == "compress/whole")
    return tuq::compress_buffer(data.data(), data.size(), method).size();
  // Expansion of a whole buffer is given no method.
  if (kind == "expand/whole") return tuq::expand_buffer(data.data(), data.size()).size();
  if (kind == "compress/stream") {
    tuq::Compressor compressor(options);
    return run_in_chunks(compressor, data).size();
  }
  if (kind == "expand/stream") {
    tuq::Expander expander(options);
    return run_in_chunks(expander, data).size();
  }
  throw std::invalid_argument(
      "--once takes compress/whole, compress/stream, expand/whole or "
      "expand/stream");
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus = TUQ_DEFAULT_CORPUS;
  std::string file;
  std::string once;
  std::vector<int> methods{1, 5};
  // The library expects the program's name first, as in argv.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
      corpus = argv[++i];
    } else if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      file = argv[++i];
    } else if (std::strcmp(argv[i], "--once") == 0 && i + 1 < argc) {
      once = argv[++i];
    } else if (std::strcmp(argv[i], "--methods") == 0 && i + 1 < argc) {
      methods.clear();
      for (const char* p = argv[++i]; *p != '\0'; ++p) {
        // Reads single digits and skips every other character, so "1,5" and "15" both give methods
        // 1 and 5. A list without a digit from 1 to 5 leaves no method.
        if (*p >= '1' && *p <= '5') methods.push_back(*p - '0');
      }
    } else {
      // Whatever is not taken above is left for the library, including one of these options when
      // it comes last without a value.
      rest.push_back(argv[i]);
    }
  }
  if (!once.empty()) {
    if (file.empty() || methods.empty()) {
      std::fprintf(stderr, "--once needs --file and --methods\n");
      return 2;
    }
    // Uses the first method alone, which is 1 when --methods is not given.
    std::printf("%zu\n", run_once(once, read_file(file), methods.front()));
    return 0;
  }
  // Static and not changed after this, because the registered benchmarks keep references to its
  // elements.
  static const std::vector<Sample> samples = load_samples(corpus, file);
  for (const Sample& sample : samples) {
    for (const int method : methods) register_sample(sample, method);
  }
  // Initialize takes its own options out of rest and lowers the count.
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
