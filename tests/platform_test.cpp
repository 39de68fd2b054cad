// SPDX-License-Identifier: MIT
// The platform layer on the system the tests run on: names in any script reach the file system
// whole (UTF-8 on Windows), and two spellings of one path, or a hard link, are one file.
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "test_support.h"
#include "tuq/tuq.h"

namespace {

namespace fs = std::filesystem;
using tuq_test::Bytes;

// UTF-8 for a path: on Windows path::string() would give the ANSI code page.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path from_utf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

class Platform : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return utf8(dir / from_utf8(name)); }

  void write(const std::string& name, const Bytes& bytes) const {
    std::FILE* file = tuq::platform_open(name.c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
  }

  Bytes read(const std::string& name) const {
    Bytes bytes;
    std::FILE* file = tuq::platform_open(name.c_str(), "rb");
    if (file == nullptr) return bytes;
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return bytes;
  }

  const tuq_test::ScratchDir scratch_dir{"platform"};
  const fs::path dir = scratch_dir.path();
};

// Latin, Cyrillic, Chinese and a character beyond the 16-bit range: no ANSI code page holds them
// all.
const std::string UNICODE_NAME =
    "caf\xC3\xA9_\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB_\xE6\x96\x87\xE4\xBB\xB6_\xF0\x9F\x98\x80";

TEST_F(Platform, NamesInAnyScriptAreOpenedWhole) {
  const std::string name = at(UNICODE_NAME + ".txt");
  const Bytes data = tuq_test::text_like(5000, 7);
  write(name, data);
  // The file system holds exactly that name, and the library's calls take it too.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(utf8(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{UNICODE_NAME + ".txt"});
  const std::string compressed = at(UNICODE_NAME + ".tuq");
  const std::string restored = at(UNICODE_NAME + ".out");
  ASSERT_EQ(tuq_compress_file(name.c_str(), compressed.c_str(), 5), TUQ_OK);
  EXPECT_EQ(read(compressed), tuq::compress_buffer(data.data(), data.size()));
  ASSERT_EQ(tuq_expand_file(compressed.c_str(), restored.c_str()), TUQ_OK);
  EXPECT_EQ(read(restored), data);
}

TEST_F(Platform, OneFileThroughOtherSpellingsAndLinks) {
  fs::create_directories(dir / "sub");
  const std::string name = at("sub/a.bin");
  write(name, {1, 2, 3});
  write(at("sub/b.bin"), {1, 2, 3});
  fs::create_hard_link(from_utf8(name), dir / "link.bin");
  std::vector<std::string> same = {name, at("sub/./a.bin"), at("sub/../sub/a.bin"), at("link.bin")};
  if (fs::path::preferred_separator == '\\') {
    // Windows: backslashes, and the case of a name does not matter.
    same.push_back(at("sub\\A.BIN"));
    same.push_back(at(".\\SUB\\a.bin"));
  }
  for (const std::string& other : same)
    EXPECT_TRUE(tuq::platform_same_file(name.c_str(), other.c_str())) << other;
  for (const std::string& other : {at("sub/b.bin"), at("sub/missing.bin"), at("sub")}) {
    EXPECT_FALSE(tuq::platform_same_file(name.c_str(), other.c_str())) << other;
  }

  // The library refuses before it creates anything, and the input stays whole.
  EXPECT_EQ(tuq_compress_file(name.c_str(), same.back().c_str(), 5), TUQ_ERROR_SAME_FILE);
  EXPECT_EQ(read(name), (Bytes{1, 2, 3}));
}

TEST_F(Platform, OpenFileHasTheIdentityOfItsName) {
  const std::string name = at("a.bin");
  write(name, {9});
  write(at("b.bin"), {9});
  std::FILE* file = tuq::platform_open(name.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  tuq::FileId by_name;
  tuq::FileId by_descriptor;
  tuq::FileId other;
  ASSERT_TRUE(tuq::platform_file_id(name.c_str(), by_name));
  ASSERT_TRUE(tuq::platform_descriptor_id(fileno(file), by_descriptor));
  ASSERT_TRUE(tuq::platform_file_id(at("b.bin").c_str(), other));
  EXPECT_TRUE(by_name == by_descriptor);
  EXPECT_FALSE(by_name == other);
  std::fclose(file);
  EXPECT_FALSE(tuq::platform_file_id(at("missing.bin").c_str(), other));
}

}  // namespace
