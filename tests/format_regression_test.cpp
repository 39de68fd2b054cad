// SPDX-License-Identifier: MIT
// Guards the compressed format against changes to the model's layout: generated inputs are
// compressed with every method and the output is compared with the size and hash recorded from the
// plain model, then restored. Any change to counts, order of entries, halving or ageing shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "tuq/tuq.h"

namespace tuq {
namespace {

// The tests' seeded generator: its output never depends on the standard library.
using Generator = tuq_test::Rng;

using Bytes = std::vector<uint8_t>;

uint64_t fnv1a64(const Bytes& data) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const uint8_t byte : data) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

void append_run(Bytes& out, size_t size, uint8_t byte) {
  for (size_t i = 0; i < size; ++i) out.push_back(byte);
}

// Incompressible: the ratio check ages the model every few hundred bytes.
Bytes random_bytes(size_t size, uint64_t seed) {
  Generator gen{seed};
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<uint8_t>(gen.next());
  return out;
}

// Long runs of one byte, so counts reach 255 and halve, then a second byte takes over.
Bytes long_runs() {
  Bytes out;
  append_run(out, 12000, 'a');
  append_run(out, 9000, 'b');
  append_run(out, 3000, 'a');
  return out;
}

// 60000 bytes uniformly over 100 symbols: the order-0 and order-1 totals reach the limit.
Bytes flat_alphabet() {
  Generator gen{100};
  Bytes out(60000);
  for (auto& byte : out) byte = static_cast<uint8_t>(32 + gen.below(100));
  return out;
}

// One order-4 context followed by many different bytes: its total reaches the limit at every order.
Bytes wide_context() {
  Generator gen{4};
  Bytes out;
  for (int i = 0; i < 17000; ++i) {
    out.insert(out.end(), {'W', 'X', 'Y', 'Z'});
    out.push_back(static_cast<uint8_t>(gen.below(100)));
  }
  return out;
}

// Words of a small vocabulary with spaces, punctuation and line ends.
Bytes text_like() {
  static const char* const syllables[] = {"the", "an", "qu", "or", "ing", "ex", "st", "ma",
                                          "re",  "to", "li", "on", "er",  "pa", "ti", "ve"};
  Generator gen{7};
  Bytes out;
  while (out.size() < 50000) {
    const uint32_t parts = 1 + gen.below(3);
    for (uint32_t p = 0; p < parts; ++p) {
      for (const char* s = syllables[gen.below(16)]; *s != 0; ++s) out.push_back(*s);
    }
    const uint32_t r = gen.below(20);
    out.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
  }
  return out;
}

// Every byte value in order, many times, then descending.
Bytes all_values() {
  Bytes out;
  for (int round = 0; round < 80; ++round) {
    for (int b = 0; b < 256; ++b) out.push_back(static_cast<uint8_t>(b));
  }
  for (int b = 255; b >= 0; --b) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Random sections between repetitive ones: ageing starts and stops.
Bytes mixed() {
  Generator gen{9};
  const Bytes text = text_like();
  Bytes out;
  size_t text_at = 0;
  for (int section = 0; section < 12; ++section) {
    const size_t size = 1000 + gen.below(5000);
    switch (section % 3) {
      case 0:
        for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(gen.next()));
        break;
      case 1:
        append_run(out, size, static_cast<uint8_t>(gen.next()));
        break;
      default:
        for (size_t i = 0; i < size; ++i) out.push_back(text[text_at++ % text.size()]);
        break;
    }
  }
  return out;
}

Bytes compress_bytes(const Bytes& input, int32_t order) {
  return compress_buffer(input.data(), input.size(), order + 1);
}

Bytes expand_bytes(const Bytes& packed) { return expand_buffer(packed.data(), packed.size()); }

struct Recorded {
  size_t size;
  uint64_t hash;
};

struct Case {
  const char* name;
  Bytes (*make)();
  Recorded methods[5];  // highest_order 0..4
};

Bytes empty_input() { return {}; }
Bytes one_byte() { return {'x'}; }
Bytes random_40k() { return random_bytes(40000, 1); }

// Recorded from the plain model: one record per context, arrays at their exact length. One line
// per input, in method order.
// clang-format off
const Case CASES[] = {
    {"empty", empty_input, {{5u, 0x738695a0361463c0ull}, {5u, 0x49c3061f81ea56e3ull}, {5u, 0x30da15fe2359c1baull}, {5u, 0xbd00f5ce8fb73d5dull}, {5u, 0x62abf640e07aec0cull}}},
    {"one_byte", one_byte, {{6u, 0x64865974ea363e9full}, {6u, 0x84f7399d4369ce16ull}, {6u, 0x80e6c68872cddc91ull}, {6u, 0x19132c678e2b888ull}, {6u, 0x4cb0c4e6c6a3780bull}}},
    {"random_40k", random_40k, {{49873u, 0xaec65ad5d7e7f10cull}, {49982u, 0x7cfea273f6381e4full}, {49992u, 0x15280e64b2d0f6b2ull}, {49992u, 0x98cd58a7f67de11full}, {49992u, 0x50bb958fff824010ull}}},
    {"long_runs", long_runs, {{186u, 0x7d2b74fac8084031ull}, {36u, 0xece1816b4dfc5161ull}, {37u, 0x5e8130bf087ff5c8ull}, {37u, 0x31cdfe6aefbc162cull}, {38u, 0x942c2edb3947f2c4ull}}},
    {"flat_alphabet", flat_alphabet, {{49958u, 0xb1b3fe5d91882bd8ull}, {51959u, 0x9ee3496e19fa36eull}, {53002u, 0x35026a46162f37cdull}, {52843u, 0x1637c781d05bbc80ull}, {52964u, 0x2238379817bb10ebull}}},
    {"wide_context", wide_context, {{41484u, 0xf7325daa591babecull}, {15096u, 0xf67530234e9eed4ull}, {14538u, 0xf11e1bdfbc77112bull}, {14572u, 0x8a1b092de8c0e5d7ull}, {14649u, 0x71923114cf373b1aull}}},
    {"text_like", text_like, {{24777u, 0xb9f8031b515c436eull}, {16078u, 0x69b2a206600ba9a0ull}, {13604u, 0x351f2fa77e3c6832ull}, {14096u, 0x9ba4451dcc549f81ull}, {15400u, 0x4f389730c0631d61ull}}},
    {"all_values", all_values, {{34141u, 0x4f400e0513c2be0ull}, {34152u, 0x227b3f76e31d9c07ull}, {34152u, 0x6ac589d9d99ef89aull}, {34152u, 0x8cf87b2a20f209f8ull}, {34152u, 0x8bb95bd4986fba23ull}}},
    {"mixed", mixed, {{27669u, 0xab93383361c7b715ull}, {23538u, 0x16ab2c9d4a63f1acull}, {22943u, 0xb8c3ec45143b2c0ull}, {23299u, 0x39ad4a327663cec8ull}, {23621u, 0xc5f174324ace8151ull}}},
};
// clang-format on

TEST(FormatRegression, OutputMatchesRecordedHashesAndRestores) {
  for (const Case& c : CASES) {
    const Bytes input = c.make();
    for (int32_t order = 0; order <= 4; ++order) {
      SCOPED_TRACE(std::string(c.name) + " at -m" + std::to_string(order + 1));
      const Bytes packed = compress_bytes(input, order);
      const uint64_t hash = fnv1a64(packed);
      EXPECT_EQ(packed.size(), c.methods[order].size);
      EXPECT_EQ(hash, c.methods[order].hash)
          << "got {" << packed.size() << "u, 0x" << std::hex << hash << "ull}";
      EXPECT_EQ(expand_bytes(packed), input);
    }
  }
}

// The compressor looks ahead only once its model passes 16 MiB, as 2 MiB of random bytes make it
// do early on at -m3 and above. The look-ahead brings contexts in sync before their readers; the
// decoder never looks ahead, so a count it changed would show here.
TEST(FormatRegression, LargeModelsAtTheHigherMethodsRestore) {
  const Bytes input = random_bytes(size_t{2} << 20, 11);
  for (int32_t order = 2; order <= 4; ++order) {
    EXPECT_EQ(expand_bytes(compress_bytes(input, order)), input) << "at -m" << order + 1;
  }
}

}  // namespace
}  // namespace tuq
