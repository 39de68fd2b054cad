// SPDX-License-Identifier: MIT
// The reference model itself, driven by the project's encoder and decoder in plain loops: the
// known compressed files byte for byte with the payload bytes the decoder reads, the length of a
// file from its register shifts, the known-good traces interval by interval (when ../shared is
// there), and the worked example of doc/format.md.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reference_codec.h"
#include "test_support.h"
#include "tuq/error.h"

namespace tuq {
namespace {

using tuq_test::Bytes;
using tuq_test::bytes_of;
using tuq_test::hex_bytes;

namespace fs = std::filesystem;

TEST(ReferenceLayout, KnownCompressedFilesAndTheBytesTheDecoderReads) {
  struct Case {
    const char* name;
    Bytes input;
    int32_t order;
    const char* payload;  // after the header byte
    uint64_t bytes_read;
  };
  std::vector<Case> cases;
  for (int32_t order = 0; order <= 4; ++order) {
    cases.push_back({"empty", {}, order, "FF 20 00 00", 4});
    cases.push_back({"a", bytes_of("a"), order, "9E 60 90 00 00", 5});
  }
  const Bytes abra = bytes_of("abracadabra");
  cases.push_back({"abracadabra", abra, 0, "9E 2F CF 13 D8 34 74 5F 6E 00 00 00", 12});
  cases.push_back({"abracadabra", abra, 1, "9E 30 14 82 8E 7B B1 54 33 80 00 00", 11});
  cases.push_back({"abracadabra", abra, 2, "9E 30 14 82 8E 7B B1 54 34 C0 00 00", 11});
  cases.push_back({"abracadabra", abra, 3, "9E 30 14 82 8E 7B B1 54 35 60 00 00", 12});
  cases.push_back({"abracadabra", abra, 4, "9E 30 14 82 8E 7B B1 54 35 B0 00 00", 12});
  const Bytes a16(16, 'a');
  cases.push_back({"a x 16", a16, 0, "9D 71 EE 80 00 00", 6});
  cases.push_back({"a x 16", a16, 3, "9D 64 73 9E 80 00 00", 6});
  cases.push_back({"a x 16", a16, 4, "9D 63 53 F7 B0 00 00", 7});
  cases.push_back({"a x 700", Bytes(700, 'a'), 1, "9D 62 0A A6 EB 80 00 00", 7});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " -m" + std::to_string(c.order + 1));
    Bytes file{static_cast<uint8_t>(c.order)};
    const Bytes payload = hex_bytes(c.payload);
    file.insert(file.end(), payload.begin(), payload.end());
    EXPECT_EQ(reference::compress_bytes(c.input, c.order).file, file);
    const reference::ExpandRun restored = reference::expand_bytes(file);
    EXPECT_EQ(restored.output, c.input);
    EXPECT_EQ(restored.payload_bytes_read, c.bytes_read);
  }
}

TEST(ReferenceLayout, AllByteValuesTwiceAgeTheModelTwice) {
  const Bytes input = tuq_test::all_values(2);
  const reference::CompressRun run = reference::compress_bytes(input, 1);
  ASSERT_EQ(run.file.size(), 704u);
  EXPECT_EQ(Bytes(run.file.begin(), run.file.begin() + 8), hex_bytes("01 FE FF 80 95 6E D8 A4"));
  EXPECT_EQ(Bytes(run.file.end() - 8, run.file.end()), hex_bytes("4A EC F8 44 96 F9 00 00"));
  EXPECT_EQ(run.rules.ageings, 2u);
  // After the 255th and the 510th byte.
  std::vector<size_t> ages;
  for (size_t i = 0, bytes = 0; i < run.symbols.size(); ++i) {
    if (run.symbols[i] == SYMBOL_AGE) ages.push_back(bytes);
    if (run.symbols[i] >= 0) ++bytes;
  }
  EXPECT_EQ(ages, (std::vector<size_t>{255, 510}));
  const reference::ExpandRun restored = reference::expand_bytes(run.file);
  EXPECT_EQ(restored.output, input);
  EXPECT_EQ(restored.payload_bytes_read, 703u);
}

// Every register shift writes one bit at once or one deferred bit later; with the closing bits
// (the deferred ones, plus 2) and the 16 zero bits the file is 1 + ceil((S + 18) / 8) bytes.
TEST(ReferenceLayout, FileLengthFollowsFromTheRegisterShifts) {
  const Bytes inputs[] = {
      {}, bytes_of("a"), tuq_test::text_like(5000, 1), tuq_test::random_bytes(3000, 2)};
  for (const Bytes& input : inputs) {
    for (int32_t order = 0; order <= 4; ++order) {
      const reference::CompressRun run = reference::compress_bytes(input, order);
      const reference::TraceLine& last = run.trace.back();
      const uint64_t shifts = last.bits_written + static_cast<uint64_t>(last.coder.pending_bits);
      EXPECT_EQ(run.file.size(), 1 + (shifts + 18 + 7) / 8) << input.size() << " -m" << order + 1;
    }
  }
}

TEST(ReferenceLayout, RefusesHeadersOutsideTheModelsOrders) {
  for (const uint8_t header : {0x08, 0x80, 0xFF}) {
    EXPECT_THROW(reference::expand_bytes({header, 0xFF, 0x20, 0x00, 0x00}), FatalError) << +header;
  }
  EXPECT_THROW(reference::expand_bytes({0x01, 0x9E}), FatalError);  // ends early
}

// The known-good traces list every interval a correct compressor codes; the input is the bytes
// they code. Compared line by line when ../shared/vectors is beside the clone.
TEST(ReferenceTraces, EveryIntervalOfTheKnownGoodTraces) {
  const fs::path dir = fs::path(TUQ_SOURCE_DIR) / ".." / "shared" / "vectors" / "traces";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no " << dir;
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const size_t method_at = name.find(".m");
    if (method_at == std::string::npos) continue;
    const int32_t order = name[method_at + 2] - '1';
    std::vector<std::string> expected;
    {
      const std::string command = "gzip -dcf '" + entry.path().string() + "'";
      std::FILE* pipe = popen(command.c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      std::string line;
      for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
          line += static_cast<char>(c);
        } else {
          expected.push_back(line);
          line.clear();
        }
      }
      ASSERT_EQ(pclose(pipe), 0) << name;
    }
    Bytes input;
    for (const std::string& line : expected) {
      int symbol = 0;
      int coded_order = 0;
      unsigned long long pass = 0;
      if (std::sscanf(line.c_str(), "%llu\t%d\t%d", &pass, &coded_order, &symbol) == 3 &&
          symbol >= 0 && symbol < 256) {
        input.push_back(static_cast<uint8_t>(symbol));
      }
    }
    const reference::CompressRun run = reference::compress_bytes(input, order);
    ASSERT_EQ(run.trace.size(), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(reference::trace_line_text(run.trace[i]), expected[i]) << name << " line " << i + 1;
    }
    ++files;
  }
  EXPECT_GT(files, 0u);
}

// The worked example of doc/format.md: "abracadabra" at -m2, interval by interval, with the
// encoder's registers and the bits it writes.
std::string worked_example() {
  const Bytes input = bytes_of("abracadabra");
  const int32_t order = 1;
  const reference::CompressRun run = reference::compress_bytes(input, order);
  // The payload as bits, most significant first.
  std::string bits;
  for (size_t i = 1; i < run.file.size(); ++i) {
    for (int b = 7; b >= 0; --b) bits += (run.file[i] >> b & 1) != 0 ? '1' : '0';
  }
  std::ostringstream text;
  char line[160];
  // Columns padded for reading; no line ends in blanks.
  auto add = [&text](const char* padded) {
    std::string row(padded);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    text << row << '\n';
  };
  std::snprintf(line, sizeof line, "%-4s %-6s %-5s %-7s %-6s %5s %5s %5s  %-4s %-4s %-5s %s",
                "pass", "symbol", "order", "context", "coded", "lower", "upper", "total", "low",
                "high", "defer", "bits");
  add(line);
  uint64_t written = 0;
  for (const reference::TraceLine& step : run.trace) {
    if (step.check) continue;
    auto name = [](int32_t symbol) -> std::string {
      if (symbol == SYMBOL_ESCAPE) return "escape";
      if (symbol == SYMBOL_END) return "end";
      if (symbol == SYMBOL_AGE) return "age";
      return std::string("'") + static_cast<char>(symbol) + "'";
    };
    const int32_t symbol = run.symbols[step.pass];
    // The context of an order k >= 1 is the last k bytes, the data counting as preceded by zeros.
    std::string context = "-";
    if (step.order >= 1) {
      context.clear();
      for (int32_t k = step.order; k >= 1; --k) {
        const int64_t at = static_cast<int64_t>(step.pass) - k;
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", at < 0 ? 0 : input[static_cast<size_t>(at)]);
        context += hex;
      }
    }
    std::snprintf(line, sizeof line, "%-4llu %-6s %-5d %-7s %-6s %5u %5u %5u  %04X %04X %-5lld %s",
                  static_cast<unsigned long long>(step.pass), name(symbol).c_str(), step.order,
                  context.c_str(), name(step.symbol).c_str(), step.interval.lower,
                  step.interval.upper, step.interval.total, step.coder.low, step.coder.high,
                  static_cast<long long>(step.coder.pending_bits),
                  bits.substr(written, step.bits_written - written).c_str());
    add(line);
    written = step.bits_written;
  }
  const uint64_t closing = static_cast<uint64_t>(run.trace.back().coder.pending_bits) + 2;
  text << "closing bits " << bits.substr(written, closing) << ", 16 zero bits, "
       << bits.size() - written - closing - 16 << " zero bits to the end of the byte\n";
  text << "file:";
  for (const uint8_t byte : run.file) {
    std::snprintf(line, sizeof line, " %02X", byte);
    text << line;
  }
  text << "\n";
  return text.str();
}

TEST(FormatDocument, TheWorkedExampleIsWhatTheReferenceCodes) {
  const std::string expected = worked_example();
  std::ifstream file(fs::path(TUQ_SOURCE_DIR) / "doc" / "format.md");
  ASSERT_TRUE(file) << "no doc/format.md";
  std::ostringstream all;
  all << file.rdbuf();
  const std::string doc = all.str();
  // The example is the code block that follows the line naming this test.
  const size_t marker = doc.find("TheWorkedExampleIsWhatTheReferenceCodes");
  ASSERT_NE(marker, std::string::npos);
  const size_t start = doc.find("```text\n", marker);
  ASSERT_NE(start, std::string::npos);
  const size_t end = doc.find("```\n", start + 8);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(doc.substr(start + 8, end - start - 8), expected) << "the example should read:\n"
                                                              << expected;
}

}  // namespace
}  // namespace tuq
