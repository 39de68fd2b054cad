/* SPDX-License-Identifier: MIT */
/* The C interface from a program compiled as C: the version, streams in chunks against the
 * one-shot calls, and every status code on a fixture that causes it. Exits with 0 when all holds,
 * else prints each failed check. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tuq/tuq.h>
#include <unistd.h>

static int failures = 0;

/* The condition is evaluated exactly once, so a call with side effects can stand inside it. A
   failed check does not leave the test, and the do-while wrapper makes the macro a single
   statement. */
#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* Text-like bytes from a fixed seed, so that every method has contexts to learn. */
static void make_text(unsigned char* data, size_t size) {
  static const char* const words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ",
                                      "a ",   "lazy ",  "dog.\n", "and ", "runs ",  "away "};
  uint32_t state = 12345;
  size_t at = 0;
  while (at < size) {
    /* Unsigned arithmetic wraps at 32 bits, so the sequence is the same on every run. The index
       comes from the upper bits, because the low bits of such a generator repeat after short
       periods. The first state is 3554416254; shifted right by 16 it is 54236, and 54236 % 12 = 8
       picks "dog.". */
    state = state * 1103515245u + 12345u;
    const char* word = words[(state >> 16) % 12];
    /* The last word is cut where the buffer ends, so exactly size bytes are filled and no
       terminator is written. */
    for (size_t i = 0; word[i] != '\0' && at < size; ++i) data[at++] = (unsigned char)word[i];
  }
}

static int marks = 0;
static void count_mark(void* context) {
  CHECK(context == &marks);
  ++marks;
}

/* Runs a stream over src in chunks of in_chunk bytes with out_chunk bytes of room per call;
 * answers the last status and stores the output size in *dst_size. */
static int run_chunked(tuq_stream* stream, const unsigned char* src, size_t size, size_t in_chunk,
                       unsigned char* dst, size_t capacity, size_t out_chunk, size_t* dst_size) {
  size_t fed = 0;
  size_t written = 0;
  int status = TUQ_OK;
  tuq_in_buffer in = {src, 0, 0};
  while (status == TUQ_OK) {
    /* A new chunk is loaded only once the last one is used up: when the output room runs out
       first, unread input stays in the window for the next call. With 50000 bytes in chunks of
       4093, twelve full chunks are followed by one of 884. */
    if (in.pos == in.size && fed < size) {
      const size_t n = size - fed < in_chunk ? size - fed : in_chunk;
      in.src = src + fed;
      in.size = n;
      in.pos = 0;
      fed += n;
    }
    {
      const size_t room = capacity - written < out_chunk ? capacity - written : out_chunk;
      tuq_out_buffer out = {dst + written, room, 0};
      /* fed counts what was handed over, not what was consumed, so TUQ_FINISH starts with the call
         that gets the last chunk and stays for the calls that only drain output. */
      status = tuq_stream_run(stream, &in, &out, fed == size ? TUQ_FINISH : TUQ_RUN);
      written += out.pos;
    }
  }
  *dst_size = written;
  return status;
}

static void test_version(void) {
  /* The number orders releases: 1.70.0 is 17000, and a release digit counts below the minor. */
  CHECK(TUQ_VERSION_NUMBER ==
        TUQ_VERSION_MAJOR * 10000 + TUQ_VERSION_MINOR * 100 + TUQ_VERSION_RELEASE);
  CHECK(TUQ_VERSION_RELEASE < 100 && TUQ_VERSION_MINOR < 100);
  CHECK(tuq_version_number() == TUQ_VERSION_NUMBER);
  CHECK(strcmp(tuq_version_string(), TUQ_VERSION_STRING) == 0);
  /* The project's version in CMake. */
  CHECK(strcmp(TUQ_VERSION_STRING, TUQ_PROJECT_VERSION) == 0);
}

static void test_streams_match_one_shot(void) {
  /* An enum constant can size static arrays in C, which a const int cannot. Static storage keeps
     the 300001 bytes of buffers off the stack, and the spare byte in restored lets a result one
     byte too long show as a wrong size. */
  enum { SIZE = 50000 };
  static unsigned char text[SIZE];
  static unsigned char whole[2 * SIZE];
  static unsigned char chunked[2 * SIZE];
  static unsigned char restored[SIZE + 1];
  make_text(text, SIZE);
  for (int method = TUQ_METHOD_FASTEST; method <= TUQ_METHOD_BEST; ++method) {
    size_t whole_size = 0;
    CHECK(tuq_compress(text, SIZE, whole, sizeof whole, &whole_size, method) == TUQ_OK);
    CHECK(whole[0] == method - 1);
    int header_method = 0;
    CHECK(tuq_header_method(whole, whole_size, &header_method) == TUQ_OK);
    CHECK(header_method == method);

    /* Pairs of input chunk and output room: single bytes both ways, little input with ample room,
       much input with a 3-byte room that forces many draining calls, and everything at once. */
    static const size_t chunks[][2] = {{1, 1}, {7, 4096}, {4093, 3}, {SIZE, 2 * SIZE}};
    for (size_t c = 0; c < sizeof chunks / sizeof chunks[0]; ++c) {
      tuq_stream* stream = NULL;
      size_t size = 0;
      uint64_t total_in = 0;
      uint64_t total_out = 0;
      CHECK(tuq_compressor_create(&stream, method) == TUQ_OK);
      /* The counter is shared by all the compressors here, so it starts again at 0 for each one. */
      marks = 0;
      CHECK(tuq_stream_set_progress(stream, count_mark, &marks) == TUQ_OK);
      CHECK(run_chunked(stream, text, SIZE, chunks[c][0], chunked, sizeof chunked, chunks[c][1],
                        &size) == TUQ_STREAM_END);
      CHECK(size == whole_size && memcmp(chunked, whole, size) == 0);
      CHECK(marks >= 1);
      CHECK(tuq_stream_totals(stream, &total_in, &total_out) == TUQ_OK);
      CHECK(total_in == SIZE && total_out == whole_size);
      tuq_stream_free(stream);

      CHECK(tuq_expander_create(&stream) == TUQ_OK);
      CHECK(run_chunked(stream, whole, whole_size, chunks[c][0], restored, sizeof restored,
                        chunks[c][1], &size) == TUQ_STREAM_END);
      CHECK(size == SIZE && memcmp(restored, text, SIZE) == 0);
      /* The expander learns the method from the header byte, so it is asked here after the stream
         has run. */
      CHECK(tuq_stream_method(stream, &header_method) == TUQ_OK && header_method == method);
      CHECK(tuq_stream_compressed_size(stream, &total_in) == TUQ_OK && total_in == whole_size);
      tuq_stream_free(stream);
    }
    size_t size = 0;
    CHECK(tuq_expand(whole, whole_size, restored, sizeof restored, &size) == TUQ_OK);
    CHECK(size == SIZE && memcmp(restored, text, SIZE) == 0);
  }
}

static void test_stream_end_leaves_what_follows(void) {
  unsigned char file[64];
  size_t size = 0;
  CHECK(tuq_compress("abracadabra", 11, file, sizeof file, &size, 2) == TUQ_OK);
  memcpy(file + size, "after", 5);
  {
    tuq_stream* stream = NULL;
    unsigned char out[32];
    /* Method 2 turns these 11 bytes into 13, so the window holds 18 bytes, of which the stream may
       consume 13. */
    tuq_in_buffer in = {file, size + 5, 0};
    tuq_out_buffer room = {out, sizeof out, 0};
    CHECK(tuq_expander_create(&stream) == TUQ_OK);
    CHECK(tuq_stream_run(stream, &in, &room, TUQ_FINISH) == TUQ_STREAM_END);
    CHECK(room.pos == 11 && memcmp(out, "abracadabra", 11) == 0);
    CHECK(in.pos == size && memcmp(file + in.pos, "after", 5) == 0);
    /* A finished expander answers the end again, even with five unread bytes still on offer. */
    CHECK(tuq_stream_run(stream, &in, &room, TUQ_FINISH) == TUQ_STREAM_END);
    tuq_stream_free(stream);
  }
}

/* The status of expanding the bytes in one call. */
static int expand_status(const unsigned char* src, size_t size, size_t capacity) {
  /* capacity must not exceed these 4096 bytes, since tuq_expand is told it may write that many. */
  unsigned char out[4096];
  size_t got = 0;
  return tuq_expand(src, size, out, capacity, &got);
}

static void test_every_status_on_its_fixture(void) {
  unsigned char file[4096];
  size_t size = 0;
  unsigned char text[3000];
  make_text(text, sizeof text);
  CHECK(tuq_compress(text, sizeof text, file, sizeof file, &size, 5) == TUQ_OK);

  /* A cut file, through both calls; the stream keeps answering the error. */
  CHECK(expand_status(file, size / 2, 4096) == TUQ_ERROR_TRUNCATED);
  {
    tuq_stream* stream = NULL;
    unsigned char out[4096];
    tuq_in_buffer in = {file, size / 2, 0};
    tuq_out_buffer room = {out, sizeof out, 0};
    int status = TUQ_OK;
    CHECK(tuq_expander_create(&stream) == TUQ_OK);
    while ((status = tuq_stream_run(stream, &in, &room, TUQ_FINISH)) == TUQ_OK) {
    }
    CHECK(status == TUQ_ERROR_TRUNCATED);
    CHECK(room.pos > 0 && memcmp(out, text, room.pos) == 0);
    CHECK(tuq_stream_run(stream, &in, &room, TUQ_FINISH) == TUQ_ERROR_TRUNCATED);
    tuq_stream_free(stream);
  }
  CHECK(strcmp(tuq_status_message(TUQ_ERROR_TRUNCATED),
               "the compressed data ends before its end symbol") == 0);

  /* Not a compressed file: a method byte out of range, and nothing at all. */
  {
    static const unsigned char not_ours[] = {0x05, 0x00, 0x00};
    CHECK(expand_status(not_ours, sizeof not_ours, 4096) == TUQ_ERROR_NOT_COMPRESSED);
    CHECK(expand_status(not_ours, 0, 4096) == TUQ_ERROR_NOT_COMPRESSED);
    int method = 9;
    CHECK(tuq_header_method(not_ours, 1, &method) == TUQ_ERROR_NOT_COMPRESSED && method == 0);
  }
  /* A payload that escapes below the lowest context. */
  {
    static const unsigned char damaged[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    CHECK(expand_status(damaged, sizeof damaged, 4096) == TUQ_ERROR_DAMAGED);
  }
  /* The model's cap: bytes of a wide alphabet make many contexts. */
  {
    tuq_stream* stream = NULL;
    unsigned char out[4096];
    unsigned char noise[3000];
    uint32_t state = 7;
    for (size_t i = 0; i < sizeof noise; ++i) {
      state = state * 1103515245u + 12345u;
      noise[i] = (unsigned char)(state >> 24);
    }
    tuq_in_buffer in = {noise, sizeof noise, 0};
    tuq_out_buffer room = {out, sizeof out, 0};
    CHECK(tuq_compressor_create(&stream, 5) == TUQ_OK);
    int status = TUQ_OK;
    CHECK(tuq_stream_set_max_model_bytes(stream, 20000) == TUQ_OK);
    /* The output before the failure comes first: the header byte and what was coded. */
    while ((status = tuq_stream_run(stream, &in, &room, TUQ_FINISH)) == TUQ_OK) {
    }
    CHECK(status == TUQ_ERROR_MEMORY);
    CHECK(room.pos > 1 && out[0] == 4);
    tuq_stream_free(stream);
  }
  /* Output caps: the restored data, and the compressed data. */
  CHECK(expand_status(file, size, sizeof text - 1) == TUQ_ERROR_OUTPUT_LIMIT);
  CHECK(expand_status(file, size, sizeof text) == TUQ_OK);
  {
    tuq_stream* stream = NULL;
    unsigned char out[4096];
    tuq_in_buffer in = {file, size, 0};
    tuq_out_buffer room = {out, sizeof out, 0};
    int status = TUQ_OK;
    CHECK(tuq_expander_create(&stream) == TUQ_OK);
    CHECK(tuq_stream_set_max_output(stream, 100) == TUQ_OK);
    while ((status = tuq_stream_run(stream, &in, &room, TUQ_FINISH)) == TUQ_OK) {
    }
    CHECK(status == TUQ_ERROR_OUTPUT_LIMIT && room.pos == 100);
    tuq_stream_free(stream);
  }
  {
    unsigned char small[4096];
    size_t got = 0;
    CHECK(tuq_compress(text, sizeof text, small, size - 1, &got, 5) == TUQ_ERROR_COMPRESSED_LIMIT);
    CHECK(got <= size - 1);
    CHECK(tuq_compress(text, sizeof text, small, size, &got, 5) == TUQ_OK && got == size);
  }
  /* Files: missing, the same file twice, and one that opens but cannot be read. */
  {
    /* A directory of its own in the temporary directory, $TMPDIR or else /tmp. */
    const char* tmp = getenv("TMPDIR");
    char dir[4096];
    char in_name[4096 + 8];
    char out_name[4096 + 8];
    snprintf(dir, sizeof dir, "%s/tuq-c-api-XXXXXX", tmp != NULL && *tmp != 0 ? tmp : "/tmp");
    CHECK(mkdtemp(dir) != NULL);
    snprintf(in_name, sizeof in_name, "%s/in", dir);
    snprintf(out_name, sizeof out_name, "%s/out", dir);
    CHECK(tuq_compress_file("/nonexistent/in", out_name, 5) == TUQ_ERROR_NO_FILE);
    {
      FILE* made = fopen(in_name, "wb");
      CHECK(made != NULL && fwrite(text, 1, sizeof text, made) == sizeof text);
      fclose(made);
    }
    CHECK(tuq_compress_file(in_name, in_name, 5) == TUQ_ERROR_SAME_FILE);
    CHECK(tuq_compress_file(dir, out_name, 5) == TUQ_ERROR_IO);
    CHECK(tuq_compress_file(in_name, out_name, 3) == TUQ_OK);
    CHECK(tuq_expand_file(out_name, in_name) == TUQ_OK);
    CHECK(tuq_expand_file(in_name, out_name) == TUQ_ERROR_NOT_COMPRESSED);
    remove(in_name);
    remove(out_name);
    rmdir(dir);
  }
  /* Mistakes of the caller. */
  {
    tuq_stream* stream = NULL;
    unsigned char out[16];
    tuq_in_buffer in = {text, 10, 0};
    tuq_out_buffer room = {out, sizeof out, 0};
    size_t got = 0;
    CHECK(tuq_compressor_create(&stream, 0) == TUQ_ERROR_INVALID_ARGUMENT && stream == NULL);
    CHECK(tuq_compressor_create(&stream, 6) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(tuq_compressor_create(NULL, 5) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(tuq_stream_run(NULL, &in, &room, TUQ_RUN) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(tuq_compress(text, 10, out, sizeof out, NULL, 5) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(tuq_compress_file(NULL, "out", 5) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(tuq_expand_file("in", NULL) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(tuq_compressor_create(&stream, 1) == TUQ_OK);
    CHECK(tuq_stream_run(stream, NULL, &room, TUQ_RUN) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(tuq_stream_run(stream, &in, &room, TUQ_RUN) == TUQ_OK);
    CHECK(tuq_stream_set_max_output(stream, 5) == TUQ_ERROR_INVALID_ARGUMENT);
    while (tuq_stream_run(stream, &in, &room, TUQ_FINISH) == TUQ_OK) room.pos = 0;
    /* More input after the end of the stream. */
    in.pos = 0;
    CHECK(tuq_stream_run(stream, &in, &room, TUQ_FINISH) == TUQ_ERROR_INVALID_ARGUMENT);
    tuq_stream_free(stream);
    CHECK(tuq_stream_free(NULL) == TUQ_OK);
    (void)got;
  }
  /* Every code has a message of its own, a short text without a line end. */
  for (int status = TUQ_ERROR_CHECKSUM; status <= TUQ_STREAM_END; ++status) {
    const char* message = tuq_status_message(status);
    CHECK(strcmp(message, "unknown status") != 0);
    CHECK(message[0] != '\0' && strchr(message, '\n') == NULL);
    for (int other = TUQ_ERROR_CHECKSUM; other < status; ++other) {
      CHECK(strcmp(message, tuq_status_message(other)) != 0);
    }
  }
  CHECK(strcmp(tuq_status_message(42), "unknown status") == 0);
}

/* Expands one stream with its trailer checked from file in one call; answers the status, with the
 * bytes taken in *taken. */
static int expand_one_checked(const unsigned char* file, size_t size, unsigned char* back,
                              size_t capacity, size_t* taken) {
  tuq_stream* stream = NULL;
  CHECK(tuq_expander_create(&stream) == TUQ_OK);
  CHECK(tuq_stream_set_check_trailer(stream, 1) == TUQ_OK);
  tuq_in_buffer in = {file, size, 0};
  tuq_out_buffer room = {back, capacity, 0};
  int status = TUQ_OK;
  /* An error after restored bytes comes with the next call. */
  for (int calls = 0; status == TUQ_OK && calls < 3; ++calls) {
    status = tuq_stream_run(stream, &in, &room, TUQ_FINISH);
  }
  uint64_t length = 0;
  if (status == TUQ_STREAM_END) {
    CHECK(tuq_stream_compressed_size(stream, &length) == TUQ_OK && length == in.pos);
  }
  *taken = in.pos;
  tuq_stream_free(stream);
  return status;
}

/* A stream closed by a trailer, then a plain one: tuq_expand restores both, and a concatenating
 * stream counts the trailing data; an expander of one stream checks the first's trailer and stops
 * after it; a damaged trailer is refused. */
static void test_concatenation_with_a_trailer(void) {
  enum { SIZE = 3000 };
  static unsigned char text[SIZE];
  static unsigned char file[2 * SIZE + 64];
  static unsigned char back[2 * SIZE + 1];
  make_text(text, SIZE);
  tuq_stream* stream = NULL;
  CHECK(tuq_compressor_create(&stream, 3) == TUQ_OK);
  CHECK(tuq_stream_set_concatenated(stream, 1) == TUQ_ERROR_INVALID_ARGUMENT);
  CHECK(tuq_stream_set_check_trailer(stream, 1) == TUQ_ERROR_INVALID_ARGUMENT);
  CHECK(tuq_stream_set_checksum(stream, 1) == TUQ_OK);
  size_t first = 0;
  CHECK(run_chunked(stream, text, SIZE, 100, file, sizeof file, 50, &first) == TUQ_STREAM_END);
  tuq_stream_free(stream);
  size_t second = 0;
  CHECK(tuq_compress(text, 10, file + first, sizeof file - first, &second, 1) == TUQ_OK);
  size_t size = first + second;
  memcpy(file + size, "\xff!", 2);
  size += 2;
  size_t restored = 0;
  CHECK(tuq_expand(file, size, back, sizeof back, &restored) == TUQ_OK);
  CHECK(restored == SIZE + 10 && memcmp(back, text, SIZE) == 0 &&
        memcmp(back + SIZE, text, 10) == 0);
  CHECK(tuq_expander_create(&stream) == TUQ_OK);
  CHECK(tuq_stream_set_checksum(stream, 1) == TUQ_ERROR_INVALID_ARGUMENT);
  CHECK(tuq_stream_set_concatenated(stream, 1) == TUQ_OK);
  CHECK(run_chunked(stream, file, size, 7, back, sizeof back, 11, &restored) == TUQ_STREAM_END);
  uint64_t trailing = 0;
  CHECK(tuq_stream_trailing_size(stream, &trailing) == TUQ_OK && trailing == 2);
  tuq_stream_free(stream);
  size_t taken = 0;
  CHECK(expand_one_checked(file, size, back, sizeof back, &taken) == TUQ_STREAM_END);
  CHECK(taken == first && memcmp(back, text, SIZE) == 0);
  CHECK(expand_one_checked(file + first, size - first, back, sizeof back, &taken) ==
        TUQ_STREAM_END);
  CHECK(taken == second && memcmp(back, text, 10) == 0);
  file[first - 10] ^= 1; /* the checksum's last byte, with the trailer's own check made to fail */
  CHECK(tuq_expand(file, size, back, sizeof back, &restored) == TUQ_ERROR_DAMAGED);
  CHECK(expand_one_checked(file, size, back, sizeof back, &taken) == TUQ_ERROR_DAMAGED);
}

/* A progress function that calls back into the stream it serves: every such call is refused. */
struct reentry {
  tuq_stream* stream;
  int calls;
  int refused;
};
static void call_back_in(void* context) {
  struct reentry* r = (struct reentry*)context;
  unsigned char byte = 'x';
  unsigned char room[64];
  tuq_in_buffer in = {&byte, 1, 0};
  tuq_out_buffer out = {room, sizeof room, 0};
  ++r->calls;
  r->refused += tuq_stream_run(r->stream, &in, &out, TUQ_RUN) == TUQ_ERROR_INVALID_ARGUMENT &&
                in.pos == 0 && out.pos == 0;
  r->refused += tuq_stream_run(r->stream, &in, &out, TUQ_FINISH) == TUQ_ERROR_INVALID_ARGUMENT;
  r->refused += tuq_stream_reset(r->stream) == TUQ_ERROR_INVALID_ARGUMENT;
  r->refused += tuq_stream_set_max_output(r->stream, 1) == TUQ_ERROR_INVALID_ARGUMENT;
  r->refused += tuq_stream_free(r->stream) == TUQ_ERROR_INVALID_ARGUMENT;
}

/* Misuse is refused with a status, nothing taken or handed out, and the stream goes on to give
 * the bytes it gives when used rightly. */
static void test_misuse_is_refused(void) {
  enum { SIZE = 20000 };
  static unsigned char text[SIZE];
  static unsigned char whole[SIZE];
  static unsigned char file[SIZE];
  static unsigned char back[SIZE + 1];
  make_text(text, SIZE);
  size_t whole_size = 0;
  CHECK(tuq_compress(text, SIZE, whole, sizeof whole, &whole_size, 2) == TUQ_OK);
  for (int expanding = 0; expanding <= 1; ++expanding) {
    tuq_stream* stream = NULL;
    CHECK(expanding ? tuq_expander_create(&stream) == TUQ_OK
                    : tuq_compressor_create(&stream, 2) == TUQ_OK);
    struct reentry r = {stream, 0, 0};
    CHECK(tuq_stream_set_progress(stream, call_back_in, &r) == TUQ_OK);
    size_t size = 0;
    CHECK(run_chunked(stream, expanding ? whole : text, expanding ? whole_size : SIZE, 999,
                      expanding ? back : file, expanding ? sizeof back : sizeof file, 777,
                      &size) == TUQ_STREAM_END);
    CHECK(r.calls > 0 && r.refused == 5 * r.calls);
    CHECK(expanding ? size == SIZE && memcmp(back, text, SIZE) == 0
                    : size == whole_size && memcmp(file, whole, size) == 0);
    CHECK(tuq_stream_free(stream) == TUQ_OK);
  }
  /* Actions as integers, and TUQ_FINISH binding before and after the end is coded. */
  {
    tuq_stream* stream = NULL;
    CHECK(tuq_compressor_create(&stream, 2) == TUQ_OK);
    tuq_in_buffer in = {text, SIZE / 2, 0};
    tuq_out_buffer out = {file, 10, 0};
    CHECK(tuq_stream_run(stream, &in, &out, 2) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(tuq_stream_run(stream, &in, &out, -1) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(in.pos == 0 && out.pos == 0);
    /* FINISH with too little room: the end is not coded yet. */
    CHECK(tuq_stream_run(stream, &in, &out, TUQ_FINISH) == TUQ_OK);
    const size_t taken = in.pos;
    const size_t given = out.pos;
    tuq_in_buffer more = {text, SIZE, in.pos};
    CHECK(tuq_stream_run(stream, &in, &out, TUQ_RUN) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(tuq_stream_run(stream, &more, &out, TUQ_FINISH) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(in.pos == taken && more.pos == taken && out.pos == given);
    out.size = sizeof file;
    int status = TUQ_OK;
    while ((status = tuq_stream_run(stream, &in, &out, TUQ_FINISH)) == TUQ_OK) {
    }
    CHECK(status == TUQ_STREAM_END);
    size_t half = 0;
    static unsigned char half_file[SIZE];
    CHECK(tuq_compress(text, SIZE / 2, half_file, sizeof half_file, &half, 2) == TUQ_OK);
    CHECK(out.pos == half && memcmp(file, half_file, half) == 0);
    /* After the end: new input changes nothing. */
    tuq_in_buffer late = {text, 5, 0};
    const size_t end = out.pos;
    CHECK(tuq_stream_run(stream, &late, &out, TUQ_FINISH) == TUQ_ERROR_INVALID_ARGUMENT);
    CHECK(late.pos == 0 && out.pos == end);
    CHECK(tuq_stream_run(stream, &in, &out, TUQ_FINISH) == TUQ_STREAM_END);
    tuq_stream_free(stream);
  }
  /* A directory for the input creates no output. */
  {
    char dir[] = "/tmp/tuq-c-api-XXXXXX";
    CHECK(mkdtemp(dir) != NULL);
    char output[64];
    snprintf(output, sizeof output, "%s/out.tuq", dir);
    CHECK(tuq_compress_file(dir, output, 3) == TUQ_ERROR_IO);
    CHECK(access(output, F_OK) != 0);
    rmdir(dir);
  }
}

int main(void) {
  test_version();
  test_misuse_is_refused();
  test_concatenation_with_a_trailer();
  test_streams_match_one_shot();
  test_stream_end_leaves_what_follows();
  test_every_status_on_its_fixture();
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("the C interface passed every check\n");
  return 0;
}
