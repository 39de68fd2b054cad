// SPDX-License-Identifier: MIT
// The real programs: texts, exit statuses, progress marks, the known compressed files, failures
// and the refusals that protect the user's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tuq_test::Bytes;
using tuq_test::bytes_of;
using tuq_test::hex_bytes;
using tuq_test::ProgramRun;
using tuq_test::read_file;
using tuq_test::run_as;
using tuq_test::write_file;

// Where a test compares a whole output, these texts must match the program to the byte, with their
// double spaces and line ends.
const std::string TUQ_BANNER = "TUQ 1.70  A Single File Compressor for Windows 95/NT.  Orlenvask\n";
const std::string TUQX_BANNER =
    "TUQX 1.70  A Single File Decompressor for Windows 95/NT.  Orlenvask\n";
const std::string TUQ_USAGE =
    "inputfile outputfile [method]\n\nMethods user can use:\n\n-m1: Fast (Worse Compression)\n"
    "-m2: Normal (Better Compression)\n-m3: Slow (Good Compression)\n"
    "-m4: Slower (Very Good Compression)\n-m5: Slowest (Best Compression)\n";
// A progress mark is the single byte 0xB2. As a string it can be joined into expected outputs; the
// counting test looks for the same byte as a char.
const std::string MARK(1, '\xB2');

// The programs run inside the fixture's directory, so a bare name on a command line, such as in,
// is the file that at() gives to the test.
class Cli : public tuq_test::ProgramTest {};

TEST_F(Cli, UsageWithFewerThanTwoNames) {
  // No name and one name are treated alike: both programs print the usage text and end with status
  // 0, unlike the fatal errors, which end with 255.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"in"}}) {
    const ProgramRun q = tuq(args);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, TUQ_BANNER + "\nUsage:  tuq " + TUQ_USAGE + "\n");
    const ProgramRun x = tuqx(args);
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(x.out, TUQX_BANNER + "\nUsage:  tuqx inputfile outputfile\n");
  }
  EXPECT_TRUE(fs::is_empty(dir)) << "no file is touched";
}

TEST_F(Cli, UsageNameFromTheInvocationPath) {
  struct Case {
    const char* path;
    const char* name;
  };
  for (const Case c :
       {Case{"/usr/local/bin/tuq", "tuq"}, Case{"tools\\tuq.exe", "tuq"},
        Case{"a\\b/c.d.e", "b/c.d"}, Case{"C:tuq.old.exe", "tuq.old"}, Case{"dir/", ""}}) {
    const ProgramRun run = run_as(TUQ_PATH, c.path, {}, dir);
    EXPECT_EQ(run.out, TUQ_BANNER + "\nUsage:  " + c.name + " " + TUQ_USAGE + "\n") << c.path;
  }
}

TEST_F(Cli, MethodAnnouncementAndHeaderByte) {
  struct Case {
    std::vector<std::string> extra;
    const char* name;
    uint8_t header;
  };
  // The header byte is the method's digit less one, so -m1 gives 0 and -m5 gives 4. With no
  // option, or one that is not recognised (the match is case-sensitive and needs the dash), the
  // file is compressed as by -m5, but the announced name stays empty. Arguments after the method
  // are ignored.
  const Case cases[] = {
      {{}, "", 4},
      {{"-m1"}, "Fast (Worse Compression)", 0},
      {{"-m2"}, "Normal (Better Compression)", 1},
      {{"-m3"}, "Slow (Good Compression)", 2},
      {{"-m4"}, "Slower (Very Good Compression)", 3},
      {{"-m5", "ignored"}, "Slowest (Best Compression)", 4},
      {{"-m6"}, "", 4},
      {{"-M1"}, "", 4},
      {{"m1"}, "", 4},
  };
  write_file(at("in"), bytes_of("abracadabra"));
  for (const Case& c : cases) {
    std::vector<std::string> args{"in", "out"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramRun run = tuq(args);
    EXPECT_EQ(run.status, 0);
    const Bytes out = read_file(at("out"));
    // One header byte and 12 bytes of payload, the same total for all five methods on this input.
    ASSERT_EQ(out.size(), 13u);
    EXPECT_EQ(out[0], c.header);
    // The percentage is 100 less the output's share of the input in whole percent: 1300 / 11 =
    // 118, and 100 - 118 = -18.
    const std::string want =
        std::string("Using: ") + c.name + " method.....\n" + "\nCompressing in, please wait.\n" +
        MARK + "\n\nReduced it from 11 bytes to 13 bytes.\n" + "\nTotal merit deduction:  -18%\n";
    EXPECT_EQ(run.out, want) << (c.extra.empty() ? "no option" : c.extra[0]);

    // The extra -m1 must have no effect: the decompressor takes the method from the header byte
    // alone.
    const ProgramRun back = tuqx({"out", "back", "-m1"});
    EXPECT_EQ(back.status, 0);
    // Indexed by the header byte, so a file made without a method is reported here as Slowest,
    // although the compressor announced no name for it.
    const char* names[] = {"Fast (Worse Compression)", "Normal (Better Compression)",
                           "Slow (Good Compression)", "Slower (Very Good Compression)",
                           "Slowest (Best Compression)"};
    EXPECT_EQ(back.out, std::string("Decompressing file using: ") + names[c.header] +
                            " method.....\n\nDecompressing out, please wait.\n" + MARK +
                            "\n\nDone.");
    EXPECT_EQ(read_file(at("back")), bytes_of("abracadabra"));
  }
}

TEST_F(Cli, KnownCompressedFilesByteForByte) {
  struct Case {
    Bytes input;
    const char* method;
    Bytes compressed;
  };
  const Bytes abra = bytes_of("abracadabra");
  // The first byte of each result is the header. Both empty files have the same four bytes after
  // it, which Encoder.EmptyInputSequence in coder_test.cpp derives from the intervals. A change to
  // the model or the coder that alters one of these rows makes files that differ from the known
  // ones, even if they still round-trip.
  const Case cases[] = {
      {{}, "-m1", hex_bytes("00 FF 20 00 00")},
      {{}, "-m5", hex_bytes("04 FF 20 00 00")},
      {bytes_of("a"), "-m3", hex_bytes("02 9E 60 90 00 00")},
      {abra, "-m1", hex_bytes("00 9E 2F CF 13 D8 34 74 5F 6E 00 00 00")},
      {abra, "-m2", hex_bytes("01 9E 30 14 82 8E 7B B1 54 33 80 00 00")},
      {abra, "-m3", hex_bytes("02 9E 30 14 82 8E 7B B1 54 34 C0 00 00")},
      {abra, "-m4", hex_bytes("03 9E 30 14 82 8E 7B B1 54 35 60 00 00")},
      {abra, "-m5", hex_bytes("04 9E 30 14 82 8E 7B B1 54 35 B0 00 00")},
      {Bytes(16, 'a'), "-m1", hex_bytes("00 9D 71 EE 80 00 00")},
      {Bytes(16, 'a'), "-m4", hex_bytes("03 9D 64 73 9E 80 00 00")},
      {Bytes(16, 'a'), "-m5", hex_bytes("04 9D 63 53 F7 B0 00 00")},
      {Bytes(700, 'a'), "-m2", hex_bytes("01 9D 62 0A A6 EB 80 00 00")},
  };
  for (const Case& c : cases) {
    write_file(at("in"), c.input);
    ASSERT_EQ(tuq({"in", "out", c.method}).status, 0);
    EXPECT_EQ(read_file(at("out")), c.compressed) << c.input.size() << " bytes " << c.method;
    ASSERT_EQ(tuqx({"out", "back"}).status, 0);
    EXPECT_EQ(read_file(at("back")), c.input);
  }
  // The 256 byte values twice, aged twice.
  write_file(at("in"), tuq_test::all_values(2));
  const ProgramRun run = tuq({"in", "out", "-m2"});
  // The 6 is the length of the searched text, so the comparison starts at the first mark. The
  // payload is 703 bytes, below 2048, and so accounts for just one of the three.
  EXPECT_EQ(run.out.substr(run.out.find("wait.\n") + 6, 3), MARK + MARK + MARK)
      << "two ageings and one payload mark";
  const Bytes out = read_file(at("out"));
  ASSERT_EQ(out.size(), 704u);
  // Only the size and the two ends of this longer file are pinned; the bytes between them are held
  // by the round trip below.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), hex_bytes("01 FE FF 80 95 6E D8 A4"));
  EXPECT_EQ(Bytes(out.end() - 8, out.end()), hex_bytes("4A EC F8 44 96 F9 00 00"));
  ASSERT_EQ(tuqx({"out", "back"}).status, 0);
  EXPECT_EQ(read_file(at("back")), tuq_test::all_values(2));
}

TEST_F(Cli, EmptyInputReportsOneByteAndALargeNegativeSaving) {
  write_file(at("in"), {});
  const ProgramRun run = tuq({"in", "out"});
  EXPECT_EQ(run.status, 0);
  // An empty input is counted as one byte, which keeps the percentage defined. The file has 5
  // bytes, so the result is 100 - 500 / 1 = -400.
  EXPECT_NE(run.out.find("Reduced it from 1 bytes to 5 bytes.\n\nTotal merit deduction:  -400%\n"),
            std::string::npos);
  ASSERT_EQ(tuqx({"out", "back"}).status, 0);
  // The output file must be created even though not a single byte is written to it.
  EXPECT_TRUE(fs::exists(at("back")));
  EXPECT_EQ(fs::file_size(at("back")), 0u);
}

TEST_F(Cli, ProgressMarksCountTheBytesThatPass) {
  // Random bytes do not compress: the output grows past 2048 bytes, and ageing adds marks too.
  write_file(at("in"), tuq_test::random_bytes(3000, 5));
  const ProgramRun run = tuq({"in", "out", "-m1"});
  EXPECT_EQ(run.status, 0);
  // The header byte does not count towards the marks.
  const uintmax_t payload = fs::file_size(at("out")) - 1;
  const size_t marks = std::count(run.out.begin(), run.out.end(), '\xB2');
  const ProgramRun back = tuqx({"out", "back"});
  const size_t read_marks = std::count(back.out.begin(), back.out.end(), '\xB2');
  EXPECT_EQ(marks, read_marks) << "both sides age at the same symbols";
  // One mark comes with the first payload byte and another after each further 2048: 2048 bytes
  // give 1, 2049 give 2. This is a lower bound because the marks for ageing come on top.
  EXPECT_GE(marks, (payload - 1) / 2048 + 1);
  EXPECT_EQ(read_file(at("back")), read_file(at("in")));
}

TEST_F(Cli, MissingOrUncreatableFiles) {
  const ProgramRun q = tuq({"missing", "out", "-m2"});
  EXPECT_EQ(q.status, 255);
  // The method is announced before the input is opened, so that line comes out even when the input
  // is missing.
  EXPECT_EQ(q.out,
            "Using: Normal (Better Compression) method.....\n"
            "Fatal error: Could not find file missing\n");
  // The input is opened first; a failure there must not leave an empty output file behind.
  EXPECT_FALSE(fs::exists(at("out")));

  write_file(at("in"), bytes_of("data"));
  const ProgramRun q2 = tuq({"in", "no/such/dir/out"});
  EXPECT_EQ(q2.status, 255);
  // An output that cannot be created is reported with the same words as a missing input, only with
  // the output's name.
  EXPECT_EQ(q2.out, "Using:  method.....\nFatal error: Could not find file no/such/dir/out\n");

  const ProgramRun x = tuqx({"missing", "out"});
  EXPECT_EQ(x.status, 255);
  EXPECT_EQ(x.out, "Fatal error: Could not find file missing\n");
  EXPECT_FALSE(fs::exists(at("out")));

  // The decompressor checks the header before it opens the output, so it needs a real compressed
  // file to get as far as the second failure.
  ASSERT_EQ(tuq({"in", "c"}).status, 0);
  const ProgramRun x2 = tuqx({"c", "no/such/dir/out"});
  EXPECT_EQ(x2.status, 255);
  EXPECT_EQ(x2.out, "Fatal error: Could not find file no/such/dir/out\n");
}

TEST_F(Cli, RefusesFilesThatAreNoCompressedFiles) {
  struct Case {
    Bytes content;
  };
  // A compressed file starts with a byte from 0 to 4. The rows are a file with no first byte, the
  // smallest value out of range, the largest, and a letter.
  for (const Bytes& content : {Bytes{}, Bytes{0x05, 0x9E}, Bytes{0xFF}, bytes_of("hello")}) {
    write_file(at("bad"), content);
    const ProgramRun run = tuqx({"bad", "out"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Fatal error: bad is not a compressed file\n");
    EXPECT_FALSE(fs::exists(at("out"))) << "refused before the output is created";
  }
}

TEST_F(Cli, RefusesTheSameFileUnderTwoNames) {
  const Bytes data = bytes_of("precious data");
  write_file(at("a"), data);
  // A hard link is a second name for the same file, so comparing the path texts, even after
  // tidying them, would not find it. Opening such an output for writing would empty the input
  // before it was read.
  fs::create_hard_link(at("a"), at("link"));
  for (const auto& other : {"a", "./a", "link"}) {
    const ProgramRun run = tuq({"a", other});
    EXPECT_EQ(run.status, 255) << other;
    // Searched for rather than compared whole, because the compressor prints its method line
    // first; the decompressor prints nothing before this refusal.
    EXPECT_NE(run.out.find("Fatal error: a is both the input and the output file\n"),
              std::string::npos);
    EXPECT_EQ(read_file(at("a")), data) << "the input is untouched";
  }
  ASSERT_EQ(tuq({"a", "c"}).status, 0);
  const Bytes compressed = read_file(at("c"));
  for (const auto& other : {"c", "./c"}) {
    const ProgramRun run = tuqx({"c", other});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Fatal error: c is both the input and the output file\n");
    EXPECT_EQ(read_file(at("c")), compressed);
  }
}

TEST_F(Cli, TruncatedFileRestoresAPrefixAndFails) {
  const Bytes input = tuq_test::text_like(40000, 6);
  write_file(at("in"), input);
  ASSERT_EQ(tuq({"in", "c", "-m3"}).status, 0);
  const Bytes compressed = read_file(at("c"));
  // The cuts leave the header alone, a third of the file, and all but the last three bytes. The
  // last one also removes the 16 zero bits that end a payload.
  for (const size_t keep : {size_t{1}, compressed.size() / 3, compressed.size() - 3}) {
    write_file(at("cut"), Bytes(compressed.begin(), compressed.begin() + keep));
    const ProgramRun run = tuqx({"cut", "back"});
    EXPECT_EQ(run.status, 255) << keep;
    const std::string tail = "Fatal error: Fatal error aborting program!\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    const Bytes back = read_file(at("back"));
    // This must be an ASSERT and come first: std::equal below reads back.size() bytes from input
    // and would run past its end if more had been restored.
    ASSERT_LE(back.size(), input.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), input.begin())) << "a prefix, at " << keep;
    // With no payload byte to read, the failure follows the announcement directly, without a
    // progress mark.
    if (keep == 1) {
      EXPECT_EQ(run.out,
                "Decompressing file using: Slow (Good Compression) method.....\n\n"
                "Decompressing cut, please wait.\n" +
                    tail);
    }
  }
}

TEST_F(Cli, AppendedBytesChangeNothing) {
  const Bytes input = tuq_test::text_like(10000, 7);
  write_file(at("in"), input);
  ASSERT_EQ(tuq({"in", "c"}).status, 0);
  Bytes compressed = read_file(at("c"));
  const Bytes noise = tuq_test::random_bytes(333, 8);
  // The decoder stops at the end symbol inside the stream, so bytes behind it are never decoded,
  // whatever they hold.
  compressed.insert(compressed.end(), noise.begin(), noise.end());
  write_file(at("c2"), compressed);
  ASSERT_EQ(tuqx({"c2", "back"}).status, 0);
  EXPECT_EQ(read_file(at("back")), input);
}

TEST_F(Cli, RoundTripsUnderEveryMethod) {
  // The names c and back are reused throughout. The 20000 restored bytes are followed by a run of
  // 1000, so an output that was not emptied on opening would show its old tail.
  const Bytes inputs[] = {tuq_test::random_bytes(20000, 11), tuq_test::run_of(1000, 0x41),
                          tuq_test::text_like(50000, 12), tuq_test::all_values(3)};
  for (const Bytes& input : inputs) {
    write_file(at("in"), input);
    for (const char* m : {"-m1", "-m2", "-m3", "-m4", "-m5"}) {
      ASSERT_EQ(tuq({"in", "c", m}).status, 0);
      ASSERT_EQ(tuqx({"c", "back"}).status, 0);
      EXPECT_EQ(read_file(at("back")), input) << input.size() << " bytes " << m;
    }
  }
}

TEST_F(Cli, FullDiskIsAFatalErrorForBothPrograms) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write_file(at("in"), tuq_test::text_like(1000, 13));
  // On Linux /dev/full opens normally and fails writes with a no-space error. The failure
  // therefore appears only when data is really written out, which for a small output may be as
  // late as the final flush.
  const ProgramRun q = tuq({"in", "/dev/full"});
  EXPECT_EQ(q.status, 255);
  EXPECT_NE(q.out.find("Fatal error: Fatal error aborting program!\n"), std::string::npos);
  // The summary may be printed only after the output is known to be written.
  EXPECT_EQ(q.out.find("Reduced"), std::string::npos);
  ASSERT_EQ(tuq({"in", "c"}).status, 0);
  const ProgramRun x = tuqx({"c", "/dev/full"});
  EXPECT_EQ(x.status, 255);
  EXPECT_EQ(x.out.find("Done."), std::string::npos);
  EXPECT_NE(x.out.find("Fatal error: Fatal error aborting program!\n"), std::string::npos);
}

TEST_F(Cli, DirectoryAsInputIsRefusedBeforeTheOutputIsTouched) {
  fs::create_directory(at("d"));
  // On POSIX systems a directory can often be opened for reading and fails only at the first read.
  // If the output were opened before that was noticed, these bytes would be lost.
  write_file(at("out"), bytes_of("keep"));
  const ProgramRun q = tuq({"d", "out"});
  EXPECT_EQ(q.status, 255);
  EXPECT_EQ(q.out, "Using:  method.....\nFatal error: Could not find file d\n");
  const ProgramRun x = tuqx({"d", "out"});
  EXPECT_EQ(x.status, 255);
  EXPECT_EQ(x.out, "Fatal error: Could not find file d\n");
  EXPECT_EQ(read_file(at("out")), bytes_of("keep"));
}

}  // namespace
